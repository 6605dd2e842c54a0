#include <gtest/gtest.h>

#include "grey_image.h"
#include "wbio_protocol.h"

namespace wyn::service {
namespace {

std::vector<std::uint8_t> Frame(std::uint32_t body, std::uint16_t version, std::uint16_t opcode) {
  Writer w;
  w.U32(body);
  w.U16(version);
  w.U16(opcode);
  w.U32(7);
  for (std::uint32_t i = 8; i < body && i < 64; ++i) {
    w.U8(0);
  }
  return w.Take();
}

TEST(ProtocolTest, FramesAreTakenWholeAndMalformedOnesRefused) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    FrameStatus expected;
  } cases[] = {
      {"a ping", Frame(8, kProtocolVersion, 1), FrameStatus::kFrame},
      {"half a header", {8, 0, 0}, FrameStatus::kNeedMore},
      {"a body still arriving", {20, 0, 0, 0, 1, 0, 1, 0, 7, 0, 0, 0}, FrameStatus::kNeedMore},
      {"a body under the header", Frame(7, kProtocolVersion, 1), FrameStatus::kMalformed},
      {"over the limit", Frame(kMaxBody + 1, kProtocolVersion, 1), FrameStatus::kMalformed},
      {"another version", Frame(8, 2, 1), FrameStatus::kMalformed},
      {"an unknown opcode", Frame(8, kProtocolVersion, 99), FrameStatus::kMalformed},
      {"a reply where requests come", Frame(8, kProtocolVersion, 1 | kReplyBit),
       FrameStatus::kMalformed},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> buffer = c.bytes;
    wyn::service::Frame frame;
    EXPECT_EQ(TakeFrame(buffer, true, frame), c.expected) << c.what;
  }
  // Two frames in one read come out one after the other, the buffer emptied.
  std::vector<std::uint8_t> buffer = EncodeFrame(1, 5, {});
  const std::vector<std::uint8_t> second = EncodeFrame(21, 6, {});
  buffer.insert(buffer.end(), second.begin(), second.end());
  wyn::service::Frame frame;
  ASSERT_EQ(TakeFrame(buffer, true, frame), FrameStatus::kFrame);
  EXPECT_EQ(frame.requestId, 5u);
  ASSERT_EQ(TakeFrame(buffer, true, frame), FrameStatus::kFrame);
  EXPECT_EQ(frame.opcode, 21);
  EXPECT_TRUE(buffer.empty());
}

TEST(ProtocolTest, RequestsSurviveTheWireAndOutOfRangeOnesDoNot) {
  OpenSessionRequest open;
  open.factor = WINBIO_TYPE_FINGERPRINT;
  open.pool = WINBIO_POOL_PRIVATE;
  open.flags = WINBIO_FLAG_BASIC;
  open.units = {1, 3};
  open.database = DatabaseRef::kGuid;
  open.databaseId.Data1 = 0x12345678;
  Writer w;
  Encode(w, open);
  const auto decoded = DecodeOpenSession(w.Data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->units, open.units);
  EXPECT_EQ(decoded->databaseId.Data1, 0x12345678u);
  std::vector<std::uint8_t> longer = w.Data();
  longer.push_back(0);
  EXPECT_FALSE(DecodeOpenSession(longer)) << "trailing bytes";

  const auto touchWith = [](auto change) {
    TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = "alice";
    change(touch);
    Writer tw;
    Encode(tw, touch);
    return DecodeTouch(tw.Data()).has_value();
  };
  EXPECT_TRUE(touchWith([](TouchRequest&) {}));
  EXPECT_FALSE(touchWith([](TouchRequest& t) { t.fingerKey.clear(); }));
  EXPECT_FALSE(touchWith([](TouchRequest& t) { t.fingerKey.assign(kMaxFingerKey + 1, 'k'); }));
  EXPECT_FALSE(touchWith([](TouchRequest& t) { t.bad = true; }));  // bad, with a finger
  EXPECT_FALSE(touchWith([](TouchRequest& t) { t.image = {2, 2, {1, 2, 3}}; }));
  EXPECT_FALSE(touchWith([](TouchRequest& t) {
    t.image = {kMaxImageSide + 1, 1, std::vector<std::uint8_t>(kMaxImageSide + 1)};
  }));
}

TEST(ProtocolTest, ControlPropertyMonitorAndEventMessagesKeepTheirLimits) {
  const auto control = [](auto change) {
    ControlUnitRequest request;
    request.unitId = 2;
    request.component = 1;
    request.controlCode = 0x10;
    request.send = {1, 2, 3};
    request.receiveCapacity = 4;
    change(request);
    Writer w;
    Encode(w, request);
    return w.Take();
  };
  const auto property = [](std::size_t valueSize) {
    SetPropertyRequest request;
    request.property.type = WINBIO_PROPERTY_TYPE_UNIT;
    request.value.assign(valueSize, 7);
    Writer w;
    Encode(w, request);
    return w.Take();
  };
  RegisterMonitorRequest monitor;
  monitor.sessionId = 9;
  monitor.token[15] = 0xAB;
  monitor.mask = 3;
  Writer m;
  Encode(m, monitor);
  Writer u64;
  u64.U64(42);
  const struct {
    const char* what;
    Op op;
    std::vector<std::uint8_t> payload;
    bool valid;
  } cases[] = {
      {"a control request", Op::kControlUnit, control([](ControlUnitRequest&) {}), true},
      {"a control reply as large as an enrollment's sample", Op::kControlUnit,
       control([](ControlUnitRequest& r) { r.receiveCapacity = kMaxControlReceive; }), true},
      {"a control reply larger than allowed", Op::kControlUnit,
       control([](ControlUnitRequest& r) { r.receiveCapacity = kMaxControlReceive + 1; }), false},
      {"a control send buffer larger than allowed", Op::kControlUnit,
       control([](ControlUnitRequest& r) { r.send.assign(kMaxControlBuffer + 1, 0); }), false},
      {"a property value", Op::kSetProperty, property(4), true},
      {"a property value larger than allowed", Op::kSetProperty, property(kMaxControlBuffer + 1),
       false},
      {"a monitor registration", Op::kRegisterMonitor, m.Data(), true},
      {"a short monitor registration", Op::kRegisterMonitor,
       std::vector<std::uint8_t>(m.Data().begin(), m.Data().end() - 1), false},
      {"a selector", Op::kEnrollSelect, u64.Data(), true},
      {"a unit id where a selector goes", Op::kEnrollSelect, {1, 0, 0, 0}, false},
      {"a lock", Op::kLockUnit, {1, 0, 0, 0}, true},
      {"an event sent to the service", Op::kEvent, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RequestPayloadValid(static_cast<std::uint16_t>(c.op), c.payload), c.valid) << c.what;
  }
  const auto decoded = DecodeRegisterMonitor(m.Data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->token[15], 0xAB);
  EXPECT_EQ(decoded->mask, 3u);

  // Events come from the service only: a client takes them as replies, the service never.
  EventMessage event;
  event.event.Type = 2;
  event.event.Parameters.UnclaimedIdentify.SubFactor = 6;
  Writer e;
  Encode(e, event);
  std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(Op::kEvent) | kReplyBit, 0, e.Data());
  std::vector<std::uint8_t> copy = frame;
  wyn::service::Frame taken;
  ASSERT_EQ(TakeFrame(frame, false, taken), FrameStatus::kFrame);
  const auto message = DecodeEvent(taken.payload);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->event.Parameters.UnclaimedIdentify.SubFactor, 6);
  EXPECT_EQ(TakeFrame(copy, true, taken), FrameStatus::kMalformed);
}

TEST(ProtocolTest, TemplateExportAndImportKeepTheirFieldsAndTheFileLimit) {
  ImportTemplatesRequest import;
  import.database.Data1 = 0x5eed;
  import.key[31] = 0x42;
  import.file = {1, 2, 3};
  Writer i;
  Encode(i, import);
  const auto decodedImport = DecodeImportTemplates(i.Data());
  ASSERT_TRUE(decodedImport);
  EXPECT_EQ(decodedImport->database.Data1, 0x5eedu);
  EXPECT_EQ(decodedImport->key[31], 0x42);
  EXPECT_EQ(decodedImport->file, import.file);
  import.file.assign(kMaxTemplatesFile + 1, 0);
  Writer tooLarge;
  Encode(tooLarge, import);
  EXPECT_FALSE(
      RequestPayloadValid(static_cast<std::uint16_t>(Op::kImportTemplates), tooLarge.Data()));

  ExportTemplatesRequest out;
  out.opsLimit = 3;
  out.memLimit = 1u << 28;
  out.salt[0] = 9;
  Writer o;
  Encode(o, out);
  const auto decodedExport = DecodeExportTemplates(o.Data());
  ASSERT_TRUE(decodedExport);
  EXPECT_EQ(decodedExport->memLimit, out.memLimit);
  EXPECT_EQ(decodedExport->salt[0], 9);
  EXPECT_FALSE(DecodeExportTemplates(std::span(o.Data()).first(o.Data().size() - 1)));

  TemplatesReply reply{S_OK, {7, 8}, 2, {"skipped one", "and another"}};
  Writer r;
  Encode(r, reply);
  const auto decodedReply = DecodeTemplatesReply(r.Data());
  ASSERT_TRUE(decodedReply);
  EXPECT_EQ(decodedReply->file, reply.file);
  EXPECT_EQ(decodedReply->count, 2u);
  EXPECT_EQ(decodedReply->notes, reply.notes);
  Writer refusal;
  refusal.I32(E_ACCESSDENIED);
  ASSERT_TRUE(DecodeTemplatesReply(refusal.Data()));
  EXPECT_EQ(DecodeTemplatesReply(refusal.Data())->result, E_ACCESSDENIED);
}

TEST(GreyImageTest, ReadsEightBitBinaryPgmAndRefusesTheRest) {
  const struct {
    std::string data;
    bool ok;
  } cases[] = {
      {std::string("P5 2 2 255\n") + std::string("\x01\x02\x03\x04", 4), true},
      {std::string("P5\n# a comment\n2 1\n255\n") + std::string("\x10\x20", 2), true},
      {"P2 2 2 255\n1 2 3 4", false},                                // text PGM
      {std::string("P5 2 2 65535\n") + std::string(8, 'x'), false},  // 16-bit
      {std::string("P5 2 2 255\n") + std::string(3, 'x'), false},    // short
      {"P5 0 2 255\n", false},
      {"P5 99999 1 255\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    GreyImage image;
    std::string error;
    EXPECT_EQ(ParsePgm(c.data, image, error), c.ok) << c.data << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  GreyImage scaled;
  std::string error;
  ASSERT_TRUE(ParsePgm(std::string("P5 1 1 15\n") + "\x0f", scaled, error));
  EXPECT_EQ(scaled.pixels, std::vector<std::uint8_t>{255});
}

}  // namespace
}  // namespace wyn::service
