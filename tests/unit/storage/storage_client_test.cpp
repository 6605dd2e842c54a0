// The fingerprint client and the file storage together: a private pool that the service does not
// list yet is registered in the machine registry.
#include "storage_fixture.h"

namespace wyn::test {
namespace {

class ClientWithStorageTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    storage_.StorageOptions().SetDatabaseId(u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
    storage_.FileOptions().SetPath(u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\");
    client_.SetStorage(&storage_);
    client_.SetOnEnumBiometricUnit(
        [this](TObject*, const WINBIO_UNIT_SCHEMA& unit, std::int32_t num, std::int32_t count) {
          events_.push_back("EnumBiometricUnit " + std::to_string(unit.UnitId) + " " +
                            std::to_string(num) + "/" + std::to_string(count));
        });
    client_.SetOnEnumDatabase(
        [this](TObject*, const WINBIO_STORAGE_SCHEMA& s, std::int32_t num, std::int32_t count) {
          events_.push_back("EnumDatabase " + Utf8(s.GetDatabaseId()) + " " + std::to_string(num) +
                            "/" + std::to_string(count));
        });
    client_.SetOnBeforeInitializeStorage([this](TObject*, const WINBIO_GUID& id) {
      events_.push_back("BeforeInitializeStorage " + Utf8(GUIDToText(id)));
    });
    client_.SetOnAfterInitializeStorage([this](TObject*, const WINBIO_GUID& id) {
      events_.push_back("AfterInitializeStorage " + Utf8(GUIDToText(id)));
    });
    client_.SetOnOpenSession([this](TObject*, std::uint32_t s) {
      events_.push_back("OpenSession " + std::to_string(s));
    });
    client_.SetOnError([this](TObject*, const std::u16string& e, std::int32_t code) {
      events_.push_back("ClientError " + Utf8(e) + " [" + std::to_string(code) + "]");
    });
  }
  void TearDown() override {
    client_.SetStorage(nullptr);
    StorageTest::TearDown();
  }

  TwynWinBioFingerPrint client_;
};

TEST_F(ClientWithStorageTest, UnlistedPoolIsRegisteredWithoutOpeningASession) {
  const std::u16string otherDevice = u"USB\\VID_0001&PID_0002\\1";
  PutConfiguration(kDevice, u"0", kOtherBare);
  PutConfiguration(otherDevice, u"0", kOtherBare);
  ListUnits({Unit(3, otherDevice), Unit(kUnit, kDevice)});
  ListDatabases({Database(kOtherDatabase, u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\X.DAT")});

  EXPECT_TRUE(client_.InitializeSensors());

  const std::string pool = Utf8(kDatabaseBraced);
  EXPECT_EQ(
      events_,
      (std::vector<std::string>{
          "EnumBiometricUnit 3 1/2", "EnumBiometricUnit 7 2/2", "BeforeInitializeStorage " + pool,
          "EnumDatabase {00112233-4455-6677-8899-AABBCCDDEEFF} 1/1", Event("AddDatabase", kUnit),
          Event("AddUnit", kUnit), "AfterInitializeStorage " + pool}));
  EXPECT_FALSE(client_.SessionIsOpen());
  EXPECT_TRUE(wynfake::CallsTo("WinBioOpenSession").empty());

  // The database key with its file path, and a new configuration on the last unit's device only.
  const auto filePath = Get(kDatabaseKey, u"FilePath");
  ASSERT_TRUE(filePath.has_value());
  EXPECT_EQ(filePath->data, Text(u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\"
                                 u"3478E3EF-0A0E-40C5-9179-F95144C47CE1.DAT")
                                .data);
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(kDevice)), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(Get(ConfigurationKey(kDevice, u"1"), u"DatabaseId")->data, Text(kDatabaseBare).data);
  EXPECT_EQ(Get(ConfigurationKey(kDevice, u"1"), u"SystemSensor")->data, Dword(0).data);
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(otherDevice)), std::vector<std::u16string>{u"0"});
}

TEST_F(ClientWithStorageTest, RebuildBeforeTheServiceRestartsRemovesThenAddsAgain) {
  // The service lists the pool; the rebuild removes its registration and adds it anew, while the
  // service (not restarted yet) still lists it.
  PutConfiguration(kDevice, u"0", kOtherBare);
  PutConfiguration(kDevice, u"1", kDatabaseBare);
  Put(kDatabaseKey, u"AutoCreate", Dword(0));
  ListUnits({Unit(kUnit, kDevice)});
  ListDatabases({Database(kDatabase, u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\OLD.DAT")});
  client_.EnumBiometricUnits();
  events_.clear();

  client_.RebuildStorage();

  const std::string pool = Utf8(kDatabaseBraced);
  EXPECT_EQ(events_, (std::vector<std::string>{
                         "BeforeInitializeStorage " + pool, "EnumDatabase " + pool + " 1/1",
                         Event("RemoveDatabase"), Event("AddDatabase", kUnit),
                         Event("AddUnit", kUnit), "AfterInitializeStorage " + pool}));
  EXPECT_EQ(Get(kDatabaseKey, u"AutoCreate")->data, Dword(1).data) << "a fresh key";
  // The old configuration "1" was swept; the new one takes the next free number again.
  EXPECT_EQ(SubkeyNames(ConfigurationsKey(kDevice)), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(Get(ConfigurationKey(kDevice, u"1"), u"SensorMode")->data, Dword(1).data);
  EXPECT_EQ(Get(ConfigurationKey(kDevice, u"1"), u"SystemSensor")->data, Dword(0).data);

  // A second add of the same database is a duplicate again.
  storage_.AddDatabase(kDatabase, kUnit);
  EXPECT_EQ(events_.back(), "Error Database already exists: " + pool + " [5004]");
}

}  // namespace
}  // namespace wyn::test
