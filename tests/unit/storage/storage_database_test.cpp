// Registering and removing a private pool's template database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "storage_fixture.h"

namespace wyn::test {
namespace {

// Checks what AddDatabase and RemoveDatabase do to the registry, the template file and the event
// list. The fixtures script what the service lists, write the starting keys, and the tests then
// run the operation and compare events_, single values or a whole Snapshot. The service's list and
// the registry are separate sources: an add is refused when the list holds the id and a removal
// when it does not, even if the registry key says otherwise. Removal goes in the order file,
// configurations, database key, which shows in what is left when the sweep stops early.
constexpr char16_t kFolder[] = u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\";
constexpr char16_t kFile[] =
    u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\3478E3EF-0A0E-40C5-9179-F95144C47CE1.DAT";

// A machine on which an add succeeds: kUnit is listed, its device has a Configurations key and the
// service lists no database. The tests for refusals alter one of these conditions. Unit 3 comes
// first and its device has no such key, so code that took the first listed unit instead of the
// requested one would register nothing.
class AddDatabaseTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    // This folder already ends in a backslash, and kFile expects exactly one before the id; a
    // folder without one gets it added, as the path length test shows.
    storage_.FileOptions().SetPath(kFolder);
    ListUnits({Unit(3, u"DEV\\OTHER"), Unit(kUnit, kDevice)});
    ListDatabases({});
    MakeKey(ConfigurationsKey(kDevice));
  }
};

TEST_F(AddDatabaseTest, WritesTheEightValuesWithTheirTypesInOrder) {
  storage_.AddDatabase(kDatabase, kUnit);

  EXPECT_EQ(events_, std::vector<std::string>{Event("AddDatabase", kUnit)});
  EXPECT_EQ(SubkeyNames(kDatabasesKey), std::vector<std::u16string>{kDatabaseBraced});
  const std::vector<std::pair<std::u16string, platform::RegistryValue>> expected = {
      {u"Attributes", Dword(1)},
      {u"AutoCreate", Dword(1)},
      {u"AutoName", Dword(0)},
      {u"BiometricType", Dword(8)},
      {u"ConnectionString", Text(u"")},
      {u"FilePath", Text(kFile)},
      {u"Format", Text(u"00000000-0000-0000-0000-000000000000")},
      {u"InitialSize", Dword(32)},
  };
  std::vector<std::u16string> names;
  for (const auto& [name, value] : expected) {
    names.push_back(name);
    const auto stored = Get(kDatabaseKey, name);
    // A fatal check, because the next lines dereference the optional.
    ASSERT_TRUE(stored) << Utf8(name);
    EXPECT_EQ(stored->type, value.type) << Utf8(name);
    EXPECT_EQ(stored->data, value.data) << Utf8(name);
  }
  // Comparing the whole list also catches a surplus value. The expected names are in alphabetical
  // order, so the check holds both for a store that keeps creation order and for one that sorts by
  // name.
  EXPECT_EQ(ValueNames(kDatabaseKey), names);
  EXPECT_TRUE(SubkeyNames(ConfigurationsKey(kDevice)).empty()) << "no configuration is added";
}

TEST_F(AddDatabaseTest, TheDefaultFolderFollowsWindirAndTheFlagsGoToAttributes) {
  const char* old = std::getenv("windir");
  // The text is copied because a later change of the environment may invalidate the pointer from
  // getenv; after that, old only tells whether the variable was set.
  const std::string saved = old != nullptr ? old : "";
  SetEnv("windir", "C:\\WINDOWS");
  // The variable is changed only around this constructor, so the default folder has to be taken
  // from it here and not during AddDatabase. This object has none of the fixture's handlers, so
  // the registry alone shows the result.
  TwynWinBioStorageFile storage;
  SetEnv("windir", old != nullptr ? saved.c_str() : nullptr);
  storage.SetBiometricType(WINBIO_TYPE_FINGERPRINT);
  storage.FileOptions().SetRemovable(true);

  storage.AddDatabase(kDatabase, kUnit);

  const auto filePath = Get(kDatabaseKey, u"FilePath");
  ASSERT_TRUE(filePath);
  EXPECT_EQ(filePath->data, Text(kFile).data);
  const auto attributes = Get(kDatabaseKey, u"Attributes");
  ASSERT_TRUE(attributes);
  // 0x10001 is the 1 that a plain file database gets, as in the test above, plus 0x10000 for
  // SetRemovable(true).
  EXPECT_EQ(attributes->data, Dword(0x10001).data);
}

TEST_F(AddDatabaseTest, AnExistingKeyKeepsItsValuesAndGetsTheMissingOnes) {
  // Both seeded values differ from what an add writes, which is 1 for AutoCreate and a text for
  // FilePath, so overwriting either would show.
  Put(kDatabaseKey, u"AutoCreate", Dword(0));
  Put(kDatabaseKey, u"FilePath", Dword(5));  // whatever its type, it is not touched

  storage_.AddDatabase(kDatabase, kUnit);
  // The scripted list is still empty, so this call is not refused with 5004 and raises its event
  // again, although the key now exists.
  storage_.AddDatabase(kDatabase, kUnit);  // the service has not been restarted in between

  EXPECT_EQ(events_,
            (std::vector<std::string>{Event("AddDatabase", kUnit), Event("AddDatabase", kUnit)}));
  EXPECT_EQ(SubkeyNames(kDatabasesKey), std::vector<std::u16string>{kDatabaseBraced});
  EXPECT_EQ(Get(kDatabaseKey, u"AutoCreate")->data, Dword(0).data);
  EXPECT_EQ(Get(kDatabaseKey, u"FilePath")->type, platform::kRegDword);
  EXPECT_EQ(Get(kDatabaseKey, u"InitialSize")->data, Dword(32).data);
  // Each value once. The order values enumerate in is the registry's own (creation order on
  // Windows and in the POSIX store, by name under Wine), so they are compared sorted.
  std::vector<std::u16string> names = ValueNames(kDatabaseKey);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Attributes", u"AutoCreate", u"AutoName",
                                                u"BiometricType", u"ConnectionString", u"FilePath",
                                                u"Format", u"InitialSize"}));
}

TEST_F(AddDatabaseTest, ADatabaseTheServiceListsIsRefusedWith5004) {
  // The match is the second entry, so looking at the first one alone would miss it. No registry
  // key exists for the database here, so the refusal rests on the service's list.
  ListDatabases({Database(kOtherDatabase, u"C:\\O.DAT"), Database(kDatabase, kFile)});
  const std::string before = Snapshot();

  storage_.AddDatabase(kDatabase, kUnit);

  EXPECT_EQ(events_, std::vector<std::string>{
                         "Error Database already exists: {3478E3EF-0A0E-40C5-9179-F95144C47CE1} "
                         "[5004]"});
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(AddDatabaseTest, NoUnitAtAllIsReportedWith5001) {
  // Only an empty list gives 5001. A list that merely lacks the requested unit leads to silence,
  // as the UnitNotListed case below shows.
  ListUnits({});
  const std::string before = Snapshot();
  storage_.AddDatabase(kDatabase, kUnit);
  EXPECT_EQ(events_, std::vector<std::string>{"Error Sensor not found!. [5001]"});
  EXPECT_EQ(Snapshot(), before);
}

// Situations in which the database is silently not registered.
struct NothingWrittenCase {
  const char* label;
  // The list holds units 3 and 7, so 9 stands for a unit that is not there.
  std::int32_t unit;
  // False deletes the Configurations key that SetUp made for the unit's device.
  bool configurationsKey;
  HRESULT enumeration;
  friend void PrintTo(const NothingWrittenCase& c, std::ostream* os) { *os << c.label; }
};

class AddDatabaseNothingWrittenTest : public AddDatabaseTest,
                                      public ::testing::WithParamInterface<NothingWrittenCase> {};

TEST_P(AddDatabaseNothingWrittenTest, NoValueNoEventNoError) {
  if (!GetParam().configurationsKey) {
    platform::Registry registry;
    ASSERT_TRUE(registry.DeleteKey(ConfigurationsKey(kDevice)));  // its WinBio key stays
  }
  // The same units as in SetUp, now with the case's result code. In the failing case the scripted
  // reply still carries both units, and they must not be used.
  ListUnits({Unit(3, u"DEV\\OTHER"), Unit(kUnit, kDevice)}, GetParam().enumeration);
  // Taken after the key has been deleted, so that the test's own change does not count.
  const std::string before = Snapshot();

  storage_.AddDatabase(kDatabase, GetParam().unit);

  // The streamed front() is evaluated only when the check fails, and then the list has at least
  // one entry.
  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_EQ(Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Storage, AddDatabaseNothingWrittenTest,
                         ::testing::Values(NothingWrittenCase{"UnitNotListed", 9, true, S_OK},
                                           NothingWrittenCase{"DeviceWithoutConfigurationsKey",
                                                              kUnit, false, S_OK},
                                           NothingWrittenCase{"UnitEnumerationFails", kUnit, true,
                                                              WinBioResult(0x800706BA)}),
                         ByLabel());

TEST_F(AddDatabaseTest, AFilePathTheRecordCannotHoldIsRefusedBeforeAnythingIsWritten) {
  // Folder, backslash, 36-character id and ".DAT": 256 characters, one more than the record holds.
  const std::u16string folder = u"C:\\" + std::u16string(212, u'P');
  const std::u16string tooLong = folder + u"\\" + kDatabaseBare + u".DAT";
  // 3 for the drive, 212 for the folder name, 1 for the backslash, 36 for the id and 4 for the
  // extension make 256.
  ASSERT_EQ(tooLong.size(), 256u);
  storage_.FileOptions().SetPath(folder);
  const std::string before = Snapshot();

  storage_.AddDatabase(kDatabase, kUnit);

  // The error carries code 0, unlike the refusals above, and names the full path, not just the
  // folder.
  EXPECT_EQ(events_,
            std::vector<std::string>{
                "Error The file path is longer than 255 characters: " + Utf8(tooLong) + " [0]"});
  EXPECT_EQ(Snapshot(), before);

  // One character less fits, and is registered whole.
  events_.clear();
  // Dropping one P gives 3 + 211 + 1 + 36 + 4 = 255 characters, exactly the limit.
  const std::u16string shorter = folder.substr(0, folder.size() - 1);
  storage_.FileOptions().SetPath(shorter);
  storage_.AddDatabase(kDatabase, kUnit);
  EXPECT_EQ(events_, std::vector<std::string>{Event("AddDatabase", kUnit)});
  EXPECT_EQ(Get(kDatabaseKey, u"FilePath")->data,
            Text(shorter + u"\\" + kDatabaseBare + u".DAT").data);
}

// ---- removal ----

class RemoveDatabaseTest : public StorageTest {
 protected:
  // The database is both listed and registered, and two devices have empty Configurations keys for
  // the sweep to visit. The template file is not created here; tests that need it call MakeFile.
  void SetUp() override {
    StorageTest::SetUp();
    ListUnits({Unit(1, u"DEV\\A"), Unit(2, u"DEV\\B")});
    ListDatabases({Database(kDatabase, kFile)});
    Put(kDatabaseKey, u"FilePath", Text(kFile));
    MakeKey(ConfigurationsKey(u"DEV\\A"));
    MakeKey(ConfigurationsKey(u"DEV\\B"));
  }

  // Records, at each OnRemoveDatabase, whether the database key was still there.
  void WatchKeyAtEachRemoval() {
    // Replaces the fixture's handler. It runs in the middle of the sweep, so the text it records
    // proves that configurations go before the database key.
    storage_.SetOnRemoveDatabase([this](TObject*, const WINBIO_GUID& id) {
      events_.push_back("RemoveDatabase " + Utf8(GUIDToText(id)) +
                        (KeyExists(kDatabaseKey) ? " (key still there)" : " (key gone)"));
    });
  }
};

TEST_F(RemoveDatabaseTest, ADatabaseTheServiceDoesNotListIsRefusedWith5002) {
  // The database key made in SetUp is still there, so being registered is not enough: the service
  // has to list the database.
  ListDatabases({Database(kOtherDatabase, kFile)});
  MakeFile(kFile);
  PutConfiguration(u"DEV\\A", u"0", kDatabaseBare);
  const std::string before = Snapshot();

  storage_.RemoveDatabase(kDatabase);

  EXPECT_EQ(events_,
            std::vector<std::string>{
                "Error Database not found: {3478E3EF-0A0E-40C5-9179-F95144C47CE1} [5002]"});
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(platform::FileExists(kFile));
}

TEST_F(RemoveDatabaseTest, WithoutConfigurationsDeletesTheFileAndTheKeyAndRaisesNothing) {
  MakeFile(kFile);
  // This entry names another database, so the sweep has to read it and leave it alone.
  PutConfiguration(u"DEV\\A", u"0", kOtherBare);

  storage_.RemoveDatabase(kDatabase);

  // OnRemoveDatabase is raised once per deleted configuration, not for the database itself, so a
  // removal without a matching configuration stays silent even though it succeeds.
  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_FALSE(platform::FileExists(kFile));
  EXPECT_FALSE(KeyExists(kDatabaseKey));
  EXPECT_TRUE(KeyExists(kDatabasesKey)) << "the service's own key stays";
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\A")), std::vector<std::u16string>{u"0"});
}

// Which file is deleted when the registered path names the system folder.
struct FileCase {
  const char* label;
  std::u16string registered;
  std::vector<std::u16string> present;
  // A subset of present; a file that is listed there but not here must be gone afterwards.
  std::vector<std::u16string> remaining;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.label; }
};

class RemoveDatabaseFileTest : public RemoveDatabaseTest,
                               public ::testing::WithParamInterface<FileCase> {};

TEST_P(RemoveDatabaseFileTest, TheRegisteredFileElseItsSysnativeTwin) {
  // The path to delete comes from the service's list. The FilePath value in the registry keeps the
  // kFile from SetUp in each case and plays no part.
  ListDatabases({Database(kDatabase, GetParam().registered)});
  for (const std::u16string& file : GetParam().present) {
    MakeFile(file);
  }

  storage_.RemoveDatabase(kDatabase);

  EXPECT_TRUE(events_.empty()) << events_.front();
  for (const std::u16string& file : GetParam().present) {
    const bool remains = std::find(GetParam().remaining.begin(), GetParam().remaining.end(),
                                   file) != GetParam().remaining.end();
    EXPECT_EQ(platform::FileExists(file), remains) << Utf8(file);
  }
  EXPECT_FALSE(KeyExists(kDatabaseKey));
}

// The folder is spelled system32 in lower case, so finding the twin must ignore case. Sysnative is
// the alias through which a 32-bit Windows process reaches the real System32 folder.
constexpr char16_t kLowerCasePath[] = u"C:\\Windows\\system32\\WinBioDatabase\\POOL.DAT";
constexpr char16_t kSysnativePath[] = u"C:\\Windows\\SYSNATIVE\\WinBioDatabase\\POOL.DAT";

// The twin is a fallback, not a second target: with both files present only the registered one
// goes. With no file, or no path to look for, the database key is still deleted without an error.
INSTANTIATE_TEST_SUITE_P(
    Storage, RemoveDatabaseFileTest,
    ::testing::Values(FileCase{"OnlyTheSysnativeTwinExists", kLowerCasePath, {kSysnativePath}, {}},
                      FileCase{"BothExistTheRegisteredOneGoes",
                               kLowerCasePath,
                               {kLowerCasePath, kSysnativePath},
                               {kSysnativePath}},
                      FileCase{"NeitherExists", kLowerCasePath, {}, {}},
                      FileCase{"NoPathRegistered", u"", {kSysnativePath}, {kSysnativePath}}),
    ByLabel());

TEST_F(RemoveDatabaseTest, SweepsEveryUnitThenDeletesTheKey) {
  MakeFile(kFile);
  PutConfiguration(u"DEV\\A", u"0", kOtherBare);  // the system pool's
  PutConfiguration(u"DEV\\A", u"1", kDatabaseBare);
  PutConfiguration(u"DEV\\A", u"2", kOtherBare);
  // The id is in lower case here, so configurations must be matched regardless of letter case.
  PutConfiguration(u"DEV\\B", u"0", u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
  PutConfiguration(u"DEV\\B", u"1", kOtherBare);
  WatchKeyAtEachRemoval();

  storage_.RemoveDatabase(kDatabase);

  const std::string removed = "RemoveDatabase " + Utf8(kDatabaseBraced) + " (key still there)";
  EXPECT_EQ(events_, (std::vector<std::string>{removed, removed}));
  // The remaining configurations keep their names; "2" does not move up into the gap left by "1".
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\A")), (std::vector<std::u16string>{u"0", u"2"}));
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\B")), std::vector<std::u16string>{u"1"});
  EXPECT_FALSE(KeyExists(kDatabaseKey));
  EXPECT_FALSE(platform::FileExists(kFile));
}

// A configuration the sweep cannot read.
struct BadConfigurationCase {
  const char* label;
  // Name of the one registry value that is replaced in configuration "1".
  const char16_t* value;
  platform::RegistryValue data;
  const char* message;
  friend void PrintTo(const BadConfigurationCase& c, std::ostream* os) { *os << c.label; }
};

class RemoveDatabaseBadConfigurationTest
    : public RemoveDatabaseTest,
      public ::testing::WithParamInterface<BadConfigurationCase> {};

// The file is deleted first, then the sweep removes configuration "0" of the first device with one
// event and fails on "1". That ends the whole operation, so "2", the second device's entry and the
// database key are all left in place.
TEST_P(RemoveDatabaseBadConfigurationTest, StopsTheSweepAndKeepsWhatWasDeleted) {
  MakeFile(kFile);
  PutConfiguration(u"DEV\\A", u"0", kDatabaseBare);
  PutConfiguration(u"DEV\\A", u"1", kDatabaseBare);
  // The other values of this configuration stay valid, so only the replaced one can cause the
  // error.
  Put(ConfigurationKey(u"DEV\\A", u"1"), GetParam().value, GetParam().data);
  PutConfiguration(u"DEV\\A", u"2", kDatabaseBare);
  PutConfiguration(u"DEV\\B", u"0", kDatabaseBare);
  WatchKeyAtEachRemoval();

  storage_.RemoveDatabase(kDatabase);

  EXPECT_EQ(events_, (std::vector<std::string>{
                         "RemoveDatabase " + Utf8(kDatabaseBraced) + " (key still there)",
                         std::string("Error ") + GetParam().message + " [0]"}));
  EXPECT_FALSE(platform::FileExists(kFile));
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\A")), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\B")), std::vector<std::u16string>{u"0"});
  EXPECT_TRUE(KeyExists(kDatabaseKey));
}

// The binary case holds four bytes, as long as a DWORD, so the type decides and not the size. The
// stored id is put in braces before it is parsed: "3478E3EF" is reported as "{3478E3EF}", and an
// id that already has braces ends up with two pairs and is refused.
INSTANTIATE_TEST_SUITE_P(
    Storage, RemoveDatabaseBadConfigurationTest,
    ::testing::Values(
        BadConfigurationCase{"SensorModeAsText", u"SensorMode", Text(u"1"),
                             "Invalid data type for 'SensorMode'"},
        BadConfigurationCase{"SystemSensorAsBinary", u"SystemSensor",
                             platform::RegistryValue{platform::kRegBinary, {0, 0, 0, 0}},
                             "Invalid data type for 'SystemSensor'"},
        BadConfigurationCase{"AdapterAsNumber", u"EngineAdapterBinary", Dword(1),
                             "Invalid data type for 'EngineAdapterBinary'"},
        BadConfigurationCase{"DatabaseIdNotAGuid", u"DatabaseId", Text(u"3478E3EF"),
                             "'{3478E3EF}' is not a valid GUID value"},
        BadConfigurationCase{"DatabaseIdBraced", u"DatabaseId", Text(kDatabaseBraced),
                             "'{{3478E3EF-0A0E-40C5-9179-F95144C47CE1}}' is not a valid GUID "
                             "value"}),
    ByLabel());

}  // namespace
}  // namespace wyn::test
