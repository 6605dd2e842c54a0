#include "wbio_protocol.h"

#include <cstring>

namespace wyn::service {

bool IsKnownOp(std::uint16_t op) noexcept {
  switch (static_cast<Op>(op)) {
    case Op::kPing:
    case Op::kAcquireFocus:
    case Op::kReleaseFocus:
    case Op::kEnumServiceProviders:
    case Op::kEnumBiometricUnits:
    case Op::kEnumDatabases:
    case Op::kOpenSession:
    case Op::kCloseSession:
    case Op::kCancel:
    case Op::kVerify:
    case Op::kIdentify:
    case Op::kLocateSensor:
    case Op::kEnrollBegin:
    case Op::kEnrollCapture:
    case Op::kEnrollCommit:
    case Op::kEnrollDiscard:
    case Op::kEnumEnrollments:
    case Op::kCaptureSample:
    case Op::kDeleteTemplate:
    case Op::kGetProperty:
    case Op::kEnrollSelect:
    case Op::kSetProperty:
    case Op::kLockUnit:
    case Op::kUnlockUnit:
    case Op::kControlUnit:
    case Op::kRegisterMonitor:
    case Op::kEnrolledFactors:
    case Op::kTouch:
    case Op::kExportTemplates:
    case Op::kImportTemplates:
    case Op::kEvent:
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Writer / Reader
// ---------------------------------------------------------------------------------------------

void Writer::U16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Writer::U32(std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) {
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

void Writer::U64(std::uint64_t v) {
  for (int shift = 0; shift < 64; shift += 8) {
    out_.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

void Writer::Raw(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out_.insert(out_.end(), bytes, bytes + size);
}

void Writer::Bytes(std::span<const std::uint8_t> bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  Raw(bytes.data(), bytes.size());
}

void Writer::Text(std::string_view text) {
  U32(static_cast<std::uint32_t>(text.size()));
  Raw(text.data(), text.size());
}

std::uint8_t Reader::U8() {
  std::uint8_t v = 0;
  Raw(&v, 1);
  return v;
}

std::uint16_t Reader::U16() {
  std::uint8_t b[2] = {};
  Raw(b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Reader::U32() {
  std::uint8_t b[4] = {};
  Raw(b, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint64_t Reader::U64() {
  const std::uint64_t low = U32();
  const std::uint64_t high = U32();
  return low | (high << 32);
}

bool Reader::Raw(void* out, std::size_t size) {
  if (!ok_ || size > data_.size() - pos_) {
    ok_ = false;
    std::memset(out, 0, size);
    return false;
  }
  if (size != 0) {
    std::memcpy(out, data_.data() + pos_, size);
  }
  pos_ += size;
  return true;
}

std::vector<std::uint8_t> Reader::Bytes(std::size_t maxSize) {
  const std::uint32_t size = U32();
  if (!ok_ || size > maxSize || size > data_.size() - pos_) {
    ok_ = false;
    return {};
  }
  std::vector<std::uint8_t> out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                data_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
  pos_ += size;
  return out;
}

std::string Reader::Text(std::size_t maxSize) {
  const std::vector<std::uint8_t> bytes = Bytes(maxSize);
  return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// Frames
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> EncodeFrame(std::uint16_t opcode, std::uint32_t requestId,
                                      std::span<const std::uint8_t> payload) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(payload.size() + kHeaderSize - 4));
  w.U16(kProtocolVersion);
  w.U16(opcode);
  w.U32(requestId);
  w.Raw(payload.data(), payload.size());
  return w.Take();
}

FrameStatus TakeFrame(std::vector<std::uint8_t>& buffer, bool requests, Frame& frame) {
  if (buffer.size() < 4) {
    return FrameStatus::kNeedMore;
  }
  Reader head(std::span<const std::uint8_t>(buffer.data(), 4));
  const std::uint32_t body = head.U32();
  if (body < kHeaderSize - 4 || body > kMaxBody) {
    return FrameStatus::kMalformed;
  }
  if (buffer.size() >= kHeaderSize) {
    Reader fields(std::span<const std::uint8_t>(buffer.data() + 4, kHeaderSize - 4));
    const std::uint16_t version = fields.U16();
    const std::uint16_t opcode = fields.U16();
    const bool isReply = (opcode & kReplyBit) != 0;
    if (version != kProtocolVersion || isReply == requests ||
        !IsKnownOp(static_cast<std::uint16_t>(opcode & ~kReplyBit))) {
      return FrameStatus::kMalformed;
    }
  }
  if (buffer.size() - 4 < body) {
    return FrameStatus::kNeedMore;
  }
  Reader fields(std::span<const std::uint8_t>(buffer.data() + 4, kHeaderSize - 4));
  fields.U16();
  frame.opcode = fields.U16();
  frame.requestId = fields.U32();
  frame.payload.assign(buffer.begin() + kHeaderSize,
                       buffer.begin() + static_cast<std::ptrdiff_t>(4 + body));
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(4 + body));
  return FrameStatus::kFrame;
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

namespace {

template <class T, class Fill>
std::optional<T> DecodeWith(std::span<const std::uint8_t> p, Fill fill) {
  Reader r(p);
  T value{};
  const bool valid = fill(r, value);
  if (!valid || !r.AtEnd()) {
    return std::nullopt;
  }
  return value;
}

void PutIdentity(Writer& w, const WINBIO_IDENTITY& identity) {
  w.Struct(identity);
}

}  // namespace

void Encode(Writer& w, const OpenSessionRequest& r) {
  w.U32(r.factor);
  w.U32(r.pool);
  w.U32(r.flags);
  w.U32(static_cast<std::uint32_t>(r.units.size()));
  for (WINBIO_UNIT_ID unit : r.units) {
    w.U32(unit);
  }
  w.U8(static_cast<std::uint8_t>(r.database));
  w.Struct(r.databaseId);
}

std::optional<OpenSessionRequest> DecodeOpenSession(std::span<const std::uint8_t> p) {
  return DecodeWith<OpenSessionRequest>(p, [](Reader& r, OpenSessionRequest& v) {
    v.factor = r.U32();
    v.pool = static_cast<WINBIO_POOL_TYPE>(r.U32());
    v.flags = r.U32();
    const std::uint32_t count = r.U32();
    if (!r.Ok() || count > kMaxUnitsPerSession) {
      return false;
    }
    v.units.resize(count);
    for (WINBIO_UNIT_ID& unit : v.units) {
      unit = r.U32();
    }
    const std::uint8_t database = r.U8();
    if (database > static_cast<std::uint8_t>(DatabaseRef::kOnChip)) {
      return false;
    }
    v.database = static_cast<DatabaseRef>(database);
    v.databaseId = r.Struct<WINBIO_GUID>();
    return r.Ok();
  });
}

void Encode(Writer& w, const OpenSessionReply& r) {
  w.I32(S_OK);
  w.U32(r.sessionId);
  w.Raw(r.token.data(), r.token.size());
}

std::optional<OpenSessionReply> DecodeOpenSessionReply(std::span<const std::uint8_t> p) {
  return DecodeWith<OpenSessionReply>(p, [](Reader& r, OpenSessionReply& v) {
    r.I32();
    v.sessionId = r.U32();
    r.Raw(v.token.data(), v.token.size());
    return r.Ok();
  });
}

void Encode(Writer& w, const CancelRequest& r) {
  w.U32(r.sessionId);
  w.Raw(r.token.data(), r.token.size());
}

std::optional<CancelRequest> DecodeCancel(std::span<const std::uint8_t> p) {
  return DecodeWith<CancelRequest>(p, [](Reader& r, CancelRequest& v) {
    v.sessionId = r.U32();
    r.Raw(v.token.data(), v.token.size());
    return r.Ok();
  });
}

void Encode(Writer& w, const VerifyRequest& r) {
  PutIdentity(w, r.identity);
  w.U8(r.subFactor);
}

std::optional<VerifyRequest> DecodeVerify(std::span<const std::uint8_t> p) {
  return DecodeWith<VerifyRequest>(p, [](Reader& r, VerifyRequest& v) {
    v.identity = r.Struct<WINBIO_IDENTITY>();
    v.subFactor = r.U8();
    return r.Ok();
  });
}

void Encode(Writer& w, const EnrollBeginRequest& r) {
  w.U8(r.subFactor);
  w.U32(r.unitId);
}

std::optional<EnrollBeginRequest> DecodeEnrollBegin(std::span<const std::uint8_t> p) {
  return DecodeWith<EnrollBeginRequest>(p, [](Reader& r, EnrollBeginRequest& v) {
    v.subFactor = r.U8();
    v.unitId = r.U32();
    return r.Ok();
  });
}

void Encode(Writer& w, const EnumEnrollmentsRequest& r) {
  w.U32(r.unitId);
  PutIdentity(w, r.identity);
}

std::optional<EnumEnrollmentsRequest> DecodeEnumEnrollments(std::span<const std::uint8_t> p) {
  return DecodeWith<EnumEnrollmentsRequest>(p, [](Reader& r, EnumEnrollmentsRequest& v) {
    v.unitId = r.U32();
    v.identity = r.Struct<WINBIO_IDENTITY>();
    return r.Ok();
  });
}

void Encode(Writer& w, const CaptureSampleRequest& r) {
  w.U8(r.purpose);
  w.U8(r.flags);
}

std::optional<CaptureSampleRequest> DecodeCaptureSample(std::span<const std::uint8_t> p) {
  return DecodeWith<CaptureSampleRequest>(p, [](Reader& r, CaptureSampleRequest& v) {
    v.purpose = r.U8();
    v.flags = r.U8();
    return r.Ok();
  });
}

void Encode(Writer& w, const DeleteTemplateRequest& r) {
  w.U32(r.unitId);
  PutIdentity(w, r.identity);
  w.U8(r.subFactor);
}

std::optional<DeleteTemplateRequest> DecodeDeleteTemplate(std::span<const std::uint8_t> p) {
  return DecodeWith<DeleteTemplateRequest>(p, [](Reader& r, DeleteTemplateRequest& v) {
    v.unitId = r.U32();
    v.identity = r.Struct<WINBIO_IDENTITY>();
    v.subFactor = r.U8();
    return r.Ok();
  });
}

void Encode(Writer& w, const GetPropertyRequest& r) {
  w.U32(r.type);
  w.U32(r.id);
  w.U32(r.unitId);
  w.U8(r.hasIdentity ? 1 : 0);
  PutIdentity(w, r.identity);
  w.U8(r.subFactor);
}

std::optional<GetPropertyRequest> DecodeGetProperty(std::span<const std::uint8_t> p) {
  return DecodeWith<GetPropertyRequest>(p, [](Reader& r, GetPropertyRequest& v) {
    v.type = r.U32();
    v.id = r.U32();
    v.unitId = r.U32();
    const std::uint8_t has = r.U8();
    v.hasIdentity = has != 0;
    v.identity = r.Struct<WINBIO_IDENTITY>();
    v.subFactor = r.U8();
    return r.Ok() && has <= 1;
  });
}

void Encode(Writer& w, const TouchRequest& r) {
  w.U32(r.unitId);
  w.U8(r.bad ? 1 : 0);
  w.Text(r.fingerKey);
  w.U32(r.rejectDetail);
  w.U32(r.image.width);
  w.U32(r.image.height);
  w.Bytes(r.image.pixels);
  w.U8(r.wait ? 1 : 0);
}

std::optional<TouchRequest> DecodeTouch(std::span<const std::uint8_t> p) {
  return DecodeWith<TouchRequest>(p, [](Reader& r, TouchRequest& v) {
    v.unitId = r.U32();
    const std::uint8_t bad = r.U8();
    v.bad = bad != 0;
    v.fingerKey = r.Text(kMaxFingerKey);
    v.rejectDetail = r.U32();
    v.image.width = r.U32();
    v.image.height = r.U32();
    v.image.pixels = r.Bytes(std::size_t{kMaxImageSide} * kMaxImageSide);
    const std::uint8_t wait = r.U8();
    v.wait = wait != 0;
    if (!r.Ok() || bad > 1 || wait > 1 || v.image.width > kMaxImageSide ||
        v.image.height > kMaxImageSide ||
        v.image.pixels.size() != std::size_t{v.image.width} * v.image.height) {
      return false;
    }
    // A good touch names its finger; a bad one says why it was rejected.
    return v.bad ? v.fingerKey.empty() && v.rejectDetail != 0
                 : !v.fingerKey.empty() && v.rejectDetail == 0;
  });
}

void Encode(Writer& w, const SetPropertyRequest& r) {
  Encode(w, r.property);
  w.Bytes(r.value);
}

std::optional<SetPropertyRequest> DecodeSetProperty(std::span<const std::uint8_t> p) {
  return DecodeWith<SetPropertyRequest>(p, [](Reader& r, SetPropertyRequest& v) {
    v.property.type = r.U32();
    v.property.id = r.U32();
    v.property.unitId = r.U32();
    const std::uint8_t has = r.U8();
    v.property.hasIdentity = has != 0;
    v.property.identity = r.Struct<WINBIO_IDENTITY>();
    v.property.subFactor = r.U8();
    v.value = r.Bytes(kMaxControlBuffer);
    return r.Ok() && has <= 1;
  });
}

void Encode(Writer& w, const ControlUnitRequest& r) {
  w.U32(r.unitId);
  w.U32(r.component);
  w.U32(r.controlCode);
  w.U8(r.privileged ? 1 : 0);
  w.Bytes(r.send);
  w.U32(r.receiveCapacity);
}

std::optional<ControlUnitRequest> DecodeControlUnit(std::span<const std::uint8_t> p) {
  return DecodeWith<ControlUnitRequest>(p, [](Reader& r, ControlUnitRequest& v) {
    v.unitId = r.U32();
    v.component = r.U32();
    v.controlCode = r.U32();
    const std::uint8_t privileged = r.U8();
    v.privileged = privileged != 0;
    v.send = r.Bytes(kMaxControlBuffer);
    v.receiveCapacity = r.U32();
    return r.Ok() && privileged <= 1 && v.receiveCapacity <= kMaxControlReceive;
  });
}

void Encode(Writer& w, const RegisterMonitorRequest& r) {
  w.U32(r.sessionId);
  w.Raw(r.token.data(), r.token.size());
  w.U32(r.mask);
}

std::optional<RegisterMonitorRequest> DecodeRegisterMonitor(std::span<const std::uint8_t> p) {
  return DecodeWith<RegisterMonitorRequest>(p, [](Reader& r, RegisterMonitorRequest& v) {
    v.sessionId = r.U32();
    r.Raw(v.token.data(), v.token.size());
    v.mask = r.U32();
    return r.Ok();
  });
}

void Encode(Writer& w, const EventMessage& r) {
  w.I32(r.status);
  w.Struct(r.event);
}

std::optional<EventMessage> DecodeEvent(std::span<const std::uint8_t> p) {
  return DecodeWith<EventMessage>(p, [](Reader& r, EventMessage& v) {
    v.status = r.I32();
    v.event = r.Struct<WINBIO_EVENT>();
    return r.Ok();
  });
}

std::optional<std::uint32_t> DecodeU32(std::span<const std::uint8_t> p) {
  Reader r(p);
  const std::uint32_t value = r.U32();
  return r.AtEnd() ? std::optional<std::uint32_t>(value) : std::nullopt;
}

std::optional<std::uint64_t> DecodeU64(std::span<const std::uint8_t> p) {
  Reader r(p);
  const std::uint64_t value = r.U64();
  return r.AtEnd() ? std::optional<std::uint64_t>(value) : std::nullopt;
}

std::optional<WINBIO_IDENTITY> DecodeIdentity(std::span<const std::uint8_t> p) {
  Reader r(p);
  const auto identity = r.Struct<WINBIO_IDENTITY>();
  return r.AtEnd() ? std::optional<WINBIO_IDENTITY>(identity) : std::nullopt;
}

void Encode(Writer& w, const OperationReply& r) {
  w.I32(r.result);
  w.U32(r.unitId);
  PutIdentity(w, r.identity);
  w.U8(r.subFactor);
  w.U32(r.rejectDetail);
  w.U8(r.flag ? 1 : 0);
  w.Bytes(r.bytes);
}

std::optional<OperationReply> DecodeOperationReply(std::span<const std::uint8_t> p) {
  return DecodeWith<OperationReply>(p, [](Reader& r, OperationReply& v) {
    v.result = r.I32();
    v.unitId = r.U32();
    v.identity = r.Struct<WINBIO_IDENTITY>();
    v.subFactor = r.U8();
    v.rejectDetail = r.U32();
    v.flag = r.U8() != 0;
    v.bytes = r.Bytes();
    return r.Ok();
  });
}

void Encode(Writer& w, const PingReply& r) {
  w.I32(r.result);
  w.U32(r.pid);
  w.U32(r.units);
  w.U32(r.databases);
}

std::optional<PingReply> DecodePingReply(std::span<const std::uint8_t> p) {
  return DecodeWith<PingReply>(p, [](Reader& r, PingReply& v) {
    v.result = r.I32();
    v.pid = r.U32();
    v.units = r.U32();
    v.databases = r.U32();
    return r.Ok();
  });
}

void Encode(Writer& w, const TouchReply& r) {
  w.I32(r.result);
  w.U32(r.unitId);
  w.U32(r.knownOn);
}

std::optional<TouchReply> DecodeTouchReply(std::span<const std::uint8_t> p) {
  return DecodeWith<TouchReply>(p, [](Reader& r, TouchReply& v) {
    v.result = r.I32();
    if (r.Ok() && r.AtEnd()) {
      return true;  // a refusal carries its result only
    }
    v.unitId = r.U32();
    v.knownOn = r.U32();
    return r.Ok();
  });
}

std::optional<WINBIO_BIOMETRIC_TYPE> DecodeFactor(std::span<const std::uint8_t> p) {
  Reader r(p);
  const std::uint32_t factor = r.U32();
  if (!r.AtEnd()) {
    return std::nullopt;
  }
  return factor;
}

void Encode(Writer& w, const ExportTemplatesRequest& r) {
  w.Struct(r.database);
  w.U64(r.opsLimit);
  w.U64(r.memLimit);
  w.Raw(r.salt.data(), r.salt.size());
  w.Raw(r.key.data(), r.key.size());
}

std::optional<ExportTemplatesRequest> DecodeExportTemplates(std::span<const std::uint8_t> p) {
  return DecodeWith<ExportTemplatesRequest>(p, [](Reader& r, ExportTemplatesRequest& v) {
    v.database = r.Struct<WINBIO_GUID>();
    v.opsLimit = r.U64();
    v.memLimit = r.U64();
    r.Raw(v.salt.data(), v.salt.size());
    r.Raw(v.key.data(), v.key.size());
    return r.Ok();
  });
}

void Encode(Writer& w, const ImportTemplatesRequest& r) {
  w.Struct(r.database);
  w.Raw(r.key.data(), r.key.size());
  w.Bytes(r.file);
}

std::optional<ImportTemplatesRequest> DecodeImportTemplates(std::span<const std::uint8_t> p) {
  return DecodeWith<ImportTemplatesRequest>(p, [](Reader& r, ImportTemplatesRequest& v) {
    v.database = r.Struct<WINBIO_GUID>();
    r.Raw(v.key.data(), v.key.size());
    v.file = r.Bytes(kMaxTemplatesFile);
    return r.Ok();
  });
}

void Encode(Writer& w, const TemplatesReply& r) {
  w.I32(r.result);
  w.Bytes(r.file);
  w.U32(r.count);
  w.U32(static_cast<std::uint32_t>(r.notes.size()));
  for (const std::string& note : r.notes) {
    w.Text(note.substr(0, kMaxTemplatesNotes));
  }
}

std::optional<TemplatesReply> DecodeTemplatesReply(std::span<const std::uint8_t> p) {
  return DecodeWith<TemplatesReply>(p, [](Reader& r, TemplatesReply& v) {
    v.result = r.I32();
    if (r.Ok() && r.AtEnd()) {
      return true;  // a refusal carries its result only
    }
    v.file = r.Bytes(kMaxTemplatesFile);
    v.count = r.U32();
    const std::uint32_t notes = r.U32();
    for (std::uint32_t i = 0; r.Ok() && i < notes; ++i) {
      v.notes.push_back(r.Text(kMaxTemplatesNotes));
    }
    return r.Ok();
  });
}

bool DecodeEmpty(std::span<const std::uint8_t> p) {
  return p.empty();
}

bool RequestPayloadValid(std::uint16_t opcode, std::span<const std::uint8_t> p) {
  switch (static_cast<Op>(opcode)) {
    case Op::kPing:
    case Op::kAcquireFocus:
    case Op::kReleaseFocus:
    case Op::kCloseSession:
    case Op::kIdentify:
    case Op::kLocateSensor:
    case Op::kEnrollCapture:
    case Op::kEnrollCommit:
    case Op::kEnrollDiscard:
      return DecodeEmpty(p);
    case Op::kEnumServiceProviders:
    case Op::kEnumBiometricUnits:
    case Op::kEnumDatabases:
      return DecodeFactor(p).has_value();
    case Op::kOpenSession:
      return DecodeOpenSession(p).has_value();
    case Op::kCancel:
      return DecodeCancel(p).has_value();
    case Op::kVerify:
      return DecodeVerify(p).has_value();
    case Op::kEnrollBegin:
      return DecodeEnrollBegin(p).has_value();
    case Op::kEnumEnrollments:
      return DecodeEnumEnrollments(p).has_value();
    case Op::kCaptureSample:
      return DecodeCaptureSample(p).has_value();
    case Op::kDeleteTemplate:
      return DecodeDeleteTemplate(p).has_value();
    case Op::kGetProperty:
      return DecodeGetProperty(p).has_value();
    case Op::kTouch:
      return DecodeTouch(p).has_value();
    case Op::kEnrollSelect:
      return DecodeU64(p).has_value();
    case Op::kSetProperty:
      return DecodeSetProperty(p).has_value();
    case Op::kLockUnit:
    case Op::kUnlockUnit:
      return DecodeU32(p).has_value();
    case Op::kControlUnit:
      return DecodeControlUnit(p).has_value();
    case Op::kRegisterMonitor:
      return DecodeRegisterMonitor(p).has_value();
    case Op::kEnrolledFactors:
      return DecodeIdentity(p).has_value();
    case Op::kExportTemplates:
      return DecodeExportTemplates(p).has_value();
    case Op::kImportTemplates:
      return DecodeImportTemplates(p).has_value();
    case Op::kEvent:
      return false;  // the service sends events; it never takes one
  }
  return false;
}

}  // namespace wyn::service
