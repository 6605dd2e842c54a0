// Accuracy and identification time of libfprint alone on synthetic fingers, through its virtual
// image reader in this process.
//
// Accuracy: every finger is enrolled from its first touches (one per enrollment stage of the
// reader; touches the reader asks to repeat are replaced by further ones). The remaining
// impressions of each finger are its genuine attempts (verify against its own print); the same
// impressions are impostor attempts against every other finger's print. Impostor comparisons run
// as one identification over the other fingers' prints, restarted after the print that matched
// whenever one did, so each comparison counts once while a capture serves many.
//
// Identification time: galleries of enrolled prints of distinct fingers (kept in a cache file of
// libfprint's serialised prints, made on first use) searched with a finger that is in none of
// them, so libfprint compares the touch with every print. The median of a few identifications per
// size, against a verification (the same capture and extraction, one comparison) as baseline.
//
//   fprint_accuracy_bench [--fingers N] [--impressions N] [--galleries 1,10,100,1000]
//                         [--cache FILE] [--repeats N] [--clean] [--skip-accuracy]
//                         [--skip-identify] [--help]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_args.h"
#include "print_cache.h"
#include "synthetic_finger.h"
#include "virtual_reader.h"

namespace {

using wyn::service::SyntheticFinger;
using wyn::service::TouchConditions;
using wyn::test::Outcome;
using wyn::test::Print;
using wyn::test::VirtualReader;

struct Options {
  int fingers = 50;
  int impressions = 8;
  std::vector<int> galleries = {1, 10, 100, 1000};
  std::string cache = "fprint_gallery.cache";
  int repeats = 5;
  bool clean = false;
  bool accuracy = true;
  bool identify = true;
};

double Now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr const char* kProgram = "fprint_accuracy_bench";

[[noreturn]] void Fail(const std::string& what) {
  wyn::bench::Fail(kProgram, what);
}

Options Parse(int argc, char** argv) {
  Options o;
  auto count = [](int& field) {
    return [&field](const std::string& v) { field = std::atoi(v.c_str()); };
  };
  auto galleries = [&](const std::string& list) {
    o.galleries.clear();
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      o.galleries.push_back(std::atoi(list.substr(at, comma - at).c_str()));
      at = comma + 1;
    }
  };
  wyn::bench::ParseArgs(
      kProgram, argc, argv,
      {
          {"--fingers", "N", "synthetic fingers (50)", count(o.fingers)},
          {"--impressions", "N", "impressions of each finger (8)", count(o.impressions)},
          {"--galleries", "N,N,...", "gallery sizes to identify in (1,10,100,1000)", galleries},
          {"--cache", "FILE", "cache of enrolled gallery prints (fprint_gallery.cache)",
           [&](const std::string& v) { o.cache = v; }},
          {"--repeats", "N", "identifications per gallery size (5)",
           [&](const std::string& v) { o.repeats = std::max(1, std::atoi(v.c_str())); }},
          {"--clean", nullptr, "clean touches instead of ordinary ones",
           [&](const std::string&) { o.clean = true; }},
          {"--skip-accuracy", nullptr, "no accuracy table",
           [&](const std::string&) { o.accuracy = false; }},
          {"--skip-identify", nullptr, "no identification times",
           [&](const std::string&) { o.identify = false; }},
      });
  if (o.fingers < 2)
    Fail("--fingers needs at least 2");
  return o;
}

// Enrolls a finger from its touches 0, 1, ... (one per stage); a touch the reader rejects is
// replaced by one from a separate range, so the genuine attempts stay unseen.
Print EnrollFinger(VirtualReader& reader, const SyntheticFinger& finger,
                   const TouchConditions& conditions, int& retries) {
  std::string error;
  Print print = reader.Enroll(
      [&](int n, int stages) {
        const int index = n == stages ? stages : 1000 + n - stages;
        return finger.Impression(static_cast<std::uint32_t>(index), conditions);
      },
      retries, error);
  if (!print)
    std::fprintf(stderr, "  enrollment failed: %s\n", error.c_str());
  return print;
}

void Accuracy(VirtualReader& reader, const Options& o, const TouchConditions& conditions) {
  const int stages = reader.EnrollStages();
  if (o.impressions <= stages)
    Fail("--impressions must exceed the reader's stages");
  std::printf("Accuracy: %d fingers x %d impressions (%d enrollment stages, %s touches)\n",
              o.fingers, o.impressions, stages, o.clean ? "clean" : "ordinary");
  const double start = Now();
  std::vector<SyntheticFinger> fingers;
  std::vector<Print> prints;
  int enrollRetries = 0, failedEnrollments = 0;
  double making = 0, rendering = 0;
  long rendered = 0;
  for (int f = 0; f < o.fingers; ++f) {
    const double made = Now();
    fingers.emplace_back("accuracy-finger-" + std::to_string(f));
    making += Now() - made;
    int retries = 0;
    prints.push_back(EnrollFinger(reader, fingers.back(), conditions, retries));
    enrollRetries += retries;
    if (!prints.back())
      ++failedEnrollments;
  }

  long genuine = 0, falseNonMatches = 0, genuineRejected = 0;
  long impostor = 0, falseMatches = 0, impostorRejected = 0;
  std::string error;
  for (int f = 0; f < o.fingers; ++f) {
    if (!prints[f])
      continue;
    std::vector<const Print*> others;
    for (int g = 0; g < o.fingers; ++g) {
      if (g != f && prints[g])
        others.push_back(&prints[g]);
    }
    for (int i = stages; i < o.impressions; ++i) {
      const double rendering0 = Now();
      const auto touch = fingers[f].Impression(static_cast<std::uint32_t>(i), conditions);
      rendering += Now() - rendering0;
      ++rendered;
      ++genuine;
      const Outcome outcome = reader.Verify(prints[f], touch, error);
      if (outcome != Outcome::kMatch)
        ++falseNonMatches;
      if (outcome == Outcome::kRetry || outcome == Outcome::kError)
        ++genuineRejected;

      for (std::size_t from = 0; from < others.size();) {
        const std::vector<const Print*> rest(others.begin() + static_cast<long>(from),
                                             others.end());
        int matched = -1;
        const Outcome result = reader.Identify(rest, touch, matched, error);
        if (result == Outcome::kRetry || result == Outcome::kError) {
          impostorRejected += static_cast<long>(rest.size());
          break;
        }
        if (result == Outcome::kNoMatch) {
          impostor += static_cast<long>(rest.size());
          break;
        }
        impostor += matched + 1;
        ++falseMatches;
        from += static_cast<std::size_t>(matched) + 1;
      }
    }
  }
  const double seconds = (Now() - start) / 1000;
  auto percent = [](long part, long whole) { return whole ? 100.0 * part / whole : 0.0; };
  std::printf("  enrolled %d of %d fingers, %d touches repeated during enrollment\n",
              o.fingers - failedEnrollments, o.fingers, enrollRetries);
  std::printf("  %-10s %10s %10s %9s %22s\n", "attempts", "compared", "errors", "rate",
              "rejected by the reader");
  std::printf("  %-10s %10ld %10ld %8.2f%% %22ld\n", "genuine", genuine, falseNonMatches,
              percent(falseNonMatches, genuine), genuineRejected);
  std::printf("  %-10s %10ld %10ld %8.3f%% %22ld\n", "impostor", impostor, falseMatches,
              percent(falseMatches, impostor), impostorRejected);
  std::printf("  FNMR %.2f %% (failures to acquire included), FMR %.3f %%, %.0f s\n",
              percent(falseNonMatches, genuine), percent(falseMatches, impostor), seconds);
  std::printf("  generator: %.0f ms per finger, %.1f ms per impression\n\n", making / o.fingers,
              rendered ? rendering / static_cast<double>(rendered) : 0.0);
}

void Identification(VirtualReader& reader, const Options& o) {
  const int largest = *std::max_element(o.galleries.begin(), o.galleries.end());
  std::vector<Print> gallery = wyn::test::LoadPrintCache(o.cache);
  if (static_cast<int>(gallery.size()) < largest) {
    std::printf("Enrolling %d gallery fingers into %s (once; later runs read it)\n",
                largest - static_cast<int>(gallery.size()), o.cache.c_str());
    wyn::test::PrintCacheWriter out(o.cache, gallery);
    int failures = 0;
    while (static_cast<int>(gallery.size()) < largest) {
      const SyntheticFinger finger(wyn::test::GalleryFingerKey(gallery.size()));
      int retries = 0;
      Print print = EnrollFinger(reader, finger, {}, retries);
      if (!print) {
        if (++failures > 3)
          Fail("the reader keeps failing to enroll gallery fingers");
        continue;
      }
      failures = 0;
      out.Append(print);
      gallery.push_back(std::move(print));
    }
  }

  // The probe: a finger in no gallery whose touch matches none of the largest gallery's prints,
  // so libfprint compares it with every print (a false match would end the search early).
  std::vector<const Print*> everyone;
  for (int i = 0; i < largest; ++i)
    everyone.push_back(&gallery[static_cast<std::size_t>(i)]);
  std::string error;
  wyn::service::GreyImage touch;
  for (int candidate = 0;; ++candidate) {
    if (candidate == 20)
      Fail("no probe finger without a false match in the gallery");
    touch = SyntheticFinger("identify-probe-" + std::to_string(candidate)).Impression(0);
    int matched = -1;
    if (reader.Identify(everyone, touch, matched, error) == Outcome::kNoMatch)
      break;
  }
  auto median = [&](auto&& operation) {
    std::vector<double> times;
    for (int r = 0; r < o.repeats; ++r) {
      const double t = Now();
      operation();
      times.push_back(Now() - t);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const double verify = median([&] { reader.Verify(gallery[0], touch, error); });
  std::printf("Identification by libfprint alone (median of %d, ms)\n", o.repeats);
  std::printf("  %-8s %12s %12s %14s\n", "gallery", "identify", "vs verify", "per print");
  std::printf("  %-8s %12.1f %12s %14s\n", "verify", verify, "1.00x", "-");
  for (const int size : o.galleries) {
    std::vector<const Print*> subset;
    for (int i = 0; i < size; ++i)
      subset.push_back(&gallery[static_cast<std::size_t>(i)]);
    int matched = -1;
    const double t = median([&] { reader.Identify(subset, touch, matched, error); });
    std::printf("  %-8d %12.1f %11.2fx %14.3f\n", size, t, t / verify,
                size > 1 ? (t - verify) / (size - 1) : 0.0);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  std::string error;
  auto reader = VirtualReader::Open(error);
  if (!reader)
    Fail(error);
  TouchConditions conditions;
  if (o.clean)
    conditions = TouchConditions{0, 0, 0, 0, 0, 0};
  if (o.accuracy)
    Accuracy(*reader, o, conditions);
  if (o.identify)
    Identification(*reader, o);
  return 0;
}
