// Sensor configurations: reading one, adding one to a unit's device, removing a unit's.
#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace wyn::test {
namespace {

// Lists two units on different devices, with the tested unit second, so taking the first listed
// device would give the wrong one. Both devices get an empty configurations key, because AddUnit
// writes nothing on a device that has none.
class UnitTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    ListUnits({Unit(3, u"DEV\\OTHER"), Unit(kUnit, kDevice)});
    MakeKey(ConfigurationsKey(kDevice));
    MakeKey(ConfigurationsKey(u"DEV\\OTHER"));
  }
};

// ---- reading a configuration ----

TEST_F(UnitTest, ReadTakesExactNamesAndKeepsFieldsWhoseValueIsAbsent) {
  const std::u16string key = ConfigurationKey(kDevice, u"0");
  // Only the low byte counts: 0x0102 & 0xFF is 0x02, the advanced mode.
  Put(key, u"SensorMode", Dword(0x0102));
  // If names were matched without regard to case, this would replace the database id set on the
  // record below.
  Put(key, u"databaseid", Text(kOtherBare));  // not the value's name: skipped
  // All 32 bits set read back as the signed value -1.
  Put(key, u"SystemSensor", Dword(0xFFFFFFFF));
  Put(key, u"EngineAdapterBinary", Text(u"E.dll", platform::kRegExpandSz));
  Put(key, u"Unrelated", Dword(9));

  TwynWinBio_SensorKey record;
  // These two fields are filled before reading and have no matching value in the key, so they show
  // that Read leaves such fields alone and does not reset them.
  record._DatabaseId = kDatabase;
  record._SensorAdapterBinary = u"kept.dll";
  platform::Registry registry(platform::kKeyRead);
  ASSERT_TRUE(registry.OpenKeyReadOnly(key));
  record.Read(registry);

  EXPECT_EQ(record._SensorMode, SensorMode_Advanced) << "the low 8 bits";
  EXPECT_EQ(record._SystemSensor, -1);
  EXPECT_EQ(record.GetDatabaseId(), kDatabaseBraced);
  EXPECT_EQ(record._EngineAdapterBinary, u"E.dll");
  EXPECT_EQ(record._SensorAdapterBinary, u"kept.dll");
  EXPECT_EQ(record._StorageAdapterBinary, u"");
}

// ---- adding ----

struct NumberingCase {
  const char* label;
  std::vector<std::u16string> existing;
  std::u16string added;
  friend void PrintTo(const NumberingCase& c, std::ostream* os) { *os << c.label; }
};

// The parameter comes through WithParamInterface because UnitTest already derives from the
// framework's Test class; TestWithParam would bring in a second one.
class AddUnitNumberingTest : public UnitTest,
                             public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(AddUnitNumberingTest, OneAboveTheGreatestConfigurationBeforeTheFirstNonNumber) {
  // The existing configurations name another database, so the id checked below can only come from
  // the new one.
  for (const std::u16string& name : GetParam().existing) {
    PutConfiguration(kDevice, name, kOtherBare);
  }
  // Taken after the set-up and before the call. Deleting the added key must lead back to exactly
  // this state, which shows that nothing else was written.
  const std::string before = Snapshot();

  storage_.AddUnit(kDatabase, kUnit);

  EXPECT_EQ(events_, std::vector<std::string>{Event("AddUnit", kUnit)});
  const std::vector<std::u16string> names = SubkeyNames(ConfigurationsKey(kDevice));
  EXPECT_EQ(names.size(), GetParam().existing.size() + 1);
  EXPECT_NE(std::find(names.begin(), names.end(), GetParam().added), names.end())
      << "expected " << Utf8(GetParam().added);
  EXPECT_EQ(Get(ConfigurationKey(kDevice, GetParam().added), u"DatabaseId")->data,
            Text(kDatabaseBare).data);
  // The existing configurations are untouched.
  platform::Registry registry;
  ASSERT_TRUE(registry.DeleteKey(ConfigurationKey(kDevice, GetParam().added)));
  EXPECT_EQ(Snapshot(), before);
}

// With 0, 1 and 10 the greatest is 10, so 11 is added. With 0, 1a and 5 the scan ends at 1a and
// never sees 5, so the greatest is 0 and 1 is added. With 0 and 2 the new number is 3, and the gap
// at 1 is not filled.
INSTANTIATE_TEST_SUITE_P(
    Storage, AddUnitNumberingTest,
    ::testing::Values(NumberingCase{"None", {}, u"0"},
                      NumberingCase{"ZeroAndOne", {u"0", u"1"}, u"2"},
                      NumberingCase{"ByValueNotByOrder", {u"0", u"1", u"10"}, u"11"},
                      NumberingCase{"StopsAtTheFirstNonNumber", {u"0", u"1a", u"5"}, u"1"},
                      NumberingCase{"AGapStays", {u"0", u"2"}, u"3"}),
    ByLabel());

TEST_F(UnitTest, ANewConfigurationHoldsTheSixValuesFromTheOptions) {
  storage_.StorageOptions().SetEngineAdapterBinary(u"Engine.dll");
  storage_.StorageOptions().SetSensorAdapterBinary(u"Sensor.dll");
  storage_.StorageOptions().SetStorageAdapterBinary(u"Storage.dll");

  storage_.AddUnit(kDatabase, kUnit);

  const std::u16string key = ConfigurationKey(kDevice, u"0");
  // The order matters: the names are collected from this list and compared as a whole with what
  // ValueNames returns. The id is stored without braces, while the mode and the system flag are
  // numbers that this test sets nowhere in the options.
  const std::vector<std::pair<std::u16string, platform::RegistryValue>> expected = {
      {u"DatabaseId", Text(kDatabaseBare)},
      {u"EngineAdapterBinary", Text(u"Engine.dll")},
      {u"SensorAdapterBinary", Text(u"Sensor.dll")},
      {u"SensorMode", Dword(1)},
      {u"StorageAdapterBinary", Text(u"Storage.dll")},
      {u"SystemSensor", Dword(0)},
  };
  std::vector<std::u16string> names;
  for (const auto& [name, value] : expected) {
    names.push_back(name);
    const auto stored = Get(key, name);
    ASSERT_TRUE(stored) << Utf8(name);
    EXPECT_EQ(stored->type, value.type) << Utf8(name);
    EXPECT_EQ(stored->data, value.data) << Utf8(name);
  }
  // Comparing the full list also catches a seventh value, which the loop above would miss.
  EXPECT_EQ(ValueNames(key), names);
  EXPECT_TRUE(SubkeyNames(ConfigurationsKey(u"DEV\\OTHER")).empty()) << "only the unit's device";
  EXPECT_FALSE(KeyExists(kDatabaseKey)) << "no database key";
}

// AddUnit does not look for a configuration that already names the database, so a caller who wants
// only one has to check first.
TEST_F(UnitTest, AddingTwiceGivesTwoConfigurationsForTheSameDatabase) {
  storage_.AddUnit(kDatabase, kUnit);
  storage_.AddUnit(kDatabase, kUnit);
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(kDevice)), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(events_.size(), 2u);
}

// Three ways to add nothing silently: unit 9 is not listed, unit 3 is listed but its device has
// lost its configurations key, and the last call gets a failed enumeration.
TEST_F(UnitTest, NothingIsAddedForAnUnlistedUnitOrADeviceWithoutConfigurations) {
  platform::Registry registry;
  ASSERT_TRUE(registry.DeleteKey(ConfigurationsKey(u"DEV\\OTHER")));
  const std::string before = Snapshot();

  storage_.AddUnit(kDatabase, 9);
  storage_.AddUnit(kDatabase, 3);
  ListUnits({}, WinBioResult(0x800706BA));
  storage_.AddUnit(kDatabase, kUnit);

  // The message is evaluated only when the check fails, so front() is called only if there is an
  // event to show.
  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UnitTest, NoUnitAtAllIsReportedWith5001ByBothOperations) {
  // Gives RemoveUnit a configuration it would delete if it got as far as the device.
  PutConfiguration(kDevice, u"0", kDatabaseBare);
  // An empty list that was fetched successfully raises error 5001 in the device look-up. Both
  // operations catch it and pass it to OnError, so the caller sees no exception.
  ListUnits({});
  const std::string before = Snapshot();

  storage_.AddUnit(kDatabase, kUnit);
  storage_.RemoveUnit(kDatabase, kUnit);

  EXPECT_EQ(events_, (std::vector<std::string>{"Error Sensor not found!. [5001]",
                                               "Error Sensor not found!. [5001]"}));
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(UnitTest, AFailingEventHandlerIsReportedThroughOnError) {
  // The handler runs after the configuration has been written, so its exception does not undo the
  // addition: key 0 remains. A plain Exception carries no code and is reported with 0.
  storage_.SetOnAddUnit(
      [](TObject*, const WINBIO_GUID&, std::int32_t) { throw Exception(u"handler failed"); });
  storage_.AddUnit(kDatabase, kUnit);
  EXPECT_EQ(events_, std::vector<std::string>{"Error handler failed [0]"});
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(kDevice)), std::vector<std::u16string>{u"0"});
}

// ---- removing ----

TEST_F(UnitTest, RemoveDeletesTheConfigurationsNamingTheDatabaseOnTheUnitsDeviceOnly) {
  // Stored in lower case, yet it must match, so the ids are not compared as exact text.
  PutConfiguration(kDevice, u"0", u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
  // Without a DatabaseId a configuration names the null GUID, whatever was read before it.
  PutConfiguration(kDevice, u"1", kDatabaseBare);
  {
    platform::Registry registry;
    ASSERT_TRUE(registry.OpenKey(ConfigurationKey(kDevice, u"1"), false));
    ASSERT_TRUE(registry.DeleteValue(u"DatabaseId"));
  }
  PutConfiguration(kDevice, u"2", kOtherBare);
  PutConfiguration(kDevice, u"3", kDatabaseBare);
  PutConfiguration(u"DEV\\OTHER", u"0", kDatabaseBare);

  // Configurations 0 and 3 name the database and go, with one event for each. Number 1 has no id
  // and 2 names another database, so both stay, and the remaining ones are not renumbered.
  storage_.RemoveUnit(kDatabase, kUnit);

  EXPECT_EQ(events_,
            (std::vector<std::string>{Event("RemoveUnit", kUnit), Event("RemoveUnit", kUnit)}));
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(kDevice)), (std::vector<std::u16string>{u"1", u"2"}));
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(u"DEV\\OTHER")), std::vector<std::u16string>{u"0"});
}

TEST_F(UnitTest, RemoveChangesNothingWhenNoConfigurationBeforeTheFirstNonNumberMatches) {
  PutConfiguration(kDevice, u"0", kOtherBare);
  // The scan ends here, so this one and number 5 stay although both name the database. Only 0 is
  // compared, and it names another one.
  PutConfiguration(kDevice, u"1a", kDatabaseBare);
  PutConfiguration(kDevice, u"5", kDatabaseBare);  // never looked at
  const std::string before = Snapshot();

  storage_.RemoveUnit(kDatabase, kUnit);
  storage_.RemoveUnit(kDatabase, 9);  // a unit the framework does not list

  EXPECT_TRUE(events_.empty()) << events_.front();
  EXPECT_EQ(Snapshot(), before);
}

}  // namespace
}  // namespace wyn::test
