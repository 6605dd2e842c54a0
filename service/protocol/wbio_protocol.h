// The wire format between the biometric service (wbiosrvc) and its clients: the client module
// libwinbio.so, wbiosensor and wbiosrvc itself.
//
// Every message is one frame:
//   u32 body length (little-endian; counts everything after this field)
//   u16 protocol version (kProtocolVersion)
//   u16 opcode (a request; its reply carries the same opcode with kReplyBit set)
//   u32 request id (chosen by the client, echoed by the reply)
//   payload (opcode-specific, encoded with Writer/Reader below)
// A body shorter than the 8-byte header, longer than kMaxBody, with another version or an unknown
// opcode is malformed: the service closes that connection and nothing else.
//
// Every reply payload starts with the i32 result (HRESULT). Replies to different requests of one
// connection may arrive out of order (a waiting identify, then a busy answer to a second request),
// so clients match them by request id. Asynchronous sessions reuse the same requests: the client
// module sends one at a time on the session's connection, reads the reply on a thread of its own
// and turns it into a completion. A cancel may travel on the session's own connection, behind the
// request it cancels.
//
// One message is not a reply: kEvent (with kReplyBit, request id 0) carries an event of the
// sensors to the connection that registered an event monitor (kRegisterMonitor).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grey_image.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::service {

inline constexpr std::uint16_t kProtocolVersion = 1;
inline constexpr std::size_t kHeaderSize = 12;  // length + version + opcode + request id
inline constexpr std::uint32_t kMaxBody = 4u * 1024u * 1024u;
inline constexpr std::uint16_t kReplyBit = 0x8000;

// Limits of the virtual sensor's touches, checked by the decoder (and kMaxImageSide, grey_image.h).
inline constexpr std::size_t kMaxFingerKey = 256;
inline constexpr std::uint32_t kMaxUnitsPerSession = 64;

enum class Op : std::uint16_t {
  kPing = 1,
  kEnumServiceProviders = 2,
  kEnumBiometricUnits = 3,
  kEnumDatabases = 4,
  kOpenSession = 10,
  kCloseSession = 11,
  kCancel = 12,
  kVerify = 20,
  kIdentify = 21,
  kLocateSensor = 22,
  kEnrollBegin = 23,
  kEnrollCapture = 24,
  kEnrollCommit = 25,
  kEnrollDiscard = 26,
  kEnumEnrollments = 27,
  kCaptureSample = 28,
  kDeleteTemplate = 29,
  kGetProperty = 30,
  kEnrollSelect = 31,
  kSetProperty = 32,
  kLockUnit = 33,
  kUnlockUnit = 34,
  kControlUnit = 35,
  kRegisterMonitor = 36,
  kEnrolledFactors = 37,
  kAcquireFocus = 38,  // the connection's process takes focus (empty request, result reply)
  kReleaseFocus = 39,
  kTouch = 40,
  kExportTemplates = 41,  // a pool's templates sealed with a key the caller derived
  kImportTemplates = 42,  // a sealed file's templates into a pool, all or nothing
  kEvent = 50,            // service to client only
};

bool IsKnownOp(std::uint16_t op) noexcept;

// ---------------------------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------------------------

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v);
  void U32(std::uint32_t v);
  void U64(std::uint64_t v);
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Raw(const void* data, std::size_t size);
  // u32 length, then the bytes.
  void Bytes(std::span<const std::uint8_t> bytes);
  void Text(std::string_view text);  // UTF-8, as Bytes
  template <class Record>
  void Struct(const Record& record) {
    Raw(&record, sizeof record);
  }

  const std::vector<std::uint8_t>& Data() const noexcept { return out_; }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

// Reads what Writer wrote. A read past the end, or a length over what is left, marks the reader
// failed and yields zeros; callers check Ok() (and AtEnd()) once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  bool Raw(void* out, std::size_t size);
  std::vector<std::uint8_t> Bytes(std::size_t maxSize = kMaxBody);
  std::string Text(std::size_t maxSize);
  template <class Record>
  Record Struct() {
    Record record{};
    Raw(&record, sizeof record);
    return record;
  }

  bool Ok() const noexcept { return ok_; }
  bool AtEnd() const noexcept { return ok_ && pos_ == data_.size(); }
  void Fail() noexcept { ok_ = false; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct Frame {
  std::uint16_t opcode = 0;
  std::uint32_t requestId = 0;
  std::vector<std::uint8_t> payload;
};

// A whole frame (header and payload) ready to send.
std::vector<std::uint8_t> EncodeFrame(std::uint16_t opcode, std::uint32_t requestId,
                                      std::span<const std::uint8_t> payload);

enum class FrameStatus { kFrame, kNeedMore, kMalformed };

// Takes one frame from the front of `buffer` (removing its bytes) when a whole one is there.
// kMalformed for a body length under the header, over kMaxBody, another version, or an opcode
// that is neither a known request (`requests`) nor a known reply (`!requests`).
FrameStatus TakeFrame(std::vector<std::uint8_t>& buffer, bool requests, Frame& frame);

// ---------------------------------------------------------------------------------------------
// Requests and replies
// ---------------------------------------------------------------------------------------------

// How a session names its database: none (null pointer), a GUID, or one of the pseudo-pointers.
enum class DatabaseRef : std::uint8_t {
  kNone = 0,
  kGuid = 1,
  kDefault = 2,
  kBootstrap = 3,
  kOnChip = 4
};

struct OpenSessionRequest {
  WINBIO_BIOMETRIC_TYPE factor = 0;
  WINBIO_POOL_TYPE pool = WINBIO_POOL_UNKNOWN;
  WINBIO_SESSION_FLAGS flags = 0;
  std::vector<WINBIO_UNIT_ID> units;
  DatabaseRef database = DatabaseRef::kNone;
  WINBIO_GUID databaseId{};
};

using CancelToken = std::array<std::uint8_t, 16>;

struct OpenSessionReply {
  std::uint32_t sessionId = 0;
  CancelToken token{};
};

struct CancelRequest {
  std::uint32_t sessionId = 0;
  CancelToken token{};
};

struct VerifyRequest {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
};

struct EnrollBeginRequest {
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  WINBIO_UNIT_ID unitId = 0;
};

struct EnumEnrollmentsRequest {
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};
};

struct CaptureSampleRequest {
  WINBIO_BIR_PURPOSE purpose = 0;
  WINBIO_BIR_DATA_FLAGS flags = 0;
};

struct DeleteTemplateRequest {
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
};

struct GetPropertyRequest {
  WINBIO_PROPERTY_TYPE type = 0;
  WINBIO_PROPERTY_ID id = 0;
  WINBIO_UNIT_ID unitId = 0;
  bool hasIdentity = false;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
};

struct SetPropertyRequest {
  GetPropertyRequest property;
  std::vector<std::uint8_t> value;
};

// Largest buffer a control request sends, and a property value.
inline constexpr std::uint32_t kMaxControlBuffer = 64u * 1024u;
// Largest buffer a control request asks back: an enrollment's sample of the largest image the
// service takes, with its records.
inline constexpr std::uint32_t kMaxControlReceive = kMaxImageSide * kMaxImageSide + 4096u;

struct ControlUnitRequest {
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_COMPONENT component = 0;
  ULONG controlCode = 0;
  bool privileged = false;
  std::vector<std::uint8_t> send;
  std::uint32_t receiveCapacity = 0;
};

// Sent on a connection of its own: from then on the connection carries the session's events.
struct RegisterMonitorRequest {
  std::uint32_t sessionId = 0;
  CancelToken token{};
  WINBIO_EVENT_TYPE mask = 0;
};

// An event the service reports to a monitor: the status, then the event record.
struct EventMessage {
  HRESULT status = S_OK;
  WINBIO_EVENT event{};
};

// A virtual touch: a finger (any text naming a physical finger) or a bad capture with its reject
// detail, optionally with the image the sensor saw.
struct TouchRequest {
  WINBIO_UNIT_ID unitId = 0;
  bool bad = false;
  std::string fingerKey;                  // when !bad; never logged
  WINBIO_REJECT_DETAIL rejectDetail = 0;  // when bad
  GreyImage image;
  bool wait = false;  // held until an operation takes it (else refused after a moment)
};

// The answer to a touch: whether an operation took it, the unit it went to, and, for a finger
// the operation's database knows only through a unit of another kind (prints of one kind of
// sensor do not match on another), the first such unit; 0 otherwise.
struct TouchReply {
  HRESULT result = S_OK;
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_UNIT_ID knownOn = 0;
};

// A pool's templates moved as a file sealed with a passphrase (the file: template_export.h in
// storage/). The caller derives the key from the passphrase; the passphrase never travels.
// Export: the database, the key derivation's limits and salt the key was made with, the key.
struct ExportTemplatesRequest {
  WINBIO_GUID database{};
  std::uint64_t opsLimit = 0;
  std::uint64_t memLimit = 0;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> key{};
};
// Import: the database, the key, the whole file (at most kMaxTemplatesFile bytes).
struct ImportTemplatesRequest {
  WINBIO_GUID database{};
  std::array<std::uint8_t, 32> key{};
  std::vector<std::uint8_t> file;
};
inline constexpr std::size_t kMaxTemplatesFile = 3u * 1024u * 1024u;
inline constexpr std::size_t kMaxTemplatesNotes = 4096;
// Both replies: the result, the file (export), how many templates moved, and sentences: the
// templates an export left out, or what an import refused.
struct TemplatesReply {
  HRESULT result = S_OK;
  std::vector<std::uint8_t> file;
  std::uint32_t count = 0;
  std::vector<std::string> notes;
};

// The results every operation reply carries (fields an operation does not produce stay zero).
// A control request's reply puts the component's operation status in `rejectDetail` and the
// received data in `bytes`.
struct OperationReply {
  HRESULT result = S_OK;
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  bool flag = false;                // Verify: match; EnrollCommit: is new template
  std::vector<std::uint8_t> bytes;  // sample, sub-factors or property buffer
};

// A reply that carries only its result.
inline OperationReply Failure(HRESULT result) {
  OperationReply reply;
  reply.result = result;
  return reply;
}

struct PingReply {
  HRESULT result = S_OK;
  std::uint32_t pid = 0;
  std::uint32_t units = 0;
  std::uint32_t databases = 0;
};

void Encode(Writer& w, const OpenSessionRequest& r);
void Encode(Writer& w, const OpenSessionReply& r);
void Encode(Writer& w, const CancelRequest& r);
void Encode(Writer& w, const VerifyRequest& r);
void Encode(Writer& w, const EnrollBeginRequest& r);
void Encode(Writer& w, const EnumEnrollmentsRequest& r);
void Encode(Writer& w, const CaptureSampleRequest& r);
void Encode(Writer& w, const DeleteTemplateRequest& r);
void Encode(Writer& w, const GetPropertyRequest& r);
void Encode(Writer& w, const TouchRequest& r);
void Encode(Writer& w, const SetPropertyRequest& r);
void Encode(Writer& w, const ControlUnitRequest& r);
void Encode(Writer& w, const RegisterMonitorRequest& r);
void Encode(Writer& w, const EventMessage& r);
void Encode(Writer& w, const OperationReply& r);
void Encode(Writer& w, const PingReply& r);
void Encode(Writer& w, const TouchReply& r);
void Encode(Writer& w, const ExportTemplatesRequest& r);
void Encode(Writer& w, const ImportTemplatesRequest& r);
void Encode(Writer& w, const TemplatesReply& r);

// Each decoder takes a whole payload and fails (nullopt) when it is short, long, or out of range.
std::optional<OpenSessionRequest> DecodeOpenSession(std::span<const std::uint8_t> p);
std::optional<OpenSessionReply> DecodeOpenSessionReply(std::span<const std::uint8_t> p);
std::optional<CancelRequest> DecodeCancel(std::span<const std::uint8_t> p);
std::optional<VerifyRequest> DecodeVerify(std::span<const std::uint8_t> p);
std::optional<EnrollBeginRequest> DecodeEnrollBegin(std::span<const std::uint8_t> p);
std::optional<EnumEnrollmentsRequest> DecodeEnumEnrollments(std::span<const std::uint8_t> p);
std::optional<CaptureSampleRequest> DecodeCaptureSample(std::span<const std::uint8_t> p);
std::optional<DeleteTemplateRequest> DecodeDeleteTemplate(std::span<const std::uint8_t> p);
std::optional<GetPropertyRequest> DecodeGetProperty(std::span<const std::uint8_t> p);
std::optional<TouchRequest> DecodeTouch(std::span<const std::uint8_t> p);
std::optional<SetPropertyRequest> DecodeSetProperty(std::span<const std::uint8_t> p);
std::optional<ControlUnitRequest> DecodeControlUnit(std::span<const std::uint8_t> p);
std::optional<RegisterMonitorRequest> DecodeRegisterMonitor(std::span<const std::uint8_t> p);
std::optional<EventMessage> DecodeEvent(std::span<const std::uint8_t> p);
// One u32 (a unit id), one u64 (a selector value), one identity.
std::optional<std::uint32_t> DecodeU32(std::span<const std::uint8_t> p);
std::optional<std::uint64_t> DecodeU64(std::span<const std::uint8_t> p);
std::optional<WINBIO_IDENTITY> DecodeIdentity(std::span<const std::uint8_t> p);
std::optional<OperationReply> DecodeOperationReply(std::span<const std::uint8_t> p);
std::optional<PingReply> DecodePingReply(std::span<const std::uint8_t> p);
// A touch's reply; one that carries only its result (a refusal) decodes with no unit.
std::optional<TouchReply> DecodeTouchReply(std::span<const std::uint8_t> p);
std::optional<ExportTemplatesRequest> DecodeExportTemplates(std::span<const std::uint8_t> p);
std::optional<ImportTemplatesRequest> DecodeImportTemplates(std::span<const std::uint8_t> p);
// An export's or import's reply; one that carries only its result (a refusal) decodes too.
std::optional<TemplatesReply> DecodeTemplatesReply(std::span<const std::uint8_t> p);
// A factor (u32), for the three enumerations.
std::optional<WINBIO_BIOMETRIC_TYPE> DecodeFactor(std::span<const std::uint8_t> p);
// An empty payload (ping, close, the operations without arguments).
bool DecodeEmpty(std::span<const std::uint8_t> p);

// Checks the payload of any request by its opcode, as the service does before acting on it.
bool RequestPayloadValid(std::uint16_t opcode, std::span<const std::uint8_t> payload);

// The reply to an enumeration: the result, then a count and that many fixed-size records.
template <class Record>
std::vector<std::uint8_t> EncodeRecords(HRESULT result, const std::vector<Record>& records) {
  Writer w;
  w.I32(result);
  w.U32(static_cast<std::uint32_t>(records.size()));
  for (const Record& r : records) {
    w.Struct(r);
  }
  return w.Take();
}

template <class Record>
std::optional<std::vector<Record>> DecodeRecords(std::span<const std::uint8_t> p, HRESULT& result) {
  Reader r(p);
  result = r.I32();
  const std::uint32_t count = r.U32();
  if (!r.Ok() || count > (p.size() / sizeof(Record))) {
    return std::nullopt;
  }
  std::vector<Record> records(count);
  for (Record& record : records) {
    r.Raw(&record, sizeof record);
  }
  if (!r.AtEnd()) {
    return std::nullopt;
  }
  return records;
}

}  // namespace wyn::service
