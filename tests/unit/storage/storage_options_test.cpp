// The storage's options, the file options and what the file storage derives from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "storage_fixture.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn {
namespace {

std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

// Sets or clears an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  // The old value is copied into old_ before the variable changes, because the text getenv returns
  // may be overwritten or freed by that change. A null value clears the variable.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    test::SetEnv(name, value);
  }
  // With no old value the variable is cleared again. One that was set but empty is put back as
  // empty.
  ~ScopedEnv() { test::SetEnv(name_, old_ ? old_->c_str() : nullptr); }
  // A copy would restore the variable a second time, possibly in the middle of a test.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  // No value means the variable was not set at all, which differs from being set to empty text.
  std::optional<std::string> old_;
};

// ---- DatabaseId ----

struct DatabaseIdCase {
  const char* label;
  // What SetDatabaseId is given; `read` is what DatabaseId() must then return.
  std::u16string stored;
  std::u16string read;
  friend void PrintTo(const DatabaseIdCase& c, std::ostream* os) { *os << c.label; }
};

class DatabaseIdReadTest : public ::testing::TestWithParam<DatabaseIdCase> {};

// The options keep the id in whatever spelling they get, and the reader sees one form. Look-ups
// that compare ids as text depend on this.
TEST_P(DatabaseIdReadTest, ReadsUpperCaseWithOneBraceEachSide) {
  TwynBiometrics_Storage_Options options;
  options.SetDatabaseId(GetParam().stored);
  EXPECT_EQ(Utf8(options.DatabaseId()), Utf8(GetParam().read));
}

// A missing brace is added on its own side only, so an id with just the opening brace gains a
// closing one and never a second opening one. Empty text stays empty and does not become "{}",
// which keeps "no database" recognisable.
INSTANTIATE_TEST_SUITE_P(
    Storage, DatabaseIdReadTest,
    ::testing::Values(DatabaseIdCase{"LowerCaseBare", u"3478e3ef-0a0e-40c5-9179-f95144c47ce1",
                                     u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}"},
                      DatabaseIdCase{"OpeningBraceOnly", u"{3478e3ef-0a0e-40c5-9179-f95144c47ce1",
                                     u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}"},
                      DatabaseIdCase{"ClosingBraceOnly", u"3478e3ef-0a0e-40c5-9179-f95144c47ce1}",
                                     u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}"},
                      DatabaseIdCase{"AlreadyBraced", u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}",
                                     u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}"},
                      DatabaseIdCase{"Empty", u"", u""},
                      // Not validated; only ASCII letters change case.
                      DatabaseIdCase{"NotAGuid", u"pool \u00e9", u"{POOL \u00e9}"}),
    test::ByLabel());

// ---- Assign ----

TEST(StorageOptionsTest, DefaultsNameTheFrameworksAdapters) {
  TwynBiometrics_Storage_Options options;
  EXPECT_EQ(options.DatabaseId(), u"");
  EXPECT_EQ(options.EngineAdapterBinary(), u"EngineAdapter.DLL");
  EXPECT_EQ(options.SensorAdapterBinary(), u"WinBioSensorAdapter.DLL");
  EXPECT_EQ(options.StorageAdapterBinary(), u"WinBioStorageAdapter.DLL");
}

// Assigning carries over the three adapter names but not the database id. The source's id ends in
// 1 and the target's is a different one, so a copied id would show up in the last expectation.
TEST(StorageOptionsTest, AssignCopiesTheAdapterNamesAndKeepsTheTargetsDatabaseId) {
  TwynBiometrics_Storage_Options source;
  source.SetDatabaseId(u"{00000000-0000-0000-0000-000000000001}");
  source.SetEngineAdapterBinary(u"E.dll");
  source.SetSensorAdapterBinary(u"S.dll");
  source.SetStorageAdapterBinary(u"T.dll");

  TwynWinBioStorageFile storage;
  storage.StorageOptions().SetDatabaseId(u"3478e3ef-0a0e-40c5-9179-f95144c47ce1");
  // The address is taken before the assignment, so that a replaced object can be told from one
  // that was copied into. References a caller already holds to the options stay valid only in the
  // second case.
  const TwynBiometrics_Storage_Options* owned = &storage.StorageOptions();
  storage.SetStorageOptions(source);

  EXPECT_EQ(&storage.StorageOptions(), owned) << "the owned object is copied into, not replaced";
  EXPECT_EQ(storage.StorageOptions().EngineAdapterBinary(), u"E.dll");
  EXPECT_EQ(storage.StorageOptions().SensorAdapterBinary(), u"S.dll");
  EXPECT_EQ(storage.StorageOptions().StorageAdapterBinary(), u"T.dll");
  EXPECT_EQ(storage.StorageOptions().DatabaseId(), u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}");
}

// All four values differ from the defaults, so a field left out of the copy would keep its default
// and fail here.
TEST(StorageOptionsTest, FileOptionsAssignCopiesAllFour) {
  TwynBiometrics_Storage_File_Options source;
  source.SetExtension(u".TPL");
  source.SetPath(u"D:\\Pools");
  source.SetRemote(true);
  source.SetRemovable(true);

  TwynWinBioStorageFile storage;
  const TwynBiometrics_Storage_File_Options* owned = &storage.FileOptions();
  storage.SetFileOptions(source);

  EXPECT_EQ(&storage.FileOptions(), owned);
  EXPECT_EQ(storage.FileOptions().Extension(), u".TPL");
  EXPECT_EQ(storage.FileOptions().Path(), u"D:\\Pools");
  EXPECT_TRUE(storage.FileOptions().Remote());
  EXPECT_TRUE(storage.FileOptions().Removable());
}

// Each class of options accepts only its own kind as a source. The refusal is an EConvertError
// whose message names the source's class first and the target's second, and both directions are
// tried.
TEST(StorageOptionsTest, AForeignSourceIsRefusedAndNothingIsCopied) {
  TwynBiometrics_Storage_Options storageOptions;
  storageOptions.SetEngineAdapterBinary(u"E.dll");
  TwynBiometrics_Storage_File_Options fileOptions;
  fileOptions.SetPath(u"D:\\Pools");

  try {
    storageOptions.Assign(fileOptions);
    // FAIL records the failure and leaves the test at once, so a missing exception cannot pass
    // unnoticed.
    FAIL() << "storage options took file options";
  } catch (const EConvertError& e) {
    EXPECT_EQ(Utf8(e.Message()),
              "Cannot assign a TwynBiometrics_Storage_File_Options to a "
              "TwynBiometrics_Storage_Options");
  }
  try {
    fileOptions.Assign(storageOptions);
    FAIL() << "file options took storage options";
  } catch (const EConvertError& e) {
    EXPECT_EQ(Utf8(e.Message()),
              "Cannot assign a TwynBiometrics_Storage_Options to a "
              "TwynBiometrics_Storage_File_Options");
  }
  // Checked after both refusals: each object was once the target, and it still holds the value set
  // before the attempt.
  EXPECT_EQ(storageOptions.EngineAdapterBinary(), u"E.dll");
  EXPECT_EQ(fileOptions.Path(), u"D:\\Pools");
}

// ---- file options defaults ----

TEST(FileOptionsTest, DefaultsWithoutWindir) {
  // With the variable cleared the folder's prefix is empty, so the default path starts at the
  // backslash before SYSTEM32.
  ScopedEnv windir("windir", nullptr);
  TwynBiometrics_Storage_File_Options options;
  EXPECT_EQ(Utf8(options.Path()), "\\SYSTEM32\\WINBIODATABASE\\");
  EXPECT_EQ(options.Extension(), u".DAT");
  EXPECT_FALSE(options.Remote());
  EXPECT_FALSE(options.Removable());
}

// The path is worked out once, in the constructor. An object made under C:\WINDOWS keeps that
// folder when the variable changes, and only one made afterwards sees D:\OTHER.
TEST(FileOptionsTest, PathFollowsWindirAsItWasAtConstruction) {
  ScopedEnv windir("windir", "C:\\WINDOWS");
  TwynBiometrics_Storage_File_Options options;
  // Set directly and not through a second ScopedEnv. The first one still puts back the value from
  // before the test, since it saved that at the start.
  test::SetEnv("windir", "D:\\OTHER");
  TwynBiometrics_Storage_File_Options later;

  EXPECT_EQ(Utf8(options.Path()), "C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\");
  EXPECT_EQ(Utf8(later.Path()), "D:\\OTHER\\SYSTEM32\\WINBIODATABASE\\");
}

// ---- file path, storage type, connection string ----

struct FilePathCase {
  const char* label;
  std::u16string path;
  std::u16string extension;
  std::u16string id;
  std::u16string filePath;
  friend void PrintTo(const FilePathCase& c, std::ostream* os) { *os << c.label; }
};

class FilePathTest : public ::testing::TestWithParam<FilePathCase> {};

// The separator is added only when the path does not already end in one, so both spellings of the
// folder give the same file.
TEST_P(FilePathTest, JoinsFolderIdAndExtensionWithOneBackslash) {
  TwynWinBioStorageFile storage;
  storage.FileOptions().SetPath(GetParam().path);
  storage.FileOptions().SetExtension(GetParam().extension);
  EXPECT_EQ(Utf8(storage.GetFilePath(GetParam().id)), Utf8(GetParam().filePath));
}

// The extension brings its own dot, so an empty one leaves the bare id with no dot after it. An
// empty path still gets the backslash and gives a name starting with "\". The id goes in
// unchanged: lower case stays lower case and no braces are added or removed, unlike what
// DatabaseId() does.
INSTANTIATE_TEST_SUITE_P(
    Storage, FilePathTest,
    ::testing::Values(
        FilePathCase{"TrailingBackslash", u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\", u".DAT",
                     u"3478E3EF-0A0E-40C5-9179-F95144C47CE1",
                     u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\3478E3EF-0A0E-40C5-9179-"
                     u"F95144C47CE1.DAT"},
        FilePathCase{"NoTrailingBackslash", u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE", u".DAT",
                     u"3478E3EF-0A0E-40C5-9179-F95144C47CE1",
                     u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\3478E3EF-0A0E-40C5-9179-"
                     u"F95144C47CE1.DAT"},
        FilePathCase{"EmptyExtension", u"C:\\DB\\", u"", u"3478E3EF-0A0E-40C5-9179-F95144C47CE1",
                     u"C:\\DB\\3478E3EF-0A0E-40C5-9179-F95144C47CE1"},
        FilePathCase{"EmptyPath", u"", u".DAT", u"3478E3EF-0A0E-40C5-9179-F95144C47CE1",
                     u"\\3478E3EF-0A0E-40C5-9179-F95144C47CE1.DAT"},
        FilePathCase{"IdTakenAsItIs", u"C:\\DB", u".dat", u"3478e3ef-0a0e",
                     u"C:\\DB\\3478e3ef-0a0e.dat"}),
    test::ByLabel());

struct StorageTypeCase {
  bool remote;
  bool removable;
  // The file type is 0x1; removable adds 0x10000 and remote adds 0x20000. With both set the result
  // is 0x1 + 0x10000 + 0x20000 = 0x30001.
  ULONG type;
};

class StorageTypeTest : public ::testing::TestWithParam<StorageTypeCase> {};

TEST_P(StorageTypeTest, FileTypeWithTheFlagsOfTheOptions) {
  TwynWinBioStorageFile storage;
  storage.FileOptions().SetRemote(GetParam().remote);
  storage.FileOptions().SetRemovable(GetParam().removable);
  EXPECT_EQ(storage.GetStorageType(), GetParam().type);
  EXPECT_EQ(storage.GetConnectionString(), u"") << "no connection string for any setting";
}

// All four combinations are listed, so a flag that hid or replaced the other would fail in the
// last one.
INSTANTIATE_TEST_SUITE_P(Storage, StorageTypeTest,
                         ::testing::Values(StorageTypeCase{false, false, 0x1},
                                           StorageTypeCase{false, true, 0x10001},
                                           StorageTypeCase{true, false, 0x20001},
                                           StorageTypeCase{true, true, 0x30001}));

TEST(RegisteredComponentsTest, AFingerprintClientHandsItsBiometricTypeToTheFileStorage) {
  // The storage class must be found by name among the registered components, as well as being
  // constructible directly.
  const std::vector<std::u16string> names = RegisteredComponents();
  EXPECT_NE(std::find(names.begin(), names.end(), u"TwynWinBioStorageFile"), names.end());

  TwynWinBioStorageFile storage;
  EXPECT_EQ(storage.BiometricType(), 0u) << "no biometric type before a client hands it one";
  TwynWinBioFingerPrint client;
  // Attaching the storage is what sets its type, from 0 to the client's fingerprint type. A
  // storage used without a client needs SetBiometricType before its enumerations ask for the right
  // kind of unit.
  client.SetStorage(&storage);
  EXPECT_EQ(storage.BiometricType(), WINBIO_TYPE_FINGERPRINT);
  // The storage belongs to this test and not to the client, so it is detached while both objects
  // are still alive.
  client.SetStorage(nullptr);
}

}  // namespace
}  // namespace wyn
