/*
 * Checks that SplitCommandLine cuts a line into the arguments a Windows program would receive. One
 * parameterised test runs each row of the table and compares the whole list, so order and empty
 * arguments count. The program name has rules of its own: backslashes are literal there, while in
 * later arguments they act as escapes when they stand before a quote.
 */
#include <gtest/gtest.h>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

struct SplitCase {
  const char* label;
  std::u16string line;
  std::vector<std::u16string> args;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SplitCase.
void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.label;
}

class PlatformCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(PlatformCommandLine, SplitsAsWindowsDoes) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlatformCommandLine,
    ::testing::Values(
        SplitCase{"plain", uR"(prog a b)", {u"prog", u"a", u"b"}},
        SplitCase{"blanks", u"  prog\ta  \t b ", {u"prog", u"a", u"b"}},
        SplitCase{"empty", u"", {}}, SplitCase{"only_blanks", u" \t ", {}},
        SplitCase{"quoted_program",
                  uR"("C:\Program Files\x.exe" /s)",
                  {uR"(C:\Program Files\x.exe)", u"/s"}},
        // The program name ends at the next quote, backslash or not, and the next argument may
        // follow immediately.
        SplitCase{"program_backslash_quote", uR"("C:\dir\"x y)", {uR"(C:\dir\)", u"x", u"y"}},
        SplitCase{"quoted_arg", uR"(p "a b" c)", {u"p", u"a b", u"c"}},
        SplitCase{"quotes_inside_word", uR"(p a"b c"d)", {u"p", u"ab cd"}},
        SplitCase{"empty_args", uR"(p "" x "")", {u"p", u"", u"x", u""}},
        SplitCase{
            "literal_backslashes", uR"(p a\b\\c C:\dir\)", {u"p", uR"(a\b\\c)", uR"(C:\dir\)"}},
        SplitCase{"odd_backslashes_quote", uR"(p a\"b \\\"c)", {u"p", uR"(a"b)", uR"(\"c)"}},
        SplitCase{"even_backslashes_quote", uR"(p a\\"b c")", {u"p", uR"(a\b c)"}},
        SplitCase{"four_backslashes_quote", uR"(p \\\\"x y")", {u"p", uR"(\\x y)"}},
        SplitCase{"quoted_trailing_backslash", uR"(p "C:\dir\\" q)", {u"p", uR"(C:\dir\)", u"q"}},
        // A doubled quote inside quotes is a literal quote and ends the quoting.
        SplitCase{"doubled_quote_ends_quoting", uR"(p "a""b c")", {u"p", uR"(a"b)", u"c"}},
        SplitCase{"triple_quote", uR"(p """)", {u"p", uR"(")"}},
        SplitCase{"unterminated_quote", uR"(p "a b)", {u"p", u"a b"}}));

}  // namespace
}  // namespace wyn::platform
