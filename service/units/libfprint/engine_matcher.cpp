#include "engine_matcher.h"

#include <algorithm>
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

// A pool's enrolled fingers in the engine's layout, kept in step with the database's rows.
class EngineMatcher::PoolGallery {
 public:
  // Brings the gallery up to `templates` (see the contract in the header).
  void Sync(const EnginePool& pool) {
    if (!pool.templates || pool.templates == source_) {
      return;
    }
    std::set<std::string> seen;
    for (const StoredTemplate& stored : *pool.templates) {
      const std::string key = Key(stored.record);
      seen.insert(key);
      const std::size_t hash = std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(stored.data.data()), stored.data.size()));
      const auto row = rows_.find(key);
      if (row != rows_.end() && row->second.hash == hash) {
        continue;
      }
      if (row != rows_.end()) {
        Drop(row);
      }
      if (IsLibfprintPrint(stored.data)) {
        continue;  // libfprint matches it on the reader
      }
      auto finger = engine::DecodeTemplate(stored.data);
      std::string problem;
      if (finger) {
        const std::uint64_t id = nextId_++;
        const auto added = gallery_.Add(id, finger.value());
        if (added) {
          byId_[id] = key;
          rows_.emplace(key, Row{id, hash, stored.record, std::move(finger).value()});
          continue;
        }
        problem = added.error().message;
      } else {
        problem = finger.error().message;
      }
      if (reported_.insert({key, hash}).second) {
        Log(LogLevel::kWarning, "database " + pool.name + ": the template of " +
                                    RowName(stored.record) + " is damaged (" + problem +
                                    "); it is skipped");
      }
    }
    for (auto row = rows_.begin(); row != rows_.end();) {
      row = seen.count(row->first) != 0 ? std::next(row) : Drop(row);
    }
    source_ = pool.templates;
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

  static std::string Key(const TemplateRecord& record) {
    return platform::ToUtf8(IdentityText(record.identity)) + "/" + std::to_string(record.subFactor);
  }

  TemplateRecord Record(std::uint64_t id) const { return rows_.at(byId_.at(id)).record; }

  Rows::iterator Drop(Rows::iterator row) {
    gallery_.Remove(row->second.id);
    byId_.erase(row->second.id);
    return rows_.erase(row);
  }

  engine::Gallery gallery_;
  Rows rows_;
  std::unordered_map<std::uint64_t, std::string> byId_;
  std::set<std::pair<std::string, std::size_t>> reported_;  // damaged rows logged already
  std::shared_ptr<const std::vector<StoredTemplate>> source_;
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
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  worker_.join();
}

void EngineMatcher::Post(std::function<void()> job) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void EngineMatcher::Run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Guarded("a match on the engine", 0, [&] {
      job();
      return 0;
    });
  }
}

EngineMatcher::PoolGallery& EngineMatcher::Gallery(const EnginePool& pool) {
  auto& gallery = galleries_[pool.database];
  if (!gallery) {
    gallery = std::make_unique<PoolGallery>();
  }
  gallery->Sync(pool);
  return *gallery;
}

void EngineMatcher::Identify(EnginePool pool, GreyImage image, std::optional<TemplateRecord> legacy,
                             Cancel cancel, Answer answer) {
  Post([this, pool = std::move(pool), image = std::move(image), legacy = std::move(legacy),
        cancel = std::move(cancel), answer = std::move(answer)] {
    EngineAnswer a;
    a.result =
        Compare(pool, image, legacy, WINBIO_E_UNKNOWN_ID,
                [&](PoolGallery& gallery, const engine::Prepared& probe) {
                  return gallery.Identify(probe, engine::ScoreForFmr(pool.thresholds.identifyFmr),
                                          cancel.get(), pool.name);
                });
    answer(std::move(a));
  });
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
  if (!match) {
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
  Post([this, pool = std::move(pool), image = std::move(image), identity, subFactor,
        legacy = std::move(legacy), answer = std::move(answer)] {
    EngineAnswer a;
    a.result = Compare(pool, image, legacy, WINBIO_E_NO_MATCH,
                       [&](PoolGallery& gallery, const engine::Prepared& probe) {
                         return gallery.Verify(probe, identity, subFactor,
                                               engine::ScoreForFmr(pool.thresholds.verifyFmr));
                       });
    answer(std::move(a));
  });
}

std::shared_ptr<EngineMatcher::Enrollment> EngineMatcher::NewEnrollment() {
  return std::make_shared<Enrollment>();
}

void EngineMatcher::EnrollSample(std::shared_ptr<Enrollment> enrollment, EnginePool pool,
                                 GreyImage image, std::optional<TemplateRecord> legacy,
                                 Answer answer) {
  Post([this, enrollment = std::move(enrollment), pool = std::move(pool), image = std::move(image),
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
      a.duplicate = gallery.Identify(engine::Prepared(impression), threshold, nullptr, pool.name);
      if (a.duplicate) {
        break;
      }
    }
    if (!a.duplicate) {
      a.duplicate = enrollment->legacyDuplicate;
    }
    a.enrolled = std::move(finger);
    answer(std::move(a));
  });
}

}  // namespace wyn::service
