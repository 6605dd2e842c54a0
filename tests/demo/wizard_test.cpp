// The wizard: every move of Next and Previous with the framework calls it makes, the Private Pool
// Sensor page's choices, closing the session when Sensors is shown again, deleting a template,
// enrolling a finger and the administrator refusals.
#include "demo_fixture.h"

namespace wyn::test {
namespace {

enum class Act { Next, Previous, Select };
struct Action {
  Act act;
  TRadio radio = TRadio::optSystemSensorPool;
};
const Action kNext{Act::Next};
const Action kPrevious{Act::Previous};
Action Select(TRadio radio) {
  return {Act::Select, radio};
}

struct NavigationCase {
  const char* name;
  std::vector<Action> actions;
  TPage page;
  Lines calls;
  Lines log;
  std::string status;
  demo::TColor color;
  bool previousEnabled;
  bool storageAssigned;
};

const Lines kSystemOpen = {"WinBioEnumBiometricUnits", "WinBioOpenSession"};
const Lines kSystemOpenLog = {"Using unit id: 10", "Device instance id: USB\\FAKE\\0",
                              "Open Session"};

// Where an identification or a location on the system pool waits: every unit of the pool.
const std::string kTouchAny = "Touch any sensor of the system pool: sensor 10 (USB\\FAKE\\0)";

Lines Join(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const NavigationCase kNavigationCases[] = {
    {"SystemPoolOpensTheSensorsPage",
     {kNext},
     TPage::tabSensors,
     kSystemOpen,
     kSystemOpenLog,
     "Select an option",
     demo::clBlack,
     true,
     false},
    {"PrivatePoolShowsItsStoragePage",
     {Select(TRadio::optPrivateSensorPool), kNext},
     TPage::tabPrivatePoolSensor,
     {"WinBioEnumDatabases"},
     {},
     "Select an option",
     demo::clBlack,
     true,
     true},
    {"OpenStorageOpensThePrivatePool",
     {Select(TRadio::optPrivateSensorPool), kNext, kNext},
     TPage::tabSensors,
     {"WinBioEnumDatabases", "WinBioEnumBiometricUnits", "WinBioEnumDatabases",
      "WinBioOpenSession"},
     {"Using unit id: 10", "Device instance id: USB\\FAKE\\0",
      std::string("Using database: ") + kDatabaseId, "Open Session"},
     "Select an option",
     demo::clBlack,
     true,
     true},
    {"PreviousOnPrivatePoolSensorReturnsToStart",
     {Select(TRadio::optPrivateSensorPool), kNext, kPrevious},
     TPage::tabStart,
     {"WinBioEnumDatabases"},
     {},
     "Select an option",
     demo::clBlack,
     false,
     true},
    {"IdentifyStaysOnSensors",
     {kNext, kNext},
     TPage::tabSensors,
     Join(kSystemOpen, {"WinBioIdentify"}),
     Join(kSystemOpenLog,
          {kTouchAny, std::string("Identified: ") + kDatabaseId + " LH_INDEX_FINGER",
           "Read by sensor 10 (USB\\FAKE\\0)"}),
     std::string("Identified: ") + kDatabaseId + " LH_INDEX_FINGER",
     demo::clGreen,
     true,
     false},
    {"LocateStaysOnSensors",
     {kNext, Select(TRadio::optLocate), kNext},
     TPage::tabSensors,
     Join(kSystemOpen, {"WinBioLocateSensor"}),
     Join(kSystemOpenLog, {kTouchAny, "Sensor Located: 3"}),
     "Sensor Located: 3",
     demo::clGreen,
     true,
     false},
    {"DeleteTemplateOpensItsPage",
     {kNext, Select(TRadio::optDeleteTemplate), kNext},
     TPage::tabDeleteTemplate,
     kSystemOpen,
     kSystemOpenLog,
     "Select an option",
     demo::clBlack,
     true,
     false},
    {"EnrollOpensItsPage",
     {kNext, Select(TRadio::optEnroll), kNext},
     TPage::tabEnroll,
     Join(kSystemOpen, {"WinBioGetProperty"}),
     kSystemOpenLog,
     "Select a Finger and Press Next",
     demo::clBlack,
     true,
     false},
    {"PreviousOnSensorsReturnsToStart",
     {kNext, kPrevious},
     TPage::tabStart,
     kSystemOpen,
     kSystemOpenLog,
     "Select an option",
     demo::clBlack,
     false,
     false},
    {"PreviousOnDeleteTemplateReturnsToStart",
     {kNext, Select(TRadio::optDeleteTemplate), kNext, kPrevious},
     TPage::tabStart,
     kSystemOpen,
     kSystemOpenLog,
     "Select an option",
     demo::clBlack,
     false,
     false},
    {"PreviousOnEnrollReturnsToStart",
     {kNext, Select(TRadio::optEnroll), kNext, kPrevious},
     TPage::tabStart,
     Join(kSystemOpen, {"WinBioGetProperty"}),
     kSystemOpenLog,
     "Select an option",
     demo::clBlack,
     false,
     false},
    {"PreviousOnStartDoesNothing",
     {kPrevious},
     TPage::tabStart,
     {},
     {},
     "Select an option",
     demo::clBlack,
     false,
     true},
    {"RawCaptureStaysOnStart",
     {Select(TRadio::optCaptureSample), kNext},
     TPage::tabStart,
     {"WinBioEnumBiometricUnits", "WinBioOpenSession", "WinBioCaptureSample"},
     // The unit is named once the capture ends: any unit of the pool could have taken it.
     {"Open Session", "Using unit id: 10", "Device instance id: USB\\FAKE\\0", "Bad Capture Sample",
      "Reason: swiped too fast"},
     "Put finger over sensor to identiy",
     demo::clBlack,
     false,
     false},
};

class NavigationTest : public DemoTest, public testing::WithParamInterface<NavigationCase> {};

TEST_P(NavigationTest, MovesAndCalls) {
  const NavigationCase& c = GetParam();
  ScriptUnitsAlways(1);
  ScriptDatabasesAlways({kDatabaseId});
  wynfake::FakeResponse identified;
  identified.unitId = 10;
  identified.identity = GuidIdentity(kDatabaseId);
  identified.subFactor = WINBIO_ANSI_381_POS_LH_INDEX_FINGER;
  wynfake::SetDefault("WinBioIdentify", identified);
  wynfake::FakeResponse located;
  located.unitId = 3;
  wynfake::SetDefault("WinBioLocateSensor", located);
  wynfake::FakeResponse rejected;
  rejected.result = WINBIO_E_BAD_CAPTURE;
  rejected.rejectDetail = WINBIO_FP_TOO_FAST;
  wynfake::SetDefault("WinBioCaptureSample", rejected);

  for (const Action& a : c.actions) {
    switch (a.act) {
      case Act::Next:
        Next();
        break;
      case Act::Previous:
        Previous();
        break;
      case Act::Select:
        Check(a.radio);
        break;
    }
  }
  EXPECT_EQ(Form().ActivePage(), c.page);
  EXPECT_EQ(CallNames(), c.calls);
  EXPECT_EQ(Log(), c.log);
  EXPECT_EQ(Status(), c.status);
  EXPECT_EQ(StatusColor(), c.color);
  EXPECT_EQ(Form().btnPreviousEnabled(), c.previousEnabled);
  EXPECT_EQ(Form().FingerPrint.Storage() != nullptr, c.storageAssigned);
  EXPECT_EQ(errorBoxes, Lines{});
}

INSTANTIATE_TEST_SUITE_P(Wizard, NavigationTest, testing::ValuesIn(kNavigationCases),
                         [](const auto& p) { return std::string(p.param.name); });

class PrivatePoolSensorTest : public DemoTest, public testing::WithParamInterface<bool> {};

TEST_P(PrivatePoolSensorTest, OffersTheChoicesThatFitTheStorage) {
  const bool exists = GetParam();
  ScriptDatabasesAlways(exists ? Lines{kOtherDatabaseId, kDatabaseId} : Lines{kOtherDatabaseId});
  Check(TRadio::optPrivateSensorPool);
  Next();
  ASSERT_EQ(Form().ActivePage(), TPage::tabPrivatePoolSensor);
  EXPECT_EQ(Form().Radio(TRadio::optCreateStorage).Enabled, !exists);
  EXPECT_EQ(Form().Radio(TRadio::optOpenStorage).Enabled, exists);
  EXPECT_EQ(Form().Radio(TRadio::optOpenStorage).Checked, exists);
  EXPECT_EQ(Form().Radio(TRadio::optRebuildStorage).Enabled, exists);
  EXPECT_EQ(Form().Radio(TRadio::optCreateStorage).Checked, !exists)
      << "Create keeps its stored selection unless Open takes it";

  // Both ways in one run: the page follows the storage every time it is shown.
  ScriptDatabasesAlways(!exists ? Lines{kDatabaseId} : Lines{});
  Previous();
  Next();
  EXPECT_EQ(Form().Radio(TRadio::optCreateStorage).Enabled, exists);
  EXPECT_EQ(Form().Radio(TRadio::optOpenStorage).Enabled, !exists);
  EXPECT_EQ(Form().Radio(TRadio::optOpenStorage).Checked, !exists);
  EXPECT_EQ(Form().Radio(TRadio::optRebuildStorage).Enabled, !exists);
}

INSTANTIATE_TEST_SUITE_P(Wizard, PrivatePoolSensorTest, testing::Bool(), [](const auto& p) {
  return p.param ? "StorageExists" : "StorageMissing";
});

TEST_F(DemoTest, ShowingSensorsAgainClosesTheFirstSessionOnce) {
  ScriptUnitsAlways(1);
  wynfake::FakeResponse first;
  first.sessionHandle = 5;
  wynfake::Script("WinBioOpenSession", first);
  wynfake::FakeResponse second;
  second.sessionHandle = 6;
  wynfake::Script("WinBioOpenSession", second);

  Next();
  Previous();
  EXPECT_TRUE(Form().FingerPrint.SessionIsOpen()) << "returning to Start leaves it open";
  Next();

  EXPECT_EQ(Log(), Join(Join(kSystemOpenLog, {"Session Closed"}), kSystemOpenLog));
  const auto closes = wynfake::CallsTo("WinBioCloseSession");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].args, std::vector<std::uint64_t>{5});
  EXPECT_EQ(Form().FingerPrint.Session(), 6u);
}

struct DeleteCase {
  const char* name;
  TRadio kind;
  std::string text;
  int index;
  std::string errorBox;                     // empty: none
  WINBIO_IDENTITY_TYPE type;                // of the identity passed; NULL: no call
  std::vector<std::uint8_t> identityBytes;  // GUID or SID bytes expected in the record
  WINBIO_BIOMETRIC_SUBTYPE subFactor;
  std::string logged;
};

std::vector<std::uint8_t> GuidBytes(std::string_view braced) {
  const WINBIO_GUID guid = TextToGUID(U16(braced));
  std::vector<std::uint8_t> bytes(sizeof guid);
  std::memcpy(bytes.data(), &guid, sizeof guid);
  return bytes;
}

const DeleteCase kDeleteCases[] = {
    {"BracedGuidLeftThumb", TRadio::optGUID, kDatabaseId, 5, "", WINBIO_ID_TYPE_GUID,
     GuidBytes(kDatabaseId), 6, std::string("Template Deleted: ") + kDatabaseId + " LH_THUMB"},
    {"UnbracedGuidIsRefused",
     TRadio::optGUID,
     "3478E3EF-0A0E-40C5-9179-F95144C47CE1",
     5,
     "'3478E3EF-0A0E-40C5-9179-F95144C47CE1' is not a valid GUID value.",
     WINBIO_ID_TYPE_NULL,
     {},
     0,
     ""},
    {"EmptyGuidIsRefused",
     TRadio::optGUID,
     "",
     0,
     "'' is not a valid GUID value.",
     WINBIO_ID_TYPE_NULL,
     {},
     0,
     ""},
    {"SidRightThumb",
     TRadio::optSID,
     "S-1-5-21-7-8-9-1001",
     0,
     "",
     WINBIO_ID_TYPE_SID,
     {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0, 9, 0, 0, 0, 0xE9, 3, 0, 0},
     1,
     "Template Deleted: S-1-5-21-7-8-9-1001 RH_THUMB"},
    {"TextThatIsNoSidIsRefused",
     TRadio::optSID,
     "alice",
     9,
     "'alice' is not a valid SID value.",
     WINBIO_ID_TYPE_NULL,
     {},
     0,
     ""},
    {"NoFingerInTheListDoesNothing",
     TRadio::optGUID,
     kDatabaseId,
     -1,
     "",
     WINBIO_ID_TYPE_NULL,
     {},
     0,
     ""},
};

class DeleteTemplateTest : public DemoTest, public testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteTemplateTest, BuildsTheIdentityFromTheText) {
  const DeleteCase& c = GetParam();
  ScriptUnitsAlways(1);
  Next();
  Check(TRadio::optDeleteTemplate);
  Next();
  ASSERT_EQ(Form().ActivePage(), TPage::tabDeleteTemplate);
  Check(c.kind);
  Form().SetDeleteTemplateId(U16(c.text));
  Form().SetDeleteTemplateSubFactorIndex(c.index);
  const Lines before = Log();
  wynfake::ClearCalls();

  Next();
  EXPECT_EQ(errorBoxes, c.errorBox.empty() ? Lines{} : Lines{c.errorBox});
  EXPECT_EQ(Form().ActivePage(), TPage::tabDeleteTemplate);
  const auto deletes = wynfake::CallsTo("WinBioDeleteTemplate");
  if (c.type == WINBIO_ID_TYPE_NULL) {
    EXPECT_TRUE(deletes.empty());
    EXPECT_EQ(Log(), c.errorBox.empty() ? before : Join(before, {"Error: " + c.errorBox}))
        << "an error box's text reaches the log as well";
    return;
  }
  ASSERT_EQ(deletes.size(), 1u);
  ASSERT_TRUE(deletes[0].identity.has_value());
  const WINBIO_IDENTITY& identity = *deletes[0].identity;
  EXPECT_EQ(identity.Type, c.type);
  EXPECT_EQ(deletes[0].args.at(3), c.subFactor);
  if (c.type == WINBIO_ID_TYPE_GUID) {
    EXPECT_EQ(std::memcmp(&identity.Value.TemplateGuid, c.identityBytes.data(), 16), 0);
  } else {
    ASSERT_EQ(identity.Value.AccountSid.Size, c.identityBytes.size());
    EXPECT_EQ(std::vector<std::uint8_t>(identity.Value.AccountSid.Data,
                                        identity.Value.AccountSid.Data + c.identityBytes.size()),
              c.identityBytes);
  }
  EXPECT_EQ(Log().back(), c.logged);
  EXPECT_EQ(Status(), c.logged);
  EXPECT_EQ(StatusColor(), demo::clGreen);
}

INSTANTIATE_TEST_SUITE_P(Wizard, DeleteTemplateTest, testing::ValuesIn(kDeleteCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DemoTest, AFailedDeletionReachesTheErrorBox) {
  ScriptUnitsAlways(1);
  Next();
  Check(TRadio::optDeleteTemplate);
  Next();
  Form().SetDeleteTemplateId(U16(kDatabaseId));
  wynfake::ScriptResult("WinBioDeleteTemplate", WINBIO_E_DATABASE_NO_SUCH_RECORD);
  const Lines before = Log();
  Next();
  ASSERT_EQ(errorBoxes.size(), 1u);
  EXPECT_NE(errorBoxes[0], "");
  // The client does not trap the failure; what the box shows reaches the log all the same, with
  // the code in hexadecimal.
  EXPECT_EQ(Log(), Join(before, {"Error: " + errorBoxes[0], "Error code 0x8009801B"}));
}

// The advice after "service not running" is to start it and press Next again: Next on a page
// whose session could not be opened opens it first, then runs the operation (Identify, Enroll).
TEST_F(DemoTest, NextWorksAgainOnceTheServiceRuns) {
  ScriptUnitsAlways(1);
  for (const TRadio operation : {TRadio::optIdentify, TRadio::optEnroll}) {
    SCOPED_TRACE(U8(demo::RadioName(operation)));
    wynfake::ScriptResult("WinBioEnumBiometricUnits", RPC_S_SERVER_UNAVAILABLE_HR);
    Next();  // Start -> Sensors: the service is not running
    ASSERT_EQ(Form().ActivePage(), TPage::tabSensors);
    ASSERT_FALSE(Form().FingerPrint.SessionIsOpen());
    EXPECT_NE(Log().back().find("then press Next again"), std::string::npos) << Log().back();

    wynfake::ClearCalls();
    Check(operation);
    Next();
    if (operation == TRadio::optEnroll) {
      ASSERT_EQ(Form().ActivePage(), TPage::tabEnroll);
      Check(TRadio::optRH_INDEX_FINGER);
      wynfake::Script("WinBioEnrollCapture", wynfake::FakeResponse{});
      wynfake::Script("WinBioEnrollCommit", wynfake::FakeResponse{});
      Next();
      EXPECT_EQ(wynfake::CallsTo("WinBioEnrollBegin").size(), 1u);
    } else {
      EXPECT_EQ(wynfake::CallsTo("WinBioOpenSession").size(), 1u) << "opened on Next";
      EXPECT_EQ(wynfake::CallsTo("WinBioIdentify").size(), 1u);
    }
    EXPECT_EQ(Status().find("The handle is invalid"), std::string::npos) << Status();
    Previous();
    if (Form().FingerPrint.SessionIsOpen()) {
      Form().FingerPrint.CloseSession();
    }
  }
}

TEST_F(DemoTest, NextOnEnrollWithoutAFingerDoesNothing) {
  ScriptUnitsAlways(1);
  Next();
  Check(TRadio::optEnroll);
  Next();
  const Lines log = Log();
  const std::string status = Status();
  wynfake::ClearCalls();
  Next();
  EXPECT_EQ(CallNames(), Lines{});
  EXPECT_EQ(Log(), log);
  EXPECT_EQ(Status(), status);
  EXPECT_EQ(Form().ActivePage(), TPage::tabEnroll);
}

TEST_F(DemoTest, EnrollmentCountsGoodSwipesAndReturnsToStart) {
  ScriptUnitsAlways(1);
  wynfake::FakeResponse hint;
  const ULONG four = 4;
  hint.property.resize(sizeof four);
  std::memcpy(hint.property.data(), &four, sizeof four);
  wynfake::SetDefault("WinBioGetProperty", hint);
  Next();
  Check(TRadio::optEnroll);
  Next();
  EXPECT_EQ(Form().EnrollProgress().Visible, true);
  EXPECT_EQ(Form().EnrollProgress().Max, 4);
  const auto properties = wynfake::CallsTo("WinBioGetProperty");
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_EQ(properties[0].args.at(1), WINBIO_PROPERTY_TYPE_UNIT);
  EXPECT_EQ(properties[0].args.at(2), WINBIO_PROPERTY_SAMPLE_HINT);
  EXPECT_EQ(properties[0].args.at(3), 10u) << "the unit the session works with";

  for (HRESULT r :
       {WINBIO_I_MORE_DATA, WINBIO_E_BAD_CAPTURE, WINBIO_I_MORE_DATA, WINBIO_I_MORE_DATA, S_OK}) {
    wynfake::FakeResponse capture;
    capture.result = r;
    capture.rejectDetail = r == WINBIO_E_BAD_CAPTURE ? WINBIO_FP_TOO_FAST : 0;
    wynfake::Script("WinBioEnrollCapture", capture);
  }
  wynfake::FakeResponse commit;
  commit.identity = GuidIdentity(kOtherDatabaseId);
  commit.isNewTemplate = 1;
  wynfake::Script("WinBioEnrollCommit", commit);
  Check(TRadio::optLH_INDEX_FINGER);
  Check(TRadio::optRH_RING_FINGER);  // the last one clicked is the one selected
  const std::size_t before = Log().size();
  Next();

  const Lines log = Log();
  EXPECT_EQ(Lines(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
            (Lines{"Begin Enrollment", "Touch sensor 10 (USB\\FAKE\\0)", "Swipe 1 was good.",
                   "Swipe 2 was bad.", "Reason: swiped too fast", "Swipe 3 was good.",
                   "Swipe 4 was good.", "Enrollment complete with 5 swipes.",
                   "New template committed."}));
  const auto begins = wynfake::CallsTo("WinBioEnrollBegin");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].args.at(1), WINBIO_ANSI_381_POS_RH_RING_FINGER);
  EXPECT_EQ(waits, std::vector<std::uint32_t>{3000});
  EXPECT_EQ(Form().ActivePage(), TPage::tabStart);
  EXPECT_EQ(Status(), "New template committed.") << "after Start's own prompt";
  EXPECT_EQ(StatusColor(), demo::clGreen);
  EXPECT_EQ(Form().EnrollProgress().Position, 4);
  EXPECT_EQ(wynfake::MemoryProblems(), "") << "the property buffer is released";
}

// With two sensors the session works with the last one listed: the log names it where an
// enrollment waits, while an identification on the system pool waits on both and says so. The
// unit lines of the enumeration stay those of the first unit.
TEST_F(DemoTest, TheLogNamesTheSensorsAnOperationWaitsOn) {
  ScriptUnitsAlways(2);
  Next();
  Check(TRadio::optEnroll);
  Next();
  wynfake::FakeResponse capture;
  wynfake::Script("WinBioEnrollCapture", capture);
  wynfake::Script("WinBioEnrollCommit", wynfake::FakeResponse{});
  Check(TRadio::optRH_INDEX_FINGER);
  std::size_t before = Log().size();
  Next();
  Lines log = Log();
  ASSERT_GE(log.size(), before + 2);
  EXPECT_EQ(log[before], "Begin Enrollment");
  EXPECT_EQ(log[before + 1], "Touch sensor 11 (USB\\FAKE\\1)");
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollBegin").at(0).args.at(2), 11u) << "the unit named";

  ASSERT_EQ(Form().ActivePage(), TPage::tabStart);
  Next();
  Check(TRadio::optIdentify);
  before = Log().size();
  Next();
  log = Log();
  EXPECT_EQ(Lines(log.begin(), log.begin() + 2),
            (Lines{"Using unit id: 10", "Device instance id: USB\\FAKE\\0"}));
  ASSERT_GT(log.size(), before);
  EXPECT_EQ(log[before],
            "Touch any sensor of the system pool: sensor 10 (USB\\FAKE\\0), sensor 11 "
            "(USB\\FAKE\\1)");
}

TEST_F(DemoTest, WithoutASampleHintTheProgressBarIsHidden) {
  ScriptUnitsAlways(1);
  wynfake::ScriptResult("WinBioGetProperty", WINBIO_E_UNSUPPORTED_PROPERTY);
  Next();
  Check(TRadio::optEnroll);
  Next();
  EXPECT_FALSE(Form().EnrollProgress().Visible);

  // An asynchronous session's property completion brings no hint either.
  Previous();
  SetAsynchronous(true);
  Next();
  Settle();
  wynfake::ClearCalls();
  wynfake::FakeResponse unsupported;
  unsupported.asyncStatus = WINBIO_E_UNSUPPORTED_PROPERTY;
  wynfake::Script("WinBioGetProperty", unsupported);
  Check(TRadio::optEnroll);
  Next();
  EXPECT_FALSE(Form().EnrollProgress().Visible);
  EXPECT_EQ(wynfake::CallsTo("WinBioGetProperty").size(), 1u);
}

struct RefusalCase {
  const char* name;
  bool privatePool;
  TRadio choice;
};

class AdministratorRefusalTest : public DemoTest,
                                 public testing::WithParamInterface<RefusalCase> {};

TEST_P(AdministratorRefusalTest, ShowsTheMessageAndChangesNothing) {
  const RefusalCase& c = GetParam();
  ScriptUnitsAlways(1);
  ScriptDatabasesAlways(c.choice == TRadio::optRebuildStorage ? Lines{kDatabaseId} : Lines{});
  if (c.privatePool) {
    Check(TRadio::optPrivateSensorPool);
    Next();
  }
  Check(c.choice);
  const TPage page = Form().ActivePage();
  auto* const storage = Form().FingerPrint.Storage();
  wynfake::ClearCalls();
  {
    TempRootWithoutStore notAdministrator;
    Next();
  }
  EXPECT_EQ(errorBoxes, Lines{"Your application does NOT have Administrator level privileges!"});
  EXPECT_EQ(Log().back(), "Error: Your application does NOT have Administrator level privileges!")
      << "the box's text stays in the log";
  EXPECT_EQ(CallNames(), Lines{});
  EXPECT_EQ(Form().ActivePage(), page);
  EXPECT_EQ(Form().FingerPrint.Storage(), storage);
  EXPECT_TRUE(Form().Radio(c.choice).Checked);
  EXPECT_EQ(commands.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Wizard, AdministratorRefusalTest,
    testing::Values(RefusalCase{"RawCapture", false, TRadio::optCaptureSample},
                    RefusalCase{"CreateStorage", true, TRadio::optCreateStorage},
                    RefusalCase{"RebuildStorage", true, TRadio::optRebuildStorage}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace wyn::test
