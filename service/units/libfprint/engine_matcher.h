// The project's engine (wyn/engine/engine.h) as the matcher of image readers: the reader captures
// through libfprint, the engine extracts, enrolls and compares.
//
// Contract
// - One worker thread runs every job, in the order posted; the engine's Gallery::Identify spreads
//   each identify from there over the engine's own worker threads. No job runs on the service's
//   loop or the readers' thread, and neither ever waits for one: an Answer is called on the worker
//   thread and the unit posts it to its own loop (its Mailbox).
// - Each pool's gallery (keyed by its TemplateStore) lives on the worker thread in the engine's
//   layout. A job brings it up to the database's templates as the service last read them: rows
//   that are new or changed are decoded and added, rows gone are removed; the others are not
//   touched (an enrollment or a deletion costs one row, not a reload).
// - Rows that are not the engine's templates: libfprint's prints (made by its matcher before the
//   engine matched image readers, or by units configured for it) are left to libfprint, which
//   still matches them; anything else is a damaged row, logged once (database, identity, finger,
//   why) and skipped while the rest is served.
// - Identify answers the best-scoring identity over the whole gallery at the pool's identify
//   threshold; a tie between different identities answers no identity and logs it. The engine's
//   match wins over a legacy one (a libfprint print the reader matched in the same touch), which
//   counts only when the engine finds nobody. Verify compares with the identity's templates (one
//   finger, or all for WINBIO_SUBTYPE_ANY) at the verify threshold.
// - Enrollment: each sample is extracted and offered to the engine's EnrollmentBuilder; a sample
//   the builder refuses is a bad capture (poor quality, or a merge failure when it does not match
//   the samples kept). Three good samples in a row that disagree with those kept start the
//   enrollment again from them. Once complete, the template is compared with the pool to name a
//   finger enrolled already (the duplicate). Samples of one enrollment are answered in order.
// - Thresholds are false match rates, turned into the engine's calibrated scores here
//   (score = -10 log10 FMR).
#pragma once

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
inline constexpr std::size_t kEngineEnrollSamples = 4;
inline constexpr std::size_t kEngineEnrollMaxSamples = 8;

// A pool as a job sees it.
struct EnginePool {
  const TemplateStore* database = nullptr;  // which gallery
  std::shared_ptr<const std::vector<StoredTemplate>> templates;
  MatchThresholds thresholds;
  std::string name;  // the database, for log lines
};

struct EngineAnswer {
  UnitResult result;
  // An enrollment that is complete: its template, and the record of the finger the pool holds
  // already that it matches, if any.
  std::optional<engine::FingerTemplate> enrolled;
  std::optional<TemplateRecord> duplicate;
};

class EngineMatcher {
 public:
  using Answer = std::function<void(EngineAnswer)>;
  using Cancel = std::shared_ptr<std::atomic<bool>>;
  class Enrollment;

  EngineMatcher();
  // Drops the jobs not yet started and joins the worker.
  ~EngineMatcher();
  EngineMatcher(const EngineMatcher&) = delete;
  EngineMatcher& operator=(const EngineMatcher&) = delete;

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
  void Post(std::function<void()> job);
  void Run();
  PoolGallery& Gallery(const EnginePool& pool);  // worker thread

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::map<const TemplateStore*, std::unique_ptr<PoolGallery>> galleries_;  // worker thread
  std::thread worker_;
};

}  // namespace wyn::service
