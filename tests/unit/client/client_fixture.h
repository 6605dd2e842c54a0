// A fingerprint client wired to the fake framework module, with every event written to a log.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "event_log.h"
#include "fake_winbio.h"
#include "identity.h"
#include "raw_sample.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {

// Client texts are UTF-16, while the log and the gtest messages use narrow strings.
inline std::string Text(const std::u16string& s) {
  return platform::ToUtf8(s);
}

// The identity's text after its type ("guid {...}", "sid S-1-..."); "type N" for another type.
inline std::string IdentityText(const WINBIO_IDENTITY& identity) {
  const char* type = identity.Type == WINBIO_ID_TYPE_GUID  ? "guid "
                     : identity.Type == WINBIO_ID_TYPE_SID ? "sid "
                                                           : nullptr;
  if (type == nullptr) {
    return "type " + std::to_string(identity.Type);
  }
  // The qualifier is needed: this function has the same name in the inner namespace, and an
  // unqualified call would find it first.
  return type + Text(wyn::IdentityText(identity));
}

// Only the first field of the GUID is set, so 0x99 prints as
// {00000099-0000-0000-0000-000000000000} and identities in a test can be told apart at a glance.
inline WINBIO_IDENTITY GuidIdentity(std::uint32_t data1) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = data1;
  return identity;
}

// Ids start at 10, so a unit id cannot be mistaken for its position or for a zeroed field. Two
// units get ids 10 and 11 and device paths ending in 0 and 1.
inline std::vector<WINBIO_UNIT_SCHEMA> Units(int count) {
  std::vector<WINBIO_UNIT_SCHEMA> units(count);
  for (int i = 0; i < count; ++i) {
    units[i].UnitId = static_cast<WINBIO_UNIT_ID>(10 + i);
    units[i].BiometricFactor = WINBIO_TYPE_FINGERPRINT;
    TextToWinBioString(units[i].DeviceInstanceId,
                       platform::FromUtf8("USB\\FAKE\\" + std::to_string(i)));
  }
  return units;
}

inline WINBIO_STORAGE_SCHEMA Database(std::u16string_view braced) {
  WINBIO_STORAGE_SCHEMA schema{};
  schema.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  schema.DatabaseId = TextToGUID(braced);
  schema.Attributes = 1;
  return schema;
}

// A BIR with one ANSI 381 view of w x h pixels whose standard data block starts at `stdOffset`.
inline std::vector<std::uint8_t> MakeSample(std::uint32_t stdOffset, std::uint16_t w,
                                            std::uint16_t h) {
  // Counting row by row from zero, pixel k has the value k * 7 + 1, cut to eight bits: 1, 8, 15
  // and so on, and pixel 37 gives 260, stored as 4. The expected sums in the tests follow from
  // this, so a change here changes them too.
  return wynfake::MakeRawSample(
      w, h, [w](int x, int y) { return static_cast<std::uint8_t>((y * w + x) * 7 + 1); },
      stdOffset);
}

// The log is a base class and the client a member, so the client is destroyed first. Its handlers
// can still write to the log while its destructor runs.
class ClientTest : public testing::Test, public EventLog {
 protected:
  // The module name is set once before the first test of a suite, so the client loads the fake in
  // place of the system's library.
  static void SetUpTestSuite() { WinBioDLLName() = platform::FromUtf8(WYNFAKE_WINBIO_PATH); }

  // Scripts, hooks and records left by an earlier test are dropped before the client is wired, so
  // tests do not depend on their order.
  void SetUp() override {
    ASSERT_TRUE(wynfake::Reset());
    WireEvents(client);
  }

  // The wait comes first, since a completion still on its way holds memory that has not been
  // released yet. The client is still alive here, so what its destructor does falls outside this
  // check.
  void TearDown() override {
    EXPECT_TRUE(wynfake::WaitIdle());
    EXPECT_EQ(wynfake::MemoryProblems(), "");
  }

  // The handlers keep a pointer to the fixture, so a wired client must not outlive it. More than
  // one client can be wired, and they then write to the same log. A test can replace a single
  // handler afterwards.
  void WireEvents(TwynWinBioFingerPrint& c) {
    c.SetOnOpenSession(
        [this](TObject*, std::uint32_t s) { Log("OpenSession " + std::to_string(s)); });
    c.SetOnCloseSession(
        [this](TObject*, std::uint32_t s) { Log("CloseSession " + std::to_string(s)); });
    c.SetOnCancel([this](TObject*, std::uint32_t s) { Log("Cancel " + std::to_string(s)); });
    c.SetOnSensorLocated(
        [this](TObject*, std::int32_t u) { Log("SensorLocated " + std::to_string(u)); });
    c.SetOnIdentify([this](TObject*, std::int32_t u, const WINBIO_IDENTITY& id,
                           WINBIO_BIOMETRIC_SUBTYPE sf, WINBIO_REJECT_DETAIL rd) {
      Log("Identify " + std::to_string(u) + " " + IdentityText(id) + " " + std::to_string(sf) +
          " " + std::to_string(rd));
    });
    c.SetOnVerify([this](TObject*, const WINBIO_IDENTITY& id, WINBIO_BIOMETRIC_SUBTYPE sf,
                         std::int32_t u, bool match, WINBIO_REJECT_DETAIL rd) {
      Log("Verify " + IdentityText(id) + " " + std::to_string(sf) + " " + std::to_string(u) +
          (match ? " match " : " nomatch ") + std::to_string(rd));
    });
    c.SetOnCaptureSample([this](TObject*, const WINBIO_BIR& bir, const WINBIO_BIR_HEADER&,
                                const WINBIO_BDB_ANSI_381_HEADER& ansi,
                                const WINBIO_BDB_ANSI_381_RECORD& record,
                                const std::uint8_t* firstPixel) {
      // The product is computed as size_t, so two 16-bit lengths cannot overflow it. A 4 x 3
      // record gives 12 pixels.
      const std::size_t count =
          std::size_t{record.HorizontalLineLength} * record.VerticalLineLength;
      unsigned sum = 0;
      for (std::size_t i = 0; i < count; ++i)
        sum += firstPixel[i];  // ASan checks the bounds
      // The first pixel is read only when there is one. First value and sum together show that the
      // pointer starts at the right byte and that the pixels behind it are intact.
      Log("CaptureSample std@" + std::to_string(bir.StandardDataBlock.Offset) + " " +
          std::to_string(record.HorizontalLineLength) + "x" +
          std::to_string(record.VerticalLineLength) + " fmt " + Hex(ansi.FormatIdentifier) +
          " first " + std::to_string(count ? firstPixel[0] : 0) + " sum " + std::to_string(sum));
    });
    c.SetOnCaptureSampleReject([this](TObject*, const WINBIO_BIR& bir, WINBIO_REJECT_DETAIL rd) {
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&bir);
      // Looks at each byte of the block header. The log then says "zero" when the client handed
      // over an empty BIR for a rejected capture, and "nonzero" if anything was left in it.
      const bool zero = std::all_of(raw, raw + sizeof bir, [](std::uint8_t b) { return b == 0; });
      Log(std::string("CaptureSampleReject ") + (zero ? "zero " : "nonzero ") + std::to_string(rd));
    });
    // This handler also keeps a reference to the client and asks for its unit while the event
    // runs. "current 10" in the log thus shows that the unit was selected before the event was
    // raised.
    c.SetOnEnumBiometricUnit(
        [this, &c](TObject*, const WINBIO_UNIT_SCHEMA& unit, std::int32_t num, std::int32_t count) {
          Log("EnumBiometricUnit " + std::to_string(unit.UnitId) + " " + std::to_string(num) + "/" +
              std::to_string(count) + " current " + std::to_string(c.UnitId()));
        });
    c.SetOnEnumDatabase(
        [this](TObject*, const WINBIO_STORAGE_SCHEMA& s, std::int32_t num, std::int32_t count) {
          Log("EnumDatabase " + Text(s.GetDatabaseId()) + " " + std::to_string(num) + "/" +
              std::to_string(count));
        });
    c.SetOnEnrollBegin([this](TObject*) { Log("EnrollBegin"); });
    // The status is logged in hexadecimal, so 0x80098008 can be compared with the framework's
    // constants, while OnError below logs the signed number that an application gets.
    c.SetOnEnrollCapture(
        [this](TObject*, std::int32_t swipes, HRESULT result, WINBIO_REJECT_DETAIL rd) {
          Log("EnrollCapture " + std::to_string(swipes) + " " +
              Hex(static_cast<std::uint32_t>(result)) + " " + std::to_string(rd));
        });
    c.SetOnEnrollCommit([this](TObject*, const WINBIO_IDENTITY& id, bool isNew) {
      Log("EnrollCommit " + IdentityText(id) + (isNew ? " new" : " old"));
    });
    c.SetOnBeforeInitializeStorage([this](TObject*, const WINBIO_GUID& g) {
      Log("BeforeInitializeStorage " + Text(GUIDToText(g)));
    });
    c.SetOnAfterInitializeStorage([this](TObject*, const WINBIO_GUID& g) {
      Log("AfterInitializeStorage " + Text(GUIDToText(g)));
    });
    c.SetOnTemplateDeleted(
        [this](TObject*, std::int32_t u, const WINBIO_IDENTITY& id, WINBIO_BIOMETRIC_SUBTYPE sf) {
          Log("TemplateDeleted " + std::to_string(u) + " " + IdentityText(id) + " " +
              std::to_string(sf));
        });
    c.SetOnError([this](TObject*, const std::u16string& error, std::int32_t code) {
      Log("Error " + Text(error) + " [" + std::to_string(code) + "]");
    });
  }

  // Provides the answer for one enumeration, so it has to be called again before a second client,
  // or a second opening, enumerates the units.
  void ScriptUnits(int count) {
    wynfake::FakeResponse response;
    response.units = Units(count);
    wynfake::Script("WinBioEnumBiometricUnits", response);
  }

  // Enumerates one unit (id 10) and opens a synchronous session with handle `session`.
  void OpenSystemSession(WINBIO_SESSION_HANDLE session = 5) {
    ScriptUnits(1);
    wynfake::FakeResponse open;
    open.sessionHandle = session;
    wynfake::Script("WinBioOpenSession", open);
    // Initialising must enumerate before it opens, which is why both answers are scripted first.
    // Log and calls are emptied afterwards, so the expectations of a test start after the opening.
    ASSERT_TRUE(client.InitializeSensors());
    ASSERT_EQ(client.Session(), session);
    TakeLog();
    wynfake::ClearCalls();
  }

  // Built anew for each test together with the fixture, so the mode, the session and replaced
  // handlers do not carry over.
  TwynWinBioFingerPrint client;
};

using Lines = std::vector<std::string>;

}  // namespace wyn::test
