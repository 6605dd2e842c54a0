// The engine's verdicts as the framework's reject details: every poor verdict has one, and each
// says what the person did (where the finger was), not what the engine saw.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine_matcher.h"

namespace wyn::service {
namespace {

struct Case {
  engine::Verdict verdict;
  WINBIO_REJECT_DETAIL detail;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << engine::VerdictText(c.verdict);
}

class RejectDetailTest : public testing::TestWithParam<Case> {};

TEST_P(RejectDetailTest, TheVerdictHasItsRejectDetail) {
  EXPECT_EQ(RejectDetailFor(GetParam().verdict), GetParam().detail)
      << engine::VerdictText(GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RejectDetailTest,
    testing::Values(Case{engine::Verdict::kTooLittleForeground, WINBIO_FP_TOO_SHORT},
                    // The print cut off at the top: the finger sat too high.
                    Case{engine::Verdict::kTooHigh, WINBIO_FP_TOO_HIGH},
                    Case{engine::Verdict::kTooLow, WINBIO_FP_TOO_LOW},
                    Case{engine::Verdict::kTooLeft, WINBIO_FP_TOO_LEFT},
                    Case{engine::Verdict::kTooRight, WINBIO_FP_TOO_RIGHT},
                    Case{engine::Verdict::kTooFewMinutiae, WINBIO_FP_POOR_QUALITY},
                    Case{engine::Verdict::kLowContrast, WINBIO_FP_POOR_QUALITY},
                    Case{engine::Verdict::kSmudged, WINBIO_FP_POOR_QUALITY},
                    // A good verdict that still gave nothing to compare.
                    Case{engine::Verdict::kGood, WINBIO_FP_POOR_QUALITY}),
    [](const testing::TestParamInfo<Case>& row) {
      return "Verdict" + std::to_string(static_cast<int>(row.param.verdict));
    });

// The table holds each poor verdict once and never a good one.
TEST(RejectDetailTable, HoldsEveryPoorVerdictOnce) {
  for (int v = static_cast<int>(engine::Verdict::kTooLittleForeground);
       v <= static_cast<int>(engine::Verdict::kSmudged); ++v) {
    int rows = 0;
    for (const VerdictRejectDetail& row : kVerdictRejectDetails) {
      rows += static_cast<int>(row.verdict) == v ? 1 : 0;
      EXPECT_NE(row.verdict, engine::Verdict::kGood);
      EXPECT_GE(row.detail, WINBIO_FP_TOO_HIGH);
      EXPECT_LE(row.detail, WINBIO_FP_MERGE_FAILURE);
    }
    EXPECT_EQ(rows, 1) << engine::VerdictText(static_cast<engine::Verdict>(v));
  }
}

}  // namespace
}  // namespace wyn::service
