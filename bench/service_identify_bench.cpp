// Identification time of an image reader through the service against the engine alone on the
// same templates and touches, in one run, and what other clients wait meanwhile.
//
// Galleries of 100, 1,000 and 10,000 templates are sealed into the service's system database
// before it starts (as the service stores them), searched with a finger in none of them, so every
// template is compared:
//  - engine alone: this process extracts the probe touch and identifies it in an engine Gallery of
//    the same templates (extraction included: the service extracts each touch too);
//  - svc engine: an identify through the framework's functions on a libfprint virtual_image unit
//    matched by the engine (the touch goes through libfprint), once the service has loaded the
//    pool's gallery at start (its log says when; the load time is reported, and the first
//    identify after it apart);
//  - svc libfprint: the same unit configured for libfprint's matcher, on libfprint's prints
//    (galleries up to --libfprint-max only: libfprint compares a touch with its prints one by one,
//    seconds per thousand);
//  - lfp capture: libfprint in this process taking the same touch with no print to compare (the
//    image's transfer and libfprint's own minutiae detection, which every touch through libfprint
//    costs), so svc engine - engine alone - lfp capture is what the service adds itself.
// Each repeat runs the service's identify and the engine's back to back; ratio is the median of
// their quotients. Then as many identifies again against the largest gallery (not timed) while
// another client pings the service without pause: p50 and p99 of those round trips (and of the
// idle service's).
//
// Engine templates are enrolled from distinct synthetic fingers (--fingers of them, cached in
// --engine-cache); a larger gallery holds copies of them, each moved by its own offset (the same
// work per comparison; no two rows alike). libfprint's prints likewise: distinct fingers enrolled
// by libfprint alone (--prints of them, cached in --cache), copied with their own descriptions.
//
//   service_identify_bench [--galleries 100,1000,10000] [--repeats N] [--fingers N] [--prints N]
//                          [--libfprint-max N] [--cache FILE] [--engine-cache FILE] [--smoke]
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "database_config.h"
#include "print_cache.h"
#include "reader_bench.h"
#include "template_key.h"
#include "template_store.h"
#include "wyn/engine/engine.h"

namespace {

using namespace wyn::bench;
namespace engine = wyn::engine;

struct Options {
  std::vector<int> galleries = {100, 1000, 10000};
  int repeats = 5;
  int fingers = 64;
  int prints = 8;
  int libfprintMax = 1000;
  std::string cache = "fprint_gallery.cache";
  std::string engineCache = "engine_gallery.cache";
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
    } else if (arg == "--fingers") {
      o.fingers = std::max(1, args.Number());
    } else if (arg == "--prints") {
      o.prints = std::max(1, args.Number());
    } else if (arg == "--libfprint-max") {
      o.libfprintMax = args.Number();
    } else if (arg == "--cache") {
      o.cache = args.Value();
    } else if (arg == "--engine-cache") {
      o.engineCache = args.Value();
    } else if (arg == "--smoke") {
      smoke = true;
    } else {
      Fail("unknown argument " + arg);
    }
  }
  if (smoke) {
    o.galleries = {1, 3};
    o.repeats = 1;
    o.fingers = 2;
    o.prints = 2;
  }
  for (const int size : o.galleries) {
    if (size < 1) {
      Fail("gallery sizes start at 1");
    }
  }
  return o;
}

// ---- Galleries ------------------------------------------------------------------------------

constexpr const char* kEngineCacheTag = "wyn-engine-gallery-1";

// Finger `index` enrolled by the engine from its touches (as the service enrolls), if it can be.
std::optional<engine::FingerTemplate> EnrollFinger(std::size_t index) {
  Finger finger(wyn::test::GalleryFingerKey(index));
  engine::EnrollmentBuilder builder;
  for (std::uint32_t i = 0; i < 16 && !builder.Complete(); ++i) {
    const GreyImage& image = finger.Impression(i);
    const auto extracted =
        engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
    if (extracted) {
      builder.Add(extracted.value());
    }
  }
  if (!builder.Complete()) {
    return std::nullopt;
  }
  return builder.Build();
}

// `count` distinct fingers' templates, from the cache file and enrolled for what it lacks (two at
// a time), appended to it.
std::vector<engine::FingerTemplate> EngineFingers(const Options& o, int count) {
  std::vector<engine::FingerTemplate> fingers;
  {
    std::ifstream in(o.engineCache, std::ios::binary);
    std::string tag;
    std::size_t size = 0;
    if (in && std::getline(in, tag) && tag == kEngineCacheTag) {
      while (static_cast<int>(fingers.size()) < count && in >> size && in.get() == '\n' &&
             size > 0 && size < (1u << 20)) {
        std::vector<std::uint8_t> data(size);
        if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
          break;
        }
        auto decoded = engine::DecodeTemplate(data);
        if (!decoded) {
          break;
        }
        fingers.push_back(std::move(decoded).value());
      }
    }
  }
  if (static_cast<int>(fingers.size()) >= count) {
    return fingers;
  }
  std::printf("Enrolling %d gallery fingers with the engine into %s (once; later runs read it)\n",
              count - static_cast<int>(fingers.size()), o.engineCache.c_str());
  std::fflush(stdout);
  std::ofstream out(o.engineCache, std::ios::binary | std::ios::trunc);
  out << kEngineCacheTag << '\n';
  auto append = [&](const engine::FingerTemplate& finger) {
    const std::vector<std::uint8_t> data = engine::EncodeTemplate(finger);
    out << data.size() << '\n';
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
  };
  for (const auto& finger : fingers) {
    append(finger);
  }
  // Two at a time; a finger the engine cannot enroll is passed over for the next key.
  std::size_t key = fingers.size();
  while (static_cast<int>(fingers.size()) < count) {
    auto first = std::async(std::launch::async, EnrollFinger, key);
    std::optional<engine::FingerTemplate> second = EnrollFinger(key + 1);
    std::optional<engine::FingerTemplate> one = first.get();
    key += 2;
    for (std::optional<engine::FingerTemplate>* got : {&one, &second}) {
      if (*got && static_cast<int>(fingers.size()) < count) {
        append(**got);
        fingers.push_back(std::move(**got));
      }
    }
    if (key > 2 * static_cast<std::size_t>(count) + 16) {
      Fail("the engine keeps failing to enroll gallery fingers");
    }
  }
  out.flush();
  return fingers;
}

// Row `i` of a gallery over `bases`: base i % n moved by its own offset, with its own finger code,
// so that no two rows are the same bytes while each compares like its base.
engine::FingerTemplate EngineRow(const std::vector<engine::FingerTemplate>& bases, int i) {
  engine::FingerTemplate row = bases[static_cast<std::size_t>(i) % bases.size()];
  const int c = i / static_cast<int>(bases.size());
  row.finger = static_cast<std::uint8_t>(c % 11);
  const int dx = (c / 11) % 13, dy = (c / 143) % 13;
  for (engine::Impression& impression : row.impressions) {
    for (engine::Minutia& m : impression.minutiae) {
      m.x = static_cast<std::uint16_t>(std::min<int>(m.x + dx, impression.width - 1));
      m.y = static_cast<std::uint16_t>(std::min<int>(m.y + dy, impression.height - 1));
    }
  }
  return row;
}

// `count` libfprint prints of distinct fingers, from the print cache, enrolled for what it lacks.
std::vector<Print> LibfprintPrints(const Options& o, AloneReader& reader, int count) {
  std::vector<Print> prints = wyn::test::LoadPrintCache(o.cache);
  if (static_cast<int>(prints.size()) >= count) {
    prints.resize(static_cast<std::size_t>(count));
    return prints;
  }
  std::printf("Enrolling %d gallery fingers with libfprint into %s (once; later runs read it)\n",
              count - static_cast<int>(prints.size()), o.cache.c_str());
  wyn::test::PrintCacheWriter out(o.cache, prints);
  std::string error;
  int failures = 0;
  while (static_cast<int>(prints.size()) < count) {
    Finger finger(wyn::test::GalleryFingerKey(prints.size()));
    int retries = 0;
    Print print = reader.Get().Enroll(
        [&](int n, int done) { return finger.Impression(StageImpression(n, done)); }, retries,
        error);
    if (!print) {
      if (++failures > 3) {
        Fail("the reader keeps failing to enroll gallery fingers: " + error);
      }
      continue;  // the same finger again: the cache's print i is finger i's
    }
    failures = 0;
    out.Append(print);
    prints.push_back(std::move(print));
  }
  return prints;
}

// Row `i` of a libfprint gallery: print i % n with a description of its own.
std::vector<std::uint8_t> PrintRow(const std::vector<Print>& bases, int i) {
  const std::vector<unsigned char> data =
      bases[static_cast<std::size_t>(i) % bases.size()].Serialize();
  Print copy(fp_print_deserialize(data.data(), data.size(), nullptr));
  if (!copy) {
    Fail("a gallery print does not deserialize");
  }
  fp_print_set_description(copy.get(), ("row " + std::to_string(i)).c_str());
  const std::vector<unsigned char> bytes = copy.Serialize();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// ---- Other clients ----------------------------------------------------------------------------

// Pings the service from a thread of its own, back to back, while Measuring(); keeps the round
// trips that began and ended while it was set.
class Pinger {
 public:
  Pinger() : thread_([this] { Run(); }) {}
  ~Pinger() {
    done_ = true;
    thread_.join();
  }
  void Measuring(bool on) { on_ = on; }
  std::vector<double> Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  void Run() {
    wyn::service::Channel channel;
    std::vector<std::uint8_t> reply;
    while (!done_) {
      if (!on_ || (!channel.Connected() && !channel.Connect())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const double start = Now();
      const bool answered = channel.Call(wyn::service::Op::kPing, {}, reply);
      const double ms = Now() - start;
      if (!answered) {
        channel.Close();
      } else if (on_) {
        const std::lock_guard lock(mutex_);
        times_.push_back(ms);
      }
    }
  }

  std::atomic<bool> done_{false};
  std::atomic<bool> on_{false};
  std::mutex mutex_;
  std::vector<double> times_;
  std::thread thread_;
};

// A count the run must give: false, and said, when it does not.
bool Check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "service_identify_bench: %s\n", what.c_str());
  }
  return ok;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// ---- The service ------------------------------------------------------------------------------

// Waits until the service's log says its pool's gallery of `size` templates is loaded; the load's
// milliseconds as the log gives them (-1 when it never says so).
double WaitForLoad(ReaderService& service, int size) {
  const std::string line = "templates loaded for the engine: " + std::to_string(size) + " (";
  for (int i = 0; i < 6000; ++i) {
    std::ifstream log(service.Root() + "/service.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const auto at = text.find(line);
    if (at != std::string::npos) {
      return std::atof(text.c_str() + at + line.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

struct Row {
  double alone = 0, service = 0, ratio = 0, first = 0, load = 0, libfprint = 0, capture = 0;
  std::vector<double> pings;
  bool libfprintRan = false;
};

// Not identified: no one, or a poor touch that matched no one (compared all the same).
bool Unknown(HRESULT r) {
  return r == WINBIO_E_UNKNOWN_ID || r == WINBIO_E_BAD_CAPTURE;
}

bool Identification(const Options& o, AloneReader& reader) {
  const int largest = *std::max_element(o.galleries.begin(), o.galleries.end());
  const std::vector<engine::FingerTemplate> bases = EngineFingers(o, std::min(o.fingers, largest));
  const double threshold = engine::ScoreForFmr(wyn::service::MatchThresholds{}.identifyFmr);

  // libfprint's prints, when a gallery is small enough for its matcher.
  std::vector<Print> prints;
  std::vector<const Print*> printBases;
  if (*std::min_element(o.galleries.begin(), o.galleries.end()) <= o.libfprintMax) {
    prints = LibfprintPrints(o, reader, std::min(o.prints, largest));
    for (const Print& print : prints) {
      printBases.push_back(&print);
    }
  }

  // Probes: impressions of a finger in no gallery that neither the engine nor libfprint matches
  // with any of the bases (so with no row: rows compare like their bases).
  std::vector<GreyImage> probes;
  {
    engine::Gallery check;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      check.Add(i, bases[i]);
    }
    Finger stranger("identify-probe");
    for (std::uint32_t k = 0; static_cast<int>(probes.size()) < o.repeats + 1; ++k) {
      if (k > static_cast<std::uint32_t>(20 + 4 * o.repeats)) {
        Fail("no probe touch the engine can use without a false match in the gallery");
      }
      const GreyImage& image = stranger.Impression(k);
      const auto touch =
          engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
      if (!touch || touch->quality.verdict != engine::Verdict::kGood ||
          check.Identify(engine::Prepared(touch->impression), {threshold, 0, nullptr}).status !=
              engine::IdentifyResult::Status::kNoMatch) {
        continue;
      }
      int matched = -1;
      std::string error;
      if (!printBases.empty() &&
          reader.Get().Identify(printBases, image, matched, error) != Outcome::kNoMatch) {
        continue;
      }
      probes.push_back(image);
    }
  }
  auto engineAlone = [&](const engine::Gallery& gallery, const GreyImage& probe) {
    bool unknown = false;
    const double ms = TimeMs([&] {
      const auto touch =
          engine::Extract({probe.pixels.data(), probe.width, probe.height, probe.ppmm});
      unknown =
          touch &&
          gallery.Identify(engine::Prepared(touch->impression), {threshold, 0, nullptr}).status ==
              engine::IdentifyResult::Status::kNoMatch;
    });
    return unknown ? ms : -1;
  };

  std::vector<const Print*> none;
  bool sane = true;
  int restarts = 0;
  std::vector<double> idlePings;
  std::vector<std::pair<int, Row>> rows;
  for (const int size : o.galleries) {
    Row row;
    engine::Gallery gallery;
    for (int i = 0; i < size; ++i) {
      gallery.Add(static_cast<std::uint64_t>(i), EngineRow(bases, i));
    }
    // Through the service on the engine.
    {
      ReaderService service;
      if (!service.Ok()) {
        Fail(service.Error());
      }
      SealGallery(service, size,
                  [&](int i) { return engine::EncodeTemplate(EngineRow(bases, i)); });
      WINBIO_SESSION_HANDLE session = 0;
      StartAndOpen(service, session);
      row.load = WaitForLoad(service, size);
      sane = Check(row.load >= 0, "the service never said it loaded the gallery") && sane;
      HRESULT last = S_OK;
      row.first = TimedIdentify(service, session, probes.back(), last);
      sane = Check(Unknown(last), "the first identify found someone") && sane;
      // The timed repeats; then, against the largest gallery, as many again with another client
      // pinging the service throughout (apart: its pings take a core from the identify).
      const bool pinging = size == largest;
      std::unique_ptr<Pinger> pinger;
      std::vector<double> viaService, alone, pairs;
      double lastMs = row.first;
      for (int r = 0; r < (pinging ? 2 : 1) * o.repeats; ++r) {
        if (r == o.repeats) {
          pinger = std::make_unique<Pinger>();
          pinger->Measuring(true);
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          pinger->Measuring(false);
          idlePings = pinger->Take();
        }
        const GreyImage& probe = probes[static_cast<std::size_t>(r % o.repeats)];
        if (service.Age() + 2 * lastMs / 1000 > kDeviceLifetimeSeconds) {
          StartAndOpen(service, session);  // a cold reader; the gallery loads again meanwhile
          TimedIdentify(service, session, probe, last);
          ++restarts;
        }
        service.Touch(probe, "probe");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (pinger) {
          pinger->Measuring(true);
        }
        lastMs = TimeMs([&] {
          WINBIO_UNIT_ID unit = 0;
          WINBIO_IDENTITY identity{};
          WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
          WINBIO_REJECT_DETAIL reject = 0;
          last = api.Identify(session, &unit, &identity, &subFactor, &reject);
        });
        if (pinger) {
          pinger->Measuring(false);
        }
        service.Taken();
        sane = Check(Unknown(last), "an identify through the service found someone") && sane;
        if (pinger) {
          continue;
        }
        viaService.push_back(lastMs);
        alone.push_back(engineAlone(gallery, probe));
        sane = Check(alone.back() > 0, "the engine alone found someone") && sane;
        pairs.push_back(viaService.back() / alone.back());
      }
      if (pinger) {
        row.pings = pinger->Take();
      }
      api.CloseSession(session);
      row.service = Median(viaService);
      row.alone = Median(alone);
      row.ratio = Median(pairs);
    }
    // libfprint taking the touch in this process, with no print to compare.
    {
      std::vector<double> captures;
      std::string error;
      for (int r = 0; r < o.repeats; ++r) {
        int matched = -1;
        VirtualReader& device = reader.Get();
        captures.push_back(TimeMs(
            [&] { device.Identify(none, probes[static_cast<std::size_t>(r)], matched, error); }));
      }
      row.capture = Median(captures);
    }
    // Through the service on libfprint's matcher.
    if (size <= o.libfprintMax) {
      ReaderService service;
      if (!service.Ok()) {
        Fail(service.Error());
      }
      SealGallery(service, size, [&](int i) { return PrintRow(prints, i); });
      service.SelectLibfprintMatcher();
      WINBIO_SESSION_HANDLE session = 0;
      StartAndOpen(service, session);
      HRESULT last = S_OK;
      double lastMs = TimedIdentify(service, session, probes.back(), last);
      std::vector<double> viaService;
      for (int r = 0; r < o.repeats; ++r) {
        const GreyImage& probe = probes[static_cast<std::size_t>(r)];
        if (service.Age() + 2 * lastMs / 1000 > kDeviceLifetimeSeconds) {
          StartAndOpen(service, session);
          TimedIdentify(service, session, probe, last);
          ++restarts;
        }
        lastMs = TimedIdentify(service, session, probe, last);
        viaService.push_back(lastMs);
        sane = Check(Unknown(last), "libfprint through the service found someone") && sane;
      }
      api.CloseSession(session);
      row.libfprint = Median(viaService);
      row.libfprintRan = true;
    }
    rows.emplace_back(size, std::move(row));
    const Row& r = rows.back().second;
    char libfprint[32] = "skipped";
    if (r.libfprintRan) {
      std::snprintf(libfprint, sizeof libfprint, "%.1f ms", r.libfprint);
    }
    std::printf(
        "  %-7d engine alone %.1f ms, svc engine %.1f ms (%.3fx), svc libfprint %s, libfprint "
        "capture %.1f ms, gallery load %.0f ms\n",
        size, r.alone, r.service, r.ratio, libfprint, r.capture, r.load);
    std::fflush(stdout);
  }

  std::printf("\nIdentification, median of %d probes in no gallery (ms)\n", o.repeats);
  std::printf("  %-7s %12s %10s %7s %10s %8s %11s %9s %10s %9s\n", "gallery", "engine alone",
              "svc engine", "ratio", "svc libfp", "libfp/en", "lfp capture", "svc own", "svc 1st",
              "load");
  for (const auto& [size, r] : rows) {
    char libfprint[32] = "skipped", versus[32] = "-";
    if (r.libfprintRan) {
      std::snprintf(libfprint, sizeof libfprint, "%.1f", r.libfprint);
      std::snprintf(versus, sizeof versus, "%.1fx", r.libfprint / r.service);
    }
    std::printf("  %-7d %12.1f %10.1f %6.3fx %10s %8s %11.1f %9.1f %10.1f %9.0f\n", size, r.alone,
                r.service, r.ratio, libfprint, versus, r.capture, r.service - r.alone - r.capture,
                r.first, r.load);
  }
  for (const auto& [size, r] : rows) {
    if (size == largest) {
      std::printf(
          "  another client's ping during the identifies against %d templates: p50 %.3f ms, p99 "
          "%.3f ms over %zu (idle service: p50 %.3f ms, p99 %.3f ms over %zu)\n",
          size, Percentile(r.pings, 0.5), Percentile(r.pings, 0.99), r.pings.size(),
          Percentile(idlePings, 0.5), Percentile(idlePings, 0.99), idlePings.size());
      sane = Check(!r.pings.empty(), "no ping was answered during the identifies") && sane;
    }
  }
  std::printf(
      "  engine alone: extraction and Gallery::Identify in this process; ratio: the median of "
      "each repeat's svc engine / engine alone; svc libfp: libfprint's matcher through the "
      "service (galleries over %d skipped); lfp capture: libfprint taking the touch in this "
      "process (transfer, its own minutiae detection), no print compared; svc own: svc engine - "
      "engine alone - lfp capture; svc 1st: the first identify once the service has loaded the "
      "gallery; load: the service's gallery load at start (its log); engine rows: %zu distinct "
      "fingers, copied; services restarted before their reader overheated: %d\n\n",
      o.libfprintMax, bases.size(), restarts);
  return sane;
}

}  // namespace

int main(int argc, char** argv) {
  return RunReaderBench("service_identify_bench", argc, argv, Parse, Identification);
}
