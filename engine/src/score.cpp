// The calibrated score scale and the verdicts' texts: the parts of the contract every other unit
// of the engine refers to.
#include <cmath>

#include "wyn/engine/engine.h"

namespace wyn::engine {

double ScoreForFmr(double fmr) noexcept {
  if (!(fmr > 0))
    return 100;  // no false match at all: the top of the scale
  if (fmr >= 1)
    return 0;
  return -10 * std::log10(fmr);
}

double FmrForScore(double score) noexcept {
  if (!(score > 0))
    return 1;
  return std::pow(10.0, -score / 10);
}

const char* VerdictText(Verdict verdict) noexcept {
  switch (verdict) {
    case Verdict::kGood:
      return "good sample";
    case Verdict::kTooLittleForeground:
      return "too little of the finger touched the sensor";
    case Verdict::kTooHigh:
      return "finger placed too high on the sensor";
    case Verdict::kTooLow:
      return "finger placed too low on the sensor";
    case Verdict::kTooLeft:
      return "finger placed too far left on the sensor";
    case Verdict::kTooRight:
      return "finger placed too far right on the sensor";
    case Verdict::kTooFewMinutiae:
      return "too few reliable features in the print";
    case Verdict::kLowContrast:
      return "ridges too faint";
    case Verdict::kSmudged:
      return "print smudged";
  }
  return "unknown verdict";
}

}  // namespace wyn::engine
