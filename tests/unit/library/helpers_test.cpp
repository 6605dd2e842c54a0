// Text, GUID and SID helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "host.h"
#include "wyn/exception.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {
namespace {

// Conversion to UTF-8 lets the expected values below be plain narrow literals.
std::string U8(const std::u16string& s) {
  return platform::ToUtf8(s);
}

struct ReplaceCase {
  std::u16string text, find, replacement, expected;
};

class ReplaceAllTextTest : public testing::TestWithParam<ReplaceCase> {};

// Both sides are converted the same way, so a wrong replacement shows up as readable text.
TEST_P(ReplaceAllTextTest, ReplacesEveryOccurrenceIgnoringCase) {
  const auto& c = GetParam();
  EXPECT_EQ(U8(ReplaceAllText(c.text, c.find, c.replacement)), U8(c.expected));
}

// Matches are taken from left to right without overlap: in "aaa" the first two letters match "AA"
// and become "b", and the remaining "a" is too short to match, giving "ba". An empty search text
// leaves the input as it is, and an empty replacement deletes the match. Case is ignored outside
// ASCII too, so U+00C9 finds both U+00E9 letters. The replacement goes in as written and does not
// take on the case of what it replaces.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceAllTextTest,
    testing::Values(ReplaceCase{u"C:\\Windows\\system32\\WINBIODATABASE\\X.DAT", u"SYSTEM32",
                                u"SYSNATIVE", u"C:\\Windows\\SYSNATIVE\\WINBIODATABASE\\X.DAT"},
                    ReplaceCase{u"a\\System32\\b\\SYSTEM32", u"SYSTEM32", u"SYSNATIVE",
                                u"a\\SYSNATIVE\\b\\SYSNATIVE"},
                    ReplaceCase{u"C:\\Data\\x.dat", u"SYSTEM32", u"SYSNATIVE", u"C:\\Data\\x.dat"},
                    ReplaceCase{u"{ABC}", u"{", u"", u"ABC}"},
                    ReplaceCase{u"aaa", u"AA", u"b", u"ba"}, ReplaceCase{u"abc", u"", u"x", u"abc"},
                    ReplaceCase{u"", u"x", u"y", u""},
                    ReplaceCase{u"\u00e9t\u00e9", u"\u00c9", u"e", u"ete"}));

// The second field, 0x0a0e, has a leading zero that the text must keep as "0A0E". The last eight
// bytes are written in memory order with a dash after the second: 0x91, 0x79 become "9179" and the
// other six follow.
WINBIO_GUID SampleGuid() {
  return WINBIO_GUID{0x3478e3ef, 0x0a0e, 0x40c5, {0x91, 0x79, 0xf9, 0x51, 0x44, 0xc4, 0x7c, 0xe1}};
}

TEST(GuidText, BracedAndBareForms) {
  EXPECT_EQ(U8(GUIDToText(NullGUID)), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(U8(GUIDToBareText(NullGUID)), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(U8(GUIDToText(SampleGuid())), "{3478E3EF-0A0E-40C5-9179-F95144C47CE1}");
  EXPECT_EQ(U8(GUIDToBareText(SampleGuid())), "3478E3EF-0A0E-40C5-9179-F95144C47CE1");
}

// Formatting writes upper-case digits, so the lower-case literal checks an input that the round
// trip alone would not cover.
TEST(GuidText, ParsesEitherCaseAndRoundTrips) {
  EXPECT_TRUE(TextToGUID(u"{3478e3ef-0a0e-40c5-9179-f95144c47ce1}") == SampleGuid());
  EXPECT_TRUE(TextToGUID(GUIDToText(SampleGuid())) == SampleGuid());
}

class BadGuidTextTest : public testing::TestWithParam<std::u16string> {};

// The target starts with a non-null GUID so that a partly written or cleared result would be
// noticed. The throwing form must refuse the same texts and quote the input in its message; for
// empty input that is a pair of quotes with nothing between them.
TEST_P(BadGuidTextTest, IsRefusedWithTheGuidMessage) {
  const std::u16string text = GetParam();
  WINBIO_GUID guid = SampleGuid();
  EXPECT_FALSE(TryTextToGUID(text, guid));
  EXPECT_TRUE(guid == SampleGuid()) << "a failed parse must not change the target";
  try {
    TextToGUID(text);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(U8(e.Message()), "'" + U8(text) + "' is not a valid GUID value");
  }
}

// The rows break the braced form one way at a time: missing or wrong braces, an extra character, a
// digit that is not hexadecimal, a misplaced separator. The bare form is refused as well, so
// GUIDToBareText output cannot be parsed back. The last row holds a NUL in place of the final
// digit and needs the explicit length of 38, because a string built from the pointer alone would
// end at that NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, BadGuidTextTest,
    testing::Values(
        u"", u"3478E3EF-0A0E-40C5-9179-F95144C47CE1", u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1",
        u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}}", u"{3478E3EF-0A0E-40C5-9179-F95144C47CEG}",
        u"{3478E3EF+0A0E-40C5-9179-F95144C47CE1}", u"{3478E3EF-0A0E-40C5-91790F95144C47CE1}",
        u"(3478E3EF-0A0E-40C5-9179-F95144C47CE1)", u"{ 478E3EF-0A0E-40C5-9179-F95144C47CE1}",
        std::u16string(u"{3478E3EF-0A0E-40C5-9179-F95144C47CE\0}", 38)));

TEST(WinBioString, TextUpToFirstNulOrWholeBuffer) {
  WINBIO_STRING buffer;
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  EXPECT_EQ(WinBioStringToText(buffer).size(), 256u) << "no NUL: all 256 units";
  buffer[0] = 0;
  EXPECT_EQ(WinBioStringToText(buffer), u"");
  buffer[0] = u'a';
  buffer[1] = 0xD800;  // a lone surrogate is copied as it is
  buffer[2] = 0;
  // Compared as UTF-16 units instead of through U8, because a lone surrogate has no valid UTF-8
  // form.
  EXPECT_EQ(WinBioStringToText(buffer), std::u16string(u"a\xD800"));
}

// The buffer is first filled with 'x', so any unit that TextToWinBioString fails to overwrite
// stays visible.
TEST(WinBioString, FillZeroesTheRestAndCutsAt256) {
  WINBIO_STRING buffer;
  std::fill(std::begin(buffer), std::end(buffer), u'x');
  TextToWinBioString(buffer, u"");
  EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](char16_t c) { return c == 0; }));

  TextToWinBioString(buffer, u"0123456789");
  EXPECT_EQ(WinBioStringToText(buffer), u"0123456789");
  // The ten digits take indexes 0 to 9, so the zeros must start at index 10 and run to the end.
  EXPECT_TRUE(std::all_of(buffer + 10, std::end(buffer), [](char16_t c) { return c == 0; }));

  // A text of exactly 256 units fills the buffer and leaves no room for a NUL, so a reader must
  // stop at the buffer's size and not rely on a terminator.
  const std::u16string exact(256, u'e');
  TextToWinBioString(buffer, exact);
  EXPECT_EQ(WinBioStringToText(buffer), exact);

  // Of 300 units the first 256 are kept and the last 44 are dropped without an error.
  TextToWinBioString(buffer, std::u16string(300, u'l'));
  EXPECT_EQ(WinBioStringToText(buffer), std::u16string(256, u'l'));
}

// Fields left at zero still give text: the data format reads as the null GUID in braces and the
// connection string as empty.
TEST(StorageSchema, TextMethods) {
  WINBIO_STORAGE_SCHEMA schema{};
  schema.DatabaseId = SampleGuid();
  TextToWinBioString(schema.FilePath, u"C:\\db\\x.DAT");
  EXPECT_EQ(U8(schema.GetDatabaseId()), "{3478E3EF-0A0E-40C5-9179-F95144C47CE1}");
  EXPECT_EQ(U8(schema.GetDataFormat()), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(U8(schema.GetFilePath()), "C:\\db\\x.DAT");
  EXPECT_EQ(U8(schema.GetConnectionString()), "");

  WINBIO_UNIT_SCHEMA unit{};
  TextToWinBioString(unit.DeviceInstanceId, u"USB\\VID_1234&PID_5678\\1");
  EXPECT_EQ(U8(UnitDeviceInstanceId(unit)), "USB\\VID_1234&PID_5678\\1");
}

// The bytes follow the binary SID layout: revision, sub-authority count, a six-byte big-endian
// authority, then four little-endian bytes for each sub-authority. For LocalSystem, 0x12, 0, 0, 0
// is 18, which gives "S-1-5-18".
struct SidCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* expected;
};

class AccountSidTest : public testing::TestWithParam<SidCase> {};

TEST_P(AccountSidTest, Text) {
  const auto& c = GetParam();
  if (test::RunsUnderWine() && std::string_view(c.name) == "LargeAuthority") {
    GTEST_SKIP() << "Wine's ConvertSidToStringSidW refuses an authority of 2^32 or more; "
                    "Windows writes it in hexadecimal as expected here";
  }
  WINBIO_ACCOUNT_SID sid{};
  sid.Size = 0;  // not consulted: the SID's own header gives its length
  // The smaller of the two sizes bounds the copy; bytes that a short row does not supply stay
  // zero.
  std::copy_n(c.bytes.begin(), std::min(c.bytes.size(), sizeof sid.Data), sid.Data);
  EXPECT_EQ(U8(AccountSidToText(sid)), c.expected);
}

// Fills the whole SID buffer, so with 15 sub-authorities the SID takes 8 + 15 * 4 = 68 bytes. Each
// of them reads 0x01010101, which is 16843009 in decimal. A larger count only changes the header
// and claims more than the buffer holds: 16 would need 72 bytes.
std::vector<std::uint8_t> FullSid(std::uint8_t revision, std::uint8_t count) {
  std::vector<std::uint8_t> bytes(sizeof(WINBIO_ACCOUNT_SID::Data), 0x01);
  const std::uint8_t header[8] = {revision, count, 0, 0, 0, 0, 0, 5};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  return bytes;
}

// A malformed SID gives empty text, not an exception. The case name becomes part of the test name,
// so it must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountSidTest,
    testing::Values(
        SidCase{"LocalSystem", {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0}, "S-1-5-18"},
        SidCase{"LargeAuthority",
                {1, 2, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff},
                "S-1-0x010203040506-1-4294967295"},
        SidCase{"NoSubAuthority", {1, 0, 0, 0, 0, 0, 0, 1}, "S-1-1"},
        SidCase{"FifteenFit", FullSid(1, 15),
                "S-1-5-16843009-16843009-16843009-16843009-16843009-16843009-16843009-16843009-"
                "16843009-16843009-16843009-16843009-16843009-16843009-16843009"},
        SidCase{"SixteenSubAuthorities", FullSid(1, 16), ""},
        SidCase{"CountFarPastTheBuffer", FullSid(1, 255), ""},
        SidCase{"RevisionTwo", {2, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0}, ""},
        SidCase{"AllZero", {}, ""}),
    [](const testing::TestParamInfo<SidCase>& p) { return p.param.name; });

}  // namespace
}  // namespace wyn
