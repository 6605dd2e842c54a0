// A database's false match rates as the registry writes them: percentages in text, in the range
// the engine's calibration covers.
#include <gtest/gtest.h>

#include <string>

#include "database_config.h"

namespace wyn::service {
namespace {

struct RateCase {
  const char16_t* text;
  bool valid;
  double fmr;  // when valid
};

class FalseMatchRateTest : public testing::TestWithParam<RateCase> {};

TEST_P(FalseMatchRateTest, ParsesPercentagesInRangeAndRefusesTheRest) {
  const RateCase& c = GetParam();
  double fmr = -1;
  EXPECT_EQ(ParseFalseMatchRate(c.text, fmr), c.valid);
  if (c.valid) {
    EXPECT_DOUBLE_EQ(fmr, c.fmr);
  } else {
    EXPECT_EQ(fmr, -1) << "a refused text leaves the rate alone";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FalseMatchRateTest,
    testing::Values(RateCase{u"0.001", true, 1e-5}, RateCase{u"0.001 %", true, 1e-5},
                    RateCase{u"0.01%", true, 1e-4}, RateCase{u" 1e-3 % ", true, 1e-5},
                    RateCase{u"1", true, 1e-2},         // the loosest
                    RateCase{u"0.000001", true, 1e-8},  // the strictest
                    RateCase{u"5", false, 0}, RateCase{u"0", false, 0},
                    RateCase{u"-0.001", false, 0}, RateCase{u"0.0000001", false, 0},
                    RateCase{u"", false, 0}, RateCase{u"%", false, 0}, RateCase{u"often", false, 0},
                    RateCase{u"0.001 percent", false, 0}, RateCase{u"nan", false, 0},
                    RateCase{u"inf", false, 0}, RateCase{u"0.001\u00a0%", false, 0}));

}  // namespace
}  // namespace wyn::service
