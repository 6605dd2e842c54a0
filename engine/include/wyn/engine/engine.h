// wynEngine: the project's fingerprint engine (extraction, sample quality, templates, matching,
// best-score identification among many).
//
// Contract
// - Images are 8-bit grey, row-major, dark ridges on a light background, any size; `ppmm` is the
//   reader's resolution in pixels per millimetre (0: unknown, taken as 500 ppi). Nothing is kept
//   of an image after a call returns.
// - Every function is deterministic (same input, same output on the same build) and keeps no
//   global state. Free functions and const members may be called from any number of threads at
//   once; a Gallery or EnrollmentBuilder is changed by one thread at a time (Gallery::Identify is
//   const and may run while no Add or Remove runs, from several threads at once).
// - Bad input never crashes or reads out of bounds: an unusable argument or a damaged record is
//   an Error with a code and an English message naming what is wrong; an image that is only poor
//   (blank, off-centre, smudged) is not an error but a Quality verdict.
// - Minutiae are stored quantised as the ISO/IEC 19794-2 finger minutiae record has them, so the
//   project's own template format and the ISO record convert into each other without loss:
//     x, y      pixels from the image's top-left corner (x to the right, y down);
//     angle     0..255, units of 360/256 degrees, counter-clockwise as seen on the image from the
//               x axis; for an ending the direction from its tip into the ridge it ends, for a
//               bifurcation from the fork into the valley between the branches (so a bridged
//               ending and the bifurcation it becomes point the same way);
//     quality   0..100 from the local clarity of the ridges around the minutia (0: unknown).
// - Scores are calibrated: Score = -10 * log10(FMR), the false match rate at which the score is
//   the threshold, measured from the impostor comparisons of the accuracy benchmark (see
//   engine/CALIBRATION.md). So 20 = FMR 1 %, 30 = 0.1 %, 40 = 0.01 %, 50 = 0.001 %. Scores are
//   >= 0; comparisons that share nothing score 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wyn::engine {

// ---- Errors -------------------------------------------------------------------------------------

enum class ErrorCode {
  kBadArgument,  // an image without pixels, sides or resolution out of range, a null pointer
  kTruncated,    // a record shorter than its header or its own length says
  kOversized,    // a record longer than its header says, or beyond the format's limits
  kBadMagic,     // not a record of this kind
  kBadVersion,   // a version this build does not read
  kBadChecksum,  // the record's checksum does not match its contents
  kMalformed,    // a field out of its range (a minutia outside the image, a count of zero, ...)
};

struct Error {
  ErrorCode code = ErrorCode::kBadArgument;
  std::string message;
};

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT
  explicit operator bool() const noexcept { return v_.index() == 0; }
  bool ok() const noexcept { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Error> v_;
};

// ---- Images -------------------------------------------------------------------------------------

struct ImageView {
  const std::uint8_t* pixels = nullptr;  // width * height bytes, row after row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double ppmm = 0;  // pixels per millimetre; 0: 500 ppi
};

inline constexpr double kDefaultPpmm = 500 / 25.4;
// Images are accepted from 64 to 2048 pixels a side and from 8 to 80 pixels per millimetre
// (about 200 to 2000 ppi); others are a kBadArgument error.
inline constexpr std::uint32_t kMinImageSide = 64;
inline constexpr std::uint32_t kMaxImageSide = 2048;
inline constexpr double kMinPpmm = 8;
inline constexpr double kMaxPpmm = 80;

// ---- Templates ----------------------------------------------------------------------------------

enum class MinutiaType : std::uint8_t { kOther = 0, kEnding = 1, kBifurcation = 2 };

struct Minutia {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t angle = 0;  // 360/256 degree units (see the contract)
  MinutiaType type = MinutiaType::kOther;
  std::uint8_t quality = 0;  // 0..100
  friend bool operator==(const Minutia&, const Minutia&) = default;
};

// The minutiae of one touch, with the image geometry they refer to.
struct Impression {
  std::uint16_t width = 0;       // pixels
  std::uint16_t height = 0;      // pixels
  std::uint16_t resolution = 0;  // pixels per centimetre, as ISO records it (197 = 500 ppi)
  std::uint8_t quality = 0;      // 0..100, the sample's overall quality
  std::vector<Minutia> minutiae;
  friend bool operator==(const Impression&, const Impression&) = default;
};

// At most this many minutiae per impression (the most reliable are kept), which keeps an encoded
// impression under 1 KB.
inline constexpr std::size_t kMaxMinutiae = 128;
// An enrolled finger holds at most this many impressions.
inline constexpr std::size_t kMaxImpressions = 16;

// An enrolled finger: one or more impressions of the same finger.
struct FingerTemplate {
  std::uint8_t finger = 0;  // ISO finger position code, 0: unknown
  std::vector<Impression> impressions;
  friend bool operator==(const FingerTemplate&, const FingerTemplate&) = default;
};

// The project's own binary format (engine/TEMPLATE_FORMAT.md): magic, version, sizes, quantised
// minutiae, CRC-32. Decode refuses anything it would not have encoded.
std::vector<std::uint8_t> EncodeTemplate(const FingerTemplate& finger);
Result<FingerTemplate> DecodeTemplate(std::span<const std::uint8_t> data);

// ISO/IEC 19794-2:2005 finger minutiae record: one finger view per impression (view numbers in
// order, impression type "live-scan plain"), no extended data written; extended data blocks are
// skipped on reading. Lossless both ways for everything the record holds.
std::vector<std::uint8_t> ToIsoRecord(const FingerTemplate& finger);
Result<FingerTemplate> FromIsoRecord(std::span<const std::uint8_t> data);

// ---- Extraction and sample quality --------------------------------------------------------------

enum class Verdict : std::uint8_t {
  kGood,
  kTooLittleForeground,  // blank, or too small a part of the sensor touched
  kTooHigh,              // the finger sits too high on the sensor: its print is cut off at the top
  kTooLow,               // ... at the bottom
  kTooLeft,              // ... at the left edge
  kTooRight,             // ... at the right edge
  kTooFewMinutiae,       // too few minutiae to recognise the finger again
  kLowContrast,          // ridges too faint (too light a touch, a dirty or dry sensor)
  kSmudged,              // ridges smeared or merged (moved, too wet, too much pressure)
};

// A short English sentence for the verdict ("finger placed too high on the sensor", ...).
const char* VerdictText(Verdict verdict) noexcept;

struct Quality {
  Verdict verdict = Verdict::kGood;  // the most useful reason when not good
  std::uint8_t score = 0;            // 0..100 overall
  float foreground = 0;              // fraction of the image that holds a print, 0..1
  float contrast = 0;                // 0..1
  float clarity = 0;                 // 0..1, how clean the ridge flow is over the foreground
  std::uint32_t reliableMinutiae = 0;
};

struct Extraction {
  Impression impression;  // filled whatever the verdict, so a caller may keep a poor sample
  Quality quality;
};

// Extracts the minutiae of one touch and judges it. An error only for unusable arguments.
Result<Extraction> Extract(const ImageView& image);

// ---- Matching -----------------------------------------------------------------------------------

// Score <-> false match rate, by the calibration above.
double ScoreForFmr(double fmr) noexcept;  // fmr in (0, 1]
double FmrForScore(double score) noexcept;

// An impression prepared for comparison (local structures computed once). Copyable, immutable.
class Prepared {
 public:
  Prepared();
  explicit Prepared(const Impression& impression);
  ~Prepared();
  Prepared(const Prepared&);
  Prepared& operator=(const Prepared&);
  Prepared(Prepared&&) noexcept;
  Prepared& operator=(Prepared&&) noexcept;
  std::size_t Minutiae() const noexcept;
  struct Data;
  const Data& data() const noexcept { return *data_; }

 private:
  std::shared_ptr<const Data> data_;
};

// The calibrated score of two impressions (symmetric up to rounding).
double Compare(const Prepared& probe, const Prepared& candidate);
// The score of a probe against an enrolled finger (the best over its impressions, fused).
double Compare(const Prepared& probe, const FingerTemplate& finger);

// ---- Identification among many ------------------------------------------------------------------

struct IdentifyOptions {
  double threshold = 30;                      // a calibrated score: FMR 0.1 % by default
  unsigned threads = 0;                       // 0: every core
  const std::atomic<bool>* cancel = nullptr;  // set to stop early
};

struct IdentifyResult {
  enum class Status { kMatch, kNoMatch, kTie, kCancelled };
  Status status = Status::kNoMatch;
  std::uint64_t id = 0;             // the best identity (kMatch)
  double score = 0;                 // the best score, whatever the status
  std::vector<std::uint64_t> tied;  // kTie: every identity at the best score
  std::size_t compared = 0;         // templates compared before the end or the cancel
};

// The enrolled fingers of one pool, kept in a layout made for the comparison loop. Each entry is
// an enrolled finger under a caller-chosen id; adding or removing one does not rebuild the rest.
class Gallery {
 public:
  Gallery();
  ~Gallery();
  Gallery(const Gallery&) = delete;
  Gallery& operator=(const Gallery&) = delete;

  // Adds (or replaces) the finger under `id`. An empty template is an error.
  Result<bool> Add(std::uint64_t id, const FingerTemplate& finger);
  bool Remove(std::uint64_t id);
  std::size_t Size() const noexcept;
  std::size_t MemoryBytes() const noexcept;  // what the gallery keeps, for the benchmarks

  // The best-scoring finger over the whole gallery. Runs on worker threads; returns when done or
  // promptly after `cancel` is set.
  IdentifyResult Identify(const Prepared& probe, const IdentifyOptions& options = {}) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Enrollment ---------------------------------------------------------------------------------

// Builds an enrolled finger from good samples, deciding when it covers enough of the finger.
class EnrollmentBuilder {
 public:
  struct Limits {
    std::size_t minSamples = 3;
    std::size_t maxSamples = 8;
  };
  explicit EnrollmentBuilder(Limits limits);
  EnrollmentBuilder() : EnrollmentBuilder(Limits{}) {}
  ~EnrollmentBuilder();

  enum class Outcome {
    kAccepted,         // kept; more samples wanted
    kComplete,         // kept; the template is ready (Build)
    kPoorQuality,      // not kept: its Quality verdict is not good
    kDifferentFinger,  // not kept: it does not match the samples kept so far
  };
  struct Progress {
    Outcome outcome = Outcome::kAccepted;
    std::size_t samples = 0;    // kept so far
    std::size_t remaining = 0;  // at most this many more are needed
    std::uint8_t percent = 0;   // 0..100 complete
  };
  Progress Add(const Extraction& sample);
  bool Complete() const noexcept;
  FingerTemplate Build() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace wyn::engine
