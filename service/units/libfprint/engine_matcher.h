// The project's engine (wyn/engine/engine.h) as the matcher of image readers: the reader captures
// through libfprint, the engine extracts, enrolls and compares.
//
// Contract
// - One worker thread runs every job, in the order posted; the engine's Gallery::Identify spreads
//   each identify from there over the engine's own worker threads. No job runs on the service's
//   loop or the readers' thread, and neither ever waits for one: an Answer is called on the worker
//   thread and the unit posts it to its own loop (its Mailbox).
// - Each pool's gallery (keyed by its TemplateStore) lives on the worker thread in the engine's
//   layout. Open reads it there, a page of rows at a time, and watches the store: from then on
//   each change the store tells (a finger stored or deleted) is a job that updates one row, in
//   the order the changes were made, so an enrollment or a deletion costs one row, not a reload
//   (the store's reset, after a bulk statement, reloads). Jobs run in order, so a match posted
//   while the gallery is still loading waits for it on the worker. Close, by the pool's last
//   user, stops a load under way at its next page and waits for the worker to leave the store, so
//   the store may go right after; every Open is closed before its store goes.
// - Rows that are not the engine's templates: libfprint's prints (made by its matcher before the
//   engine matched image readers, or by units configured for it) are left to libfprint, which
//   still matches them (against the prints Legacy gave, which a later change may have taken
//   away: such a match counts only while the pool still holds the print); anything else is a
//   damaged row, logged once (database, identity, finger, why) and skipped while the rest is
//   served.
// - Identify answers the best-scoring identity over the whole gallery at the pool's identify
//   threshold; a tie between different identities answers no identity and logs it. The engine's
//   match wins over a legacy one (a libfprint print the reader matched in the same touch), which
//   counts only when the engine finds nobody. Verify compares with the identity's templates (one
//   finger, or all for WINBIO_SUBTYPE_ANY) at the verify threshold.
// - Every touch gets the engine's verdict. A poor one is a bad capture whose reject detail tells
//   the person what to do (kVerdictRejectDetails). For identify and verify a poor touch is still
//   compared (a usable part may match); when it matches nobody the answer is that bad capture,
//   not a no-match, and a touch without minutiae is a bad capture at once.
// - Enrollment: each sample is extracted and offered to the engine's EnrollmentBuilder, which
//   decides when the template covers the finger (kEngineEnrollSamples to kEngineEnrollMaxSamples
//   good samples). A poor sample is a bad capture as above; a good one that does not match the
//   samples kept is refused as WINBIO_FP_MERGE_FAILURE (another finger) and the enrollment goes
//   on with what it holds. Only an enrollment's single first sample can be outvoted: three good
//   samples in a row that agree with each other and not with it replace it (logged; the progress
//   jumps to three), since one touch of a finger's edge may overlap no later one. Every answer
//   carries the progress (samples still needed, percent). Once complete, the template is compared
//   with the pool to name a finger enrolled already (the duplicate). Samples of one enrollment are
//   answered in order.
// - Thresholds are false match rates, turned into the engine's calibrated scores here
//   (score = -10 log10 FMR).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "biometric_unit.h"
#include "database_config.h"
#include "wyn/engine/engine.h"

namespace wyn::service {

// Good samples an enrollment on the engine takes, and the most it takes when the samples cover
// the finger poorly.
inline constexpr std::size_t kEngineEnrollSamples = 5;
inline constexpr std::size_t kEngineEnrollMaxSamples = 8;

// The engine's verdict on a poor touch as the framework's reject detail. Both name where the
// finger was: a print cut off at the top of the image is a finger placed too high, which the
// framework calls WINBIO_FP_TOO_HIGH; a blank or partial touch is "not enough of the finger"
// (too short); faint, smudged or featureless prints are poor quality.
struct VerdictRejectDetail {
  engine::Verdict verdict;
  WINBIO_REJECT_DETAIL detail;
};
inline constexpr std::array<VerdictRejectDetail, 8> kVerdictRejectDetails = {{
    {engine::Verdict::kTooLittleForeground, WINBIO_FP_TOO_SHORT},
    {engine::Verdict::kTooHigh, WINBIO_FP_TOO_HIGH},
    {engine::Verdict::kTooLow, WINBIO_FP_TOO_LOW},
    {engine::Verdict::kTooLeft, WINBIO_FP_TOO_LEFT},
    {engine::Verdict::kTooRight, WINBIO_FP_TOO_RIGHT},
    {engine::Verdict::kTooFewMinutiae, WINBIO_FP_POOR_QUALITY},
    {engine::Verdict::kLowContrast, WINBIO_FP_POOR_QUALITY},
    {engine::Verdict::kSmudged, WINBIO_FP_POOR_QUALITY},
}};
// The reject detail of a poor verdict; WINBIO_FP_POOR_QUALITY for any other (a good verdict on a
// touch that still gave nothing to compare).
WINBIO_REJECT_DETAIL RejectDetailFor(engine::Verdict verdict) noexcept;

// Where an enrollment on the engine stands after a sample.
struct EngineEnrollProgress {
  std::uint32_t needed = 0;   // good samples still expected (0: complete)
  std::uint32_t percent = 0;  // 0..100 complete, the builder's estimate
};

// A pool as a job sees it.
struct EnginePool {
  TemplateStore* database = nullptr;  // which gallery
  MatchThresholds thresholds;
  std::string name;  // the database, for log lines
};

// A pool's libfprint prints (for the reader to match), as the matcher last saw them.
using LegacyPrints = std::shared_ptr<const std::vector<StoredTemplate>>;

struct EngineAnswer {
  UnitResult result;
  // An enrollment that is complete: its template, and the record of the finger the pool holds
  // already that it matches, if any.
  std::optional<engine::FingerTemplate> enrolled;
  std::optional<TemplateRecord> duplicate;
  // An enrollment sample: where the enrollment stands after it (refused samples change nothing).
  std::optional<EngineEnrollProgress> progress;
};

class EngineMatcher {
 public:
  using Answer = std::function<void(EngineAnswer)>;
  using Cancel = std::shared_ptr<std::atomic<bool>>;
  class Enrollment;

  EngineMatcher();
  // Drops the jobs not yet started, stops a load under way and joins the worker.
  ~EngineMatcher();
  EngineMatcher(const EngineMatcher&) = delete;
  EngineMatcher& operator=(const EngineMatcher&) = delete;

  // One more user of `pool`'s gallery: the first starts loading it on the worker.
  void Open(const EnginePool& pool);
  // One user fewer (see the contract).
  void Close(TemplateStore& database);
  // The pool's libfprint prints once its gallery is loaded; nullopt while it loads.
  std::optional<LegacyPrints> Legacy(const TemplateStore& database);
  // Calls `ready` on the worker once the gallery is loaded, with its libfprint prints.
  void WhenLoaded(const TemplateStore& database, std::function<void(LegacyPrints)> ready);

  // `image` is the touch; `legacy` the libfprint print the reader matched in it, if any.
  void Identify(EnginePool pool, GreyImage image, std::optional<TemplateRecord> legacy,
                Cancel cancel, Answer answer);
  void Verify(EnginePool pool, GreyImage image, const WINBIO_IDENTITY& identity,
              WINBIO_BIOMETRIC_SUBTYPE subFactor, std::optional<TemplateRecord> legacy,
              Answer answer);

  std::shared_ptr<Enrollment> NewEnrollment();
  // One sample of `enrollment`; `legacy` as above (a libfprint print the touch matched).
  void EnrollSample(std::shared_ptr<Enrollment> enrollment, EnginePool pool, GreyImage image,
                    std::optional<TemplateRecord> legacy, Answer answer);

 private:
  class PoolGallery;
  // A job, and the store it reads (null: it reads none).
  struct Job {
    const TemplateStore* database = nullptr;
    bool reads = false;
    std::function<void()> run;
  };
  // What the service's side knows of a pool (under mutex_).
  struct Pool {
    int users = 0;
    std::uint64_t watch = 0;
    std::shared_ptr<std::atomic<bool>> stop;  // its load is no longer wanted
    bool loaded = false;
    LegacyPrints legacy;
  };
  void Post(Job job);
  void Run();
  PoolGallery& Gallery(const EnginePool& pool);  // worker thread
  // Reads the whole pool into its gallery (worker thread); false when stopped first.
  bool Load(TemplateStore& database, PoolGallery& gallery, const std::atomic<bool>& stop);
  void Apply(TemplateStore* database, const TemplateChange& change);  // worker thread
  void Publish(const TemplateStore* database, PoolGallery& gallery, bool loaded);
  // One touch against the pool (worker thread): a touch with nothing to compare is a bad
  // capture; else `find` looks in the gallery, an old libfprint print's match counts when it
  // finds no one, and a poor touch that matched nobody is a bad capture with its verdict's
  // detail rather than `noMatch`.
  using Find =
      std::function<std::optional<TemplateRecord>(PoolGallery&, const wyn::engine::Prepared&)>;
  UnitResult Compare(const EnginePool& pool, const GreyImage& image,
                     std::optional<TemplateRecord> legacy, HRESULT noMatch, const Find& find);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable left_;  // the worker left the store it read
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::atomic<bool> halt_{false};           // stopping_, for a load to see between its pages
  const TemplateStore* reading_ = nullptr;  // the store the worker reads now
  std::map<const TemplateStore*, Pool> pools_;
  std::map<const TemplateStore*, std::unique_ptr<PoolGallery>> galleries_;  // worker thread
  std::thread worker_;
};

}  // namespace wyn::service
