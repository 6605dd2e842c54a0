// Accuracy and identification time of a libfprint reader through the service, against libfprint
// alone on the same fingers and prints in the same run.
//
// Accuracy: synthetic fingers are enrolled into a private pool through the framework's functions
// (EnrollBegin, EnrollCapture per stage, EnrollCommit; each enrollment gets its own identity) on
// a libfprint virtual_image unit, the touches put on the unit through the service's touch request.
// Touch images are this program's, so both sides see the same pixels: stage n takes impression n
// (a stage the reader asks to repeat takes one from a separate range, 1000 on), and the first
// capture of an enrollment, which the service checks against the pool for duplicates, takes
// impression 0 as well. The remaining impressions of each finger are its genuine attempts:
// verified against its own identity, and identified (the right identity expected). Impostor
// attempts: every identify is one against all other fingers (an identity not the finger's own is
// a false match), and each genuine impression is verified against a few other identities.
// libfprint alone then enrolls the same fingers from the same images (and refuses the ones the
// pool refused as duplicates, by the same check) and decides the same attempts; its impostor
// comparisons are also counted one by one over all pairs (an identify over the other fingers,
// restarted after each false match), as fprint_accuracy_bench does.
//
// Identification time: galleries of 1 ... 1,000 prints of distinct fingers, enrolled by libfprint
// alone (cached in a file, see print_cache.h) and sealed into the service's system database with
// its template store before the service starts, searched with a finger in none of them (so every
// print is compared): the median of a few identifies through the service against the same
// identifies by libfprint alone, interleaved; the service's
// first identify (which reads, unseals and deserialises the gallery) apart; that reading measured
// in this process; and a round trip.
//
//   service_accuracy_bench [--fingers N] [--impressions N] [--impostor-verifies N]
//                          [--galleries 1,10,100,1000] [--repeats N] [--cache FILE]
//                          [--skip-accuracy] [--skip-identify] [--smoke]
#include <fprint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "print_cache.h"
#include "service_rig.h"
#include "synthetic_finger.h"
#include "template_key.h"
#include "template_store.h"
#include "virtual_reader.h"

namespace {

using wyn::bench::ReaderService;
using wyn::service::GreyImage;
using wyn::service::SyntheticFinger;
using wyn::test::Outcome;
using wyn::test::Print;
using wyn::test::VirtualReader;

// A libfprint virtual device refuses work after three minutes of it; the service and this
// process's reader are renewed well before.
constexpr double kDeviceLifetimeSeconds = 120;
constexpr WINBIO_BIOMETRIC_SUBTYPE kFinger = WINBIO_ANSI_381_POS_RH_INDEX_FINGER;

struct Options {
  int fingers = 50;
  int impressions = 8;
  int impostorVerifies = 3;
  std::vector<int> galleries = {1, 10, 100, 1000};
  int repeats = 5;
  std::string cache = "fprint_gallery.cache";
  bool accuracy = true;
  bool identify = true;
  bool smoke = false;
};

wyn::bench::WinBio api;

double Now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Ends the run: main reports it, once the services started are stopped and their roots gone.
[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&]() {
      if (i + 1 >= argc) {
        Fail(arg + " needs a value");
      }
      return std::atoi(argv[++i]);
    };
    if (arg == "--fingers") {
      o.fingers = number();
    } else if (arg == "--impressions") {
      o.impressions = number();
    } else if (arg == "--impostor-verifies") {
      o.impostorVerifies = number();
    } else if (arg == "--repeats") {
      o.repeats = std::max(1, number());
    } else if (arg == "--galleries") {
      if (i + 1 >= argc) {
        Fail(arg + " needs a value");
      }
      o.galleries.clear();
      for (const char* at = argv[++i]; *at != '\0';) {
        o.galleries.push_back(std::atoi(at));
        at = std::strchr(at, ',') != nullptr ? std::strchr(at, ',') + 1 : "";
      }
    } else if (arg == "--cache") {
      if (i + 1 >= argc) {
        Fail(arg + " needs a value");
      }
      o.cache = argv[++i];
    } else if (arg == "--skip-accuracy") {
      o.accuracy = false;
    } else if (arg == "--skip-identify") {
      o.identify = false;
    } else if (arg == "--smoke") {
      o.smoke = true;
    } else {
      Fail("unknown argument " + arg);
    }
  }
  if (o.smoke) {
    o.fingers = 3;
    o.impressions = 0;  // the reader's stages and two
    o.impostorVerifies = 1;
    o.galleries = {1, 2};
    o.repeats = 1;
  }
  if (o.fingers < 2) {
    Fail("--fingers needs at least 2");
  }
  for (const int size : o.galleries) {
    if (size < 1) {
      Fail("gallery sizes start at 1");
    }
  }
  return o;
}

// libfprint in this process, opened afresh before its device would overheat.
class AloneReader {
 public:
  VirtualReader& Get() {
    if (!reader_ || Now() - opened_ > kDeviceLifetimeSeconds * 1000) {
      reader_.reset();
      std::string error;
      reader_ = VirtualReader::Open(error);
      if (!reader_) {
        Fail(error);
      }
      opened_ = Now();
    }
    return *reader_;
  }
  void Renew() { reader_.reset(); }

 private:
  std::unique_ptr<VirtualReader> reader_;
  double opened_ = 0;
};

// A finger's impressions, each rendered once for both sides.
class Finger {
 public:
  explicit Finger(const std::string& key) : finger_(key) {}
  const GreyImage& Impression(std::uint32_t index) {
    auto it = impressions_.find(index);
    if (it == impressions_.end()) {
      it = impressions_.emplace(index, finger_.Impression(index)).first;
    }
    return it->second;
  }

 private:
  SyntheticFinger finger_;
  std::map<std::uint32_t, GreyImage> impressions_;
};

// The impression a stage takes: n touches so far, `stages` of them completed stages.
std::uint32_t StageImpression(int n, int stages) {
  return static_cast<std::uint32_t>(n == stages ? stages : 1000 + n - stages);
}

// The running tallies of one side.
struct Tally {
  int enrolled = 0, duplicates = 0, failedEnrollments = 0, enrollRetries = 0;
  long genuine = 0, falseNonMatches = 0, genuineRejected = 0;
  long identifies = 0, identifyRight = 0, identifyWrong = 0, identifyRejected = 0;
  long impostorVerifies = 0, impostorVerifyMatches = 0, impostorVerifyRejected = 0;
  long impostorPairs = 0, impostorPairMatches = 0;  // libfprint alone: every pair
};

// What one attempt decided, per side, to find where they disagree.
struct Decisions {
  std::vector<int> verify;    // 1 match, 0 no match, -1 rejected
  std::vector<int> identify;  // the finger found, -1 none, -2 rejected
};

// ---- Through the service -------------------------------------------------------------------

class ServiceSide {
 public:
  ServiceSide() {
    if (!service_.Ok()) {
      Fail(service_.Error());
    }
    pool_ = service_.AddPrivatePool();
    Restart();
  }
  ~ServiceSide() {
    if (session_ != 0) {
      api.CloseSession(session_);
    }
  }
  int restarts = 0;

  // Before each operation: a new service before its reader overheats.
  void Fresh() {
    if (service_.Age() > kDeviceLifetimeSeconds) {
      Restart();
    }
  }
  void Restart() {
    if (session_ != 0) {
      api.CloseSession(session_);
      session_ = 0;
    }
    ++restarts;
    if (!service_.Start()) {
      Fail("the service did not start; its log is " + service_.Root() + "/service.log");
    }
    WINBIO_UNIT_ID units[] = {ReaderService::kUnit};
    const HRESULT opened = api.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE,
                                           WINBIO_FLAG_BASIC, units, 1, &pool_, &session_);
    if (opened != S_OK) {
      Fail("the private pool does not open: " + std::to_string(opened));
    }
  }

  // Enrolls; the new identity, or nullopt (`duplicate` set when the pool refused it as one).
  std::optional<WINBIO_GUID> Enroll(Finger& finger, int stages, int& retries, bool& duplicate) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Fresh();
      retries = 0;
      duplicate = false;
      if (api.EnrollBegin(session_, kFinger, ReaderService::kUnit) != S_OK) {
        return std::nullopt;
      }
      bool checked = false;
      int n = 0, done = 0, checks = 0;
      HRESULT captured = WINBIO_I_MORE_DATA;
      while (captured != S_OK && n + checks < 4 * stages) {
        const std::uint32_t index = checked
                                        ? StageImpression(n, done)
                                        : static_cast<std::uint32_t>(checks ? 2000 + checks : 0);
        service_.Touch(finger.Impression(index), "enrollment");
        WINBIO_REJECT_DETAIL reject = 0;
        captured = api.EnrollCapture(session_, &reject);
        service_.Taken();
        if (captured == WINBIO_E_DEVICE_FAILURE) {
          break;
        }
        if (!checked) {
          ++checks;
          checked = captured == WINBIO_I_MORE_DATA;
          retries += checked ? 0 : 1;
          continue;
        }
        ++n;
        if (captured == WINBIO_E_BAD_CAPTURE) {
          ++retries;
        } else if (captured == WINBIO_I_MORE_DATA || captured == S_OK) {
          ++done;
        } else {
          break;
        }
      }
      if (captured == WINBIO_E_DEVICE_FAILURE) {
        api.EnrollDiscard(session_);
        Restart();
        continue;
      }
      if (captured != S_OK) {
        std::fprintf(stderr, "  enrollment through the service ended with 0x%08X\n",
                     static_cast<unsigned>(captured));
        api.EnrollDiscard(session_);
        return std::nullopt;
      }
      WINBIO_IDENTITY identity{};
      BOOLEAN isNew = 0;
      const HRESULT committed = api.EnrollCommit(session_, &identity, &isNew);
      duplicate = committed == WINBIO_E_DUPLICATE_TEMPLATE;
      if (committed != S_OK) {
        if (!duplicate) {
          std::fprintf(stderr, "  commit through the service: 0x%08X\n",
                       static_cast<unsigned>(committed));
        }
        return std::nullopt;
      }
      return identity.Value.TemplateGuid;
    }
    Fail("the reader keeps failing in the service; see " + service_.Root() + "/service.log");
  }

  // 1 match, 0 no match, -1 rejected by the reader.
  int Verify(const GreyImage& touch, const WINBIO_GUID& id) {
    return Operation(touch, [&](WINBIO_REJECT_DETAIL& reject) {
      WINBIO_IDENTITY identity{};
      identity.Type = WINBIO_ID_TYPE_GUID;
      identity.Value.TemplateGuid = id;
      WINBIO_UNIT_ID unit = 0;
      BOOLEAN match = 0;
      const HRESULT r = api.Verify(session_, &identity, kFinger, &unit, &match, &reject);
      return std::make_pair(r, r == S_OK && match ? 1 : r == WINBIO_E_NO_MATCH ? 0 : -1);
    });
  }
  // The identity found (via `found`): 1, else 0 for none, -1 rejected.
  int Identify(const GreyImage& touch, WINBIO_GUID& found) {
    return Operation(touch, [&](WINBIO_REJECT_DETAIL& reject) {
      WINBIO_UNIT_ID unit = 0;
      WINBIO_IDENTITY identity{};
      WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
      const HRESULT r = api.Identify(session_, &unit, &identity, &subFactor, &reject);
      found = identity.Value.TemplateGuid;
      return std::make_pair(r, r == S_OK ? 1 : r == WINBIO_E_UNKNOWN_ID ? 0 : -1);
    });
  }

 private:
  template <class Call>
  int Operation(const GreyImage& touch, Call call) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Fresh();
      service_.Touch(touch, "attempt");
      WINBIO_REJECT_DETAIL reject = 0;
      const auto [result, outcome] = call(reject);
      service_.Taken();
      if (result != WINBIO_E_DEVICE_FAILURE) {
        if (outcome < 0 && result != WINBIO_E_BAD_CAPTURE) {
          std::fprintf(stderr, "  an operation through the service: 0x%08X\n",
                       static_cast<unsigned>(result));
        }
        return outcome;
      }
      Restart();
    }
    Fail("the reader keeps failing in the service; see " + service_.Root() + "/service.log");
  }

  ReaderService service_;
  WINBIO_GUID pool_{};
  WINBIO_SESSION_HANDLE session_ = 0;
};

bool SameGuid(const WINBIO_GUID& a, const WINBIO_GUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The impostor identities a genuine impression of finger f is verified against.
std::vector<int> ImpostorsOf(int f, const std::vector<bool>& enrolled, int count) {
  std::vector<int> others;
  const int n = static_cast<int>(enrolled.size());
  for (int k = 1; k < n && static_cast<int>(others.size()) < count; ++k) {
    if (enrolled[(f + k) % n]) {
      others.push_back((f + k) % n);
    }
  }
  return others;
}

struct AccuracyRun {
  std::vector<std::unique_ptr<Finger>> fingers;
  std::vector<bool> enrolled;  // by the service, which the other side follows
  std::vector<bool> duplicate;
  int stages = 0;
};

Tally ThroughService(AccuracyRun& run, const Options& o, Decisions& decided, int& restarts) {
  Tally t;
  ServiceSide side;
  std::vector<WINBIO_GUID> ids(run.fingers.size());
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    int retries = 0;
    bool duplicate = false;
    const auto id = side.Enroll(*run.fingers[f], run.stages, retries, duplicate);
    t.enrollRetries += retries;
    run.enrolled[f] = id.has_value();
    run.duplicate[f] = duplicate;
    if (id) {
      ids[f] = *id;
      ++t.enrolled;
    } else {
      ++(duplicate ? t.duplicates : t.failedEnrollments);
    }
  }
  auto fingerOf = [&](const WINBIO_GUID& id) {
    for (std::size_t g = 0; g < ids.size(); ++g) {
      if (run.enrolled[g] && SameGuid(ids[g], id)) {
        return static_cast<int>(g);
      }
    }
    return -3;  // an identity nobody enrolled
  };
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    if (!run.enrolled[f]) {
      continue;
    }
    for (int i = run.stages; i < o.impressions; ++i) {
      const GreyImage& touch = run.fingers[f]->Impression(static_cast<std::uint32_t>(i));
      const int verified = side.Verify(touch, ids[f]);
      decided.verify.push_back(verified);
      ++t.genuine;
      t.falseNonMatches += verified != 1 ? 1 : 0;
      t.genuineRejected += verified < 0 ? 1 : 0;

      WINBIO_GUID found{};
      const int identified = side.Identify(touch, found);
      const int who = identified == 1 ? fingerOf(found) : identified == 0 ? -1 : -2;
      decided.identify.push_back(who);
      ++t.identifies;
      t.identifyRight += who == static_cast<int>(f) ? 1 : 0;
      t.identifyWrong += who >= 0 && who != static_cast<int>(f) ? 1 : 0;
      t.identifyWrong += who == -3 ? 1 : 0;
      t.identifyRejected += who == -2 ? 1 : 0;

      for (const int g : ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies)) {
        const int impostor = side.Verify(touch, ids[static_cast<std::size_t>(g)]);
        decided.verify.push_back(impostor);
        ++t.impostorVerifies;
        t.impostorVerifyMatches += impostor == 1 ? 1 : 0;
        t.impostorVerifyRejected += impostor < 0 ? 1 : 0;
      }
    }
  }
  restarts = side.restarts;
  return t;
}

// ---- libfprint alone -----------------------------------------------------------------------

int Decide(Outcome outcome) {
  return outcome == Outcome::kMatch ? 1 : outcome == Outcome::kNoMatch ? 0 : -1;
}

Tally Alone(AccuracyRun& run, const Options& o, AloneReader& reader, Decisions& decided) {
  Tally t;
  std::string error;
  std::vector<Print> prints(run.fingers.size());
  std::vector<int> owner;  // per gallery entry, its finger
  std::vector<const Print*> gallery;
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    Finger& finger = *run.fingers[f];
    // The duplicate check the service makes with the first touch.
    int matched = -1;
    const bool duplicate =
        !gallery.empty() &&
        reader.Get().Identify(gallery, finger.Impression(0), matched, error) == Outcome::kMatch;
    if (duplicate) {
      ++t.duplicates;
      continue;
    }
    int retries = 0;
    prints[f] = reader.Get().Enroll(
        [&](int n, int stages) { return finger.Impression(StageImpression(n, stages)); }, retries,
        error);
    t.enrollRetries += retries;
    if (!prints[f]) {
      ++t.failedEnrollments;
      continue;
    }
    ++t.enrolled;
    gallery.push_back(&prints[f]);
    owner.push_back(static_cast<int>(f));
  }
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    // The attempts the service made: of the fingers it enrolled.
    if (!run.enrolled[f] || !prints[f]) {
      continue;
    }
    std::vector<const Print*> others;
    for (std::size_t g = 0; g < prints.size(); ++g) {
      if (g != f && prints[g]) {
        others.push_back(&prints[g]);
      }
    }
    for (int i = run.stages; i < o.impressions; ++i) {
      const GreyImage& touch = run.fingers[f]->Impression(static_cast<std::uint32_t>(i));
      const int verified = Decide(reader.Get().Verify(prints[f], touch, error));
      decided.verify.push_back(verified);
      ++t.genuine;
      t.falseNonMatches += verified != 1 ? 1 : 0;
      t.genuineRejected += verified < 0 ? 1 : 0;

      int matched = -1;
      const Outcome identified = reader.Get().Identify(gallery, touch, matched, error);
      const int who = identified == Outcome::kMatch     ? owner[static_cast<std::size_t>(matched)]
                      : identified == Outcome::kNoMatch ? -1
                                                        : -2;
      decided.identify.push_back(who);
      ++t.identifies;
      t.identifyRight += who == static_cast<int>(f) ? 1 : 0;
      t.identifyWrong += who >= 0 && who != static_cast<int>(f) ? 1 : 0;
      t.identifyRejected += who == -2 ? 1 : 0;

      for (const int g : ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies)) {
        const int impostor =
            prints[static_cast<std::size_t>(g)]
                ? Decide(reader.Get().Verify(prints[static_cast<std::size_t>(g)], touch, error))
                : -1;
        decided.verify.push_back(impostor);
        ++t.impostorVerifies;
        t.impostorVerifyMatches += impostor == 1 ? 1 : 0;
        t.impostorVerifyRejected += impostor < 0 ? 1 : 0;
      }

      // Every pair once: identify over the others, restarted after a false match.
      for (std::size_t from = 0; from < others.size();) {
        const std::vector<const Print*> rest(others.begin() + static_cast<long>(from),
                                             others.end());
        const Outcome result = reader.Get().Identify(rest, touch, matched, error);
        if (result != Outcome::kMatch) {
          t.impostorPairs += result == Outcome::kNoMatch ? static_cast<long>(rest.size()) : 0;
          break;
        }
        t.impostorPairs += matched + 1;
        ++t.impostorPairMatches;
        from += static_cast<std::size_t>(matched) + 1;
      }
    }
  }
  return t;
}

double Percent(long part, long whole) {
  return whole != 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void PrintRow(const char* side, const char* attempts, long count, long errors, long rejected) {
  std::printf("  %-9s %-34s %9ld %8ld %8.3f%% %9ld\n", side, attempts, count, errors,
              Percent(errors, count), rejected);
}

// False when the counts are not what the run must give (the smoke test's check).
bool Accuracy(const Options& options, AloneReader& reader) {
  Options o = options;
  AccuracyRun run;
  run.stages = reader.Get().EnrollStages();
  if (o.impressions == 0) {
    o.impressions = run.stages + 2;
  }
  if (o.impressions <= run.stages) {
    Fail("--impressions must exceed the reader's " + std::to_string(run.stages) + " stages");
  }
  std::printf("Accuracy: %d fingers x %d impressions (%d enrollment stages), ordinary touches\n",
              o.fingers, o.impressions, run.stages);
  for (int f = 0; f < o.fingers; ++f) {
    run.fingers.push_back(std::make_unique<Finger>("accuracy-finger-" + std::to_string(f)));
  }
  run.enrolled.assign(run.fingers.size(), false);
  run.duplicate.assign(run.fingers.size(), false);

  Decisions viaService, alone;
  int restarts = 0;
  double start = Now();
  const Tally s = ThroughService(run, o, viaService, restarts);
  const double serviceSeconds = (Now() - start) / 1000;
  start = Now();
  const Tally a = Alone(run, o, reader, alone);
  const double aloneSeconds = (Now() - start) / 1000;

  long verifyDiffer = 0, identifyDiffer = 0;
  for (std::size_t i = 0; i < std::min(viaService.verify.size(), alone.verify.size()); ++i) {
    verifyDiffer += viaService.verify[i] != alone.verify[i] ? 1 : 0;
  }
  for (std::size_t i = 0; i < std::min(viaService.identify.size(), alone.identify.size()); ++i) {
    identifyDiffer += viaService.identify[i] != alone.identify[i] ? 1 : 0;
  }

  std::printf(
      "  enrolled: service %d, alone %d of %d; refused as duplicates: %d, %d; failed: "
      "%d, %d; touches repeated: %d, %d\n",
      s.enrolled, a.enrolled, o.fingers, s.duplicates, a.duplicates, s.failedEnrollments,
      a.failedEnrollments, s.enrollRetries, a.enrollRetries);
  std::printf("  %-9s %-34s %9s %8s %9s %9s\n", "side", "attempts", "count", "errors", "rate",
              "rejected");
  PrintRow("service", "genuine verify (FNMR)", s.genuine, s.falseNonMatches, s.genuineRejected);
  PrintRow("alone", "genuine verify (FNMR)", a.genuine, a.falseNonMatches, a.genuineRejected);
  PrintRow("service", "genuine identify, not own identity", s.identifies,
           s.identifies - s.identifyRight, s.identifyRejected);
  PrintRow("alone", "genuine identify, not own identity", a.identifies,
           a.identifies - a.identifyRight, a.identifyRejected);
  PrintRow("service", "identify, another identity (FPIR)", s.identifies, s.identifyWrong, 0);
  PrintRow("alone", "identify, another identity (FPIR)", a.identifies, a.identifyWrong, 0);
  PrintRow("service", "impostor verify (FMR)", s.impostorVerifies, s.impostorVerifyMatches,
           s.impostorVerifyRejected);
  PrintRow("alone", "impostor verify (FMR)", a.impostorVerifies, a.impostorVerifyMatches,
           a.impostorVerifyRejected);
  PrintRow("alone", "impostor, every pair (FMR)", a.impostorPairs, a.impostorPairMatches, 0);
  std::printf(
      "  decisions that differ between the sides on the same touch: verify %ld of %zu, "
      "identify %ld of %zu\n",
      verifyDiffer, viaService.verify.size(), identifyDiffer, viaService.identify.size());
  std::printf(
      "  FNMR %.2f %% (service) / %.2f %% (alone); FMR %.3f %% / %.3f %% (sampled "
      "verifies), %.3f %% (alone, every pair)\n",
      Percent(s.falseNonMatches, s.genuine), Percent(a.falseNonMatches, a.genuine),
      Percent(s.impostorVerifyMatches, s.impostorVerifies),
      Percent(a.impostorVerifyMatches, a.impostorVerifies),
      Percent(a.impostorPairMatches, a.impostorPairs));
  std::printf("  %.0f s through the service (%d service starts), %.0f s alone\n\n", serviceSeconds,
              restarts, aloneSeconds);

  const long expected = static_cast<long>(s.enrolled) * (o.impressions - run.stages);
  return s.enrolled > 0 && s.genuine == expected && s.identifies == expected &&
         a.genuine == expected && viaService.verify.size() == alone.verify.size() &&
         s.identifyRight > 0 && a.identifyRight > 0;
}

// ---- Identification time -------------------------------------------------------------------

template <class Operation>
double TimeMs(Operation operation) {
  const double t = Now();
  operation();
  return Now() - t;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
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
    const std::string path = service.DatabaseFile(service.SystemDatabase());
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      const auto key =
          wyn::service::TemplateKey::LoadOrCreate(wyn::service::TemplateKeyPath(), error);
      auto store =
          key ? wyn::service::TemplateStore::Open(path, true, *key, service.SystemDatabase(), error)
              : nullptr;
      if (!store) {
        Fail("no template database: " + error);
      }
      store->Execute("BEGIN");
      for (int i = 0; i < size; ++i) {
        WINBIO_IDENTITY identity{};
        identity.Type = WINBIO_ID_TYPE_GUID;
        identity.Value.TemplateGuid = wyn::service::RandomGuid();
        const auto data = gallery[static_cast<std::size_t>(i)].Serialize();
        store->StoreTemplate(identity, kFinger, data, 0);
      }
      store->Execute("COMMIT");
    }
    // What the service does on a gallery's first use, here: read and unseal, deserialise.
    double readMs = 0, deserializeMs = 0;
    {
      const auto key =
          wyn::service::TemplateKey::LoadOrCreate(wyn::service::TemplateKeyPath(), error);
      auto store =
          wyn::service::TemplateStore::Open(path, false, *key, service.SystemDatabase(), error);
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
    auto start = [&] {
      if (session != 0) {
        api.CloseSession(session);
        session = 0;
      }
      if (!service.Start()) {
        Fail("the service did not start; its log is " + service.Root() + "/service.log");
      }
      if (api.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, nullptr,
                          0, nullptr, &session) != S_OK) {
        Fail("no session on the system pool");
      }
    };
    HRESULT last = S_OK;
    auto identify = [&] {
      service.Touch(probe, "probe");
      // The touch is on the sensor before the clock starts.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return TimeMs([&] {
        WINBIO_UNIT_ID unit = 0;
        WINBIO_IDENTITY identity{};
        WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
        WINBIO_REJECT_DETAIL reject = 0;
        last = api.Identify(session, &unit, &identity, &subFactor, &reject);
        service.Taken();
      });
    };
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
    sane = sane && last == WINBIO_E_UNKNOWN_ID;
    std::vector<double> viaService, alone, verifies;
    for (int r = 0; r < o.repeats; ++r) {
      viaService.push_back(timedIdentify());
      sane = sane && last == WINBIO_E_UNKNOWN_ID;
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
  bool sane = true;
  try {
    const Options o = Parse(argc, argv);
    std::string error;
    if (!api.Load(WINBIO_MODULE, error)) {
      Fail(error);
    }
    AloneReader reader;
    if (o.accuracy) {
      sane = Accuracy(o, reader) && sane;
    }
    if (o.identify) {
      sane = Identification(o, reader) && sane;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "service_accuracy_bench: %s\n", e.what());
    return 1;
  }
  if (!sane) {
    std::fprintf(stderr, "service_accuracy_bench: the counts are not what the run must give\n");
    return 1;
  }
  return 0;
}
