#include "engine_matcher.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "callback_guard.h"
#include "identity.h"
#include "reader_gallery.h"
#include "service_log.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

UnitResult BadCapture(WINBIO_REJECT_DETAIL detail) {
  UnitResult r;
  r.result = WINBIO_E_BAD_CAPTURE;
  r.rejectDetail = detail;
  return r;
}

std::string RowName(const TemplateRecord& record) {
  return platform::ToUtf8(IdentityText(record.identity)) + " finger " +
         std::to_string(record.subFactor);
}

// The touch's minutiae, or why there are none to compare.
std::optional<engine::Extraction> ExtractTouch(const GreyImage& image, const std::string& pool) {
  const engine::ImageView view{image.pixels.data(), image.width, image.height, image.ppmm};
  auto extraction = engine::Extract(view);
  if (!extraction) {
    Log(LogLevel::kWarning, "database " + pool + ": the reader's image cannot be used (" +
                                extraction.error().message + ")");
    return std::nullopt;
  }
  return std::move(extraction).value();
}

// Why a touch is a bad capture: its verdict's reject detail.
WINBIO_REJECT_DETAIL PoorTouchDetail(const engine::Extraction& touch) {
  return RejectDetailFor(touch.quality.verdict);
}

bool Poor(const engine::Extraction& touch) {
  return touch.quality.verdict != engine::Verdict::kGood || touch.impression.minutiae.empty();
}

EngineEnrollProgress ProgressOf(const engine::EnrollmentBuilder::Progress& progress) {
  EngineEnrollProgress p;
  p.percent = progress.percent;
  if (progress.remaining > 0) {
    // The builder says at most `remaining` more; it expects the minimum, and one more at least.
    const std::size_t missing =
        progress.samples < kEngineEnrollSamples ? kEngineEnrollSamples - progress.samples : 1;
    p.needed = static_cast<std::uint32_t>(std::min(missing, progress.remaining));
  }
  return p;
}

}  // namespace

WINBIO_REJECT_DETAIL RejectDetailFor(engine::Verdict verdict) noexcept {
  for (const VerdictRejectDetail& row : kVerdictRejectDetails) {
    if (row.verdict == verdict) {
      return row.detail;
    }
  }
  return WINBIO_FP_POOR_QUALITY;
}

// A pool's enrolled fingers in the engine's layout, one row at a time; the pool's libfprint
// prints beside them for the reader.
class EngineMatcher::PoolGallery {
 public:
  explicit PoolGallery(std::string pool) : pool_(std::move(pool)) {}

  // The row of `stored`'s identity and finger now holds its data.
  void Put(const StoredTemplate& stored) {
    const std::string key = Key(stored.record);
    const std::size_t hash = std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(stored.data.data()), stored.data.size()));
    const auto row = rows_.find(key);
    if (row != rows_.end() && row->second.hash == hash) {
      return;
    }
    if (row != rows_.end()) {
      Drop(row);
    }
    if (legacy_.erase(key) != 0) {
      legacyChanged_ = true;
    }
    if (IsLibfprintPrint(stored.data)) {
      legacy_.emplace(key, stored);  // libfprint matches it on the reader
      legacyChanged_ = true;
      return;
    }
    auto finger = engine::DecodeTemplate(stored.data);
    std::string problem;
    if (finger) {
      const std::uint64_t id = nextId_++;
      const auto added = gallery_.Add(id, finger.value());
      if (added) {
        byId_[id] = key;
        rows_.emplace(key, Row{id, hash, stored.record, std::move(finger).value()});
        return;
      }
      problem = added.error().message;
    } else {
      problem = finger.error().message;
    }
    if (reported_.insert({key, hash}).second) {
      Log(LogLevel::kWarning, "database " + pool_ + ": the template of " + RowName(stored.record) +
                                  " is damaged (" + problem + "); it is skipped");
    }
  }

  // `record`'s finger is gone; every finger of the identity for WINBIO_SUBTYPE_ANY.
  void Erase(const TemplateRecord& record) {
    const bool all = record.subFactor == WINBIO_SUBTYPE_ANY;
    const std::string prefix = all ? IdentityKey(record.identity) : Key(record);
    for (auto row = rows_.lower_bound(prefix);
         row != rows_.end() && (all ? row->first.starts_with(prefix) : row->first == prefix);) {
      row = Drop(row);
    }
    for (auto print = legacy_.lower_bound(prefix);
         print != legacy_.end() &&
         (all ? print->first.starts_with(prefix) : print->first == prefix);) {
      print = legacy_.erase(print);
      legacyChanged_ = true;
    }
  }

  void Clear() {
    for (auto row = rows_.begin(); row != rows_.end();) {
      row = Drop(row);
    }
    legacyChanged_ = legacyChanged_ || !legacy_.empty();
    legacy_.clear();
  }

  std::size_t Size() const noexcept { return rows_.size(); }
  std::size_t Damaged() const noexcept { return reported_.size(); }

  // Whether the pool holds `record` as a libfprint print now (one the reader matched may have
  // been deleted or replaced since the reader was given it).
  bool HoldsPrint(const TemplateRecord& record) const { return legacy_.count(Key(record)) != 0; }

  // The libfprint prints as one snapshot, made again only after they changed.
  LegacyPrints Legacy() {
    if (legacyChanged_ || !legacySnapshot_) {
      auto prints = std::make_shared<std::vector<StoredTemplate>>();
      for (const auto& [key, stored] : legacy_) {
        prints->push_back(stored);
      }
      legacySnapshot_ = std::move(prints);
      legacyChanged_ = false;
    }
    return legacySnapshot_;
  }

  // The best identity at `threshold`.
  std::optional<TemplateRecord> Identify(const engine::Prepared& probe, double threshold,
                                         const std::atomic<bool>* cancel,
                                         const std::string& pool) const {
    engine::IdentifyOptions options;
    options.threshold = threshold;
    options.cancel = cancel;
    const engine::IdentifyResult best = gallery_.Identify(probe, options);
    if (best.status == engine::IdentifyResult::Status::kMatch) {
      return Record(best.id);
    }
    if (best.status != engine::IdentifyResult::Status::kTie || best.tied.empty()) {
      return std::nullopt;
    }
    // Tied fingers of one identity still name it; different identities name nobody.
    const TemplateRecord first = Record(best.tied.front());
    for (const std::uint64_t id : best.tied) {
      if (!SameIdentity(Record(id).identity, first.identity)) {
        Log(LogLevel::kWarning, "database " + pool + ": a touch scores " +
                                    std::to_string(best.score) + " with " +
                                    std::to_string(best.tied.size()) +
                                    " fingers of different identities; none is identified");
        return std::nullopt;
      }
    }
    return first;
  }

  // The best of the identity's fingers (`subFactor`, or any) at `threshold`.
  std::optional<TemplateRecord> Verify(const engine::Prepared& probe,
                                       const WINBIO_IDENTITY& identity,
                                       WINBIO_BIOMETRIC_SUBTYPE subFactor, double threshold) const {
    std::optional<TemplateRecord> match;
    double best = threshold;
    for (const auto& [key, row] : rows_) {
      if (!SameIdentity(row.record.identity, identity) ||
          (subFactor != WINBIO_SUBTYPE_ANY && subFactor != row.record.subFactor)) {
        continue;
      }
      const double score = engine::Compare(probe, row.finger);
      if (score >= best) {
        best = score;
        match = row.record;
      }
    }
    return match;
  }

 private:
  struct Row {
    std::uint64_t id = 0;
    std::size_t hash = 0;
    TemplateRecord record;
    engine::FingerTemplate finger;
  };
  using Rows = std::map<std::string, Row>;

  static std::string IdentityKey(const WINBIO_IDENTITY& identity) {
    return platform::ToUtf8(IdentityText(identity)) + "/";
  }
  static std::string Key(const TemplateRecord& record) {
    return IdentityKey(record.identity) + std::to_string(record.subFactor);
  }

  TemplateRecord Record(std::uint64_t id) const { return rows_.at(byId_.at(id)).record; }

  Rows::iterator Drop(Rows::iterator row) {
    gallery_.Remove(row->second.id);
    byId_.erase(row->second.id);
    return rows_.erase(row);
  }

  std::string pool_;  // the database, for log lines
  engine::Gallery gallery_;
  Rows rows_;
  std::unordered_map<std::uint64_t, std::string> byId_;
  std::set<std::pair<std::string, std::size_t>> reported_;  // damaged rows logged already
  std::map<std::string, StoredTemplate> legacy_;            // libfprint's prints, by row
  LegacyPrints legacySnapshot_;
  bool legacyChanged_ = false;
  std::uint64_t nextId_ = 1;
};

// Good samples in a row, agreeing with each other, that outvote an enrollment's only sample.
constexpr std::size_t kOutvoting = 3;

// One enrollment's builder: touched only on the worker thread.
//
// A good sample that does not match the samples kept is refused (another finger) and changes
// nothing. One case is different: while the enrollment holds a single sample, nothing says that
// sample is the finger's; it may be a touch of the finger's edge that no later touch overlaps.
// When kOutvoting good samples in a row disagree with it and agree with each other, that sample
// is dropped and the enrollment goes on from them (logged, and seen in the progress, which jumps
// to their count). An enrollment that holds two samples of a finger is never taken over.
class EngineMatcher::Enrollment {
 public:
  engine::EnrollmentBuilder::Progress Add(const engine::Extraction& sample,
                                          const std::string& pool) {
    using Outcome = engine::EnrollmentBuilder::Outcome;
    engine::EnrollmentBuilder::Progress progress = builder_->Add(sample);
    if (progress.outcome != Outcome::kDifferentFinger) {
      if (progress.outcome != Outcome::kPoorQuality) {
        disagreeing_.clear();
      }
      return progress;
    }
    if (progress.samples != 1) {
      return progress;
    }
    disagreeing_.push_back(sample);
    auto again = NewBuilder();
    engine::EnrollmentBuilder::Progress redone;
    for (const engine::Extraction& earlier : disagreeing_) {
      redone = again->Add(earlier);
      if (redone.outcome == Outcome::kDifferentFinger) {
        disagreeing_.assign(1, sample);  // they disagree among themselves: start counting anew
        return progress;
      }
    }
    if (disagreeing_.size() < kOutvoting) {
      return progress;
    }
    Log(LogLevel::kInfo,
        "database " + pool + ": an enrollment's first sample matches none of the " +
            std::to_string(kOutvoting) +
            " good samples after it, which match each other; it goes on from them");
    builder_ = std::move(again);
    disagreeing_.clear();
    return redone;
  }
  engine::FingerTemplate Build() const { return builder_->Build(); }

  std::optional<TemplateRecord> legacyDuplicate;

 private:
  static std::unique_ptr<engine::EnrollmentBuilder> NewBuilder() {
    return std::make_unique<engine::EnrollmentBuilder>(
        engine::EnrollmentBuilder::Limits{kEngineEnrollSamples, kEngineEnrollMaxSamples});
  }

  std::unique_ptr<engine::EnrollmentBuilder> builder_ = NewBuilder();
  std::vector<engine::Extraction> disagreeing_;  // good samples in a row against the only one
};

EngineMatcher::EngineMatcher() : worker_([this] { Run(); }) {}

EngineMatcher::~EngineMatcher() {
  std::vector<std::pair<TemplateStore*, std::uint64_t>> watched;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    halt_ = true;
    jobs_.clear();
    for (auto& [database, pool] : pools_) {
      watched.emplace_back(const_cast<TemplateStore*>(database), pool.watch);
    }
  }
  wake_.notify_all();
  worker_.join();
  for (const auto& [database, watch] : watched) {
    database->Unwatch(watch);  // a user that never closed: its store is still there (contract)
  }
}

void EngineMatcher::Post(Job job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void EngineMatcher::Run() {
  // Matches are batch work: this thread and the engine's threads it starts (they inherit the
  // policy) give way to the service's loop as soon as it wakes, so a long identify never keeps
  // another client waiting for a core, and take their full share of the cores otherwise.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      reading_ = job.reads ? job.database : nullptr;
    }
    Guarded("a match on the engine", 0, [&] {
      job.run();
      return 0;
    });
    if (job.reads) {
      {
        const std::lock_guard lock(mutex_);
        reading_ = nullptr;
      }
      left_.notify_all();
    }
  }
}

void EngineMatcher::Open(const EnginePool& pool) {
  TemplateStore* database = pool.database;
  std::shared_ptr<std::atomic<bool>> stop;
  {
    const std::lock_guard lock(mutex_);
    Pool& p = pools_[database];
    if (p.users++ > 0) {
      return;
    }
    p.stop = stop = std::make_shared<std::atomic<bool>>(false);
  }
  // Watched before the load is posted, so a change made meanwhile is applied after it. Outside
  // mutex_: the store tells its watchers while it is held, and they post here.
  const std::uint64_t watch = database->Watch([this, database](const TemplateChange& change) {
    Post({database, change.kind == TemplateChange::Kind::kReset,
          [this, database, change] { Apply(database, change); }});
  });
  {
    const std::lock_guard lock(mutex_);
    pools_[database].watch = watch;
  }
  Post({database, true, [this, database, stop, name = pool.name] {
          auto& gallery = galleries_[database];
          gallery = std::make_unique<PoolGallery>(name);
          Load(*database, *gallery, *stop);
        }});
}

void EngineMatcher::Close(TemplateStore& database) {
  std::uint64_t watch = 0;
  {
    const std::lock_guard lock(mutex_);
    const auto pool = pools_.find(&database);
    if (pool == pools_.end() || --pool->second.users > 0) {
      return;
    }
    pool->second.stop->store(true);
    watch = pool->second.watch;
    pools_.erase(pool);
    std::erase_if(jobs_, [&](const Job& job) { return job.database == &database; });
    // The gallery goes on the worker, which owns it.
    jobs_.push_back({nullptr, false, [this, key = &database] { galleries_.erase(key); }});
  }
  wake_.notify_one();
  database.Unwatch(watch);
  std::unique_lock lock(mutex_);
  left_.wait(lock, [&] { return reading_ != &database; });
}

std::optional<LegacyPrints> EngineMatcher::Legacy(const TemplateStore& database) {
  const std::lock_guard lock(mutex_);
  const auto pool = pools_.find(&database);
  if (pool == pools_.end() || !pool->second.loaded) {
    return std::nullopt;
  }
  return pool->second.legacy;
}

void EngineMatcher::WhenLoaded(const TemplateStore& database,
                               std::function<void(LegacyPrints)> ready) {
  Post({&database, false, [this, key = &database, ready = std::move(ready)] {
          const auto gallery = galleries_.find(key);
          ready(gallery != galleries_.end() ? gallery->second->Legacy() : LegacyPrints{});
        }});
}

bool EngineMatcher::Load(TemplateStore& database, PoolGallery& gallery,
                         const std::atomic<bool>& stop) {
  // Pages keep the store held briefly, so the service's loop is never kept from it for long.
  constexpr std::size_t kPage = 256;
  const auto start = std::chrono::steady_clock::now();
  const std::string name = platform::ToUtf8(GUIDToText(database.Id()));
  gallery.Clear();
  for (std::int64_t after = 0;;) {
    const std::int64_t before = after;
    for (const StoredTemplate& stored : database.TemplatePage(after, kPage)) {
      if (stop || halt_) {
        return false;  // checked per row: each costs the engine a few milliseconds
      }
      gallery.Put(stored);
    }
    if (after == before) {
      break;
    }
  }
  if (stop || halt_) {
    return false;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  Log(LogLevel::kInfo, "database " + name + ": templates loaded for the engine: " +
                           std::to_string(gallery.Size()) + " (" + std::to_string(ms) + " ms)");
  Publish(&database, gallery, true);
  return true;
}

void EngineMatcher::Apply(TemplateStore* database, const TemplateChange& change) {
  const auto found = galleries_.find(database);
  if (found == galleries_.end()) {
    return;
  }
  PoolGallery& gallery = *found->second;
  switch (change.kind) {
    case TemplateChange::Kind::kStored:
      gallery.Put(StoredTemplate{change.record, change.data});
      break;
    case TemplateChange::Kind::kDeleted:
      gallery.Erase(change.record);
      break;
    case TemplateChange::Kind::kReset: {
      std::shared_ptr<std::atomic<bool>> stop;
      {
        const std::lock_guard lock(mutex_);
        const auto pool = pools_.find(database);
        if (pool == pools_.end()) {
          return;
        }
        stop = pool->second.stop;
      }
      Publish(database, gallery, false);
      Load(*database, gallery, *stop);
      return;
    }
  }
  Publish(database, gallery, true);
}

void EngineMatcher::Publish(const TemplateStore* database, PoolGallery& gallery, bool loaded) {
  LegacyPrints legacy = gallery.Legacy();
  const std::lock_guard lock(mutex_);
  const auto pool = pools_.find(database);
  if (pool != pools_.end()) {
    pool->second.loaded = loaded;
    pool->second.legacy = std::move(legacy);
  }
}

EngineMatcher::PoolGallery& EngineMatcher::Gallery(const EnginePool& pool) {
  auto& gallery = galleries_[pool.database];
  if (!gallery) {
    gallery = std::make_unique<PoolGallery>(pool.name);  // never opened: an empty pool
  }
  return *gallery;
}

void EngineMatcher::Identify(EnginePool pool, GreyImage image, std::optional<TemplateRecord> legacy,
                             Cancel cancel, Answer answer) {
  const TemplateStore* database = pool.database;
  Post({database, false,
        [this, pool = std::move(pool), image = std::move(image), legacy = std::move(legacy),
         cancel = std::move(cancel), answer = std::move(answer)] {
          EngineAnswer a;
          a.result = Compare(pool, image, legacy, WINBIO_E_UNKNOWN_ID,
                             [&](PoolGallery& gallery, const engine::Prepared& probe) {
                               return gallery.Identify(
                                   probe, engine::ScoreForFmr(pool.thresholds.identifyFmr),
                                   cancel.get(), pool.name);
                             });
          answer(std::move(a));
        }});
}

UnitResult EngineMatcher::Compare(const EnginePool& pool, const GreyImage& image,
                                  std::optional<TemplateRecord> legacy, HRESULT noMatch,
                                  const Find& find) {
  PoolGallery& gallery = Gallery(pool);
  const auto touch = ExtractTouch(image, pool.name);
  if (!touch || touch->impression.minutiae.empty()) {
    return BadCapture(touch ? PoorTouchDetail(*touch) : WINBIO_FP_POOR_QUALITY);
  }
  std::optional<TemplateRecord> match = find(gallery, engine::Prepared(touch->impression));
  if (!match && legacy && gallery.HoldsPrint(*legacy)) {
    match = std::move(legacy);
  }
  if (!match && Poor(*touch)) {
    return BadCapture(PoorTouchDetail(*touch));
  }
  UnitResult result;
  result.result = match ? S_OK : noMatch;
  result.match = std::move(match);
  return result;
}

void EngineMatcher::Verify(EnginePool pool, GreyImage image, const WINBIO_IDENTITY& identity,
                           WINBIO_BIOMETRIC_SUBTYPE subFactor, std::optional<TemplateRecord> legacy,
                           Answer answer) {
  const TemplateStore* database = pool.database;
  Post({database, false,
        [this, pool = std::move(pool), image = std::move(image), identity, subFactor,
         legacy = std::move(legacy), answer = std::move(answer)] {
          EngineAnswer a;
          a.result =
              Compare(pool, image, legacy, WINBIO_E_NO_MATCH,
                      [&](PoolGallery& gallery, const engine::Prepared& probe) {
                        return gallery.Verify(probe, identity, subFactor,
                                              engine::ScoreForFmr(pool.thresholds.verifyFmr));
                      });
          answer(std::move(a));
        }});
}

std::shared_ptr<EngineMatcher::Enrollment> EngineMatcher::NewEnrollment() {
  return std::make_shared<Enrollment>();
}

void EngineMatcher::EnrollSample(std::shared_ptr<Enrollment> enrollment, EnginePool pool,
                                 GreyImage image, std::optional<TemplateRecord> legacy,
                                 Answer answer) {
  const TemplateStore* database = pool.database;
  Post({database, false,
        [this, enrollment = std::move(enrollment), pool = std::move(pool), image = std::move(image),
         legacy = std::move(legacy), answer = std::move(answer)] {
          EngineAnswer a;
          if (legacy && !enrollment->legacyDuplicate) {
            enrollment->legacyDuplicate = legacy;
          }
          const auto touch = ExtractTouch(image, pool.name);
          if (!touch) {
            a.result = BadCapture(WINBIO_FP_POOR_QUALITY);
            return answer(std::move(a));
          }
          using Outcome = engine::EnrollmentBuilder::Outcome;
          const engine::EnrollmentBuilder::Progress progress = enrollment->Add(*touch, pool.name);
          a.progress = ProgressOf(progress);
          switch (progress.outcome) {
            case Outcome::kPoorQuality:
              a.result = BadCapture(PoorTouchDetail(*touch));
              return answer(std::move(a));
            case Outcome::kDifferentFinger:
              a.result = BadCapture(WINBIO_FP_MERGE_FAILURE);
              return answer(std::move(a));
            case Outcome::kAccepted:
              a.result.result = WINBIO_I_MORE_DATA;
              return answer(std::move(a));
            case Outcome::kComplete:
              break;
          }
          // Complete: which finger of the pool, if any, it is already.
          engine::FingerTemplate finger = enrollment->Build();
          const PoolGallery& gallery = Gallery(pool);
          const double threshold = engine::ScoreForFmr(pool.thresholds.identifyFmr);
          for (const engine::Impression& impression : finger.impressions) {
            a.duplicate =
                gallery.Identify(engine::Prepared(impression), threshold, nullptr, pool.name);
            if (a.duplicate) {
              break;
            }
          }
          if (!a.duplicate && enrollment->legacyDuplicate &&
              gallery.HoldsPrint(*enrollment->legacyDuplicate)) {
            a.duplicate = enrollment->legacyDuplicate;
          }
          a.enrolled = std::move(finger);
          answer(std::move(a));
        }});
}

}  // namespace wyn::service
