/*
 * Checks the conversions between UTF-8 and UTF-16, ToUtf8 and FromUtf8, against tables of literal
 * text. Three suites share one row type: valid text is run in both directions, while broken input
 * is run only in the direction that has to repair it, because the replacement cannot be turned
 * back into the original.
 */
#include <gtest/gtest.h>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

// Which member is the input depends on the suite: `utf8` for the broken UTF-8 rows, `utf16` for
// the unpaired surrogates, and each in turn for the round trip.
struct TextCase {
  const char* label;
  std::string utf8;
  std::u16string utf16;
};

// The suites below give no name generator, so their tests are numbered and this label is what
// tells the rows apart.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.label;
}

// Valid text converts both ways without loss.
class PlatformTextRoundTrip : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlatformTextRoundTrip, ConvertsBothWays) {
  EXPECT_EQ(ToUtf8(GetParam().utf16), GetParam().utf8);
  EXPECT_EQ(FromUtf8(GetParam().utf8), GetParam().utf16);
}

// The embedded_nul row passes the length 3, since a string built from the bare literal would end
// at the NUL. U+FFFF is a noncharacter but still valid to encode.
INSTANTIATE_TEST_SUITE_P(
    Valid, PlatformTextRoundTrip,
    ::testing::Values(
        TextCase{"empty", "", u""}, TextCase{"ascii", "Sensor 1", u"Sensor 1"},
        TextCase{"two_bytes", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        TextCase{"three_bytes", "\xE2\x82\xAC\xEF\xBF\xBF", u"\u20AC\uFFFF"},
        TextCase{"four_bytes", "\xF0\x9F\x98\x80|\xF4\x8F\xBF\xBF", u"\U0001F600|\U0010FFFF"},
        TextCase{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}));

// Malformed UTF-8 becomes U+FFFD, one per maximal ill-formed piece, and decoding resumes at the
// byte that broke the sequence, so what follows is never swallowed.
class PlatformTextInvalidUtf8 : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlatformTextInvalidUtf8, ReplacesEachBrokenPiece) {
  EXPECT_EQ(FromUtf8(GetParam().utf8), GetParam().utf16);
}

// E2 82 is a good start of a sequence, so it becomes one U+FFFD. In E0 80 AF the 80 can't follow
// E0, so each of the three bytes is replaced by itself. Literals are split where a following
// letter such as b would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Replacement, PlatformTextInvalidUtf8,
    ::testing::Values(TextCase{"never_a_lead",
                               "a\xFF"
                               "b",
                               u"a\uFFFDb"},
                      TextCase{"stray_continuation", "\x80\xBF", u"\uFFFD\uFFFD"},
                      TextCase{"overlong_two", "\xC0\xAF", u"\uFFFD\uFFFD"},
                      TextCase{"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                      TextCase{"truncated_at_end", "ok\xE2\x82", u"ok\uFFFD"},
                      TextCase{"truncated_before_ascii",
                               "\xE2\x82"
                               "A",
                               u"\uFFFDA"},
                      TextCase{"truncated_four",
                               "\xF0\x9F\x98"
                               "x",
                               u"\uFFFDx"},
                      TextCase{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      TextCase{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      TextCase{"lead_then_lead", "\xC3\xC3\xA9", u"\uFFFD\u00E9"}));

// Unpaired surrogates become U+FFFD in UTF-8; their neighbours survive.
class PlatformTextUnpairedSurrogate : public ::testing::TestWithParam<TextCase> {};

TEST_P(PlatformTextUnpairedSurrogate, BecomesReplacement) {
  EXPECT_EQ(ToUtf8(GetParam().utf16), GetParam().utf8);
}

// EF BF BD is U+FFFD in UTF-8. A reversed pair is two unpaired surrogates, so it gives two
// replacements.
INSTANTIATE_TEST_SUITE_P(
    Replacement, PlatformTextUnpairedSurrogate,
    ::testing::Values(TextCase{"lone_high_at_end", "a\xEF\xBF\xBD", u"a\xD83D"},
                      TextCase{"lone_low",
                               "\xEF\xBF\xBD"
                               "b",
                               u"\xDE00"
                               "b"},
                      TextCase{"high_before_ascii", "\xEF\xBF\xBDx", u"\xD83Dx"},
                      TextCase{"pair_reversed", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"}));

}  // namespace
}  // namespace wyn::platform
