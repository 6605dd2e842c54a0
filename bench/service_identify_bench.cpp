// Identification time of a libfprint reader through the service, against libfprint alone on the
// same prints in the same run.
//
// Galleries of 1 ... 1,000 prints of distinct fingers, enrolled by libfprint alone (cached in a
// file, see print_cache.h) and sealed into the service's system database with its template store
// before the service starts, searched with a finger in none of them (so every print is
// compared): the median of a few identifies through the service against the same identifies by
// libfprint alone, interleaved; the service's first identify (which reads, unseals and
// deserialises the gallery) apart; that reading measured in this process; and a round trip.
// (service_accuracy_bench gives the FMR/FNMR table on the same rig.)
//
//   service_identify_bench [--galleries 1,10,100,1000] [--repeats N] [--cache FILE] [--smoke]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "print_cache.h"
#include "reader_bench.h"
#include "template_key.h"
#include "template_store.h"

namespace {

using namespace wyn::bench;

struct Options {
  std::vector<int> galleries = {1, 10, 100, 1000};
  int repeats = 5;
  std::string cache = "fprint_gallery.cache";
};

Options Parse(int argc, char** argv) {
  Options o;
  Arguments args(argc, argv);
  bool smoke = false;
  while (args.Next()) {
    const std::string& arg = args.Arg();
    if (arg == "--repeats") {
      o.repeats = std::max(1, args.Number());
    } else if (arg == "--galleries") {
      const std::string list = args.Value();
      o.galleries.clear();
      for (const char* at = list.c_str(); *at != '\0';) {
        o.galleries.push_back(std::atoi(at));
        at = std::strchr(at, ',') != nullptr ? std::strchr(at, ',') + 1 : "";
      }
    } else if (arg == "--cache") {
      o.cache = args.Value();
    } else if (arg == "--smoke") {
      smoke = true;
    } else {
      Fail("unknown argument " + arg);
    }
  }
  if (smoke) {
    o.galleries = {1, 2};
    o.repeats = 1;
  }
  for (const int size : o.galleries) {
    if (size < 1) {
      Fail("gallery sizes start at 1");
    }
  }
  return o;
}

std::vector<Print> Gallery(const Options& o, AloneReader& reader, int size) {
  std::vector<Print> prints = wyn::test::LoadPrintCache(o.cache);
  if (static_cast<int>(prints.size()) >= size) {
    return prints;
  }
  std::printf("Enrolling %d gallery fingers into %s (once; later runs read it)\n",
              size - static_cast<int>(prints.size()), o.cache.c_str());
  wyn::test::PrintCacheWriter out(o.cache, prints);
  int failures = 0;
  std::string error;
  // The next finger and its first touches are drawn on another thread while libfprint works.
  const int stages = reader.Get().EnrollStages();
  auto draw = [stages](std::size_t index) {
    return std::async(std::launch::async, [stages, index] {
      auto finger = std::make_unique<Finger>(wyn::test::GalleryFingerKey(index));
      for (int i = 0; i < stages; ++i) {
        finger->Impression(static_cast<std::uint32_t>(i));
      }
      return finger;
    });
  };
  std::future<std::unique_ptr<Finger>> next = draw(prints.size());
  while (static_cast<int>(prints.size()) < size) {
    const std::unique_ptr<Finger> finger = next.get();
    next = draw(prints.size() + 1);
    int retries = 0;
    Print print = reader.Get().Enroll(
        [&](int n, int done) { return finger->Impression(StageImpression(n, done)); }, retries,
        error);
    if (!print) {
      // The same finger again: the cache's print i is finger i's.
      if (++failures > 3) {
        Fail("the reader keeps failing to enroll gallery fingers: " + error);
      }
      next.wait();
      next = draw(prints.size());
      continue;
    }
    failures = 0;
    out.Append(print);
    prints.push_back(std::move(print));
  }
  return prints;
}

bool Identification(const Options& o, AloneReader& reader) {
  const int largest = *std::max_element(o.galleries.begin(), o.galleries.end());
  const std::vector<Print> gallery = Gallery(o, reader, largest);
  std::vector<const Print*> everyone;
  for (int i = 0; i < largest; ++i) {
    everyone.push_back(&gallery[static_cast<std::size_t>(i)]);
  }
  // A probe that matches none of the largest gallery's prints, so every print is compared.
  std::string error;
  GreyImage probe;
  for (int candidate = 0;; ++candidate) {
    if (candidate == 20) {
      Fail("no probe finger without a false match in the gallery");
    }
    probe = SyntheticFinger("identify-probe-" + std::to_string(candidate)).Impression(0);
    int matched = -1;
    if (reader.Get().Identify(everyone, probe, matched, error) == Outcome::kNoMatch) {
      break;
    }
  }

  std::printf("Identification, median of %d (ms); a probe in no gallery\n", o.repeats);
  std::printf("  %-7s %9s %9s %7s %7s %9s %9s %10s %11s %9s %7s\n", "gallery", "alone", "service",
              "ratio", "fastest", "alone/prt", "svc/prt", "svc first", "read+unseal", "deserial",
              "ping");
  bool sane = true;
  double verifyMs = 0, smallestAlone = 0, smallestService = 0;
  int restarts = 0;
  for (const int size : o.galleries) {
    ReaderService service;
    if (!service.Ok()) {
      Fail(service.Error());
    }
    // The gallery sealed into the system database as the service stores templates.
    SealGallery(service, size, [&](int i) {
      const auto data = gallery[static_cast<std::size_t>(i)].Serialize();
      return std::vector<std::uint8_t>(data.begin(), data.end());
    });
    // What the service does on a gallery's first use, here: read and unseal, deserialise.
    double readMs = 0, deserializeMs = 0;
    {
      const auto key =
          wyn::service::TemplateKey::LoadOrCreate(wyn::service::TemplateKeyPath(), error);
      auto store = wyn::service::TemplateStore::Open(service.DatabaseFile(service.SystemDatabase()),
                                                     false, *key, service.SystemDatabase(), error);
      std::shared_ptr<const std::vector<wyn::service::StoredTemplate>> rows;
      readMs = TimeMs([&] { rows = store->Gallery(); });
      deserializeMs = TimeMs([&] {
        for (const auto& row : *rows) {
          Print(fp_print_deserialize(row.data.data(), row.data.size(), nullptr));
        }
      });
      sane = sane && static_cast<int>(rows->size()) == size;
    }
    WINBIO_SESSION_HANDLE session = 0;
    auto start = [&] { StartAndOpen(service, session); };
    HRESULT last = S_OK;
    auto identify = [&] { return TimedIdentify(service, session, probe, last); };
    // A service whose reader might overheat during the next identify is started afresh, and its
    // first identify (which reads the gallery) made off the clock.
    double lastMs = 0;
    auto timedIdentify = [&] {
      if (service.Age() + 2 * lastMs / 1000 > kDeviceLifetimeSeconds) {
        start();
        identify();
        ++restarts;
      }
      lastMs = identify();
      return lastMs;
    };
    start();
    // A cold device for this size's identifies, opened and used once before the clock runs.
    reader.Renew();
    std::vector<const Print*> subset(everyone.begin(), everyone.begin() + size);
    {
      int matched = -1;
      reader.Get().Identify(subset, probe, matched, error);
    }
    const double first = identify();
    lastMs = first;
    // Not identified: no one, or a poor touch that matched no one (compared all the same).
    const auto unknown = [&] {
      return last == WINBIO_E_UNKNOWN_ID || last == WINBIO_E_BAD_CAPTURE;
    };
    sane = sane && unknown();
    std::vector<double> viaService, alone, verifies;
    for (int r = 0; r < o.repeats; ++r) {
      viaService.push_back(timedIdentify());
      sane = sane && unknown();
      int matched = -1;
      Outcome outcome = Outcome::kError;
      VirtualReader& device = reader.Get();  // renewed, when it is, off the clock
      alone.push_back(TimeMs([&] { outcome = device.Identify(subset, probe, matched, error); }));
      sane = sane && outcome == Outcome::kNoMatch;
      if (size == o.galleries.front()) {
        VirtualReader& again = reader.Get();
        verifies.push_back(TimeMs([&] { again.Verify(gallery[0], probe, error); }));
      }
    }
    const double ping = service.PingMs();
    api.CloseSession(session);
    if (size == o.galleries.front()) {
      verifyMs = Median(verifies);
    }
    const double s = Median(viaService), a = Median(alone);
    // Each repeat's two identifies ran back to back, under the same load from other programs.
    std::vector<double> pairs;
    for (std::size_t r = 0; r < viaService.size(); ++r) {
      pairs.push_back(viaService[r] / alone[r]);
    }
    const double fastest = *std::min_element(viaService.begin(), viaService.end()) /
                           *std::min_element(alone.begin(), alone.end());
    if (size == o.galleries.front()) {
      smallestAlone = a;
      smallestService = s;
    }
    const int more = size - o.galleries.front();
    std::printf("  %-7d %9.1f %9.1f %6.3fx %6.3fx %9.3f %9.3f %10.1f %11.1f %9.1f %7.3f\n", size, a,
                s, Median(pairs), fastest, more > 0 ? (a - smallestAlone) / more : 0.0,
                more > 0 ? (s - smallestService) / more : 0.0, first, readMs, deserializeMs, ping);
    std::fflush(stdout);
  }
  std::printf(
      "  verify alone (capture, minutiae, one comparison): %.1f ms; services restarted "
      "before their reader overheated: %d\n",
      verifyMs, restarts);
  std::printf(
      "  ratio: the median of each repeat's service/alone; fastest: fastest service / fastest "
      "alone; alone/prt, svc/prt: the growth per print over the smallest gallery; svc first: the "
      "service's first identify, which reads the gallery; read+unseal, deserial: that reading "
      "done in this process; ping: a round trip to the service\n\n");
  return sane;
}

}  // namespace

int main(int argc, char** argv) {
  return RunReaderBench("service_identify_bench", argc, argv, Parse, Identification);
}
