// Accuracy of the project's engine against libfprint's matcher, on the same images in one run.
//
// Data sets: synthetic fingers from the project's generator (ordinary touches: elastic distortion,
// partial contact, dry and wet skin, scars, rotation), and any folders of real prints given with
// --images (files named F_I.ext, finger F, impression I, as FVC's 101_1.tif; read with
// wbiomatch's image unit). Each data set is reported on its own.
//
// Two protocols per data set:
// - pairs: every genuine pair (two impressions of one finger) and every impostor pair (two
//   impressions of different fingers), each impression alone. The engine scores each pair;
//   libfprint enrolls a print from each impression (the impression repeated for every enrollment
//   stage) and verifies the other impression of a genuine pair against it; impostor pairs run as
//   identifications over the other fingers' prints, restarted after a match, so each pair counts
//   once. libfprint answers match or no match at its own fixed threshold: its FNMR and FMR are
//   shown beside the engine's FNMR at that same FMR.
// - enrollment: impressions 1..5 of a finger enrolled into one template (libfprint: one print from
//   those touches, one per stage), impressions 6.. verified against it; impostors are every other
//   finger's verification impressions against each enrolled finger.
// - accepted captures: the enrollment protocol as a reader in service runs it. The engine's sample
//   quality verdict, the service's capture gate, decides which touches count; a refused touch is
//   asked again, not compared. A finger enrolls from its first 5 accepted impressions among its
//   first --enroll-touches (7); one with fewer fails to enroll (FTE) and is left out. Its
//   accepted impressions after those verify; refused ones there are failures to acquire (FTA).
//   Both matchers get the same enrolled impressions and the same probes. Reported beside the
//   enrollment protocol above, which scores every touch.
// The engine's side reports FNMR at FMR 1 %, 0.1 %, 0.01 %, the EER and the calibration table
// (the FMR each calibrated threshold stands for against the one measured), plus its timings.
//
// libfprint's every-pair protocol costs about 10 ms a comparison, so it runs on the first
// --libfprint-pair-fingers fingers of each data set (30 by default; the engine is measured again on
// the same fingers for its side-by-side line); its enrollment protocol runs on all of them.
//
//   engine_accuracy_bench [--fingers N] [--impressions N] [--images DIR]... [--skip-libfprint]
//                         [--skip-synthetic] [--threads N] [--libfprint-pair-fingers N]
//                         [--enroll-touches N] [--smoke] [--help]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench_args.h"
#include "image_files.h"
#include "synthetic_finger.h"
#include "virtual_reader.h"
#include "wyn/engine/engine.h"

namespace {

namespace engine = wyn::engine;
namespace fs = std::filesystem;
using wyn::service::GreyImage;
using wyn::test::Outcome;
using wyn::test::Print;
using wyn::test::RenewingReader;
using wyn::test::VirtualReader;

constexpr int kEnrolledImpressions = 5;
// libfprint's virtual devices refuse work after a few minutes of it: renewed well before.
constexpr double kDeviceLifetimeSeconds = 120;

struct Options {
  int fingers = 100;
  int impressions = 8;
  std::vector<std::string> folders;
  bool libfprint = true;
  bool synthetic = true;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  bool smoke = false;
  // libfprint compares at about 10 ms a pair: its every-pair protocol runs on the first fingers
  // only (the engine's figures beside it are taken on the same fingers).
  int libfprintPairFingers = 30;
  // Accepted captures: the touches an enrollment may take to gather its accepted impressions.
  int enrollTouches = kEnrolledImpressions + 2;
};

double Now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kProgram = "engine_accuracy_bench";

[[noreturn]] void Fail(const std::string& what) {
  wyn::bench::Fail(kProgram, what);
}

Options Parse(int argc, char** argv) {
  Options o;
  auto count = [](int& field) {
    return [&field](const std::string& v) { field = std::atoi(v.c_str()); };
  };
  wyn::bench::ParseArgs(
      kProgram, argc, argv,
      {
          {"--fingers", "N", "synthetic fingers (100)", count(o.fingers)},
          {"--impressions", "N", "impressions of each synthetic finger (8)", count(o.impressions)},
          {"--images", "DIR", "a folder of real prints named F_I.ext (repeatable)",
           [&](const std::string& v) { o.folders.push_back(v); }},
          {"--skip-libfprint", nullptr, "the engine alone",
           [&](const std::string&) { o.libfprint = false; }},
          {"--skip-synthetic", nullptr, "only the --images folders",
           [&](const std::string&) { o.synthetic = false; }},
          {"--threads", "N", "threads for the engine (every core)",
           [&](const std::string& v) {
             o.threads = static_cast<unsigned>(std::max(1, std::atoi(v.c_str())));
           }},
          {"--libfprint-pair-fingers", "N", "fingers of libfprint's every-pair protocol (30)",
           count(o.libfprintPairFingers)},
          {"--enroll-touches", "N",
           "accepted captures: touches an enrollment may take for its 5 accepted ones (7)",
           count(o.enrollTouches)},
          {"--smoke", nullptr, "tiny sizes, to check the program works",
           [&](const std::string&) { o.smoke = true; }},
      });
  if (o.smoke) {
    o.fingers = 3;
    o.impressions = kEnrolledImpressions + 1;
  }
  if (o.fingers < 2)
    Fail("--fingers needs at least 2");
  if (o.impressions < 2)
    Fail("--impressions needs at least 2");
  if (o.enrollTouches < kEnrolledImpressions)
    Fail("--enroll-touches needs at least " + std::to_string(kEnrolledImpressions));
  return o;
}

// Runs `work(i)` for i in [0, n) on `threads` threads.
void ParallelFor(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < n;)
        work(i);
    });
  }
  for (std::thread& th : pool)
    th.join();
}

struct DataSet {
  std::string name;
  std::vector<std::vector<GreyImage>> fingers;  // [finger][impression]
};

DataSet Synthetic(const Options& o) {
  DataSet set{"synthetic",
              std::vector<std::vector<GreyImage>>(static_cast<std::size_t>(o.fingers))};
  const double start = Now();
  ParallelFor(set.fingers.size(), o.threads, [&](std::size_t f) {
    const wyn::service::SyntheticFinger finger("accuracy-finger-" + std::to_string(f));
    for (int i = 0; i < o.impressions; ++i)
      set.fingers[f].push_back(finger.Impression(static_cast<std::uint32_t>(i)));
  });
  std::printf("synthetic: %d fingers x %d impressions made in %.0f s\n", o.fingers, o.impressions,
              (Now() - start) / 1000);
  return set;
}

// A folder of F_I.ext files: fingers in the order of their names, impressions by number.
DataSet Folder(const std::string& folder) {
  std::map<std::string, std::map<int, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string stem = it->path().stem().string();
    const std::size_t sep = stem.rfind('_');
    if (sep == std::string::npos || sep + 1 >= stem.size())
      continue;
    const int impression = std::atoi(stem.c_str() + sep + 1);
    auto& slot = found[stem.substr(0, sep)][impression];
    // One file per impression: a .tif and its .pgm copy are the same image.
    if (slot.empty() || it->path().extension() == ".tif")
      slot = it->path();
  }
  if (ec)
    Fail("cannot list " + folder + ": " + ec.message());
  DataSet set{folder, {}};
  for (auto& [finger, impressions] : found) {
    std::vector<GreyImage> images;
    for (auto& [index, path] : impressions) {
      std::vector<std::uint8_t> bytes;
      std::string error;
      if (!wyn::tools::ReadFile(path.string(), bytes, error))
        Fail(error);
      auto decoded = wyn::tools::DecodeImage(bytes);
      if (auto* message = std::get_if<std::string>(&decoded))
        Fail(path.string() + ": " + *message);
      auto& grey = std::get<wyn::tools::GreyImage>(decoded);
      images.push_back(GreyImage{grey.width, grey.height, std::move(grey.pixels), grey.ppmm});
    }
    if (images.size() >= 2)
      set.fingers.push_back(std::move(images));
  }
  if (set.fingers.size() < 2)
    Fail(folder + ": fewer than two fingers named F_I.ext with two impressions or more");
  std::printf("%s: %zu fingers x %zu impressions\n", folder.c_str(), set.fingers.size(),
              set.fingers.front().size());
  return set;
}

// ---- Enrollment protocols -----------------------------------------------------------------------

// Which impressions of each finger are enrolled into its template and which are verified against
// it (indices into the data set's impressions). A finger with none enrolled takes no part: no
// template, and its touches are no one's probes.
struct Protocol {
  std::vector<std::vector<std::size_t>> enrolled, verified;  // [finger]
};

// Every touch: impressions 1..5 enrolled, the rest verified.
Protocol AllTouches(const DataSet& set) {
  Protocol p;
  for (const auto& impressions : set.fingers) {
    p.enrolled.emplace_back();
    p.verified.emplace_back();
    for (std::size_t i = 0; i < impressions.size(); ++i)
      (i < static_cast<std::size_t>(kEnrolledImpressions) ? p.enrolled : p.verified)
          .back()
          .push_back(i);
  }
  return p;
}

// Accepted captures: what a reader in service keeps of the same touches (see the top).
struct Gated {
  Protocol protocol;
  long verifyTouches = 0, refused = 0;  // verification touches of enrolled fingers; refused ones
  long enrollTouches = 0, enrollRefused = 0;  // touches an enrollment took; refused ones
  int fingers = 0, failedToEnroll = 0;
  std::map<std::string, int> enrolledSets;  // "1-5", "1,2,4,5,6" -> fingers
  std::map<std::string, int> refusals;      // the verdict's text -> touches, both phases
  double Fta() const { return verifyTouches ? static_cast<double>(refused) / verifyTouches : 0; }
  double Fte() const { return fingers ? static_cast<double>(failedToEnroll) / fingers : 0; }
};

// "1-5" for a run of consecutive impressions, "1,2,4,5,6" otherwise (numbered from 1).
std::string Impressions(const std::vector<std::size_t>& indices) {
  bool run = true;
  for (std::size_t k = 1; k < indices.size(); ++k)
    run = run && indices[k] == indices[k - 1] + 1;
  if (run && indices.size() > 1)
    return std::to_string(indices.front() + 1) + "-" + std::to_string(indices.back() + 1);
  std::string text;
  for (const std::size_t i : indices) {
    if (!text.empty())
      text += ',';
    text += std::to_string(i + 1);
  }
  return text;
}

Gated AcceptedCaptures(const std::vector<std::vector<engine::Verdict>>& verdicts,
                       int enrollTouches) {
  Gated g;
  g.fingers = static_cast<int>(verdicts.size());
  for (const auto& finger : verdicts) {
    std::vector<std::size_t> enrolled, verified;
    std::size_t i = 0;
    long refused = 0;
    for (; i < finger.size() && i < static_cast<std::size_t>(enrollTouches) &&
           enrolled.size() < static_cast<std::size_t>(kEnrolledImpressions);
         ++i) {
      if (finger[i] == engine::Verdict::kGood)
        enrolled.push_back(i);
      else
        ++refused, ++g.refusals[engine::VerdictText(finger[i])];
    }
    g.enrollTouches += static_cast<long>(i);
    g.enrollRefused += refused;
    if (enrolled.size() < static_cast<std::size_t>(kEnrolledImpressions)) {
      ++g.failedToEnroll;
      g.protocol.enrolled.emplace_back();
      g.protocol.verified.emplace_back();
      continue;
    }
    ++g.enrolledSets[Impressions(enrolled)];
    for (; i < finger.size(); ++i) {
      ++g.verifyTouches;
      if (finger[i] == engine::Verdict::kGood)
        verified.push_back(i);
      else
        ++g.refused, ++g.refusals[engine::VerdictText(finger[i])];
    }
    g.protocol.enrolled.push_back(std::move(enrolled));
    g.protocol.verified.push_back(std::move(verified));
  }
  return g;
}

void ReportGated(const Gated& g, int enrollTouches) {
  std::printf(
      "  accepted captures (the engine's quality verdict gates every touch, for both matchers):\n"
      "    FTE %.2f %% (%d of %d fingers without %d accepted impressions in their first %d)\n"
      "    FTA %.2f %% (%ld of %ld verification touches refused); enrollment refused %ld of %ld "
      "touches\n",
      100 * g.Fte(), g.failedToEnroll, g.fingers, kEnrolledImpressions, enrollTouches,
      100 * g.Fta(), g.refused, g.verifyTouches, g.enrollRefused, g.enrollTouches);
  // "key: n; key: n"
  auto list = [](const std::map<std::string, int>& counts) {
    std::string text;
    for (const auto& [key, n] : counts) {
      if (!text.empty())
        text += "; ";
      text += key;
      text += ": ";
      text += std::to_string(n);
    }
    return text;
  };
  const std::string sets = list(g.enrolledSets), reasons = list(g.refusals);
  std::printf("    enrolled impressions (fingers): %s\n", sets.empty() ? "none" : sets.c_str());
  std::printf("    refused touches by verdict: %s\n", reasons.empty() ? "none" : reasons.c_str());
}

// ---- Score statistics ---------------------------------------------------------------------------

struct Scores {
  std::vector<double> genuine, impostor;
};

// The fraction of `scores` at or above `threshold`.
double AtOrAbove(const std::vector<double>& sorted, double threshold) {
  if (sorted.empty())
    return 0;
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), threshold);
  return static_cast<double>(sorted.end() - it) / static_cast<double>(sorted.size());
}

// The lowest threshold at which the impostors' FMR is at most `fmr` (sorted impostor scores).
double ThresholdForFmr(const std::vector<double>& impostor, double fmr) {
  if (impostor.empty())
    return 0;
  const std::size_t allowed = static_cast<std::size_t>(std::floor(fmr * impostor.size()));
  if (allowed >= impostor.size())
    return impostor.front();
  // Every score above impostor[n - allowed - 1] is allowed through.
  return std::nextafter(impostor[impostor.size() - allowed - 1], 1e9);
}

void ReportEngine(Scores s, const char* protocol) {
  std::sort(s.genuine.begin(), s.genuine.end());
  std::sort(s.impostor.begin(), s.impostor.end());
  std::printf("  engine, %s: %zu genuine, %zu impostor comparisons\n", protocol, s.genuine.size(),
              s.impostor.size());
  if (s.genuine.empty() || s.impostor.empty())
    return;  // nothing to measure (every finger left out, as can happen in smoke mode)
  std::printf("    %-12s %10s %10s\n", "FMR target", "threshold", "FNMR");
  for (const double fmr : {1e-2, 1e-3, 1e-4}) {
    if (fmr * static_cast<double>(s.impostor.size()) < 1) {
      std::printf("    %-11.2f%% %10s %10s (too few impostor comparisons)\n", 100 * fmr, "-", "-");
      continue;
    }
    const double t = ThresholdForFmr(s.impostor, fmr);
    std::printf("    %-11.2f%% %10.1f %9.2f%%\n", 100 * fmr, t,
                100 * (1 - AtOrAbove(s.genuine, t)));
  }
  // EER: the threshold where FNMR and FMR cross, over every observed score.
  double eer = 1, bestGap = 2;
  for (const double t : s.genuine) {
    const double fnmr = 1 - AtOrAbove(s.genuine, t), fmrAt = AtOrAbove(s.impostor, t);
    if (std::abs(fnmr - fmrAt) < bestGap) {
      bestGap = std::abs(fnmr - fmrAt);
      eer = (fnmr + fmrAt) / 2;
    }
  }
  std::printf("    EER %.2f %%\n", 100 * eer);
  std::printf("    %-10s %14s %14s %10s\n", "score", "FMR stated", "FMR measured", "FNMR");
  for (const double score : {10.0, 20.0, 30.0, 40.0, 50.0}) {
    std::printf("    %-10.0f %13.4f%% %13.4f%% %9.2f%%\n", score, 100 * engine::FmrForScore(score),
                100 * AtOrAbove(s.impostor, score), 100 * (1 - AtOrAbove(s.genuine, score)));
  }
}

// The engine's FNMR at the FMR libfprint showed, for the side-by-side line.
double EngineFnmrAt(Scores s, double fmr) {
  std::sort(s.genuine.begin(), s.genuine.end());
  std::sort(s.impostor.begin(), s.impostor.end());
  return 1 - AtOrAbove(s.genuine, ThresholdForFmr(s.impostor, fmr));
}

// ---- The engine ---------------------------------------------------------------------------------

struct EngineRun {
  std::vector<std::vector<engine::Impression>> impressions;  // [finger][impression]
  std::vector<std::vector<engine::Prepared>> prepared;       // [finger][impression]
  std::vector<std::vector<engine::Verdict>> verdicts;        // [finger][impression]
  Scores pairs, enrolled;
  double extractMs = 0;    // per image, one thread
  double compareRate = 0;  // comparisons per second per thread, prepared probe
  long poorSamples = 0;
};

// The engine's scores of an enrollment protocol: each verified impression against its own
// finger's template (genuine) and every other enrolled finger's (impostor).
Scores EngineEnrollment(const EngineRun& run, const Protocol& p, unsigned threads) {
  const std::size_t nf = p.enrolled.size();
  std::vector<engine::FingerTemplate> templates(nf);
  for (std::size_t f = 0; f < nf; ++f)
    for (const std::size_t i : p.enrolled[f])
      templates[f].impressions.push_back(run.impressions[f][i]);
  std::vector<std::vector<double>> eg(nf), ei(nf);
  ParallelFor(nf, threads, [&](std::size_t g) {  // g: the probe's finger
    if (p.enrolled[g].empty())
      return;
    for (const std::size_t i : p.verified[g]) {
      for (std::size_t f = 0; f < nf; ++f) {
        if (!p.enrolled[f].empty())
          (f == g ? eg[g] : ei[g]).push_back(engine::Compare(run.prepared[g][i], templates[f]));
      }
    }
  });
  Scores scores;
  for (std::size_t g = 0; g < nf; ++g) {
    scores.genuine.insert(scores.genuine.end(), eg[g].begin(), eg[g].end());
    scores.impostor.insert(scores.impostor.end(), ei[g].begin(), ei[g].end());
  }
  return scores;
}

EngineRun RunEngine(const DataSet& set, const Options& o) {
  EngineRun run;
  const std::size_t nf = set.fingers.size();
  run.impressions.resize(nf);
  run.verdicts.resize(nf);
  run.prepared.resize(nf);
  auto& prepared = run.prepared;
  std::atomic<long> poor{0};
  std::atomic<long long> extractMicros{0};
  std::atomic<long> extracted{0};
  ParallelFor(nf, o.threads, [&](std::size_t f) {
    for (const GreyImage& image : set.fingers[f]) {
      const double t = Now();
      auto r = engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
      extractMicros += static_cast<long long>((Now() - t) * 1000);
      ++extracted;
      if (!r)
        Fail("extraction refused an image: " + r.error().message);
      if (r->quality.verdict != engine::Verdict::kGood)
        ++poor;
      run.verdicts[f].push_back(r->quality.verdict);
      run.impressions[f].push_back(r->impression);
      prepared[f].emplace_back(r->impression);
    }
  });
  run.extractMs = static_cast<double>(extractMicros) / 1000 / static_cast<double>(extracted);
  run.poorSamples = poor;

  // Pairs: every genuine pair and every impostor pair once, the lower index as the probe.
  struct Ref {
    std::size_t f, i;
  };
  std::vector<Ref> all;
  for (std::size_t f = 0; f < nf; ++f)
    for (std::size_t i = 0; i < prepared[f].size(); ++i)
      all.push_back({f, i});
  std::vector<std::vector<double>> genuine(all.size()), impostor(all.size());
  std::atomic<long long> compareMicros{0};
  std::atomic<long> compared{0};
  ParallelFor(all.size(), o.threads, [&](std::size_t a) {
    const double t = Now();
    long n = 0;
    for (std::size_t b = a + 1; b < all.size(); ++b, ++n) {
      const double score =
          engine::Compare(prepared[all[a].f][all[a].i], prepared[all[b].f][all[b].i]);
      (all[a].f == all[b].f ? genuine[a] : impostor[a]).push_back(score);
    }
    compareMicros += static_cast<long long>((Now() - t) * 1000);
    compared += n;
  });
  for (std::size_t a = 0; a < all.size(); ++a) {
    run.pairs.genuine.insert(run.pairs.genuine.end(), genuine[a].begin(), genuine[a].end());
    run.pairs.impostor.insert(run.pairs.impostor.end(), impostor[a].begin(), impostor[a].end());
  }
  run.compareRate = compareMicros > 0
                        ? 1e6 * static_cast<double>(compared) / static_cast<double>(compareMicros)
                        : 0;

  // Enrollment: impressions 1..5 into one template, the rest verified.
  run.enrolled = EngineEnrollment(run, AllTouches(set), o.threads);
  return run;
}

// The gate seen from the all-touches enrollment protocol, at FMR 0.1 %: how many of its
// verification touches the gate refuses, and how many of those the engine missed. A gate that
// mostly refuses touches that match anyway buys a lower FNMR with a higher FTA.
void ReportGateOnAllTouches(const EngineRun& e, const Protocol& all) {
  std::vector<double> impostor = e.enrolled.impostor;
  std::sort(impostor.begin(), impostor.end());
  if (1e-3 * static_cast<double>(impostor.size()) < 1)
    return;
  const double t = ThresholdForFmr(impostor, 1e-3);
  long touches = 0, misses = 0, refused = 0, refusedMisses = 0;
  std::size_t k = 0;  // genuine scores come finger by finger, in the protocol's order
  for (std::size_t g = 0; g < all.verified.size(); ++g) {
    if (all.enrolled[g].empty())
      continue;
    for (const std::size_t i : all.verified[g]) {
      const bool miss = e.enrolled.genuine[k++] < t;
      const bool refuse = e.verdicts[g][i] != engine::Verdict::kGood;
      ++touches, misses += miss, refused += refuse, refusedMisses += miss && refuse;
    }
  }
  std::printf(
      "    on all touches at FMR 0.1 %%: the gate would refuse %ld of %ld verification touches, "
      "%ld of them among the engine's %ld misses, %ld of them matched\n",
      refused, touches, refusedMisses, misses, refused - refusedMisses);
}

// The accepted captures with each refused verification touch counted as a miss (the engine at
// FMR 0.1 %): what the user sees when a refused touch is not followed by another.
void ReportGatedAsMisses(const Gated& g, Scores s) {
  std::sort(s.impostor.begin(), s.impostor.end());
  if (g.verifyTouches == 0 || 1e-3 * static_cast<double>(s.impostor.size()) < 1)
    return;
  const double t = ThresholdForFmr(s.impostor, 1e-3);
  const long misses =
      std::count_if(s.genuine.begin(), s.genuine.end(), [t](double score) { return score < t; });
  std::printf(
      "    refused verification touches counted as misses: the engine's FNMR at FMR 0.1 %% is "
      "%.2f %% (%ld of %ld)\n",
      100.0 * static_cast<double>(g.refused + misses) / static_cast<double>(g.verifyTouches),
      g.refused + misses, g.verifyTouches);
}

// ---- libfprint ----------------------------------------------------------------------------------

// libfprint's virtual image reader, renewed before it would overheat.
class Reader {
 public:
  VirtualReader& Get() {
    std::string error;
    VirtualReader* reader = reader_.Get(error);
    if (reader == nullptr)
      Fail(error);
    return *reader;
  }

 private:
  RenewingReader reader_{std::chrono::seconds(static_cast<int>(kDeviceLifetimeSeconds))};
};

struct Tally {
  long genuine = 0, falseNonMatches = 0, impostor = 0, falseMatches = 0, failedEnrollments = 0;
  double Fnmr() const { return genuine ? static_cast<double>(falseNonMatches) / genuine : 0; }
  double Fmr() const { return impostor ? static_cast<double>(falseMatches) / impostor : 0; }
};

// Enrolls a print from `touches`, the n-th capture taking touches[n % size].
Print Enroll(Reader& reader, const std::vector<const GreyImage*>& touches) {
  int retries = 0;
  std::string error;
  Print print = reader.Get().Enroll(
      [&](int n, int) { return *touches[static_cast<std::size_t>(n) % touches.size()]; }, retries,
      error);
  return print;
}

// Impostor attempts of `probe` against `prints` (null entries skipped) as identifications
// restarted after each match.
void Impostors(Reader& reader, const GreyImage& probe, std::vector<const Print*> prints,
               Tally& tally) {
  prints.erase(std::remove(prints.begin(), prints.end(), nullptr), prints.end());
  std::string error;
  for (std::size_t from = 0; from < prints.size();) {
    const std::vector<const Print*> rest(prints.begin() + static_cast<long>(from), prints.end());
    int matched = -1;
    const Outcome result = reader.Get().Identify(rest, probe, matched, error);
    if (result != Outcome::kMatch) {
      // A touch the reader rejects counts as no match, as it would for a user.
      tally.impostor += static_cast<long>(rest.size());
      break;
    }
    tally.impostor += matched + 1;
    ++tally.falseMatches;
    from += static_cast<std::size_t>(matched) + 1;
  }
}

// libfprint on an enrollment protocol: one print per enrolled finger from its enrolled impressions
// (one per stage), each verified impression verified against it and identified among the other
// fingers' prints.
Tally FprintEnrollment(const DataSet& set, const Protocol& p, Reader& reader) {
  Tally tally;
  const std::size_t nf = set.fingers.size();
  std::string error;
  std::vector<Print> enrolled(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    if (p.enrolled[f].empty())
      continue;
    std::vector<const GreyImage*> touches;
    for (const std::size_t i : p.enrolled[f])
      touches.push_back(&set.fingers[f][i]);
    enrolled[f] = Enroll(reader, touches);
    if (!enrolled[f])
      ++tally.failedEnrollments;
  }
  for (std::size_t g = 0; g < nf; ++g) {
    if (p.enrolled[g].empty())
      continue;
    for (const std::size_t i : p.verified[g]) {
      ++tally.genuine;
      if (!enrolled[g] ||
          reader.Get().Verify(enrolled[g], set.fingers[g][i], error) != Outcome::kMatch)
        ++tally.falseNonMatches;
      std::vector<const Print*> others;
      for (std::size_t f = 0; f < nf; ++f)
        others.push_back(f != g && enrolled[f] ? &enrolled[f] : nullptr);
      Impostors(reader, set.fingers[g][i], others, tally);
    }
  }
  return tally;
}

struct FprintRun {
  Tally pairs, enrolled;
  double seconds = 0;
};

FprintRun RunLibfprint(const DataSet& set, std::size_t pairFingers, Reader& reader) {
  FprintRun run;
  const double start = Now();
  const std::size_t nf = std::min(pairFingers, set.fingers.size());
  std::string error;
  // Pairs: a print per impression.
  std::vector<std::vector<Print>> prints(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    for (const GreyImage& image : set.fingers[f]) {
      prints[f].push_back(Enroll(reader, {&image}));
      if (!prints[f].back())
        ++run.pairs.failedEnrollments;
    }
  }
  for (std::size_t f = 0; f < nf; ++f) {
    const std::size_t n = set.fingers[f].size();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        ++run.pairs.genuine;
        if (!prints[f][i] ||
            reader.Get().Verify(prints[f][i], set.fingers[f][j], error) != Outcome::kMatch)
          ++run.pairs.falseNonMatches;
      }
      // Against every impression of the fingers after this one: each impostor pair once.
      std::vector<const Print*> later;
      for (std::size_t g = f + 1; g < nf; ++g)
        for (const Print& p : prints[g])
          later.push_back(p ? &p : nullptr);
      Impostors(reader, set.fingers[f][i], later, run.pairs);
    }
  }
  // Enrollment: one print from impressions 1..5, on every finger.
  prints.clear();
  run.enrolled = FprintEnrollment(set, AllTouches(set), reader);
  run.seconds = (Now() - start) / 1000;
  return run;
}

void ReportSideBySide(const char* protocol, const Tally& fprint, const Scores& engineScores) {
  std::printf("  libfprint, %s: %ld genuine, %ld impostor comparisons, %ld enrollments failed\n",
              protocol, fprint.genuine, fprint.impostor, fprint.failedEnrollments);
  if (fprint.genuine == 0 || engineScores.genuine.empty() || engineScores.impostor.empty())
    return;  // nothing to set side by side
  std::printf("    libfprint at its threshold: FNMR %.2f %%, FMR %.4f %%", 100 * fprint.Fnmr(),
              100 * fprint.Fmr());
  // At an FMR of zero the engine is held to its strictest measured threshold.
  const double fmr =
      std::max(fprint.Fmr(), 1.0 / std::max<std::size_t>(1, engineScores.impostor.size()));
  const double engineFnmr = EngineFnmrAt(engineScores, fmr);
  std::printf("; the engine at FMR %.4f %%: FNMR %.2f %%", 100 * fmr, 100 * engineFnmr);
  if (fprint.falseNonMatches > 0)
    std::printf(" (ratio %.2f)", engineFnmr / fprint.Fnmr());
  std::printf("\n");
}

void Run(const DataSet& set, const Options& o, Reader* reader) {
  std::printf("\n== %s: %zu fingers ==\n", set.name.c_str(), set.fingers.size());
  const double start = Now();
  const EngineRun e = RunEngine(set, o);
  std::printf(
      "  engine: %.1f ms extraction per image (one thread), %.0f comparisons per second "
      "per thread, %ld of the images judged poor, %.0f s on %u threads\n",
      e.extractMs, e.compareRate, e.poorSamples, (Now() - start) / 1000, o.threads);
  ReportEngine(e.pairs, "pairs");
  ReportEngine(e.enrolled, "enrollment (1-5 enrolled, the rest verified)");
  // Accepted captures: the same images through the capture gate, the same probes for both.
  const Gated gated = AcceptedCaptures(e.verdicts, o.enrollTouches);
  ReportGated(gated, o.enrollTouches);
  ReportGateOnAllTouches(e, AllTouches(set));
  const Scores gatedScores = EngineEnrollment(e, gated.protocol, o.threads);
  ReportEngine(gatedScores,
               "accepted captures (first 5 accepted enrolled, later accepted verified)");
  ReportGatedAsMisses(gated, gatedScores);
  if (reader) {
    const std::size_t pairFingers =
        std::min(set.fingers.size(), static_cast<std::size_t>(std::max(2, o.libfprintPairFingers)));
    const FprintRun f = RunLibfprint(set, pairFingers, *reader);
    std::printf("  libfprint on the same images (%.0f s):\n", f.seconds);
    if (pairFingers == set.fingers.size()) {
      ReportSideBySide("pairs", f.pairs, e.pairs);
    } else {
      DataSet first{set.name,
                    {set.fingers.begin(), set.fingers.begin() + static_cast<long>(pairFingers)}};
      const EngineRun ef = RunEngine(first, o);
      const std::string protocol = "pairs of the first " + std::to_string(pairFingers) + " fingers";
      ReportSideBySide(protocol.c_str(), f.pairs, ef.pairs);
    }
    ReportSideBySide("enrollment", f.enrolled, e.enrolled);
    const double gatedStart = Now();
    const Tally fg = FprintEnrollment(set, gated.protocol, *reader);
    std::printf("  libfprint on the accepted captures (%.0f s):\n", (Now() - gatedStart) / 1000);
    ReportSideBySide("accepted captures", fg, gatedScores);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows in a log while the run goes on
  std::unique_ptr<Reader> reader;
  if (o.libfprint)
    reader = std::make_unique<Reader>();
  if (o.synthetic)
    Run(Synthetic(o), o, reader.get());
  for (const std::string& folder : o.folders)
    Run(Folder(folder), o, reader.get());
  return 0;
}
