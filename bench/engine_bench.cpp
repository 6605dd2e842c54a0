// The engine's speed and memory, with libfprint's matcher as the baseline in the same run.
//
// - BM_Extract: extraction of a 448x478 image at 500 ppi on one core (a synthetic impression
//   centred on a sensor of that size, or the first image of the folder ENGINE_BENCH_IMAGES names).
// - BM_Compare: one comparison of two impressions of a finger, the probe prepared beforehand;
//   BM_FprintCompare: libfprint's comparison of the same two images, measured as its identify over
//   a gallery of prints minus its verify (same capture and extraction), per print. The ratio of
//   the two is printed at the end.
// - BM_Identify/N/T: Gallery::Identify over N enrolled fingers with T threads (0: every core).
//   Enough distinct real fingers for 100,000 would take hours to make, so a few hundred extracted
//   synthetic impressions are the bases and the other fingers are derived from them by a strong
//   random rotation, translation and resampling of their minutiae (said again in the output).
//   Counters: per finger time, memory per finger (MemoryBytes()/Size() and the RSS growth while
//   the gallery was built).
// ENGINE_BENCH_SMOKE=1 shrinks every size (the smoke test).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "image_files.h"
#include "ratio_reporter.h"
#include "synthetic_finger.h"
#include "virtual_reader.h"
#include "wyn/engine/engine.h"

namespace {

namespace engine = wyn::engine;
using wyn::service::GreyImage;
using wyn::service::SyntheticFinger;

constexpr std::uint32_t kBenchWidth = 448;
constexpr std::uint32_t kBenchHeight = 478;

bool Smoke() {
  const char* v = std::getenv("ENGINE_BENCH_SMOKE");
  return v != nullptr && *v != 0 && *v != '0';
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "engine_bench: %s\n", what.c_str());
  std::exit(1);
}

// A synthetic impression in the middle of a 448x478 sensor, the rest background.
GreyImage Padded(const GreyImage& small) {
  GreyImage big{kBenchWidth, kBenchHeight, {}, small.ppmm};
  // The background: the brightest corner of the impression (bare sensor).
  const std::uint8_t background =
      std::max({small.pixels.front(), small.pixels[small.width - 1], small.pixels.back(),
                small.pixels[(small.height - 1) * std::size_t{small.width}]});
  big.pixels.assign(std::size_t{kBenchWidth} * kBenchHeight, background);
  const std::uint32_t x0 = (kBenchWidth - small.width) / 2, y0 = (kBenchHeight - small.height) / 2;
  for (std::uint32_t y = 0; y < small.height; ++y)
    std::copy_n(small.pixels.begin() + std::size_t{y} * small.width, small.width,
                big.pixels.begin() + std::size_t{y + y0} * kBenchWidth + x0);
  return big;
}

GreyImage BenchImage() {
  if (const char* folder = std::getenv("ENGINE_BENCH_IMAGES")) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::vector<std::uint8_t> bytes;
      std::string error;
      if (!wyn::tools::ReadFile(path.string(), bytes, error))
        continue;
      auto decoded = wyn::tools::DecodeImage(bytes);
      if (auto* grey = std::get_if<wyn::tools::GreyImage>(&decoded)) {
        std::printf("extraction image: %s (%ux%u)\n", path.c_str(), grey->width, grey->height);
        return GreyImage{grey->width, grey->height, std::move(grey->pixels), grey->ppmm};
      }
    }
    Fail(std::string("no readable image in ") + folder);
  }
  return Padded(SyntheticFinger("bench-extract").Impression(0));
}

engine::Impression ExtractOrFail(const GreyImage& image) {
  auto r = engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
  if (!r)
    Fail("extraction refused an image: " + r.error().message);
  return r->impression;
}

// ---- Extraction and one comparison --------------------------------------------------------------

void BM_Extract(benchmark::State& state) {
  static const GreyImage image = BenchImage();
  std::size_t minutiae = 0;
  for (auto _ : state) {
    auto r = engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
    minutiae = r ? r->impression.minutiae.size() : 0;
    benchmark::DoNotOptimize(minutiae);
  }
  state.counters["minutiae"] = static_cast<double>(minutiae);
}

// Two touches of one finger, as images (for libfprint) and prepared (for the engine).
struct Pair {
  GreyImage probe, candidate;
  engine::Prepared preparedProbe, preparedCandidate;
};

const Pair& ComparePair() {
  static const Pair pair = [] {
    const SyntheticFinger finger("bench-compare");
    Pair p{finger.Impression(0), finger.Impression(1), {}, {}};
    p.preparedProbe = engine::Prepared(ExtractOrFail(p.probe));
    p.preparedCandidate = engine::Prepared(ExtractOrFail(p.candidate));
    return p;
  }();
  return pair;
}

void BM_Compare(benchmark::State& state) {
  const Pair& p = ComparePair();
  double score = 0;
  for (auto _ : state) {
    score = engine::Compare(p.preparedProbe, p.preparedCandidate);
    benchmark::DoNotOptimize(score);
  }
  state.counters["score"] = score;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// libfprint's comparison alone: identify over `n` prints that do not match the probe (so all are
// compared) minus a verify, divided by the prints beyond the first.
void BM_FprintCompare(benchmark::State& state) {
  static std::unique_ptr<wyn::test::VirtualReader> reader;
  static std::vector<wyn::test::Print> prints;
  const int n = Smoke() ? 4 : 40;
  std::string error;
  if (!reader) {
    reader = wyn::test::VirtualReader::Open(error);
    if (!reader) {
      state.SkipWithError(("no libfprint reader: " + error).c_str());
      return;
    }
    // The candidate's print first, then prints of other fingers.
    const GreyImage& candidate = ComparePair().candidate;
    for (int i = 0; i < n; ++i) {
      const GreyImage image =
          i == 0 ? candidate : SyntheticFinger("bench-fprint-" + std::to_string(i)).Impression(0);
      int retries = 0;
      prints.push_back(reader->Enroll([&](int, int) { return image; }, retries, error));
      if (!prints.back()) {
        state.SkipWithError(("libfprint enrollment failed: " + error).c_str());
        return;
      }
    }
  }
  // The gallery without the candidate's print: the probe matches none, so every print is compared.
  std::vector<const wyn::test::Print*> others;
  for (std::size_t i = 1; i < prints.size(); ++i)
    others.push_back(&prints[i]);
  const GreyImage& probe = ComparePair().probe;
  for (auto _ : state) {
    int matched = -1;
    const double t0 = NowMs();
    reader->Verify(prints[0], probe, error);
    const double t1 = NowMs();
    reader->Identify(others, probe, matched, error);
    const double t2 = NowMs();
    const double perPrint = ((t2 - t1) - (t1 - t0)) / std::max(1.0, others.size() - 1.0);
    state.SetIterationTime(std::max(perPrint, 0.0) / 1000);
  }
  reader.reset();  // before libfprint's device would overheat in a later run
  prints.clear();
}

// ---- Identification -----------------------------------------------------------------------------

std::size_t RssBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The extracted impressions distinct fingers are derived from.
const std::vector<engine::Impression>& Bases() {
  static const std::vector<engine::Impression> bases = [] {
    const int count = Smoke() ? 4 : 200;
    std::vector<engine::Impression> out;
    for (int i = 0; i < count; ++i)
      out.push_back(
          ExtractOrFail(SyntheticFinger("bench-gallery-" + std::to_string(i)).Impression(0)));
    return out;
  }();
  return bases;
}

// A finger derived from `base`: its minutiae turned by a random angle about the centre, shifted,
// 20 % of them dropped and the rest jittered; those leaving the image are dropped too.
engine::FingerTemplate Derive(const engine::Impression& base, std::mt19937& rng) {
  std::uniform_real_distribution<double> turn(0, 2 * M_PI), shift(-40, 40), jitter(-2, 2),
      coin(0, 1);
  const double a = turn(rng), dx = shift(rng), dy = shift(rng);
  const double cx = base.width / 2.0, cy = base.height / 2.0;
  engine::Impression imp = base;
  imp.minutiae.clear();
  for (const engine::Minutia& m : base.minutiae) {
    if (coin(rng) < 0.2)
      continue;
    const double x = m.x - cx, y = m.y - cy;
    // Counter-clockwise on the image (y down): the angle grows as the point turns.
    const double nx = cx + x * std::cos(a) + y * std::sin(a) + dx + jitter(rng);
    const double ny = cy - x * std::sin(a) + y * std::cos(a) + dy + jitter(rng);
    if (nx < 0 || ny < 0 || nx >= base.width || ny >= base.height)
      continue;
    engine::Minutia moved = m;
    moved.x = static_cast<std::uint16_t>(nx);
    moved.y = static_cast<std::uint16_t>(ny);
    moved.angle = static_cast<std::uint8_t>(m.angle + std::lround(a * 128 / M_PI));
    imp.minutiae.push_back(moved);
  }
  engine::FingerTemplate t;
  t.impressions.push_back(std::move(imp));
  return t;
}

struct BuiltGallery {
  std::unique_ptr<engine::Gallery> gallery = std::make_unique<engine::Gallery>();
  std::size_t rssGrowth = 0;
};

const BuiltGallery& GalleryOf(std::size_t size) {
  static std::map<std::size_t, BuiltGallery> built;
  auto it = built.find(size);
  if (it != built.end())
    return it->second;
  BuiltGallery& g = built[size];
  const auto& bases = Bases();
  std::mt19937 rng(static_cast<std::uint32_t>(size));
  const std::size_t before = RssBytes();
  for (std::size_t i = 0; i < size; ++i) {
    // The bases themselves first, then derived fingers.
    engine::FingerTemplate t;
    if (i < bases.size())
      t.impressions.push_back(bases[i]);
    else  // a strong shift may carry every minutia off the image: derive again
      do
        t = Derive(bases[i % bases.size()], rng);
      while (t.impressions.front().minutiae.empty());
    if (!g.gallery->Add(i, t))
      Fail("the gallery refused a template");
  }
  g.rssGrowth = RssBytes() - std::min(before, RssBytes());
  return g;
}

void BM_Identify(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const BuiltGallery& g = GalleryOf(size);
  // A finger in no gallery.
  static const engine::Prepared probe(
      ExtractOrFail(SyntheticFinger("bench-identify-probe").Impression(0)));
  engine::IdentifyOptions options;
  options.threads = static_cast<unsigned>(state.range(1));
  std::size_t compared = 0;
  for (auto _ : state) {
    const engine::IdentifyResult r = g.gallery->Identify(probe, options);
    compared = r.compared;
    benchmark::DoNotOptimize(r.score);
  }
  // Microseconds per enrolled finger searched.
  state.counters["us_per_finger"] =
      benchmark::Counter(static_cast<double>(size) * static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["compared"] = static_cast<double>(compared);
  state.counters["bytes_per_finger"] =
      static_cast<double>(g.gallery->MemoryBytes()) / static_cast<double>(g.gallery->Size());
  state.counters["rss_per_finger"] =
      static_cast<double>(g.rssGrowth) / static_cast<double>(g.gallery->Size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = Smoke();
  benchmark::RegisterBenchmark("BM_Extract", BM_Extract)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Compare", BM_Compare)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_FprintCompare", BM_FprintCompare)
      ->UseManualTime()
      ->Iterations(smoke ? 1 : 10)
      ->Unit(benchmark::kMicrosecond);
  const std::vector<long> sizes =
      smoke ? std::vector<long>{10, 100} : std::vector<long>{100, 1000, 10000, 100000};
  for (const long size : sizes) {
    for (const long threads : {1L, 0L}) {
      benchmark::RegisterBenchmark("BM_Identify", BM_Identify)
          ->Args({size, threads})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  std::printf(
      "Gallery fingers: %s extracted synthetic impressions, the others derived from them by a "
      "random rotation (0-360 degrees), shift (up to 40 pixels) and resampling of their "
      "minutiae.\n",
      smoke ? "4" : "200");
  wyn::bench::RatioReporter reporter(
      std::vector<std::pair<std::string, std::string>>{{"BM_Compare", "BM_FprintCompare"}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
