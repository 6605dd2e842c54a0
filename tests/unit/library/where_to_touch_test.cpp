// The texts that tell a person which sensor to touch, as wbio prints them and the demo logs them.
#include "where_to_touch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wyn/platform.h"

namespace wyn::test {
namespace {

// With oneUnit set, the text names sessionUnit alone; otherwise sessionUnit is not mentioned as
// such and the text lists the pool's sensors from seen.
struct TouchCase {
  const char* name;
  std::vector<SensorSeen> seen;
  WINBIO_UNIT_ID sessionUnit;
  bool oneUnit;
  const char* expected;
};

// Sensor 3 is the one whose last field is false. The pool row must therefore leave it out, while
// the single-unit row must still name it.
const std::vector<SensorSeen> kMachine = {{1, u"ROOT\\WBIOLIBFPRINT\\virtual_image_0", true},
                                          {2, u"ROOT\\WBIOVIRTUAL\\0000", true},
                                          {3, u"ROOT\\WBIOVIRTUAL\\0001", false}};

class WhereToTouchTest : public testing::TestWithParam<TouchCase> {};

TEST_P(WhereToTouchTest, NamesTheSensorsTheOperationWaitsOn) {
  const TouchCase& c = GetParam();
  EXPECT_EQ(platform::ToUtf8(WhereToTouch(c.seen, c.sessionUnit, c.oneUnit)), c.expected);
}

// Unit 9 is not in the list, so only its number can be given. In the last row no sensor is marked
// as serving the pool; the text then falls back to every sensor seen instead of an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhereToTouchTest,
    testing::Values(
        TouchCase{"OneUnitIsTheSessionsUnit", kMachine, 3, true,
                  "sensor 3 (ROOT\\WBIOVIRTUAL\\0001)"},
        TouchCase{"AUnitNotSeenHasNoDevice", kMachine, 9, true, "sensor 9"},
        TouchCase{"TheSystemPoolIsEveryUnitThatServesIt", kMachine, 3, false,
                  "any sensor of the system pool: sensor 1 (ROOT\\WBIOLIBFPRINT\\virtual_image_0),"
                  " sensor 2 (ROOT\\WBIOVIRTUAL\\0000)"},
        TouchCase{"WithoutPoolTypesEveryUnitSeen",
                  {{4, u"USB\\A", false}, {5, u"USB\\B", false}},
                  4,
                  false,
                  "any sensor of the system pool: sensor 4 (USB\\A), sensor 5 (USB\\B)"}),
    [](const testing::TestParamInfo<TouchCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace wyn::test
