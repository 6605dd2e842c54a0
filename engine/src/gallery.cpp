// Gallery: the enrolled fingers of a pool, and the best-score search over all of them.
//
// Layout: one slot per finger, in parallel arrays (the ids in one contiguous array, each finger's
// impressions prepared once, each impression's cylinders contiguous). Removing swaps the last
// slot into the hole, so nothing else moves or is prepared again. A shared mutex lets several
// Identify calls run together while Add and Remove wait for them.
//
// Identify: the slots are dealt out in small batches from one atomic counter to the calling
// thread and options.threads - 1 helpers started for the call; each keeps its own best and ties
// and checks the cancel flag before every finger (one finger is tens of microseconds). The
// winners are merged at the end, so the answer does not depend on the number of threads.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "match.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {

namespace {
constexpr std::size_t kBatch = 8;

struct Best {
  double score = -1;
  std::vector<std::uint64_t> ids;  // every id at `score`
  std::size_t compared = 0;
  bool stopped = false;

  void Offer(double s, std::uint64_t id) {
    if (s > score) {
      score = s;
      ids.assign(1, id);
    } else if (s == score) {
      ids.push_back(id);
    }
  }
  void Merge(const Best& other) {
    if (other.score > score) {
      score = other.score;
      ids = other.ids;
    } else if (other.score == score) {
      ids.insert(ids.end(), other.ids.begin(), other.ids.end());
    }
    compared += other.compared;
    stopped |= other.stopped;
  }
};
}  // namespace

struct Gallery::State {
  mutable std::shared_mutex mutex;
  std::vector<std::uint64_t> ids;                        // slot -> id
  std::vector<std::vector<Prepared::Data>> impressions;  // slot -> its prepared impressions
  std::unordered_map<std::uint64_t, std::size_t> slot;   // id -> slot
};

Gallery::Gallery() : state_(std::make_unique<State>()) {}
Gallery::~Gallery() = default;

Result<bool> Gallery::Add(std::uint64_t id, const FingerTemplate& finger) {
  if (finger.impressions.empty())
    return Error{ErrorCode::kBadArgument, "the template has no impressions"};
  if (finger.impressions.size() > kMaxImpressions)
    return Error{ErrorCode::kOversized, "the template has more than 16 impressions"};
  std::vector<Prepared::Data> prepared;
  prepared.reserve(finger.impressions.size());
  std::size_t minutiae = 0;
  for (const Impression& impression : finger.impressions) {
    prepared.push_back(PrepareImpression(impression));
    minutiae += impression.minutiae.size();
  }
  if (minutiae == 0)
    return Error{ErrorCode::kMalformed, "the template has no minutiae"};
  std::unique_lock lock(state_->mutex);
  auto [it, added] = state_->slot.try_emplace(id, state_->ids.size());
  if (added) {
    state_->ids.push_back(id);
    state_->impressions.push_back(std::move(prepared));
  } else {
    state_->impressions[it->second] = std::move(prepared);
  }
  return added;
}

bool Gallery::Remove(std::uint64_t id) {
  std::unique_lock lock(state_->mutex);
  auto it = state_->slot.find(id);
  if (it == state_->slot.end())
    return false;
  const std::size_t hole = it->second, last = state_->ids.size() - 1;
  if (hole != last) {
    state_->ids[hole] = state_->ids[last];
    state_->impressions[hole] = std::move(state_->impressions[last]);
    state_->slot[state_->ids[hole]] = hole;
  }
  state_->ids.pop_back();
  state_->impressions.pop_back();
  state_->slot.erase(it);
  return true;
}

std::size_t Gallery::Size() const noexcept {
  std::shared_lock lock(state_->mutex);
  return state_->ids.size();
}

std::size_t Gallery::MemoryBytes() const noexcept {
  std::shared_lock lock(state_->mutex);
  std::size_t bytes = sizeof(State) + state_->ids.capacity() * sizeof(std::uint64_t) +
                      state_->impressions.capacity() * sizeof(std::vector<Prepared::Data>);
  for (const auto& finger : state_->impressions) {
    bytes += finger.capacity() * sizeof(Prepared::Data);
    for (const Prepared::Data& d : finger)
      bytes += d.MemoryBytes() - sizeof(Prepared::Data);
  }
  // The id index: a node per entry (key, value, next pointer, cached hash) and its buckets.
  bytes += state_->slot.size() *
               (sizeof(std::pair<const std::uint64_t, std::size_t>) + 2 * sizeof(void*)) +
           state_->slot.bucket_count() * sizeof(void*);
  return bytes;
}

IdentifyResult Gallery::Identify(const Prepared& probe, const IdentifyOptions& options) const {
  std::shared_lock lock(state_->mutex);
  const std::size_t size = state_->ids.size();
  IdentifyResult result;
  if (size == 0)
    return result;

  std::atomic<std::size_t> next{0};
  auto work = [&](Best& best) {
    MatchScratch scratch;
    std::vector<float> raw;
    for (;;) {
      const std::size_t from = next.fetch_add(kBatch, std::memory_order_relaxed);
      if (from >= size)
        return;
      const std::size_t to = std::min(size, from + kBatch);
      for (std::size_t slot = from; slot < to; ++slot) {
        if (options.cancel && options.cancel->load(std::memory_order_relaxed)) {
          best.stopped = true;
          return;
        }
        const auto& impressions = state_->impressions[slot];
        raw.clear();
        for (const Prepared::Data& d : impressions)
          raw.push_back(RawSimilarity(probe.data(), d, scratch));
        best.Offer(FuseRaw(raw.data(), raw.size()), state_->ids[slot]);
        ++best.compared;
      }
    }
  };

  unsigned threads = options.threads ? options.threads : std::thread::hardware_concurrency();
  threads = static_cast<unsigned>(
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(1, size / kBatch)));
  std::vector<Best> bests(threads);
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t)
      helpers.emplace_back([&work, &bests, t] { work(bests[t]); });
    work(bests[0]);
  }  // joined here
  Best all;
  for (const Best& b : bests)
    all.Merge(b);

  result.compared = all.compared;
  result.score = std::max(0.0, all.score);
  if (all.stopped && all.compared < size) {
    result.status = IdentifyResult::Status::kCancelled;
  } else if (all.score < options.threshold || all.ids.empty()) {
    result.status = IdentifyResult::Status::kNoMatch;
  } else if (all.ids.size() == 1) {
    result.status = IdentifyResult::Status::kMatch;
    result.id = all.ids.front();
  } else {
    std::sort(all.ids.begin(), all.ids.end());
    result.status = IdentifyResult::Status::kTie;
    result.tied = std::move(all.ids);
  }
  return result;
}

}  // namespace wyn::engine
