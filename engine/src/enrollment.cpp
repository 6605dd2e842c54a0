// EnrollmentBuilder: keeps good samples of one finger until they cover it.
//
// - A sample whose verdict is not good, or that holds no minutiae, is refused as poor.
// - From the second sample on, a sample must match one kept so far at kSameFingerScore (a
//   stranger's finger passes one comparison about once in 100 tries) or it is refused as a
//   different finger.
// - Coverage: a new sample's minutiae that pair with some kept sample's minutiae are already
//   known; the rest is new ground. Once at least minSamples are kept and a new sample brings
//   at most kNewGround of its minutiae as new ground, the finger is covered (complete); at
//   maxSamples it is complete whatever the coverage. Samples offered after completion are not
//   kept.
#include <algorithm>
#include <cmath>

#include "calibration.h"
#include "match.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {

namespace {
// A stranger passes one comparison at score 20 about once in 100 (see CALIBRATION.md); a stricter
// level refused too many genuine touches that overlap the kept ones little.
constexpr double kSameFingerScore = 20;
constexpr double kNewGround = 0.4;
}  // namespace

struct EnrollmentBuilder::State {
  Limits limits;
  std::vector<Impression> kept;
  std::vector<Prepared::Data> prepared;
  bool complete = false;
};

EnrollmentBuilder::EnrollmentBuilder(Limits limits) : state_(std::make_unique<State>()) {
  limits.maxSamples = std::clamp<std::size_t>(limits.maxSamples, 1, kMaxImpressions);
  limits.minSamples = std::clamp<std::size_t>(limits.minSamples, 1, limits.maxSamples);
  state_->limits = limits;
}

EnrollmentBuilder::~EnrollmentBuilder() = default;

EnrollmentBuilder::Progress EnrollmentBuilder::Add(const Extraction& sample) {
  State& s = *state_;
  Progress progress;
  auto fill = [&](Outcome outcome) {
    progress.outcome = outcome;
    progress.samples = s.kept.size();
    progress.remaining = s.complete ? 0 : s.limits.maxSamples - s.kept.size();
    if (s.complete) {
      progress.percent = 100;
    } else {
      // Not yet covered: at least one more sample, and at least up to the minimum.
      const std::size_t more = std::max<std::size_t>(
          1, s.limits.minSamples > s.kept.size() ? s.limits.minSamples - s.kept.size() : 0);
      progress.percent = static_cast<std::uint8_t>(100 * s.kept.size() / (s.kept.size() + more));
    }
    return progress;
  };
  if (s.complete)
    return fill(Outcome::kComplete);
  if (sample.quality.verdict != Verdict::kGood || sample.impression.minutiae.empty())
    return fill(Outcome::kPoorQuality);

  Prepared::Data candidate = PrepareImpression(sample.impression);
  double newGround = 1;
  if (!s.prepared.empty()) {
    MatchScratch scratch;
    float bestRaw = 0;
    std::vector<bool> covered(candidate.Minutiae(), false);
    for (const Prepared::Data& kept : s.prepared) {
      const MatchDetail detail = MatchDetailed(candidate, kept);
      bestRaw = std::max(bestRaw, RawSimilarity(candidate, kept, scratch));
      for (const MatchPair& pair : detail.pairs)
        covered[pair.a] = true;
    }
    if (ScoreFromRaw(bestRaw) < kSameFingerScore)
      return fill(Outcome::kDifferentFinger);
    const auto known = std::count(covered.begin(), covered.end(), true);
    newGround = covered.empty() ? 0 : 1 - static_cast<double>(known) / covered.size();
  }
  s.kept.push_back(sample.impression);
  s.prepared.push_back(std::move(candidate));
  if (s.kept.size() >= s.limits.maxSamples ||
      (s.kept.size() >= s.limits.minSamples && s.kept.size() > 1 && newGround <= kNewGround))
    s.complete = true;
  return fill(s.complete ? Outcome::kComplete : Outcome::kAccepted);
}

bool EnrollmentBuilder::Complete() const noexcept {
  return state_->complete;
}

FingerTemplate EnrollmentBuilder::Build() const {
  FingerTemplate finger;
  finger.impressions = state_->kept;
  return finger;
}

}  // namespace wyn::engine
