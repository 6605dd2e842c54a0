// The registry object over the machine store: names, order, types, access and paths as the
// library's callers expect them from HKEY_LOCAL_MACHINE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "temp_root.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

using wyn::test::FolderEntries;
using wyn::test::TempRoot;

// The message of the registry exception `action` raises, or a marker when it raises none.
std::u16string RegistryError(const std::function<void()>& action) {
  // An exception of another type passes through, and GoogleTest reports it as a failure of the
  // test.
  try {
    action();
  } catch (const ERegistryException& e) {
    return e.Message();
  }
  return u"(no exception)";
}

class PlatformRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(root_.Path()));
    // GoogleTest makes a new fixture object for each test, so each one starts with its own root
    // and an empty store. That is why the tests can compare complete lists of names.
    ASSERT_TRUE(CreateMachineStore());
  }

  TempRoot root_;
};

TEST_F(PlatformRegistry, NamesIgnoreCaseAndKeepTheirFirstCase) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Wynetic\\\u00C4rger", true));
  reg.WriteInteger(u"Enrolled", 1);

  // The umlaut changes case as well, so folding has to reach beyond ASCII. Opening with create set
  // must find the existing key, not add a second one.
  ASSERT_TRUE(reg.OpenKey(u"\\SOFTWARE\\wynetic\\\u00E4RGER", true));
  reg.WriteInteger(u"ENROLLED", 2);  // the same value, not a second one
  EXPECT_EQ(reg.GetValueNames(), std::vector<std::u16string>{u"Enrolled"});
  EXPECT_EQ(reg.ReadInteger(u"enrolled"), 2);
  EXPECT_EQ(reg.GetDataType(u"eNrOlLeD"), RegDataType::rdInteger);

  ASSERT_TRUE(reg.OpenKey(u"\\software", false));
  // The name comes back as first written, although the key was later opened as SOFTWARE\wynetic.
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::u16string>{u"Wynetic"});
  ASSERT_TRUE(reg.OpenKey(u"\\", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::u16string>{u"Software"});
}

TEST_F(PlatformRegistry, SubkeysEnumerateSortedWithoutRegardToCase) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Enum", true));
  // U+0142 (folded to U+0141) sorts after U+00DF by code unit, though not by its bytes.
  for (const char16_t* name :
       {u"abc", u"10", u"\u0142", u"2", u"0", u"ABD", u"5", u"\u00DF", u"1", u"Abb"}) {
    // A relative name is created below the open key, and \Enum stays open throughout.
    reg.CreateKey(name);
  }
  ASSERT_TRUE(reg.OpenKey(u"\\Enum", false));
  // Names compare as text, so 10 comes before 2, and ABD follows abc because only the folded
  // letters count. By little-endian bytes, U+0141 (41 01) would come before U+00DF (DF 00); by
  // code unit it comes after.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::u16string>{u"0", u"1", u"10", u"2", u"5", u"Abb",
                                                            u"abc", u"ABD", u"\u00DF", u"\u0142"}));
}

TEST_F(PlatformRegistry, ValuesEnumerateInCreationOrder) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Order", true));
  reg.WriteInteger(u"b", 1);
  reg.WriteString(u"a", u"x");
  reg.WriteInteger(u"c", 3);
  reg.WriteString(u"B", u"now a string");  // overwriting keeps the place and the first name
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::u16string>{u"b", u"a", u"c"}));
  EXPECT_EQ(reg.ReadString(u"b"), u"now a string");

  // Deleting ignores case too. The second call returns false because the value is already gone.
  EXPECT_TRUE(reg.DeleteValue(u"A"));
  EXPECT_FALSE(reg.DeleteValue(u"a"));
  reg.WriteInteger(u"a", 4);  // a new value goes last
  // The deleted name does not get its old place back: a was second and is now last.
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::u16string>{u"b", u"c", u"a"}));
}

// Every type is stored as the raw bytes Windows keeps, and read back as such.
struct TypeCase {
  const char* label;
  // Writes the value under the name V, which the test then reads back.
  std::function<void(Registry&)> write;
  std::uint32_t type;
  std::vector<std::uint8_t> bytes;
  RegDataType dataType;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << c.label;
}

// The fixture already derives from Test, so the parameter comes in through WithParamInterface
// instead of TestWithParam.
class PlatformRegistryTypes : public PlatformRegistry,
                              public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PlatformRegistryTypes, StoresExactBytes) {
  const TypeCase& c = GetParam();
  {
    // The writer is gone before the reader opens the key, so the bytes compared have to come from
    // the store and not from this object.
    Registry writer;
    ASSERT_TRUE(writer.OpenKey(u"\\Types", true));
    c.write(writer);
  }
  Registry reader;
  ASSERT_TRUE(reader.OpenKeyReadOnly(u"\\Types"));
  const auto value = reader.ReadValue(u"V");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, c.type);
  EXPECT_EQ(value->data, c.bytes);
  EXPECT_EQ(reader.GetDataType(u"V"), c.dataType);
}

// Numbers are little-endian, so -2 is FE FF FF FF. Strings are UTF-16 with their terminator: the
// euro sign U+20AC gives AC 20, and the text ends in 00 00. An empty string therefore keeps two
// bytes, while empty binary data keeps none. %T% is stored unexpanded.
INSTANTIATE_TEST_SUITE_P(
    Raw, PlatformRegistryTypes,
    ::testing::Values(TypeCase{"dword",
                               [](Registry& r) { r.WriteInteger(u"V", -2); },
                               kRegDword,
                               {0xFE, 0xFF, 0xFF, 0xFF},
                               RegDataType::rdInteger},
                      TypeCase{"string",
                               [](Registry& r) { r.WriteString(u"V", u"A\u00E9\u20AC"); },
                               kRegSz,
                               {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x00, 0x00},
                               RegDataType::rdString},
                      TypeCase{"empty_string",
                               [](Registry& r) { r.WriteString(u"V", u""); },
                               kRegSz,
                               {0x00, 0x00},
                               RegDataType::rdString},
                      TypeCase{"expand_string",
                               [](Registry& r) { r.WriteExpandString(u"V", u"%T%"); },
                               kRegExpandSz,
                               {0x25, 0x00, 0x54, 0x00, 0x25, 0x00, 0x00, 0x00},
                               RegDataType::rdExpandString},
                      TypeCase{"binary",
                               [](Registry& r) {
                                 // Zeros at both ends show that the given length counts and not a
                                 // terminator.
                                 const std::uint8_t b[] = {0x00, 0x01, 0xFF, 0x00};
                                 r.WriteBinaryData(u"V", b, sizeof b);
                               },
                               kRegBinary,
                               {0x00, 0x01, 0xFF, 0x00},
                               RegDataType::rdBinary},
                      TypeCase{"empty_binary",
                               [](Registry& r) { r.WriteBinaryData(u"V", nullptr, 0); },
                               kRegBinary,
                               {},
                               RegDataType::rdBinary},
                      TypeCase{"unknown_type",
                               [](Registry& r) {
                                 // A type with no RegDataType of its own keeps its number and
                                 // bytes; only GetDataType reports it as unknown.
                                 r.WriteValue(u"V", {7, {u8'a', 0, 0, 0}});
                               },
                               7,
                               {u8'a', 0, 0, 0},
                               RegDataType::rdUnknown},
                      TypeCase{"largest_type",
                               [](Registry& r) {
                                 // The type number has its top bit set and must come back as the
                                 // same unsigned value.
                                 r.WriteValue(u"V", {0xFFFFFFFF, {1}});
                               },
                               0xFFFFFFFF,
                               {1},
                               RegDataType::rdUnknown}));

TEST_F(PlatformRegistry, TypedReadsCheckPresenceAndType) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Reads", true));
  reg.WriteString(u"Text", u"12");
  reg.WriteInteger(u"Number", 12);
  // Odd has the four bytes of a number but another type, and Short has the right type but only two
  // bytes. ReadInteger needs both to fit and raises the same message for either.
  reg.WriteValue(u"Odd", {7, {1, 2, 3, 4}});
  reg.WriteValue(u"Short", {kRegDword, {1, 2}});

  EXPECT_EQ(RegistryError([&] { reg.ReadInteger(u"Text"); }), u"Invalid data type for 'Text'");
  EXPECT_EQ(RegistryError([&] { reg.ReadString(u"Number"); }), u"Invalid data type for 'Number'");
  EXPECT_EQ(RegistryError([&] { reg.ReadInteger(u"Odd"); }), u"Invalid data type for 'Odd'");
  EXPECT_EQ(RegistryError([&] { reg.ReadInteger(u"Short"); }), u"Invalid data type for 'Short'");
  // A missing value gets a different message from one of the wrong type, so callers can tell the
  // two apart.
  EXPECT_EQ(RegistryError([&] { reg.ReadInteger(u"Missing"); }),
            u"Failed to get data for 'Missing'");
  EXPECT_EQ(RegistryError([&] { reg.ReadString(u"Missing"); }),
            u"Failed to get data for 'Missing'");
  EXPECT_FALSE(reg.ReadValue(u"Missing").has_value());
  EXPECT_FALSE(reg.ValueExists(u"Missing"));
  // The same answer as for a value of an unknown type; ValueExists is what separates the two
  // cases.
  EXPECT_EQ(reg.GetDataType(u"Missing"), RegDataType::rdUnknown);
  EXPECT_EQ(reg.ReadInteger(u"Number"), 12);  // nothing lost along the way
}

TEST_F(PlatformRegistry, ReadStringStopsAtTheFirstNul) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Nul", true));
  // Holds a, b, NUL, c, NUL as UTF-16, and reading ends at the first NUL with ab.
  reg.WriteValue(u"Multi", {kRegSz, {u8'a', 0, u8'b', 0, 0, 0, u8'c', 0, 0, 0}});
  // Five bytes without a terminator: x and y are whole units, and the single byte left for z is
  // dropped.
  reg.WriteValue(u"Unterminated", {kRegExpandSz, {u8'x', 0, u8'y', 0, u8'z'}});
  // The length is passed because a string built from the bare literal would end at the NUL inside
  // it.
  reg.WriteString(u"Inner", std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(reg.ReadString(u"Multi"), u"ab");
  EXPECT_EQ(reg.ReadString(u"Unterminated"), u"xy");
  EXPECT_EQ(reg.ReadString(u"Inner"), u"ab");
  // Five units and the terminator make six, at two bytes each 12. The cut at the NUL happens in
  // ReadString, not when the value is stored.
  EXPECT_EQ(reg.ReadValue(u"Inner")->data.size(), 12u);  // stored whole
}

TEST_F(PlatformRegistry, WriteOnlyHandleCannotRead) {
  {
    Registry setup;
    ASSERT_TRUE(setup.OpenKey(u"\\Masks", true));
    setup.WriteInteger(u"Old", 1);
    setup.CreateKey(u"Sub");
  }
  Registry reg(kKeyWrite);
  ASSERT_TRUE(reg.OpenKey(u"\\Masks", false));
  // Without the right to read, an existing value is reported just like a missing one, down to the
  // exception message below.
  EXPECT_FALSE(reg.ValueExists(u"Old"));
  EXPECT_EQ(reg.GetDataType(u"Old"), RegDataType::rdUnknown);
  EXPECT_EQ(RegistryError([&] { reg.ReadInteger(u"Old"); }), u"Failed to get data for 'Old'");
  EXPECT_FALSE(reg.ReadValue(u"Old").has_value());
  EXPECT_TRUE(reg.GetValueNames().empty());
  EXPECT_TRUE(reg.GetKeyNames().empty());  // kKeyWrite cannot enumerate either
  reg.WriteInteger(u"New", 5);

  // A second object with read access shows that the write took effect and that Sub was there all
  // along, so the empty lists above came from the access mask.
  Registry check;
  ASSERT_TRUE(check.OpenKeyReadOnly(u"\\Masks"));
  EXPECT_EQ(check.ReadInteger(u"New"), 5);
  EXPECT_EQ(check.GetKeyNames(), std::vector<std::u16string>{u"Sub"});
}

TEST_F(PlatformRegistry, ReadOnlyHandleCannotWriteOrCreate) {
  {
    Registry setup;
    ASSERT_TRUE(setup.OpenKey(u"\\Masks", true));
    setup.WriteInteger(u"Kept", 1);
  }
  Registry reg(kKeyRead);
  // Checked again by KeyExists below: the refused open must not leave the key behind.
  EXPECT_FALSE(reg.OpenKey(u"\\Masks\\Missing", true));  // no kKeyCreateSubKey
  ASSERT_TRUE(reg.OpenKey(u"\\Masks", false));
  EXPECT_EQ(RegistryError([&] { reg.WriteInteger(u"Kept", 2); }), u"Failed to set data for 'Kept'");
  EXPECT_EQ(RegistryError([&] { reg.WriteString(u"S", u"x"); }), u"Failed to set data for 'S'");
  // Deleting reports a refusal by returning false, whereas the writes above raise.
  EXPECT_FALSE(reg.DeleteValue(u"Kept"));
  EXPECT_EQ(reg.ReadInteger(u"Kept"), 1);
  EXPECT_FALSE(reg.KeyExists(u"\\Masks\\Missing"));

  // Opening read-only concerns that key only: the object's access stays as it was.
  Registry all;
  ASSERT_TRUE(all.OpenKeyReadOnly(u"\\Masks"));
  // Access gives what the object was made with, not what the open key allows, so the write on the
  // next line fails although this still says full access.
  EXPECT_EQ(all.Access(), kKeyAllAccess);
  EXPECT_EQ(RegistryError([&] { all.WriteInteger(u"Kept", 3); }), u"Failed to set data for 'Kept'");
  // Opening again through OpenKey applies the object's own access, and the same write now
  // succeeds.
  ASSERT_TRUE(all.OpenKey(u"\\Masks", false));
  all.WriteInteger(u"Kept", 3);
  EXPECT_EQ(all.ReadInteger(u"Kept"), 3);
}

TEST_F(PlatformRegistry, WithoutOpenKeyNothingIsReadOrWritten) {
  Registry reg;
  // A new object has no key open. Reads and writes of values then raise the same messages as for a
  // missing value or a refused write.
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_EQ(RegistryError([&] { reg.ReadString(u"X"); }), u"Failed to get data for 'X'");
  EXPECT_EQ(RegistryError([&] { reg.WriteInteger(u"X", 1); }), u"Failed to set data for 'X'");
  EXPECT_FALSE(reg.ValueExists(u"X"));
  EXPECT_TRUE(reg.GetKeyNames().empty());
  ASSERT_TRUE(reg.OpenKey(u"\\K", true));
  reg.CloseKey();
  EXPECT_EQ(RegistryError([&] { reg.WriteInteger(u"X", 1); }), u"Failed to set data for 'X'");
  // With a null pointer and a length of 3, the missing key has to be noticed before the data is
  // touched.
  EXPECT_EQ(RegistryError([&] { reg.WriteBinaryData(u"B", nullptr, 3); }),
            u"Failed to set data for 'B'");
}

TEST_F(PlatformRegistry, RelativePathsStartAtTheOpenKey) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\A\\B", true));
  // The path is given from the root without its leading backslash.
  EXPECT_EQ(reg.CurrentPath(), u"A\\B");
  ASSERT_TRUE(reg.OpenKey(u"C\\", true));  // relative; the trailing "\" is ignored
  EXPECT_EQ(reg.CurrentPath(), u"A\\B\\C");
  EXPECT_TRUE(reg.KeyExists(u"\\A\\B\\C"));
  EXPECT_FALSE(reg.KeyExists(u"C"));  // would be A\B\C\C
  // A leading backslash starts at the root whatever key is open, and there is no C directly below
  // it.
  EXPECT_FALSE(reg.KeyExists(u"\\C"));
  EXPECT_TRUE(reg.HasCurrentKey());

  reg.CreateKey(u"D");  // relative, does not change the open key
  EXPECT_EQ(reg.CurrentPath(), u"A\\B\\C");
  EXPECT_TRUE(reg.KeyExists(u"\\A\\\\B\\C\\D\\"));  // empty components ignored

  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_TRUE(reg.OpenKey(u"A\\B", false));  // relative to the root when no key is open
  // Looks for A\B\Nope, since the open on the line before made A\B the current key again.
  EXPECT_FALSE(reg.OpenKey(u"Nope", false));
  EXPECT_EQ(reg.CurrentPath(), u"A\\B");  // a failed open keeps the open key
}

TEST_F(PlatformRegistry, OverlongKeyNamesAreRefused) {
  Registry reg;
  // One character over the longest name accepted; the last line of the test drops one and succeeds
  // with 255.
  const std::u16string name(256, u'k');
  EXPECT_FALSE(reg.OpenKey(u"\\" + name, true));
  // The same refusal shows as false from OpenKey and as an exception from CreateKey, whose message
  // repeats the path as it was passed.
  EXPECT_EQ(RegistryError([&] { reg.CreateKey(name); }), u"Failed to create key " + name);
  EXPECT_TRUE(reg.OpenKey(u"\\" + name.substr(1), true));
}

TEST_F(PlatformRegistry, DeleteKeyRemovesTheSubtree) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(u"\\Tree\\Branch\\Leaf", true));
  reg.WriteInteger(u"V", 1);
  ASSERT_TRUE(reg.OpenKey(u"\\Tree\\Other", true));
  reg.CloseKey();

  // Takes Leaf and its value along although the key has a subkey, and finds the key in another
  // case.
  EXPECT_TRUE(reg.DeleteKey(u"\\tree\\BRANCH"));
  EXPECT_FALSE(reg.KeyExists(u"\\Tree\\Branch"));
  EXPECT_FALSE(reg.KeyExists(u"\\Tree\\Branch\\Leaf"));
  EXPECT_TRUE(reg.KeyExists(u"\\Tree\\Other"));
  // False because the key is already gone; the next line is false because the root itself cannot
  // be deleted.
  EXPECT_FALSE(reg.DeleteKey(u"\\Tree\\Branch"));
  EXPECT_FALSE(reg.DeleteKey(u"\\"));

  // If the value of the deleted Leaf had been left in the store, it could turn up again here.
  ASSERT_TRUE(reg.OpenKey(u"\\Tree\\Branch\\Leaf", true));  // a new, empty key
  EXPECT_TRUE(reg.GetValueNames().empty());
}

TEST_F(PlatformRegistry, KeyRemovedByAnotherHandleFailsCleanly) {
  Registry holder;
  ASSERT_TRUE(holder.OpenKey(u"\\Gone\\Child", true));
  holder.WriteInteger(u"V", 1);
  Registry other;
  // Removes the parent while holder still has the child open, and one handle does not hold up the
  // other.
  ASSERT_TRUE(other.DeleteKey(u"\\Gone"));

  // From here on the open key no longer exists, and holder gets the ordinary messages for a
  // refused write and a missing value.
  EXPECT_EQ(RegistryError([&] { holder.WriteInteger(u"V", 2); }), u"Failed to set data for 'V'");
  EXPECT_EQ(RegistryError([&] { holder.ReadInteger(u"V"); }), u"Failed to get data for 'V'");
  EXPECT_TRUE(holder.GetValueNames().empty());
  // Creating below a vanished key must fail. Building the path again would bring back \Gone, which
  // KeyExists checks below.
  EXPECT_FALSE(holder.OpenKey(u"Grandchild", true));
  EXPECT_EQ(RegistryError([&] { holder.CreateKey(u"Grandchild"); }),
            u"Failed to create key Grandchild");
  EXPECT_FALSE(other.KeyExists(u"\\Gone"));  // nothing written brought it back

  // A key of the same name made afterwards is a different key.
  ASSERT_TRUE(other.OpenKey(u"\\Gone\\Child", true));
  // V was written to the old key and went with it, so the new one starts without values.
  EXPECT_FALSE(other.ValueExists(u"V"));
}

TEST(PlatformRegistryStore, MissingStoreOpensNothingAndCreatesNothing) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  const std::string missing = root.File("machine");
  // Tries a folder that exists but holds no store, and then one that does not exist at all.
  for (const std::string& folder : {root.Path().string(), missing}) {
    SCOPED_TRACE(folder);
    ::setenv("WYNBIO_ROOT", folder.c_str(), 1);
    Registry reg;
    // Being allowed to create a key does not extend to creating the store, which is left to
    // CreateMachineStore.
    EXPECT_FALSE(reg.OpenKey(u"\\Software", true));
    EXPECT_FALSE(reg.OpenKey(u"\\", false));
    EXPECT_FALSE(reg.OpenKeyReadOnly(u"\\Software"));
    EXPECT_FALSE(reg.KeyExists(u"\\"));
    EXPECT_FALSE(reg.DeleteKey(u"\\Software"));
    EXPECT_EQ(RegistryError([&] { reg.CreateKey(u"\\Software"); }),
              u"Failed to create key \\Software");
    EXPECT_FALSE(reg.HasCurrentKey());
  }
  // Neither the machine folder nor a database file may have appeared from the attempts above.
  EXPECT_EQ(FolderEntries(root.Path().string()), std::vector<std::string>{});
}

TEST(PlatformRegistryStore, CreateMachineStoreMakesRootAndIsIdempotent) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  // Two levels that do not exist yet, so the parent folder has to be made as well.
  const std::string machine = root.File("var/machine");
  ::setenv("WYNBIO_ROOT", machine.c_str(), 1);
  // This mask would cut a new folder to 0700 and a new file to 0600. The 0755 and 0644 expected
  // below therefore hold only if the store sets its modes regardless of the mask. The old mask is
  // put back before the first ASSERT, so a failure does not pass it on to later tests.
  const mode_t oldMask = ::umask(077);
  const bool created = CreateMachineStore();
  ::umask(oldMask);
  ASSERT_TRUE(created);

  struct stat st {};
  ASSERT_EQ(::stat(machine.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((machine + "/registry.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\Kept", true));
    reg.WriteInteger(u"V", 9);
  }
  // A second call on a store in use must succeed and leave its contents alone, which the value 9
  // shows.
  ASSERT_TRUE(CreateMachineStore());
  Registry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly(u"\\Kept"));
  EXPECT_EQ(reg.ReadInteger(u"V"), 9);
}

TEST(PlatformRegistryStore, ForeignFileIsNeitherUsedNorTouched) {
  TempRoot root;
  ASSERT_TRUE(std::filesystem::is_directory(root.Path()));
  const std::string file = root.File("registry.db");
  const std::string content = "not a registry, and it must stay as it is\n";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the store is tried.
  std::ofstream(file) << content;

  EXPECT_FALSE(CreateMachineStore());
  Registry reg;
  EXPECT_FALSE(reg.OpenKey(u"\\Software", true));
  EXPECT_FALSE(reg.OpenKeyReadOnly(u"\\"));

  std::ifstream in(file);
  const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(now, content);
  // Besides the unchanged contents, no journal or other side file may be left next to the foreign
  // file.
  EXPECT_EQ(FolderEntries(root.Path().string()), std::vector<std::string>{"registry.db"});
}

}  // namespace
}  // namespace wyn::platform
