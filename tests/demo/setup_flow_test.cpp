// The private pool's set-up: the service commands around the registration, the waits and the
// program's end; the settings file; running a command.
#include <algorithm>
#include <optional>

#include "demo_fixture.h"
#include "ini_file.h"

namespace wyn::test {
namespace {

const std::string kStop = U8(platform::ServiceCommandLine(false));
const std::string kStart = U8(platform::ServiceCommandLine(true));

class SetupFlowTest : public DemoTest {
 protected:
  // One sensor, set up for configurations (one naming `configuredDatabase`, when given); the
  // service lists `databases`; Private Sensor Pool chosen and its page shown.
  void ShowPrivatePoolSensor(std::vector<std::string> databases,
                             std::string_view configuredDatabase = {}) {
    const std::u16string configurations =
        u"\\System\\CurrentControlSet\\Enum\\USB\\FAKE\\0\\Device Parameters\\WinBio\\"
        u"Configurations";
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(configurations, true));
    if (!configuredDatabase.empty()) {
      ASSERT_TRUE(registry.OpenKey(configurations + u"\\0", true));
      registry.WriteString(u"DatabaseId", GUIDToBareText(TextToGUID(U16(configuredDatabase))));
    }
    registry.CloseKey();
    ScriptUnitsAlways(1);
    ScriptDatabasesAlways(std::move(databases));
    Check(TRadio::optPrivateSensorPool);
    Next();
    ASSERT_EQ(Form().ActivePage(), TPage::tabPrivatePoolSensor);
  }
  std::vector<std::string> CommandLines() const {
    std::vector<std::string> lines;
    for (const auto& c : commands) {
      lines.push_back(c.commandLine);
    }
    return lines;
  }
};

TEST_F(SetupFlowTest, CreatingTheStorageRestartsTheServiceAndEnds) {
  ShowPrivatePoolSensor({kOtherDatabaseId});
  ASSERT_TRUE(Form().Radio(TRadio::optCreateStorage).Enabled);
  Next();

  const std::string id = kDatabaseId;
  const std::string notice = U8(demo::kStorageSetUpNotice);
  EXPECT_NE(notice.find("restarts the biometric service and ends this program"), std::string::npos);
  EXPECT_EQ(Log(),
            (Lines{notice, "Using unit id: 10", "Device instance id: USB\\FAKE\\0",
                   "Using database: " + id, "Stop Biometric Service",
                   std::string("DatabaseId 1: ") + kOtherDatabaseId, "AddDatabase: " + id + " 10",
                   "AddUnit: " + id + " 10", "Start Biometric Service", "Restart Biometric Service",
                   "Application must be restarted!!!"}))
      << "the notice comes before anything is changed";
  ASSERT_EQ(CommandLines(), (Lines{kStop, kStart, kStop, kStart}));
  // Each command runs right after the line that announces it, in the log and on the status line:
  // stop before the registration.
  EXPECT_EQ(commands[0].logLines, 5u);
  EXPECT_EQ(commands[1].logLines, 9u);
  EXPECT_EQ(commands[2].logLines, 10u);
  EXPECT_EQ(commands[3].logLines, 10u);
  EXPECT_EQ(commands[0].status, "Stop Biometric Service");
  EXPECT_EQ(commands[1].status, "Start Biometric Service");
  EXPECT_EQ(commands[2].status, "Restart Biometric Service");
  EXPECT_EQ(commands[3].status, "Restart Biometric Service");
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{3000, 3000, 3000}));
  EXPECT_EQ(halts, std::vector<int>{0});
  EXPECT_EQ(Status(), "Application must be restarted!!!") << "visible until the program ends";
  EXPECT_EQ(errorBoxes, Lines{});
}

TEST_F(SetupFlowTest, RebuildingRemovesTheOldRegistrationFirst) {
  ShowPrivatePoolSensor({kDatabaseId}, kDatabaseId);
  // Open the pool once, so that the client knows its unit, then come back and rebuild.
  Check(TRadio::optOpenStorage);
  Next();
  Previous();
  Check(TRadio::optPrivateSensorPool);
  Next();
  ASSERT_TRUE(Form().Radio(TRadio::optRebuildStorage).Enabled);
  Check(TRadio::optRebuildStorage);
  Next();

  const Lines log = Log();
  const auto at = [&log](const std::string& line) {
    const auto found = std::find(log.begin(), log.end(), line);
    return found == log.end() ? -1 : static_cast<int>(found - log.begin());
  };
  const std::string id = kDatabaseId;
  // The service still lists the database it read at its start: the registration is removed and
  // then added again, before the service is started anew.
  const int stop = at("Stop Biometric Service");
  const int removed = at("RemoveDatabase: " + id);
  const int added = at("AddDatabase: " + id + " 10");
  const int unit = at("AddUnit: " + id + " 10");
  const int start = at("Start Biometric Service");
  EXPECT_GE(stop, 0);
  EXPECT_GT(removed, stop);
  EXPECT_GT(added, removed);
  EXPECT_GT(unit, added);
  EXPECT_GT(start, unit);
  EXPECT_EQ(log.back(), "Application must be restarted!!!");
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("Error: ", 0) == 0; }),
            0);
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart, kStop, kStart}));
  EXPECT_EQ(halts, std::vector<int>{0});
}

TEST_F(SetupFlowTest, RebuildingCancelsTheRunningOperationFirst) {
  ShowPrivatePoolSensor({kDatabaseId});
  Check(TRadio::optOpenStorage);
  Next();  // Sensors opens the private pool's session
  ASSERT_TRUE(Form().FingerPrint.SessionIsOpen());
  Previous();
  Check(TRadio::optPrivateSensorPool);
  Next();
  Check(TRadio::optRebuildStorage);
  const std::size_t before = Log().size();
  Next();
  const Lines log = Log();
  ASSERT_GT(log.size(), before + 2);
  EXPECT_EQ(log[before], U8(demo::kStorageSetUpNotice));
  EXPECT_EQ(log[before + 1], "Cancelled operation.");
  EXPECT_EQ(log[before + 2], "Stop Biometric Service");
}

TEST_F(SetupFlowTest, AServiceCommandThatCannotStartStopsTheRegistration) {
  ShowPrivatePoolSensor({});
  commandResult = {false, 0, 2, u"No such file or directory"};
  Next();
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Stop Biometric Service");
  EXPECT_EQ(log.back(),
            "Error: System Error.  Code: 2. No such file or directory (" + kStop + ") [0]");
  EXPECT_EQ(StatusColor(), demo::clRed);
  EXPECT_EQ(halts, std::vector<int>{}) << "the program keeps running";
  EXPECT_EQ(waits, std::vector<std::uint32_t>{});
}

TEST_F(SetupFlowTest, FailingExitCodesAreIgnored) {
  ShowPrivatePoolSensor({});
  commandResult = {true, 2, 0, {}};  // e.g. the service was already stopped
  Next();
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart, kStop, kStart}));
  EXPECT_EQ(halts, std::vector<int>{0});
}

TEST_F(SetupFlowTest, AStartThatCannotRunAfterTheRegistrationKeepsTheProgramRunning) {
  ShowPrivatePoolSensor({});
  commandResults = {{true, 0, 0, {}}, {false, 0, 13, u"Permission denied.\r\n"}};
  Next();
  const Lines log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], std::string("AddUnit: ") + kDatabaseId + " 10");
  EXPECT_EQ(log[log.size() - 2], "Start Biometric Service");
  EXPECT_EQ(log.back(), "Error: System Error.  Code: 13. Permission denied (" + kStart + ") [0]");
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart}));
  EXPECT_EQ(waits, std::vector<std::uint32_t>{}) << "the remaining steps are skipped";
  EXPECT_EQ(halts, std::vector<int>{});
}

// A registration that does not complete is reported and not taken for a success: the service is
// started again, nothing ends the program, and the log says what was left behind.
TEST_F(SetupFlowTest, ARegistrationTheFrameworkRefusesIsReportedAndTheProgramKeepsRunning) {
  ShowPrivatePoolSensor({});
  wynfake::Script("WinBioEnumDatabases", {});  // the pool is not listed: it is to be created
  wynfake::ScriptResult("WinBioEnumDatabases", RPC_S_SERVER_UNAVAILABLE_HR);  // after the stop
  Next();
  const std::string id = kDatabaseId;
  const Lines log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 5], "Stop Biometric Service");
  EXPECT_EQ(log[log.size() - 4], "Start Biometric Service");
  EXPECT_EQ(log[log.size() - 3],
            "Error: The private pool's registration did not complete: "
            "database " +
                id + " not registered, no unit added.");
  EXPECT_EQ(log[log.size() - 2].rfind("Error: ", 0), 0u) << "the framework's failure follows";
  EXPECT_NE(log[log.size() - 2].find("[-2147023174]"), std::string::npos) << log.back();
  EXPECT_EQ(log.back().rfind("Error code 0x800706BA: the biometric service is not running", 0), 0u)
      << log.back();
  EXPECT_EQ(StatusColor(), demo::clRed);
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart}));
  EXPECT_EQ(waits, std::vector<std::uint32_t>{});
  EXPECT_EQ(halts, std::vector<int>{});
}

// The storage skips a device without configurations silently; the window still notices.
TEST_F(SetupFlowTest, ARegistrationTheStorageSkipsIsReported) {
  ShowPrivatePoolSensor({});
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.DeleteKey(
        u"\\System\\CurrentControlSet\\Enum\\USB\\FAKE\\0\\Device Parameters\\WinBio\\"
        u"Configurations"));
  }
  Next();
  const std::string text = std::string("The private pool's registration did not complete: ") +
                           "database " + kDatabaseId + " not registered, no unit added.";
  EXPECT_EQ(Log().back(), "Error: " + text);
  EXPECT_EQ(Status(), text);
  EXPECT_EQ(StatusColor(), demo::clRed);
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart}));
  EXPECT_EQ(halts, std::vector<int>{});
}

TEST_F(SetupFlowTest, ARegistrationHalfDoneSaysWhatIsLeft) {
  ShowPrivatePoolSensor({});
  // The units are listed for the enumeration and the database, then no more: adding the unit
  // fails with the storage's own error.
  wynfake::FakeResponse units;
  units.units = Units(1);
  wynfake::Script("WinBioEnumBiometricUnits", units);
  wynfake::Script("WinBioEnumBiometricUnits", units);
  wynfake::Script("WinBioEnumBiometricUnits", {});
  Next();
  const std::string id = kDatabaseId;
  const Lines log = Log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[log.size() - 5], "AddDatabase: " + id + " 10");
  EXPECT_EQ(log[log.size() - 4].rfind("Error: ", 0), 0u) << "the storage's own report";
  EXPECT_EQ(log[log.size() - 3], "Error code 0x00001389");
  EXPECT_EQ(log[log.size() - 2], "Start Biometric Service");
  const std::string text = "The private pool's registration did not complete: database " + id +
                           " registered, no unit added.";
  EXPECT_EQ(log.back(), "Error: " + text);
  EXPECT_EQ(Status(), text);
  EXPECT_EQ(StatusColor(), demo::clRed);
  EXPECT_EQ(CommandLines(), (Lines{kStop, kStart}));
  EXPECT_EQ(halts, std::vector<int>{});
}

TEST_F(SetupFlowTest, TheClientsOwnAdministratorCheckRunsNoCommand) {
  // Private pool chosen, its database not listed, Sensors shown without administrator rights:
  // the window makes no check of its own on this path.
  ScriptUnitsAlways(1);
  ScriptDatabasesAlways({});
  Check(TRadio::optPrivateSensorPool);
  Next();
  Check(TRadio::optOpenStorage);  // offered or not, a selected Open moves on
  {
    TempRootWithoutStore notAdministrator;
    Next();
  }
  const Lines log = Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "Error: Unable to write to registry. Your application does NOT have Administrator "
            "level privileges. [5005]");
  EXPECT_EQ(log.back(),
            "Error code 0x0000138D: administrator rights are missing: run as the machine root's "
            "owner or root");
  EXPECT_EQ(commands.size(), 0u);
  EXPECT_EQ(halts, std::vector<int>{});
}

// ---------------------------------------------------------------------------------------------
// Settings file
// ---------------------------------------------------------------------------------------------

struct SettingsCase {
  const char* name;
  std::optional<std::string> content;  // none: no file
  std::string databaseId;              // as StorageOptions.DatabaseId reads it
};

const SettingsCase kSettingsCases[] = {
    {"NoFile", std::nullopt, kDatabaseId},
    {"LowerCaseWithoutBraces", "[STORAGE]\nDatabaseId=11111111-2222-3333-4444-55555555aaaa\n",
     "{11111111-2222-3333-4444-55555555AAAA}"},
    {"EmptyValue", "[STORAGE]\nDatabaseId=\n", ""},
    {"MissingSection", "[OTHER]\nDatabaseId={11111111-2222-3333-4444-555555555555}\n", kDatabaseId},
    {"MissingKey", "[STORAGE]\nDatabase={11111111-2222-3333-4444-555555555555}\n", kDatabaseId},
    {"NamesIgnoreCaseAndBlanks",
     "\xEF\xBB\xBF; settings\r\n[ storage ]\r\n  databaseid =  \"{11111111-2222-3333-4444-"
     "555555555555}\"  \r\n",
     kOtherDatabaseId},
    {"FirstSectionAndKeyCount",
     "[STORAGE]\nDatabaseId=first\nDatabaseId=second\n[STORAGE]\nDatabaseId=third\n", "{FIRST}"},
    {"KeyOutsideTheSectionIsIgnored",
     "DatabaseId={11111111-2222-3333-4444-555555555555}\n[STORAGE]\n", kDatabaseId},
    {"BinaryGarbage", std::string("\x01\xFF\x00[STORAGE\n=\n\xC3\xFE", 16), kDatabaseId},
};

class SettingsTest : public DemoTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, DatabaseIdComesFromTheSettingsFile) {
  const SettingsCase& c = GetParam();
  if (c.content) {
    WriteFile(SettingsFile(), *c.content);
  }
  CreateForm();
  EXPECT_EQ(U8(Form().StorageFile.StorageOptions().DatabaseId()), c.databaseId);
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsTest, testing::ValuesIn(kSettingsCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DemoTest, AnEmptyDatabaseIdMeansNoStorage) {
  WriteFile(SettingsFile(), "[STORAGE]\nDatabaseId=\n");
  CreateForm();
  ScriptDatabasesAlways({kDatabaseId});
  EXPECT_FALSE(Form().StorageFile.StorageExists());
}

TEST_F(DemoTest, SettingsFileInUtf16WithByteOrderMark) {
  const std::u16string text = u"[STORAGE]\r\nDatabaseId=11111111-2222-3333-4444-555555555555\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  WriteFile(SettingsFile(), bytes);
  CreateForm();
  EXPECT_EQ(U8(Form().StorageFile.StorageOptions().DatabaseId()), kOtherDatabaseId);
}

TEST(SettingsFilePath, ReplacesTheExtensionOfTheFileName) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"/opt/wyn/bin/wynFingerPrint", "/opt/wyn/bin/wynFingerPrint.ini"},
      {u"/opt/wyn.d/bin/wynFingerPrint", "/opt/wyn.d/bin/wynFingerPrint.ini"},
      {u"C:\\Program Files\\wyn\\wynFingerPrint.exe", "C:\\Program Files\\wyn\\wynFingerPrint.ini"},
      {u"/opt/a.b.c", "/opt/a.b.ini"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(U8(demo::SettingsFilePath(path)), expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Running a command
// ---------------------------------------------------------------------------------------------

TEST(RunCommand, WaitsForTheEndWhileMessagesKeepRunning) {
  TempRootWithStore root;
  int pumped = 0;
  demo::TFormServices services;
  services.ProcessMessages = [&pumped] { ++pumped; };
  demo::TFRMFingerPrint form(services);
  EXPECT_EQ(form.RunCommand(uR"(/bin/sh -c "sleep 0.3; exit 7")", true, 10), 7u)
      << "a program running longer than the wait interval is still waited for";
  EXPECT_GE(pumped, 3);
  try {
    form.RunCommand(u"/nonexistent/wbiosrvc stop", true, demo::kInfinite);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()),
              "System Error.  Code: 2. No such file or directory (/nonexistent/wbiosrvc stop)");
  }
}

}  // namespace
}  // namespace wyn::test
