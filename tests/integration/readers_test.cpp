// A libfprint reader through the real service: libfprint's scripted virtual device with storage
// (FP_VIRTUAL_DEVICE_STORAGE: a socket takes "SCAN <finger>", "RETRY <code>", "UNPLUG") stands
// in for a match-on-chip reader, beside a digest sensor. The service registers it with
// install-sensor --libfprint and drives it with libfprint's own enroll, identify and verify.
// libfprint's virtual image reader (FP_VIRTUAL_IMAGE) stands in for an image reader, which the
// project's engine matches unless its configuration selects libfprint's matcher.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include <fprint.h>

#include "engine_matcher.h"
#include "service_config.h"
#include "service_harness.h"
#include "synthetic_finger.h"
#include "template_export.h"
#include "template_key.h"
#include "template_store.h"
#include "wbio_channel.h"
#include "winbio_api.h"
#include "wyn/engine/engine.h"
#include "wyn/registry_paths.h"
#include "wynBiometrics/wynBiometrics_WinBio_Client_FingerPrint.h"

namespace wyn::test {
namespace {

constexpr WINBIO_UNIT_ID kReader = 1;  // "ROOT\WBIOLIBFPRINT\..." sorts before the virtual one
constexpr WINBIO_UNIT_ID kDigest = 2;
constexpr int kDeviceStages = 5;  // the virtual device's enroll stages

// The caller's own identity, as the system pool enrolls it.
WINBIO_IDENTITY Me() {
  return UserSidIdentity(static_cast<std::uint32_t>(::getuid()));
}

// A root with libfprint's virtual reader installed by install-sensor --libfprint (`variable`
// names its socket), optionally a digest sensor beside it, the service started and a system-pool
// session open.
class ReaderServiceTest : public testing::Test {
 protected:
  void Start(const char* variable, const char* socketName, bool withDigest) {
    WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE);
    ::chmod(root_.Path().c_str(), 0755);
    variable_ = variable;
    socket_ = (root_.Path() / socketName).string();
    ::setenv(variable, socket_.c_str(), 1);
    const ToolResult reader =
        RunTool(ServiceProgram("wbiosrvc"), {"install-sensor", "--libfprint"});
    ASSERT_EQ(reader.exitCode, 0) << reader.output;
    installed_ = reader.output;
    if (withDigest) {
      const ToolResult digest =
          RunTool(ServiceProgram("wbiosrvc"), {"install-sensor", "--virtual"});
      ASSERT_EQ(digest.exitCode, 0) << digest.output;
    }
    ASSERT_NO_FATAL_FAILURE(Restart());
  }

  void Restart() {
    service_ = StartService();
    ASSERT_NE(service_, 0) << "the service did not start";
    ASSERT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                       WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &session_),
              S_OK);
  }

  void Stop() {
    if (session_ != 0) {
      WinBioDLL()->CloseSession(session_);
      session_ = 0;
    }
    StopService(service_);
    service_ = 0;
  }

  // The system pool's template database, opened as the service opens it (stop the service first).
  std::unique_ptr<service::TemplateStore> OpenSystemStore() {
    const service::ServiceConfig config = service::ReadServiceConfig();
    EXPECT_EQ(config.databases.size(), 1u);
    if (config.databases.empty()) {
      return nullptr;
    }
    const service::DatabaseConfig& database = config.databases.front();
    std::string error;
    const auto key = service::TemplateKey::LoadOrCreate(service::TemplateKeyPath(), error);
    EXPECT_TRUE(key) << error;
    if (!key) {
      return nullptr;
    }
    const std::string path = platform::ToUtf8(platform::NativePath(
        database.filePath.empty() ? service::AutoDatabasePath(database.id) : database.filePath));
    auto store = service::TemplateStore::Open(path, false, *key, database.id, error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  // Writes a text value of the reader's configuration "0" (stop the service first).
  void SetConfigurationValue(std::u16string_view name, std::u16string_view value) {
    platform::Registry registry(platform::kKeyRead | platform::kKeyWrite);
    const std::u16string readers =
        std::u16string(registry_paths::kEnumKey) + u"\\ROOT\\WBIOLIBFPRINT";
    ASSERT_TRUE(registry.OpenKeyReadOnly(readers));
    const std::vector<std::u16string> instances = registry.GetKeyNames();
    ASSERT_EQ(instances.size(), 1u);
    ASSERT_TRUE(registry.OpenKey(
        readers + u"\\" + instances.front() + registry_paths::kConfigurationsTail + u"\\0", false));
    if (value.empty()) {
      registry.DeleteValue(name);
    } else {
      registry.WriteString(name, value);
    }
  }

  // Writes a text value of the system database's key (stop the service first).
  void SetDatabaseValue(std::u16string_view name, std::u16string_view value) {
    const service::ServiceConfig config = service::ReadServiceConfig();
    ASSERT_EQ(config.databases.size(), 1u);
    platform::Registry registry(platform::kKeyRead | platform::kKeyWrite);
    ASSERT_TRUE(registry.OpenKey(std::u16string(registry_paths::kDatabasesKey) + u"\\" +
                                     GUIDToText(config.databases.front().id),
                                 false));
    registry.WriteString(name, value);
  }

  // Waits (a minute at most) until the service's log holds `line`.
  bool WaitForLog(const std::string& line) {
    for (int i = 0; i < 600; ++i) {
      if (ServiceLog().find(line) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string ServiceLog() {
    std::ifstream log(root_.Path() / "service.log");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  }

  void TearDown() override {
    Stop();
    if (!variable_.empty()) {
      ::unsetenv(variable_.c_str());
    }
  }

  TempRootWithStore root_;
  std::string variable_;
  std::string socket_;
  std::string installed_;  // what install-sensor --libfprint said
  pid_t service_ = 0;
  WINBIO_SESSION_HANDLE session_ = 0;
};

class ReadersTest : public ReaderServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start("FP_VIRTUAL_DEVICE_STORAGE", "reader.sock", true));
    ASSERT_NE(installed_.find("virtual_device_storage"), std::string::npos) << installed_;
  }

  // One command to the virtual reader (it reads one per connection); what it answers, until it
  // closes the connection (which keeps commands in order).
  std::string Send(const std::string& command) {
    std::string answer;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    EXPECT_EQ(::write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
    char buffer[256];
    for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }

  HRESULT Capture(WINBIO_REJECT_DETAIL* detail = nullptr) {
    WINBIO_REJECT_DETAIL reject = 0;
    const HRESULT result = WinBioDLL()->EnrollCapture(session_, &reject);
    if (detail != nullptr) {
      *detail = reject;
    }
    return result;
  }

  struct Enrolled {
    int samples = 0;  // captures until the enrollment had what it needs
    HRESULT commit = E_FAIL;
  };
  // Enrolls `finger` as `subFactor` on the reader, one touch per capture.
  Enrolled Enroll(const std::string& finger, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
    Enrolled r;
    EXPECT_EQ(WinBioDLL()->EnrollBegin(session_, subFactor, kReader), S_OK);
    HRESULT captured = WINBIO_I_MORE_DATA;
    while (captured == WINBIO_I_MORE_DATA && r.samples < 2 * kDeviceStages) {
      Send("SCAN " + finger);
      captured = Capture();
      ++r.samples;
    }
    EXPECT_EQ(captured, S_OK);
    WINBIO_IDENTITY identity{};
    BOOLEAN isNew = 0;
    r.commit = WinBioDLL()->EnrollCommit(session_, &identity, &isNew);
    return r;
  }

  struct Identified {
    HRESULT result;
    WINBIO_UNIT_ID unit;
    WINBIO_IDENTITY identity;
    WINBIO_BIOMETRIC_SUBTYPE subFactor;
  };
  Identified Identify(const std::string& finger) {
    Send("SCAN " + finger);
    Identified r{};
    WINBIO_REJECT_DETAIL reject = 0;
    r.result = WinBioDLL()->Identify(session_, &r.unit, &r.identity, &r.subFactor, &reject);
    return r;
  }
};

TEST_F(ReadersTest, EnrollsWithTheReadersStagesThenIdentifiesAndVerifies) {
  PVOID buffer = nullptr;
  SIZE_T size = 0;
  ASSERT_EQ(
      WinBioDLL()->GetProperty(session_, WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT,
                               kReader, nullptr, 0, &buffer, &size),
      S_OK);
  ASSERT_EQ(size, sizeof(ULONG));
  EXPECT_EQ(*static_cast<ULONG*>(buffer), static_cast<ULONG>(kDeviceStages));
  WinBioDLL()->Free(buffer);

  const Enrolled alice = Enroll("alice", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  ASSERT_EQ(alice.commit, S_OK);
  EXPECT_EQ(alice.samples, kDeviceStages);

  const Identified genuine = Identify("alice");
  EXPECT_EQ(genuine.result, S_OK);
  EXPECT_EQ(genuine.unit, kReader);
  EXPECT_EQ(IdentityText(genuine.identity), UserSidText(::getuid()));
  EXPECT_EQ(genuine.subFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(Identify("mallory").result, WINBIO_E_UNKNOWN_ID);

  WINBIO_IDENTITY me = Me();
  const struct {
    const char* finger;
    WINBIO_BIOMETRIC_SUBTYPE subFactor;
    bool match;
  } verifies[] = {
      {"alice", WINBIO_ANSI_381_POS_RH_INDEX_FINGER, true},
      {"alice", WINBIO_SUBTYPE_ANY, true},
      {"mallory", WINBIO_ANSI_381_POS_RH_INDEX_FINGER, false},
      {"alice", WINBIO_ANSI_381_POS_LH_THUMB, false},  // only that finger's prints count
  };
  for (const auto& v : verifies) {
    Send(std::string("SCAN ") + v.finger);
    WINBIO_UNIT_ID unit = 0;
    BOOLEAN match = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    const HRESULT result = WinBioDLL()->Verify(session_, &me, v.subFactor, &unit, &match, &reject);
    EXPECT_EQ(result, v.match ? S_OK : WINBIO_E_NO_MATCH) << v.finger << " " << int(v.subFactor);
    EXPECT_EQ(match != 0, v.match) << v.finger << " " << int(v.subFactor);
  }

  // The same finger again, as another finger: the reader knows it already.
  EXPECT_EQ(Enroll("alice", WINBIO_ANSI_381_POS_LH_THUMB).commit, WINBIO_E_DUPLICATE_TEMPLATE);
}

TEST_F(ReadersTest, RetryTouchesAreBadCapturesThatLoseNoStage) {
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_THUMB, kReader), S_OK);
  Send("SCAN bob");
  ASSERT_EQ(Capture(), WINBIO_I_MORE_DATA);
  const struct {
    int code;
    WINBIO_REJECT_DETAIL detail;
  } retries[] = {
      {0, WINBIO_FP_POOR_QUALITY},  // general
      {1, WINBIO_FP_TOO_SHORT},
      {2, WINBIO_FP_TOO_SKEWED},    // centre the finger
      {3, WINBIO_FP_POOR_QUALITY},  // remove and retry
  };
  for (const auto& retry : retries) {
    Send("RETRY " + std::to_string(retry.code));
    WINBIO_REJECT_DETAIL detail = 0;
    EXPECT_EQ(Capture(&detail), WINBIO_E_BAD_CAPTURE) << retry.code;
    EXPECT_EQ(detail, retry.detail) << retry.code;
  }
  // Stages that complete before anyone asks are kept for the next asks.
  for (int stage = 2; stage <= kDeviceStages; ++stage) {
    Send("SCAN bob");
  }
  for (int stage = 2; stage <= kDeviceStages; ++stage) {
    EXPECT_EQ(Capture(), stage < kDeviceStages ? WINBIO_I_MORE_DATA : S_OK) << stage;
  }
  WINBIO_IDENTITY identity{};
  BOOLEAN isNew = 0;
  EXPECT_EQ(WinBioDLL()->EnrollCommit(session_, &identity, &isNew), S_OK);
  EXPECT_EQ(Identify("bob").subFactor, WINBIO_ANSI_381_POS_RH_THUMB);
}

TEST_F(ReadersTest, CancelAndDiscardEndTheReadersEnrollCleanly) {
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, kReader), S_OK);
  // A capture cancelled while it waits for a touch: the enrollment goes on.
  auto waiting = std::async(std::launch::async, [this] { return Capture(); });
  ASSERT_EQ(waiting.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(WinBioDLL()->Cancel(session_), S_OK);
  EXPECT_EQ(waiting.get(), WINBIO_E_CANCELED);
  Send("SCAN carol");
  EXPECT_EQ(Capture(), WINBIO_I_MORE_DATA);

  // Discarded halfway: the reader's enroll ends, and a new one starts from its first stage.
  EXPECT_EQ(WinBioDLL()->EnrollDiscard(session_), S_OK);
  const Enrolled carol = Enroll("carol", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(carol.commit, S_OK);
  EXPECT_EQ(carol.samples, kDeviceStages);
  EXPECT_EQ(Identify("carol").result, S_OK);
}

TEST_F(ReadersTest, ADeletedTemplateNoLongerIdentifies) {
  ASSERT_EQ(Enroll("dave", WINBIO_ANSI_381_POS_LH_INDEX_FINGER).commit, S_OK);
  ASSERT_EQ(Identify("dave").result, S_OK);
  ASSERT_EQ(Send("LIST"), "dave\n") << "the reader keeps the prints it enrolled";
  WINBIO_IDENTITY me = Me();
  ASSERT_EQ(
      WinBioDLL()->DeleteTemplate(session_, kReader, &me, WINBIO_ANSI_381_POS_LH_INDEX_FINGER),
      S_OK);
  // The reader keeps prints itself: the deleted one goes from it too, as soon as it is free
  // (libfprint's virtual reader drops a touch sent while it deletes, so wait for that first).
  std::string held = Send("LIST");
  for (int i = 0; i < 100 && !held.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    held = Send("LIST");
  }
  EXPECT_EQ(held, "") << "prints the reader still holds";
  EXPECT_EQ(Identify("dave").result, WINBIO_E_UNKNOWN_ID);
}

TEST_F(ReadersTest, AReaderRemovedMidOperationFailsItAndTheServiceServesTheOthers) {
  auto identify = std::async(std::launch::async, [] {
    WINBIO_SESSION_HANDLE session = 0;
    WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {},
                             0, nullptr, &session);
    WINBIO_UNIT_ID unit = 0;
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    const HRESULT result = WinBioDLL()->Identify(session, &unit, &identity, &subFactor, &reject);
    WinBioDLL()->CloseSession(session);
    return result;
  });
  std::this_thread::sleep_for(300ms);
  Send("UNPLUG");
  ASSERT_EQ(identify.wait_for(10s), std::future_status::ready) << "the identify hangs";
  EXPECT_EQ(identify.get(), WINBIO_E_DEVICE_FAILURE);

  // The reader is gone: it answers at once, and pool operations go to the units still there.
  WINBIO_REJECT_DETAIL reject = 0;
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_THUMB, kReader), S_OK);
  EXPECT_EQ(WinBioDLL()->EnrollCapture(session_, &reject), WINBIO_E_DEVICE_FAILURE);
  EXPECT_EQ(WinBioDLL()->EnrollDiscard(session_), S_OK);
  Fingers().Touch(kDigest, "erin");
  EXPECT_EQ(WinBioDLL()->LocateSensor(session_, nullptr), S_OK);
}

TEST_F(ReadersTest, AnUnreadableTemplateIsSkippedWithALogLineAndTheOthersStillMatch) {
  ASSERT_EQ(Enroll("grace", WINBIO_ANSI_381_POS_RH_INDEX_FINGER).commit, S_OK);
  Stop();
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    WINBIO_IDENTITY stranger{};
    stranger.Type = WINBIO_ID_TYPE_GUID;
    stranger.Value.TemplateGuid.Data1 = 7;
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'r', 'i', 'n', 't'};
    ASSERT_EQ(store->StoreTemplate(stranger, WINBIO_ANSI_381_POS_LH_THUMB, garbage, 0),
              service::TemplateStore::StoreResult::kNew);
  }
  ASSERT_NO_FATAL_FAILURE(Restart());
  Send("INSERT grace");  // the reader's own storage forgot it when the service closed it
  const Identified grace = Identify("grace");
  EXPECT_EQ(grace.result, S_OK);
  EXPECT_EQ(grace.subFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  std::ifstream log(root_.Path() / "service.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("not a readable print"), std::string::npos) << text;
}

// A raw capture of a pool session: the unit that took it and the sample's size.
struct Captured {
  HRESULT result = E_FAIL;
  WINBIO_UNIT_ID unit = 0;
  SIZE_T size = 0;
};
Captured CaptureRaw() {
  WINBIO_SESSION_HANDLE raw = 0;
  Captured c;
  EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_RAW,
                                     {}, 0, nullptr, &raw),
            S_OK);
  PWINBIO_BIR sample = nullptr;
  WINBIO_REJECT_DETAIL reject = 0;
  c.result = WinBioDLL()->CaptureSample(raw, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW,
                                        &c.unit, &sample, &c.size, &reject);
  if (sample != nullptr) {
    WinBioDLL()->Free(sample);
  }
  WinBioDLL()->CloseSession(raw);
  return c;
}

TEST_F(ReadersTest, ACaptureGoesToAUnitThatGivesImagesNotToTheReaderThatGivesNone) {
  Fingers().Touch(kDigest, "frank");
  const Captured c = CaptureRaw();
  EXPECT_EQ(c.result, S_OK);
  EXPECT_EQ(c.unit, kDigest);
}

// libfprint's virtual image reader (FP_VIRTUAL_IMAGE): touches name synthetic fingers, which the
// service renders and puts on the reader when it waits for a finger; the engine decides (or
// libfprint's minutiae matching, where the unit's configuration selects it).
class ImageReaderTest : public ReaderServiceTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start("FP_VIRTUAL_IMAGE", "image.sock", false));
    const auto at = installed_.find("virtual_image/");
    ASSERT_NE(at, std::string::npos) << installed_;
    stages_ = std::atoi(installed_.c_str() + installed_.find(", ", at) + 2);
    ASSERT_GT(stages_, 0) << installed_;
  }

  // Restarts the service with the reader matched by libfprint (true) or the engine (false).
  void UseLibfprintMatcher(bool libfprint) {
    Stop();
    ASSERT_NO_FATAL_FAILURE(SetConfigurationValue(registry_paths::kEngineAdapterBinaryValue,
                                                  libfprint ? u"libfprint" : u""));
    ASSERT_NO_FATAL_FAILURE(Restart());
  }

  std::uint32_t SampleHint() {
    PVOID buffer = nullptr;
    SIZE_T size = 0;
    EXPECT_EQ(WinBioDLL()->GetProperty(session_, WINBIO_PROPERTY_TYPE_UNIT,
                                       WINBIO_PROPERTY_SAMPLE_HINT, 1, nullptr, 0, &buffer, &size),
              S_OK);
    const std::uint32_t hint = buffer != nullptr ? *static_cast<ULONG*>(buffer) : 0;
    WinBioDLL()->Free(buffer);
    return hint;
  }

  struct Enrolled {
    HRESULT captured = WINBIO_I_MORE_DATA;
    int good = 0;  // samples that were not bad captures
    HRESULT commit = E_FAIL;
  };
  // Enrolls `finger` on the reader as `subFactor`, a touch per sample, until the enrollment is
  // complete, then commits it.
  Enrolled Enroll(const std::string& finger,
                  WINBIO_BIOMETRIC_SUBTYPE subFactor = WINBIO_ANSI_381_POS_RH_INDEX_FINGER) {
    Enrolled r;
    EXPECT_EQ(WinBioDLL()->EnrollBegin(session_, subFactor, 1), S_OK);
    const int most = 3 * std::max<int>(stages_ + 1, int{service::kEngineEnrollMaxSamples});
    for (int touches = 0; r.captured != S_OK && touches < most; ++touches) {
      Fingers().Touch(1, finger);
      WINBIO_REJECT_DETAIL reject = 0;
      r.captured = WinBioDLL()->EnrollCapture(session_, &reject);
      EXPECT_TRUE(r.captured == S_OK || r.captured == WINBIO_I_MORE_DATA ||
                  r.captured == WINBIO_E_BAD_CAPTURE)
          << std::hex << r.captured;
      r.good += r.captured != WINBIO_E_BAD_CAPTURE ? 1 : 0;
    }
    if (r.captured == S_OK) {
      WINBIO_IDENTITY identity{};
      BOOLEAN isNew = 0;
      r.commit = WinBioDLL()->EnrollCommit(session_, &identity, &isNew);
    } else {
      WinBioDLL()->EnrollDiscard(session_);
    }
    return r;
  }

  struct Identified {
    HRESULT result = E_FAIL;
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  };
  Identified Identify(WINBIO_SESSION_HANDLE session, const std::string& finger) {
    Fingers().Touch(1, finger);
    Identified r;
    WINBIO_UNIT_ID unit = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    r.result = WinBioDLL()->Identify(session, &unit, &r.identity, &r.subFactor, &reject);
    return r;
  }

  // The same for a finger that should match nobody: a touch the engine judges too poor to tell is
  // a bad capture, so the person touches again (up to four times).
  Identified IdentifyGood(WINBIO_SESSION_HANDLE session, const std::string& finger) {
    Identified r;
    for (int i = 0; i < 4; ++i) {
      r = Identify(session, finger);
      if (r.result != WINBIO_E_BAD_CAPTURE) {
        break;
      }
    }
    return r;
  }

  // Identifies `finger` and, `took / 2` after the reader has taken its touch (well into the
  // comparisons of an identify that takes about `took`), asks the service something from another
  // client: it must be answered while the identify is still going. The identify's result.
  HRESULT AskDuringIdentify(const std::string& finger, std::chrono::steady_clock::duration took) {
    auto identify =
        std::async(std::launch::async, [&] { return Identify(session_, finger).result; });
    EXPECT_TRUE(Fingers().WaitAllAnswered()) << "the reader did not take the touch";
    std::this_thread::sleep_for(took / 2);
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    EXPECT_EQ(WinBioDLL()->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count), S_OK);
    WinBioDLL()->Free(units);
    EXPECT_EQ(identify.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "another client was answered only once the identify was over";
    return identify.get();
  }

  int stages_ = 0;
};

// Poor touches for the engine's verdicts, made from a finger's clean, centred print.
service::GreyImage CleanPrint(const std::string& finger) {
  const service::TouchConditions clean{0, 0, 0, 0, 0, 0};
  return service::SyntheticFinger(finger).Impression(0, clean);
}

engine::Verdict VerdictOf(const service::GreyImage& image) {
  const auto extracted =
      engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
  return extracted ? extracted->quality.verdict : engine::Verdict::kGood;
}

// The print moved up by `rows`, so the finger sat high and the rows below are bare.
service::GreyImage ShiftedUp(const service::GreyImage& print, std::uint32_t rows) {
  service::GreyImage shifted = print;
  std::fill(shifted.pixels.begin(), shifted.pixels.end(), std::uint8_t{255});
  std::copy(print.pixels.begin() + std::ptrdiff_t{rows} * print.width, print.pixels.end(),
            shifted.pixels.begin());
  return shifted;
}

// Only the middle `fraction` of each side touched; the rest of the sensor is bare.
service::GreyImage Patch(const service::GreyImage& print, double fraction) {
  service::GreyImage patch = print;
  std::fill(patch.pixels.begin(), patch.pixels.end(), std::uint8_t{255});
  const auto w = static_cast<std::uint32_t>(print.width * fraction);
  const auto h = static_cast<std::uint32_t>(print.height * fraction);
  for (std::uint32_t y = (print.height - h) / 2; y < (print.height + h) / 2; ++y) {
    for (std::uint32_t x = (print.width - w) / 2; x < (print.width + w) / 2; ++x) {
      patch.pixels[std::size_t{y} * print.width + x] =
          print.pixels[std::size_t{y} * print.width + x];
    }
  }
  return patch;
}

// The first of `images` the engine judges `verdict`: the test needs a touch that is poor for
// that reason and no other.
std::optional<service::GreyImage> FirstJudged(const std::vector<service::GreyImage>& images,
                                              engine::Verdict verdict) {
  for (const service::GreyImage& image : images) {
    if (VerdictOf(image) == verdict) {
      return image;
    }
  }
  return std::nullopt;
}

void TouchImage(service::GreyImage image) {
  service::TouchRequest touch;
  touch.unitId = 1;
  touch.fingerKey = "an image";
  touch.image = std::move(image);
  Fingers().Put(std::move(touch));
}

// The reader's image socket takes images for a system reader: only the service's user may feed
// it, even when the service was started with a umask that leaves new files open to all.
TEST_F(ImageReaderTest, ItsImageSocketIsTheServiceUsersAloneWhateverTheUmask) {
  Stop();
  ::unlink(socket_.c_str());
  const mode_t previous = ::umask(0);
  Restart();
  ::umask(previous);
  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0) << socket_;
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "open to group or others: mode " << std::oct
                                  << (st.st_mode & 0777);
}

TEST_F(ImageReaderTest, EnrollsSyntheticTouchesAndIdentifiesTheFingerNotAStranger) {
  // The engine's samples, not the reader's stages.
  EXPECT_EQ(SampleHint(), service::kEngineEnrollSamples);

  const Enrolled enrolled = Enroll("image reader finger");
  ASSERT_EQ(enrolled.captured, S_OK);
  EXPECT_GE(enrolled.good, int{service::kEngineEnrollSamples});
  EXPECT_LE(enrolled.good, int{service::kEngineEnrollMaxSamples});
  ASSERT_EQ(enrolled.commit, S_OK);

  EXPECT_EQ(Identify(session_, "image reader finger").result, S_OK);
  EXPECT_EQ(IdentifyGood(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);

  // The pool keeps the engine's template.
  Stop();
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    const auto gallery = store->Gallery();
    ASSERT_EQ(gallery->size(), 1u);
    EXPECT_TRUE(engine::DecodeTemplate(gallery->front().data));
  }
  ASSERT_NO_FATAL_FAILURE(Restart());

  // The reader's own image is the sample.
  Fingers().Touch(1, "image reader finger");
  const Captured c = CaptureRaw();
  EXPECT_EQ(c.result, S_OK);
  EXPECT_EQ(c.unit, 1u);
  EXPECT_GT(c.size, SIZE_T{service::kSyntheticWidth} * service::kSyntheticHeight)
      << "the synthetic touch's pixels";
}

// The poor touches of a finger: its print at the top of the image, and a small patch of it.
struct PoorTouch {
  const char* what;
  service::GreyImage image;
  WINBIO_REJECT_DETAIL detail;
};
std::vector<PoorTouch> PoorTouches(const std::string& finger) {
  const service::GreyImage print = CleanPrint(finger);
  std::vector<service::GreyImage> high, partial;
  for (double f : {0.7, 0.65, 0.6, 0.55}) {
    high.push_back(ShiftedUp(print, static_cast<std::uint32_t>(print.height * f)));
  }
  for (double f : {0.44, 0.4, 0.36, 0.32}) {
    partial.push_back(Patch(print, f));
  }
  const auto tooHigh = FirstJudged(high, engine::Verdict::kTooHigh);
  const auto tooLittle = FirstJudged(partial, engine::Verdict::kTooLittleForeground);
  EXPECT_TRUE(tooHigh) << "no shift puts the print at the top for the engine";
  EXPECT_TRUE(tooLittle) << "no patch is too little of the finger for the engine";
  if (!tooHigh || !tooLittle) {
    return {};
  }
  return {{"print at the top of the image", *tooHigh, WINBIO_FP_TOO_HIGH},
          {"a small patch of the finger", *tooLittle, WINBIO_FP_TOO_SHORT}};
}

// Each touch gets the engine's verdict: a poor one is a bad capture whose reject detail says
// where the finger was, for an enrollment as for an identify, and changes nothing; good ones
// complete the enrollment while the sample hint counts down the samples still needed.
TEST_F(ImageReaderTest, APoorTouchIsABadCaptureWithTheRejectDetailOfItsVerdict) {
  const std::vector<PoorTouch> cases = PoorTouches("poor touch finger");
  ASSERT_FALSE(cases.empty());
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1), S_OK);
  for (const auto& c : cases) {
    TouchImage(c.image);
    WINBIO_REJECT_DETAIL reject = 0;
    EXPECT_EQ(WinBioDLL()->EnrollCapture(session_, &reject), WINBIO_E_BAD_CAPTURE) << c.what;
    EXPECT_EQ(reject, c.detail) << c.what;
    EXPECT_EQ(SampleHint(), service::kEngineEnrollSamples) << c.what << ": nothing kept";
  }
  // Good touches complete it, the hint one less after each.
  HRESULT captured = WINBIO_I_MORE_DATA;
  std::uint32_t hint = SampleHint();
  for (int touches = 0; captured != S_OK && touches < 24; ++touches) {
    Fingers().Touch(1, "poor touch finger");
    WINBIO_REJECT_DETAIL reject = 0;
    captured = WinBioDLL()->EnrollCapture(session_, &reject);
    const std::uint32_t now = SampleHint();
    if (captured == WINBIO_E_BAD_CAPTURE) {
      EXPECT_NE(reject, 0u);
      EXPECT_EQ(now, hint) << "a refused touch changes nothing";
    } else if (captured == S_OK) {
      EXPECT_EQ(now, 0u);
    } else {
      ASSERT_EQ(captured, WINBIO_I_MORE_DATA) << std::hex << captured;
      EXPECT_GE(now, 1u);
      EXPECT_LE(now, std::max<std::uint32_t>(hint - 1, 1)) << "a good sample counts";
    }
    hint = now;
  }
  ASSERT_EQ(captured, S_OK);
  WINBIO_IDENTITY identity{};
  BOOLEAN isNew = 0;
  ASSERT_EQ(WinBioDLL()->EnrollCommit(session_, &identity, &isNew), S_OK);
  EXPECT_EQ(SampleHint(), service::kEngineEnrollSamples) << "the next enrollment's";

  // An identify on a poor touch that matches nobody is that bad capture, not a no-match.
  const std::vector<PoorTouch> stranger = PoorTouches("a poor stranger");
  ASSERT_FALSE(stranger.empty());
  for (const auto& c : stranger) {
    TouchImage(c.image);
    WINBIO_UNIT_ID unit = 0;
    WINBIO_IDENTITY who{};
    WINBIO_BIOMETRIC_SUBTYPE finger = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    EXPECT_EQ(WinBioDLL()->Identify(session_, &unit, &who, &finger, &reject), WINBIO_E_BAD_CAPTURE)
        << c.what;
    EXPECT_EQ(reject, c.detail) << c.what;
  }
}

// A good touch of another finger in the middle of an enrollment is refused with its reason, as
// often as it comes, and the enrollment goes on with the samples it holds.
TEST_F(ImageReaderTest, AnotherFingerMidEnrollmentIsRefusedAndTheEnrollmentGoesOn) {
  const service::GreyImage other = CleanPrint("the other finger");
  ASSERT_EQ(VerdictOf(other), engine::Verdict::kGood);
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1), S_OK);
  int good = 0;
  HRESULT captured = WINBIO_I_MORE_DATA;
  for (int touches = 0; good < 2 && touches < 12; ++touches) {
    Fingers().Touch(1, "enrolling finger");
    WINBIO_REJECT_DETAIL reject = 0;
    captured = WinBioDLL()->EnrollCapture(session_, &reject);
    good += captured == WINBIO_I_MORE_DATA ? 1 : 0;
  }
  ASSERT_EQ(good, 2);
  const std::uint32_t hint = SampleHint();
  for (int i = 0; i < 3; ++i) {
    TouchImage(other);
    WINBIO_REJECT_DETAIL reject = 0;
    EXPECT_EQ(WinBioDLL()->EnrollCapture(session_, &reject), WINBIO_E_BAD_CAPTURE) << i;
    EXPECT_EQ(reject, WINBIO_FP_MERGE_FAILURE) << i;
    EXPECT_EQ(SampleHint(), hint) << i;
  }
  for (int touches = 0; captured != S_OK && touches < 24; ++touches) {
    Fingers().Touch(1, "enrolling finger");
    WINBIO_REJECT_DETAIL reject = 0;
    captured = WinBioDLL()->EnrollCapture(session_, &reject);
  }
  ASSERT_EQ(captured, S_OK);
  WINBIO_IDENTITY identity{};
  BOOLEAN isNew = 0;
  ASSERT_EQ(WinBioDLL()->EnrollCommit(session_, &identity, &isNew), S_OK);
  // A touch of the enrolled finger may be poor or miss at identify's strict threshold, as a
  // person's touch does now and then; one of a few is identified.
  HRESULT identified = WINBIO_E_BAD_CAPTURE;
  for (int i = 0; i < 4 && identified != S_OK; ++i) {
    identified = Identify(session_, "enrolling finger").result;
  }
  EXPECT_EQ(identified, S_OK);
  TouchImage(other);
  WINBIO_UNIT_ID unit = 0;
  WINBIO_IDENTITY who{};
  WINBIO_BIOMETRIC_SUBTYPE finger = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(WinBioDLL()->Identify(session_, &unit, &who, &finger, &reject), WINBIO_E_UNKNOWN_ID)
      << "the other finger is not in the template";
}

static_assert(TwynBiometrics_WinBio_FingerPrint::kLastEnrollSampleControlCode ==
              WBIO_CONTROL_LAST_ENROLL_SAMPLE);
static_assert(TwynBiometrics_WinBio_FingerPrint::kMaxEnrollSampleSize ==
              WBIO_ENROLL_SAMPLE_MAX_SIZE);

// What WBIO_CONTROL_LAST_ENROLL_SAMPLE gives a session: the result, and the image its sample
// holds (its one ANSI 381 view), with the record's purpose and unit.
struct EnrollSample {
  HRESULT result = E_FAIL;
  service::GreyImage image;
  WINBIO_BIR_PURPOSE purpose = 0;
  USHORT unit = 0;
};
EnrollSample LastEnrollSample(WINBIO_SESSION_HANDLE session,
                              SIZE_T capacity = WBIO_ENROLL_SAMPLE_MAX_SIZE) {
  std::vector<UCHAR> buffer(capacity);
  SIZE_T received = 0;
  ULONG status = 0;
  EnrollSample r;
  r.result =
      WinBioDLL()->ControlUnit(session, 1, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_LAST_ENROLL_SAMPLE,
                               nullptr, 0, buffer.data(), buffer.size(), &received, &status);
  if (r.result != S_OK) {
    return r;
  }
  EXPECT_EQ(status, 0u);
  WINBIO_BIR bir{};
  WINBIO_BIR_HEADER header{};
  WINBIO_BDB_ANSI_381_HEADER ansi{};
  WINBIO_BDB_ANSI_381_RECORD record{};
  EXPECT_GE(received, sizeof bir + sizeof header + sizeof ansi + sizeof record);
  std::memcpy(&bir, buffer.data(), sizeof bir);
  std::memcpy(&header, buffer.data() + bir.HeaderBlock.Offset, sizeof header);
  const std::size_t at = bir.StandardDataBlock.Offset;
  std::memcpy(&ansi, buffer.data() + at, sizeof ansi);
  std::memcpy(&record, buffer.data() + at + sizeof ansi, sizeof record);
  r.purpose = header.Purpose;
  r.unit = ansi.CaptureDeviceId;
  r.image.width = record.HorizontalLineLength;
  r.image.height = record.VerticalLineLength;
  const std::size_t pixels = at + sizeof ansi + sizeof record;
  EXPECT_EQ(received, pixels + std::size_t{r.image.width} * r.image.height);
  r.image.pixels.assign(buffer.begin() + static_cast<std::ptrdiff_t>(pixels),
                        buffer.begin() + static_cast<std::ptrdiff_t>(received));
  return r;
}

WINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatus(WINBIO_SESSION_HANDLE session) {
  WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
  PVOID buffer = nullptr;
  SIZE_T size = 0;
  EXPECT_EQ(WinBioDLL()->GetProperty(session, WINBIO_PROPERTY_TYPE_UNIT,
                                     WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS, 1, nullptr, 0,
                                     &buffer, &size),
            S_OK);
  EXPECT_EQ(size, sizeof status);
  if (buffer != nullptr && size == sizeof status) {
    std::memcpy(&status, buffer, sizeof status);
  }
  WinBioDLL()->Free(buffer);
  return status;
}

// Each capture of an enrollment, poor or good, shows the enrolling session the image the reader
// took, with how far the enrollment has come; another session, even an administrator's, learns
// of neither. The image goes with the enrollment.
TEST_F(ImageReaderTest, AnEnrollmentShowsItsOwnSessionTheLastImageAndNobodyElse) {
  const std::vector<PoorTouch> poor = PoorTouches("shown finger");
  ASSERT_FALSE(poor.empty());
  WINBIO_SESSION_HANDLE other = 0;
  ASSERT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                     WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &other),
            S_OK);
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session_, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1), S_OK);
  EXPECT_EQ(LastEnrollSample(session_).result, WINBIO_E_NO_CAPTURE_DATA) << "nothing captured yet";
  EXPECT_EQ(EnrollmentStatus(session_).PercentComplete, 0u);

  struct Touch {
    const char* what;
    service::GreyImage image;
    HRESULT result;
    WINBIO_REJECT_DETAIL detail;
  };
  const std::vector<Touch> touches = {
      {poor.front().what, poor.front().image, WINBIO_E_BAD_CAPTURE, poor.front().detail},
      {"a clean print", CleanPrint("shown finger"), WINBIO_I_MORE_DATA, 0},
      {poor.back().what, poor.back().image, WINBIO_E_BAD_CAPTURE, poor.back().detail},
  };
  ULONG percent = 0;
  for (const Touch& t : touches) {
    TouchImage(t.image);
    WINBIO_REJECT_DETAIL reject = 0;
    ASSERT_EQ(WinBioDLL()->EnrollCapture(session_, &reject), t.result) << t.what;
    const EnrollSample shown = LastEnrollSample(session_);
    ASSERT_EQ(shown.result, S_OK) << t.what;
    EXPECT_EQ(shown.image.width, t.image.width) << t.what;
    EXPECT_EQ(shown.image.height, t.image.height) << t.what;
    EXPECT_TRUE(shown.image.pixels == t.image.pixels) << t.what << ": not the image touched";
    EXPECT_EQ(shown.purpose, WINBIO_PURPOSE_ENROLL) << t.what;
    EXPECT_EQ(shown.unit, 1u) << t.what;

    const WINBIO_EXTENDED_ENROLLMENT_STATUS status = EnrollmentStatus(session_);
    EXPECT_EQ(status.TemplateStatus, t.result) << t.what;
    EXPECT_EQ(status.RejectDetail, t.detail) << t.what;
    EXPECT_EQ(status.SubFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER) << t.what;
    EXPECT_EQ(status.Specific.Fingerprint.GeneralSamples, SampleHint()) << t.what;
    if (t.result == WINBIO_I_MORE_DATA) {
      EXPECT_GT(status.PercentComplete, percent) << t.what << ": a good sample counts";
      EXPECT_LT(status.PercentComplete, 100u) << t.what;
    } else {
      EXPECT_EQ(status.PercentComplete, percent) << t.what << ": a refused touch changes nothing";
    }
    percent = status.PercentComplete;

    EXPECT_EQ(LastEnrollSample(other).result, WINBIO_E_NO_CAPTURE_DATA) << t.what;
    EXPECT_EQ(EnrollmentStatus(other).TemplateStatus, WINBIO_E_INVALID_OPERATION) << t.what;
  }
  // A buffer that cannot hold the sample gets nothing.
  EXPECT_EQ(LastEnrollSample(session_, 1000).result, E_INVALIDARG);

  ASSERT_EQ(WinBioDLL()->EnrollDiscard(session_), S_OK);
  EXPECT_EQ(LastEnrollSample(session_).result, WINBIO_E_NO_CAPTURE_DATA) << "kept after a discard";
  EXPECT_EQ(EnrollmentStatus(session_).TemplateStatus, WINBIO_E_INVALID_OPERATION);
  WinBioDLL()->CloseSession(other);
}

// A stranger's identity for rows written into the pool behind the service's back.
WINBIO_IDENTITY Stranger(std::uint32_t n) {
  WINBIO_IDENTITY stranger{};
  stranger.Type = WINBIO_ID_TYPE_GUID;
  stranger.Value.TemplateGuid.Data1 = n;
  return stranger;
}

// The identify answers the best-scoring identity of the whole pool, not the first over the
// threshold; two identities at the best score are none.
TEST_F(ImageReaderTest, TheBestScoringIdentityIsIdentifiedAndATieBetweenIdentitiesIsNone) {
  ASSERT_EQ(Enroll("twin finger").commit, S_OK);
  Stop();
  // A loose threshold (FMR 1 %, score 20), so that a similar finger clears it too.
  ASSERT_NO_FATAL_FAILURE(SetDatabaseValue(u"IdentifyFalseMatchRate", u"1 %"));
  engine::FingerTemplate original;
  std::optional<std::uint32_t> probe;  // the touch that tells the two apart
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    const auto gallery = store->Gallery();
    ASSERT_EQ(gallery->size(), 1u);
    auto decoded = engine::DecodeTemplate(gallery->front().data);
    ASSERT_TRUE(decoded);
    original = decoded.value();
    // A similar finger: the same ridges, a third of the minutiae gone and a quarter turned.
    engine::FingerTemplate similar = original;
    for (engine::Impression& impression : similar.impressions) {
      std::vector<engine::Minutia> kept;
      for (std::size_t i = 0; i < impression.minutiae.size(); ++i) {
        engine::Minutia m = impression.minutiae[i];
        if (i % 3 != 2) {
          kept.push_back(m);
        }
      }
      impression.minutiae = kept;
    }
    // A touch of the finger that was not enrolled and that both clear, the enrolled finger with
    // the higher score. After a restart the reader gets the finger's impressions from the first.
    const service::SyntheticFinger synthetic("twin finger");
    for (std::uint32_t k = 0; k < 16 && !probe; ++k) {
      const service::GreyImage touch = synthetic.Impression(k);
      const auto extracted = engine::Extract({touch.pixels.data(), touch.width, touch.height, 0});
      ASSERT_TRUE(extracted);
      const engine::Prepared prepared(extracted->impression);
      const double genuine = engine::Compare(prepared, original);
      const double twin = engine::Compare(prepared, similar);
      if (genuine < 90 && twin >= 20 && genuine > twin + 5) {
        probe = k;
      }
    }
    ASSERT_TRUE(probe) << "no touch tells the two fingers apart";
    const std::vector<std::uint8_t> data = engine::EncodeTemplate(similar);
    ASSERT_EQ(store->StoreTemplate(Stranger(1), WINBIO_ANSI_381_POS_RH_INDEX_FINGER, data, 0),
              service::TemplateStore::StoreResult::kNew);
  }
  ASSERT_NO_FATAL_FAILURE(Restart());
  for (std::uint32_t k = 0; k < *probe; ++k) {
    Identify(session_, "twin finger");
  }
  const Identified best = Identify(session_, "twin finger");
  ASSERT_EQ(best.result, S_OK);
  EXPECT_EQ(IdentityText(best.identity), UserSidText(::getuid()));

  // The enrolled finger again under another identity (as another finger, so the bytes differ):
  // the same score for two identities names nobody, and says so in the log.
  Stop();
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    engine::FingerTemplate copy = original;
    copy.finger = 7;
    const std::vector<std::uint8_t> data = engine::EncodeTemplate(copy);
    ASSERT_EQ(store->StoreTemplate(Stranger(2), WINBIO_ANSI_381_POS_LH_INDEX_FINGER, data, 0),
              service::TemplateStore::StoreResult::kNew);
  }
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(IdentifyGood(session_, "twin finger").result, WINBIO_E_UNKNOWN_ID);
  EXPECT_NE(ServiceLog().find("fingers of different identities; none is identified"),
            std::string::npos)
      << ServiceLog();
}

// A finger enrolled while libfprint's matcher matched the reader keeps matching once the engine
// does, until it is enrolled again: then the engine's template replaces libfprint's print.
TEST_F(ImageReaderTest, AFingerLibfprintEnrolledStillMatchesUntilTheEngineEnrollsItAgain) {
  ASSERT_NO_FATAL_FAILURE(UseLibfprintMatcher(true));
  ASSERT_EQ(Enroll("early finger").commit, S_OK);
  ASSERT_NO_FATAL_FAILURE(UseLibfprintMatcher(false));
  EXPECT_EQ(SampleHint(), service::kEngineEnrollSamples);

  const Identified old = Identify(session_, "early finger");
  ASSERT_EQ(old.result, S_OK);
  EXPECT_EQ(IdentityText(old.identity), UserSidText(::getuid()));
  EXPECT_EQ(old.subFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(IdentifyGood(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);

  // Enrolled again, same identity and finger: not a duplicate of itself.
  ASSERT_EQ(Enroll("early finger").commit, S_OK);
  EXPECT_EQ(Identify(session_, "early finger").result, S_OK);
  // Another finger of the same identity is.
  EXPECT_EQ(Enroll("early finger", WINBIO_ANSI_381_POS_LH_THUMB).commit,
            WINBIO_E_DUPLICATE_TEMPLATE);
  Stop();
  auto store = OpenSystemStore();
  ASSERT_TRUE(store);
  const auto gallery = store->Gallery();
  ASSERT_EQ(gallery->size(), 1u);
  EXPECT_TRUE(engine::DecodeTemplate(gallery->front().data)) << "libfprint's print is still there";
}

// A row whose template is damaged (its check fails, or it is no template at all) is skipped and
// logged; the pool's other fingers are served.
TEST_F(ImageReaderTest, ADamagedTemplateIsSkippedWithALogLineAndTheRestServed) {
  ASSERT_EQ(Enroll("grace image").commit, S_OK);
  Stop();
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    std::vector<std::uint8_t> damaged = store->Gallery()->front().data;
    damaged[damaged.size() / 2] ^= 0x55;
    ASSERT_EQ(store->StoreTemplate(Stranger(3), WINBIO_ANSI_381_POS_LH_THUMB, damaged, 0),
              service::TemplateStore::StoreResult::kNew);
    const std::vector<std::uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 't', 'e', 'm', 'p'};
    ASSERT_EQ(store->StoreTemplate(Stranger(4), WINBIO_ANSI_381_POS_LH_THUMB, garbage, 0),
              service::TemplateStore::StoreResult::kNew);
  }
  ASSERT_NO_FATAL_FAILURE(Restart());
  const Identified grace = Identify(session_, "grace image");
  EXPECT_EQ(grace.result, S_OK);
  EXPECT_EQ(IdentityText(grace.identity), UserSidText(::getuid()));
  EXPECT_EQ(IdentifyGood(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);
  const std::string log = ServiceLog();
  for (std::uint32_t n : {3u, 4u}) {
    const std::string row = IdentityText(Stranger(n));
    EXPECT_NE(log.find("the template of " + row), std::string::npos) << row << "\n" << log;
  }
  EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
}

// The pool's gallery is loaded when the service starts, before anyone asks; an enrollment and a
// deletion then change it row by row, never by loading it again.
TEST_F(ImageReaderTest, ThePoolsGalleryIsLoadedAtStartAndFollowsEnrollAndDelete) {
  constexpr const char* kLoaded = "templates loaded for the engine: ";
  ASSERT_EQ(Enroll("ivan image").commit, S_OK);
  Stop();
  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(WaitForLog(std::string(kLoaded) + "1 (")) << ServiceLog();
  EXPECT_EQ(Identify(session_, "ivan image").result, S_OK);

  ASSERT_EQ(Enroll("heidi image", WINBIO_ANSI_381_POS_LH_THUMB).commit, S_OK);
  const Identified judy = IdentifyGood(session_, "heidi image");
  EXPECT_EQ(judy.result, S_OK) << ServiceLog();
  EXPECT_EQ(judy.subFactor, WINBIO_ANSI_381_POS_LH_THUMB);
  WINBIO_IDENTITY me = Me();
  ASSERT_EQ(WinBioDLL()->DeleteTemplate(session_, 1, &me, WINBIO_ANSI_381_POS_LH_THUMB), S_OK);
  EXPECT_EQ(IdentifyGood(session_, "heidi image").result, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(Identify(session_, "ivan image").result, S_OK);

  // One load per start (the first, of the empty pool, and this one): none since.
  const std::string log = ServiceLog();
  std::size_t loads = 0;
  for (auto at = log.find(kLoaded); at != std::string::npos; at = log.find(kLoaded, at + 1)) {
    ++loads;
  }
  EXPECT_EQ(loads, 2u) << log;
}

// An identify against a large gallery runs on the engine's worker: another client is answered
// while it runs, before it ends. The gallery's load at start runs there too: a service stopped
// during it ends at once and cleanly.
TEST_F(ImageReaderTest, AnotherClientIsAnsweredDuringALargeIdentify) {
  constexpr int kCopies = 400;
  ASSERT_EQ(Enroll("busy engine finger").commit, S_OK);
  Stop();
  {
    // Copies of the enrolled template, each moved by its own offset (no two rows are the same).
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    const auto enrolled = engine::DecodeTemplate(store->Gallery()->front().data);
    ASSERT_TRUE(enrolled);
    store->Execute("BEGIN");
    for (int i = 0; i < kCopies; ++i) {
      engine::FingerTemplate copy = enrolled.value();
      copy.finger = static_cast<std::uint8_t>(i % 11);
      for (engine::Impression& impression : copy.impressions) {
        for (engine::Minutia& m : impression.minutiae) {
          m.x = static_cast<std::uint16_t>(std::min(m.x + 1 + (i / 11) % 7, impression.width - 1));
          m.y = static_cast<std::uint16_t>(std::min(m.y + (i / 77) % 7, impression.height - 1));
        }
      }
      WINBIO_IDENTITY someone{};
      someone.Type = WINBIO_ID_TYPE_GUID;
      someone.Value.TemplateGuid = service::RandomGuid();
      ASSERT_EQ(store->StoreTemplate(someone, WINBIO_ANSI_381_POS_LH_THUMB,
                                     engine::EncodeTemplate(copy), ::getuid()),
                service::TemplateStore::StoreResult::kNew);
    }
    store->Execute("COMMIT");
  }
  const std::string loaded = "templates loaded for the engine: " + std::to_string(kCopies + 1);
  // Stopped while it loads the gallery, the service ends cleanly without finishing the load.
  ASSERT_NO_FATAL_FAILURE(Restart());
  WinBioDLL()->CloseSession(std::exchange(session_, 0));
  const pid_t loading = std::exchange(service_, 0);
  ASSERT_EQ(::kill(loading, SIGTERM), 0);
  int status = -1;
  ASSERT_EQ(::waitpid(loading, &status, 0), loading);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ServiceLog().find(loaded), std::string::npos) << ServiceLog();

  ASSERT_NO_FATAL_FAILURE(Restart());
  ASSERT_TRUE(WaitForLog(loaded + " (")) << ServiceLog();
  // How long an identify takes here: the shorter of two (the first after a start runs cold).
  auto took = std::chrono::steady_clock::duration::max();
  for (const char* finger : {"a stranger's finger", "a third stranger's finger"}) {
    const auto start = std::chrono::steady_clock::now();
    IdentifyGood(session_, finger);
    took = std::min(took, std::chrono::steady_clock::now() - start);
  }

  const HRESULT result = AskDuringIdentify("another stranger's finger", took);
  EXPECT_TRUE(result == WINBIO_E_UNKNOWN_ID || result == WINBIO_E_BAD_CAPTURE)
      << std::hex << result;
}

// Thresholds are false match rates in the database's key; one the registry gets wrong is an
// error in the log and the default serves.
TEST_F(ImageReaderTest, AThresholdOutOfRangeInTheRegistryFallsBackWithALogLine) {
  ASSERT_EQ(Enroll("heidi image").commit, S_OK);
  Stop();
  ASSERT_NO_FATAL_FAILURE(SetDatabaseValue(u"IdentifyFalseMatchRate", u"5 %"));
  ASSERT_NO_FATAL_FAILURE(SetDatabaseValue(u"VerifyFalseMatchRate", u"often"));
  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Identify(session_, "heidi image").result, S_OK);
  EXPECT_EQ(IdentifyGood(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);
  WINBIO_IDENTITY me = Me();
  Fingers().Touch(1, "heidi image");
  WINBIO_UNIT_ID unit = 0;
  BOOLEAN match = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(WinBioDLL()->Verify(session_, &me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, &unit, &match,
                                &reject),
            S_OK);
  const std::string log = ServiceLog();
  EXPECT_NE(log.find("IdentifyFalseMatchRate '5 %' is not a false match rate"), std::string::npos)
      << log;
  EXPECT_NE(log.find("VerifyFalseMatchRate 'often' is not a false match rate"), std::string::npos)
      << log;
  EXPECT_NE(log.find("0.001 % is used"), std::string::npos) << log;
}

// libfprint compares a touch with a gallery's prints one after another on the thread that runs
// its loop (tens of milliseconds each): a large gallery must not hold up the service's clients.
TEST_F(ImageReaderTest, ALongIdentifyOnTheReaderHoldsUpNoOtherClient) {
  ASSERT_NO_FATAL_FAILURE(UseLibfprintMatcher(true));
  EXPECT_EQ(SampleHint(), static_cast<std::uint32_t>(stages_ + 1)) << "libfprint's stages";
  ASSERT_EQ(Enroll("busy reader finger").commit, S_OK);
  Stop();

  // The gallery grows to a few hundred prints: copies of the enrolled one, told apart by their
  // descriptions (the store keeps no two identical templates).
  {
    auto store = OpenSystemStore();
    ASSERT_TRUE(store);
    const auto gallery = store->Gallery();
    ASSERT_EQ(gallery->size(), 1u);
    const std::vector<std::uint8_t> original = gallery->front().data;
    store->Execute("BEGIN");
    for (int i = 0; i < 400; ++i) {
      GError* failure = nullptr;
      FpPrint* copy = fp_print_deserialize(original.data(), original.size(), &failure);
      ASSERT_NE(copy, nullptr) << failure->message;
      fp_print_set_description(copy, ("copy " + std::to_string(i)).c_str());
      guchar* bytes = nullptr;
      gsize size = 0;
      ASSERT_TRUE(fp_print_serialize(copy, &bytes, &size, &failure)) << failure->message;
      WINBIO_IDENTITY someone{};
      someone.Type = WINBIO_ID_TYPE_GUID;
      someone.Value.TemplateGuid = service::RandomGuid();
      EXPECT_EQ(store->StoreTemplate(someone, WINBIO_ANSI_381_POS_LH_THUMB,
                                     std::span<const std::uint8_t>(bytes, size), ::getuid()),
                service::TemplateStore::StoreResult::kNew);
      g_free(bytes);
      g_object_unref(copy);
    }
    store->Execute("COMMIT");
  }
  ASSERT_NO_FATAL_FAILURE(Restart());
  // Once first: how long a stranger's identify takes here (the gallery read, the touch rendered,
  // its minutiae found, then most of it the comparisons).
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(Identify(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);
  const auto took = std::chrono::steady_clock::now() - first;

  EXPECT_EQ(AskDuringIdentify("another stranger's finger", took), WINBIO_E_UNKNOWN_ID);
}

// A finger exported, deleted and imported again through the running service identifies again:
// the engine's gallery follows the rows the import wrote, with no restart.
TEST_F(ImageReaderTest, AnImportedFingerIdentifiesWithoutARestart) {
  ASSERT_EQ(Enroll("image reader finger").commit, S_OK);
  ASSERT_EQ(Identify(session_, "image reader finger").result, S_OK);
  const service::ServiceConfig config = service::ReadServiceConfig();
  ASSERT_EQ(config.databases.size(), 1u);
  const service::ExportHeader header = service::NewExportHeader(service::FastKdfLimits());
  std::string error;
  const auto key = service::DeriveExportKey("a long passphrase", header, error);
  ASSERT_TRUE(key) << error;
  const auto call = [](service::Op op, const std::vector<std::uint8_t>& payload) {
    service::Channel channel;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(channel.Connect() && channel.Call(op, payload, bytes));
    service::TemplatesReply failed;
    failed.result = E_FAIL;
    return service::DecodeTemplatesReply(bytes).value_or(failed);
  };
  service::Writer out;
  service::Encode(out, service::ExportTemplatesRequest{config.databases.front().id, header.opsLimit,
                                                       header.memLimit, header.salt, *key});
  const service::TemplatesReply exported = call(service::Op::kExportTemplates, out.Data());
  ASSERT_EQ(exported.result, S_OK);
  ASSERT_EQ(exported.count, 1u);

  WINBIO_IDENTITY me = Me();
  ASSERT_EQ(WinBioDLL()->DeleteTemplate(session_, 1, &me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER),
            S_OK);
  ASSERT_EQ(IdentifyGood(session_, "image reader finger").result, WINBIO_E_UNKNOWN_ID);

  service::Writer in;
  service::Encode(
      in, service::ImportTemplatesRequest{config.databases.front().id, *key, exported.file});
  const service::TemplatesReply imported = call(service::Op::kImportTemplates, in.Data());
  ASSERT_EQ(imported.result, S_OK) << (imported.notes.empty() ? "" : imported.notes[0]);
  const Identified again = IdentifyGood(session_, "image reader finger");
  EXPECT_EQ(again.result, S_OK);
  EXPECT_TRUE(SameIdentity(again.identity, me));
  EXPECT_EQ(again.subFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(IdentifyGood(session_, "a stranger's finger").result, WINBIO_E_UNKNOWN_ID);
}

}  // namespace
}  // namespace wyn::test
