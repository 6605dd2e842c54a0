// Which subkey names are configuration names, and their numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "wyn/configuration_name.h"
#include "wyn/platform.h"

namespace wyn {
namespace {

// Checks ParseConfigurationName against a table: a name is an optional sign and then decimal
// digits alone, within 32 bits, and anything else yields no number.
struct NameCase {
  std::u16string name;
  std::optional<std::int32_t> number;
};

class ConfigurationNameTest : public testing::TestWithParam<NameCase> {};

// An empty optional equals only another empty one, so a single comparison covers accepted and
// refused names.
TEST_P(ConfigurationNameTest, ParsesAsTheLibraryWritesAndTheServiceReads) {
  EXPECT_EQ(ParseConfigurationName(GetParam().name), GetParam().number);
}

// The limits are tried from both sides: 2147483647 parses and 2147483648 does not. Leading zeros
// are accepted, so "007" and "7" share a number.
INSTANTIATE_TEST_SUITE_P(
    Names, ConfigurationNameTest,
    testing::Values(NameCase{u"0", 0}, NameCase{u"7", 7}, NameCase{u"10", 10}, NameCase{u"007", 7},
                    NameCase{u"+1", 1}, NameCase{u"-1", -1}, NameCase{u"2147483647", 2147483647},
                    NameCase{u"-2147483648", -2147483647 - 1},
                    NameCase{u"2147483648", std::nullopt}, NameCase{u"-2147483649", std::nullopt},
                    NameCase{u"99999999999999999999", std::nullopt}, NameCase{u"", std::nullopt},
                    NameCase{u"+", std::nullopt}, NameCase{u"-", std::nullopt},
                    NameCase{u"1a", std::nullopt}, NameCase{u" 1", std::nullopt},
                    NameCase{u"1 ", std::nullopt}, NameCase{u"+-1", std::nullopt},
                    NameCase{u"0x1", std::nullopt},
                    NameCase{u"\uFF11", std::nullopt}),  // a full-width digit
    [](const testing::TestParamInfo<NameCase>& param) {
      // Numbered by index, since names such as "+" are not valid in a test name.
      return "case" + std::to_string(param.index);
    });

}  // namespace
}  // namespace wyn
