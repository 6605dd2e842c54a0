// The identity vocabulary the service, the tools, the demo and the tests share: SID text both
// ways, the POSIX user's SID, identities read from text, compared and printed.
#include "identity.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "wyn/platform.h"

namespace wyn::test {
namespace {

std::string U8(std::u16string_view s) {
  return platform::ToUtf8(s);
}

// The test helper parses and the library formats, so the two must agree on the byte layout. The
// list covers a SID without sub-authorities and one with 15, the most a SID may have.
TEST(SidText, RoundTripsThroughTheLibrarysSidText) {
  for (const char16_t* text : {u"S-1-5-18", u"S-1-22-1-1000",
                               u"S-1-5-21-3623811015-3361044348-"
                               u"30300820-1013",
                               u"S-1-0", u"S-1-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14"}) {
    const auto sid = TextToSid(text);
    ASSERT_TRUE(sid.has_value()) << U8(text);
    WINBIO_ACCOUNT_SID account{};
    account.Size = static_cast<ULONG>(sid->size());
    std::copy(sid->begin(), sid->end(), account.Data);
    EXPECT_EQ(U8(AccountSidToText(account)), U8(text));
  }
  // A lower-case "s" and a hexadecimal authority are accepted. The authority is stored big-endian,
  // so 0xFF lands in its last byte, while the sub-authority 7 is little-endian.
  const auto hex = TextToSid(u"s-1-0x0000000000FF-7");
  ASSERT_TRUE(hex.has_value());
  EXPECT_EQ(*hex, (std::vector<std::uint8_t>{1, 1, 0, 0, 0, 0, 0, 0xFF, 7, 0, 0, 0}));
}

// 4294967296 is 2^32, one more than a sub-authority can hold, and it is refused as a decimal
// authority too. The row ending in 15 has 16 sub-authorities, one too many. Blanks, signs and
// empty parts are not skipped over.
TEST(SidText, RefusesWhatIsNoSid) {
  for (const char16_t* text :
       {u"", u"S", u"S-1", u"S-2-5-18", u"X-1-5-18", u"S-1-5-", u"S-1--5", u"S-1-5-18 ",
        u" S-1-5-18", u"S-1-+5-18", u"S-1-5-4294967296", u"S-1-4294967296-1", u"S-1-0x12-1",
        u"S-1-1-0-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}",
        u"S-1-5-99999999999999999999999"}) {
    EXPECT_FALSE(TextToSid(text).has_value()) << U8(text);
  }
}

// The uid is above 2^31, so a signed conversion on the way would show as a wrong number. The size
// is 8 header bytes plus two sub-authorities of 4, which makes 16.
TEST(Identity, AUsersSidIsS_1_22_1_Uid) {
  const WINBIO_IDENTITY me = UserSidIdentity(4000000000u);
  EXPECT_EQ(me.Type, WINBIO_ID_TYPE_SID);
  EXPECT_EQ(me.Value.AccountSid.Size, 16u);
  EXPECT_EQ(U8(IdentityText(me)), "S-1-22-1-4000000000");
  const auto parsed = TextToIdentity(u"S-1-22-1-4000000000");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(SameIdentity(*parsed, me));
  EXPECT_FALSE(SameIdentity(*parsed, UserSidIdentity(1000)));
}

TEST(Identity, TextNamesAGuidOrASidAndNothingElse) {
  const char16_t* guid = u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";
  const auto byGuid = TextToIdentity(guid);
  ASSERT_TRUE(byGuid.has_value());
  EXPECT_EQ(byGuid->Type, WINBIO_ID_TYPE_GUID);
  EXPECT_EQ(U8(IdentityText(*byGuid)), U8(guid));
  // TextToIdentity takes either form, but SidTextToIdentity must refuse a GUID.
  EXPECT_FALSE(SidTextToIdentity(guid).has_value());
  EXPECT_FALSE(TextToIdentity(u"S-1-22-1-x").has_value());
  WINBIO_IDENTITY other{};
  other.Type = WINBIO_ID_TYPE_WILDCARD;
  EXPECT_EQ(IdentityText(other), u"");
}

TEST(Identity, SameIdentityIgnoresBytesPastTheSidAndRefusesBadSizes) {
  WINBIO_IDENTITY a = UserSidIdentity(1000);
  WINBIO_IDENTITY b = a;
  b.Value.AccountSid.Data[40] = 0x5A;  // past Size: not part of the SID
  EXPECT_TRUE(SameIdentity(a, b));
  // Seven bytes cannot hold even the 8-byte SID header.
  b.Value.AccountSid.Size = 7;
  EXPECT_FALSE(SameIdentity(a, b));
  b.Value.AccountSid.Size = SECURITY_MAX_SID_SIZE + 1;
  // Comparing the identity with itself shows that a size past the buffer is refused although the
  // contents are equal.
  EXPECT_FALSE(SameIdentity(b, b));
  WINBIO_IDENTITY wildcard{};
  wildcard.Type = WINBIO_ID_TYPE_WILDCARD;
  // A wildcard does not count as the same identity, even against itself.
  EXPECT_FALSE(SameIdentity(wildcard, wildcard));
}

}  // namespace
}  // namespace wyn::test
