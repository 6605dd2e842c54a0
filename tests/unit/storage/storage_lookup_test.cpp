// The storage's look-ups in the framework's lists of databases and units.
#include <gtest/gtest.h>

#include "storage_fixture.h"

namespace wyn::test {
namespace {

// Makes the protected list look-up reachable.
class ListingStorage : public TwynWinBioStorageFile {
 public:
  using TwynWinBioStorageFile::GetDeviceInstanceIds;
};

using StorageLookupTest = StorageTest;

// The wanted database is listed second, so the look-up has to pass over an entry that does not
// match. FindDatabase compares its argument as text with the upper-case, braced form of each
// listed id and converts nothing itself.
TEST_F(StorageLookupTest, FindDatabaseMatchesOnlyTheUpperCaseBracedIdAndKeepsTheSchema) {
  ListDatabases({Database(kOtherDatabase, u"C:\\OTHER.DAT"),
                 Database(kDatabase, u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\POOL.DAT")});

  // Both arguments name the listed database, one in lower case and one without braces, and both
  // are refused. A caller has to bring the id into the braced upper-case form first.
  EXPECT_FALSE(storage_.FindDatabase(u"{3478e3ef-0a0e-40c5-9179-f95144c47ce1}"));
  EXPECT_FALSE(storage_.FindDatabase(kDatabaseBare));
  EXPECT_EQ(storage_.Database().GetDatabaseId(), u"{00000000-0000-0000-0000-000000000000}")
      << "all zero until a look-up succeeds";

  ASSERT_TRUE(storage_.FindDatabase(kDatabaseBraced));
  EXPECT_EQ(storage_.Database().GetDatabaseId(), kDatabaseBraced);
  EXPECT_EQ(Utf8(storage_.Database().GetFilePath()),
            "C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\POOL.DAT");

  // A failed look-up leaves the last description as it was.
  EXPECT_FALSE(storage_.FindDatabase(u"{FFFFFFFF-0A0E-40C5-9179-F95144C47CE1}"));
  EXPECT_EQ(storage_.Database().GetDatabaseId(), kDatabaseBraced);

  for (const wynfake::FakeCall& call : wynfake::CallsTo("WinBioEnumDatabases")) {
    EXPECT_EQ(call.args.at(0), WINBIO_TYPE_FINGERPRINT) << "the storage's biometric type";
  }
}

TEST_F(StorageLookupTest, StorageExistsReadsTheNormalisedDatabaseId) {
  ListDatabases({Database(kDatabase, u"C:\\POOL.DAT")});
  // FindDatabase would refuse this spelling. StorageExists still succeeds because it takes the id
  // from DatabaseId(), which reads it back in upper case with braces.
  storage_.StorageOptions().SetDatabaseId(u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
  EXPECT_TRUE(storage_.StorageExists());
  EXPECT_TRUE(storage_.DatabaseExists(kDatabase));
  EXPECT_FALSE(storage_.DatabaseExists(kOtherDatabase));

  // An empty id reads back as empty text, so it matches no listed database. That counts as an
  // ordinary "no", and no event is raised.
  storage_.StorageOptions().SetDatabaseId(u"");
  EXPECT_FALSE(storage_.StorageExists());
  EXPECT_TRUE(events_.empty());
}

TEST_F(StorageLookupTest, AFailedEnumerationFindsNothingAndStillReleasesWhatItGot) {
  storage_.StorageOptions().SetDatabaseId(kDatabaseBraced);

  // The list does hold the wanted database, so only the failing result code can make the answer
  // false.
  ListDatabases({Database(kDatabase, u"C:\\POOL.DAT")}, WinBioResult(0x80004005));
  EXPECT_FALSE(storage_.StorageExists());

  // A success code other than S_OK does not count, but the list it came with is released
  // (checked when the test ends).
  ListDatabases({Database(kDatabase, u"C:\\POOL.DAT")}, 1);
  EXPECT_FALSE(storage_.StorageExists());
  EXPECT_EQ(wynfake::Blocks().size(), 1u);
  EXPECT_TRUE(events_.empty());
}

TEST_F(StorageLookupTest, DeviceInstanceIdOfTheLastMatchingUnit) {
  // Unit 1 is listed twice with different devices. The later entry wins, so unit 1 gives DEV\THIRD
  // and not DEV\FIRST.
  ListUnits({Unit(1, u"DEV\\FIRST"), Unit(2, u"DEV\\SECOND"), Unit(1, u"DEV\\THIRD")});
  EXPECT_EQ(Utf8(storage_.GetDeviceInstanceId(1)), "DEV\\THIRD");
  EXPECT_EQ(Utf8(storage_.GetDeviceInstanceId(2)), "DEV\\SECOND");
  EXPECT_EQ(storage_.GetDeviceInstanceId(3), u"") << "a unit the framework does not list";
  for (const wynfake::FakeCall& call : wynfake::CallsTo("WinBioEnumBiometricUnits")) {
    EXPECT_EQ(call.args.at(0), WINBIO_TYPE_FINGERPRINT);
  }

  ListUnits({Unit(1, u"DEV\\FIRST")}, WinBioResult(0x800706BA));
  EXPECT_EQ(storage_.GetDeviceInstanceId(1), u"") << "a failed enumeration is not an error";
}

TEST_F(StorageLookupTest, DeviceInstanceIdFailsWith5001WhenNoUnitIsListed) {
  // A successful enumeration with no entries is the one case that throws. An unlisted unit or a
  // failed enumeration gives empty text instead.
  ListUnits({});
  try {
    storage_.GetDeviceInstanceId(1);
    FAIL() << "no error";
  } catch (const TwynBiometricsException& e) {
    EXPECT_EQ(Utf8(e.Message()), "Sensor not found!.");
    EXPECT_EQ(e.Code(), 5001);
  }
}

TEST_F(StorageLookupTest, DeviceInstanceIdsOfAllUnitsInOrderWithDuplicates) {
  ListingStorage storage;
  storage.SetBiometricType(WINBIO_TYPE_FINGERPRINT);
  ListUnits({Unit(1, u"DEV\\B"), Unit(2, u"DEV\\A"), Unit(3, u"DEV\\B")});
  // The old entry shows that the list is replaced and not appended to.
  std::vector<std::u16string> list{u"left over"};
  storage.GetDeviceInstanceIds(list);
  EXPECT_EQ(list, (std::vector<std::u16string>{u"DEV\\B", u"DEV\\A", u"DEV\\B"}));

  // A failure empties the list too, so the three devices of the previous call do not survive it.
  ListUnits({Unit(1, u"DEV\\B")}, WinBioResult(0x80004005));
  storage.GetDeviceInstanceIds(list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace wyn::test
