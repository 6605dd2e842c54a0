// Accuracy of a libfprint reader through the service, against libfprint alone on the same
// fingers and prints in the same run.
//
// Synthetic fingers are enrolled into a private pool through the framework's functions
// (EnrollBegin, EnrollCapture per stage, EnrollCommit; each enrollment gets its own identity) on
// a libfprint virtual_image unit, the touches put on the unit through the service's touch request.
// Touch images are this program's, so both sides see the same pixels: stage n takes impression n
// (a stage the reader asks to repeat takes one from a separate range, 1000 on), and the first
// capture of an enrollment, which the service checks against the pool for duplicates, takes
// impression 0 as well (with the engine, that first capture is a sample of the enrollment; samples
// it takes beyond the reader's stages come from a range of their own, 3000 on). The remaining
// impressions of each finger are its genuine attempts: verified against its own identity, and
// identified (the right identity expected). Impostor
// attempts: every identify is one against all other fingers (an identity not the finger's own is
// a false match), and each genuine impression is verified against a few other identities.
// libfprint alone then enrolls the same fingers from the same images (and refuses the ones the
// pool refused as duplicates, by the same check) and decides the same attempts; its impostor
// comparisons are also counted one by one over all pairs (an identify over the other fingers,
// restarted after each false match), as fprint_accuracy_bench does.
// Image readers are matched by the engine in the service (the unit's default), so the table sets
// the engine through the service beside libfprint alone, and beside the engine alone in this
// process deciding the same attempts as the service's reader does (its enrollments built from the
// touches the service's took, the default thresholds): the two should decide alike.
//
// Then identification time at gallery sizes (100 and 1,000 templates): the same probe touches
// (a finger in no gallery, so every template is compared) identified through the service by the
// engine, by the engine alone in this process (extraction and Gallery::Identify, and the
// Gallery::Identify part alone), and through the service by libfprint's matcher (the unit's
// configuration set to it), medians in one run. The galleries are copies of a few enrolled fingers
// (the engine's templates with their minutiae shifted by a pixel or more, libfprint's prints with
// a description of their own), sealed into the system database before the service starts; the
// service's first identify, which reads the gallery, is apart.
// (service_identify_bench measures libfprint's identification on the same rig.)
//
//   service_accuracy_bench [--fingers N] [--impressions N] [--impostor-verifies N]
//                          [--galleries 100,1000] [--repeats N] [--smoke]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "database_config.h"
#include "engine_matcher.h"
#include "reader_bench.h"
#include "template_key.h"
#include "template_store.h"
#include "wyn/engine/engine.h"
#include "wyn/registry_paths.h"

namespace {

using namespace wyn::bench;

struct Options {
  int fingers = 50;
  int impressions = 8;
  int impostorVerifies = 3;
  std::vector<int> galleries = {100, 1000};
  int repeats = 5;
};

Options Parse(int argc, char** argv) {
  Options o;
  bool smoke = false;
  Arguments args(argc, argv);
  while (args.Next()) {
    const std::string& arg = args.Arg();
    if (arg == "--fingers") {
      o.fingers = args.Number();
    } else if (arg == "--impressions") {
      o.impressions = args.Number();
    } else if (arg == "--impostor-verifies") {
      o.impostorVerifies = args.Number();
    } else if (arg == "--galleries") {
      const std::string list = args.Value();
      o.galleries.clear();
      for (const char* at = list.c_str(); *at != '\0';) {
        o.galleries.push_back(std::max(1, std::atoi(at)));
        at = std::strchr(at, ',') != nullptr ? std::strchr(at, ',') + 1 : "";
      }
    } else if (arg == "--repeats") {
      o.repeats = std::max(1, args.Number());
    } else if (arg == "--smoke") {
      smoke = true;
    } else {
      Fail("unknown argument " + arg);
    }
  }
  if (smoke) {
    o.fingers = 3;
    o.impressions = 0;  // the reader's stages and two
    o.impostorVerifies = 1;
    o.galleries = {10};
    o.repeats = 1;
  }
  if (o.fingers < 2) {
    Fail("--fingers needs at least 2");
  }
  return o;
}

// What one attempt decided, per side, to find where they disagree.
struct Decisions {
  std::vector<int> verify;    // 1 match, 0 no match, -1 rejected
  std::vector<int> identify;  // the finger found, -1 none, -2 rejected, -3 nobody enrolled
};

// The running tallies of one side.
struct Tally {
  // Each attempt's decision, as in Decisions, counted and kept in `decided`.
  void Genuine(int verified, Decisions& decided) {
    decided.verify.push_back(verified);
    ++genuine;
    falseNonMatches += verified != 1 ? 1 : 0;
    genuineRejected += verified < 0 ? 1 : 0;
  }
  void Identified(int who, std::size_t own, Decisions& decided) {
    decided.identify.push_back(who);
    ++identifies;
    identifyRight += who == static_cast<int>(own) ? 1 : 0;
    identifyWrong += (who >= 0 && who != static_cast<int>(own)) || who == -3 ? 1 : 0;
    identifyRejected += who == -2 ? 1 : 0;
  }
  void Impostor(int verified, Decisions& decided) {
    decided.verify.push_back(verified);
    ++impostorVerifies;
    impostorVerifyMatches += verified == 1 ? 1 : 0;
    impostorVerifyRejected += verified < 0 ? 1 : 0;
  }

  int enrolled = 0, duplicates = 0, failedEnrollments = 0, enrollRetries = 0;
  long enrolledTouches = 0, enrolledRetries = 0;  // of the enrollments that completed
  std::size_t mostTouches = 0;
  long genuine = 0, falseNonMatches = 0, genuineRejected = 0;
  long identifies = 0, identifyRight = 0, identifyWrong = 0, identifyRejected = 0;
  long impostorVerifies = 0, impostorVerifyMatches = 0, impostorVerifyRejected = 0;
  long impostorPairs = 0, impostorPairMatches = 0;  // libfprint alone: every pair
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
  // `touched`: the impressions the enrollment was given, in order.
  std::optional<WINBIO_GUID> Enroll(Finger& finger, int stages, int& retries, bool& duplicate,
                                    std::vector<std::uint32_t>& touched) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      Fresh();
      retries = 0;
      duplicate = false;
      touched.clear();
      if (api.EnrollBegin(session_, kFinger, ReaderService::kUnit) != S_OK) {
        return std::nullopt;
      }
      bool checked = false;
      int n = 0, done = 0, checks = 0;
      HRESULT captured = WINBIO_I_MORE_DATA;
      while (captured != S_OK && n + checks < 4 * stages) {
        // Samples the engine takes beyond the reader's stages come from a range of their own,
        // so that no genuine attempt is an enrolled touch.
        const std::uint32_t index = !checked
                                        ? static_cast<std::uint32_t>(checks ? 2000 + checks : 0)
                                    : done < stages ? StageImpression(n, done)
                                                    : static_cast<std::uint32_t>(3000 + n);
        service_.Touch(finger.Impression(index), "enrollment");
        touched.push_back(index);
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
  std::vector<bool> enrolled;  // by the service, which the other sides follow
  std::vector<bool> duplicate;
  std::vector<std::vector<std::uint32_t>> enrollTouches;  // what the service's enrollments took
  int stages = 0;
};

Tally ThroughService(AccuracyRun& run, const Options& o, Decisions& decided, int& restarts) {
  Tally t;
  ServiceSide side;
  std::vector<WINBIO_GUID> ids(run.fingers.size());
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    int retries = 0;
    bool duplicate = false;
    const auto id =
        side.Enroll(*run.fingers[f], run.stages, retries, duplicate, run.enrollTouches[f]);
    t.enrollRetries += retries;
    run.enrolled[f] = id.has_value();
    run.duplicate[f] = duplicate;
    if (id) {
      ids[f] = *id;
      ++t.enrolled;
      t.enrolledTouches += static_cast<long>(run.enrollTouches[f].size());
      t.enrolledRetries += retries;
      t.mostTouches = std::max(t.mostTouches, run.enrollTouches[f].size());
    } else {
      ++(duplicate ? t.duplicates : t.failedEnrollments);
    }
  }
  auto fingerOf = [&](const WINBIO_GUID& id) {
    for (std::size_t g = 0; g < ids.size(); ++g) {
      if (run.enrolled[g] && ids[g] == id) {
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
      t.Genuine(verified, decided);

      WINBIO_GUID found{};
      const int identified = side.Identify(touch, found);
      const int who = identified == 1 ? fingerOf(found) : identified == 0 ? -1 : -2;
      t.Identified(who, f, decided);

      for (const int g : ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies)) {
        const int impostor = side.Verify(touch, ids[static_cast<std::size_t>(g)]);
        t.Impostor(impostor, decided);
      }
    }
  }
  restarts = side.restarts;
  return t;
}

// A finger the service enrolled and another side did not (refused as a duplicate, or failed):
// that side makes none of its attempts, but its decisions stay aligned with the service's, each
// "not enrolled" (-3).
void NotEnrolled(const AccuracyRun& run, const Options& o, std::size_t f, Decisions& decided) {
  const auto attempts = static_cast<std::size_t>(o.impressions - run.stages);
  const std::size_t impostors =
      ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies).size();
  decided.identify.insert(decided.identify.end(), attempts, -3);
  decided.verify.insert(decided.verify.end(), attempts * (1 + impostors), -3);
}

// ---- The engine alone ----------------------------------------------------------------------

// The engine in this process, deciding as the service's image reader does with its default
// thresholds: each enrollment builds from the touches the service's enrollment took, in order,
// stored as the service stores it (encoded, then decoded); a verify matches at the verify
// threshold, an identify names the best finger of the gallery at the identify threshold (a tie
// names none); a poor touch that matched no one is rejected. The same attempts as the service's.
class EngineSide {
 public:
  // -1: rejected; else whether `finger` matched (verify), or the finger found, -1 none (identify:
  // -2 rejected).
  int Verify(const GreyImage& touch, const wyn::engine::FingerTemplate& finger) const {
    const auto t = Touch(touch);
    if (!t || t->impression.minutiae.empty()) {
      return -1;
    }
    if (wyn::engine::Compare(wyn::engine::Prepared(t->impression), finger) >= verify_) {
      return 1;
    }
    return Poor(*t) ? -1 : 0;
  }
  int Identify(const GreyImage& touch, const wyn::engine::Gallery& gallery) const {
    const auto t = Touch(touch);
    if (!t || t->impression.minutiae.empty()) {
      return -2;
    }
    wyn::engine::IdentifyOptions options;
    options.threshold = identify_;
    const auto best = gallery.Identify(wyn::engine::Prepared(t->impression), options);
    if (best.status == wyn::engine::IdentifyResult::Status::kMatch) {
      return static_cast<int>(best.id);
    }
    return Poor(*t) ? -2 : -1;
  }
  static std::optional<wyn::engine::Extraction> Touch(const GreyImage& image) {
    auto e = wyn::engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
    if (!e) {
      return std::nullopt;
    }
    return std::move(e).value();
  }

 private:
  static bool Poor(const wyn::engine::Extraction& t) {
    return t.quality.verdict != wyn::engine::Verdict::kGood;
  }
  double verify_ = wyn::engine::ScoreForFmr(wyn::service::MatchThresholds::kDefaultVerifyFmr);
  double identify_ = wyn::engine::ScoreForFmr(wyn::service::MatchThresholds::kDefaultIdentifyFmr);
};

Tally EngineAlone(const AccuracyRun& run, const Options& o, Decisions& decided) {
  Tally t;
  const EngineSide side;
  std::vector<wyn::engine::FingerTemplate> fingers(run.fingers.size());
  wyn::engine::Gallery gallery;
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    if (!run.enrolled[f]) {
      continue;
    }
    wyn::engine::EnrollmentBuilder builder(
        {wyn::service::kEngineEnrollSamples, wyn::service::kEngineEnrollMaxSamples});
    for (const std::uint32_t index : run.enrollTouches[f]) {
      if (const auto touch = EngineSide::Touch(run.fingers[f]->Impression(index))) {
        t.enrollRetries +=
            builder.Add(*touch).outcome == wyn::engine::EnrollmentBuilder::Outcome::kAccepted ||
                    builder.Complete()
                ? 0
                : 1;
      }
    }
    if (!builder.Complete()) {
      ++t.failedEnrollments;
      continue;
    }
    ++t.enrolled;
    fingers[f] = wyn::engine::DecodeTemplate(wyn::engine::EncodeTemplate(builder.Build())).value();
    (void)gallery.Add(f, fingers[f]);
  }
  for (std::size_t f = 0; f < run.fingers.size(); ++f) {
    if (!run.enrolled[f]) {
      continue;
    }
    if (fingers[f].impressions.empty()) {
      NotEnrolled(run, o, f, decided);
      continue;
    }
    for (int i = run.stages; i < o.impressions; ++i) {
      const GreyImage& touch = run.fingers[f]->Impression(static_cast<std::uint32_t>(i));
      const int verified = side.Verify(touch, fingers[f]);
      t.Genuine(verified, decided);

      const int who = side.Identify(touch, gallery);
      t.Identified(who, f, decided);

      for (const int g : ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies)) {
        const auto& other = fingers[static_cast<std::size_t>(g)];
        const int impostor = other.impressions.empty() ? -1 : side.Verify(touch, other);
        t.Impostor(impostor, decided);
      }
    }
  }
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
    if (!run.enrolled[f]) {
      continue;
    }
    if (!prints[f]) {
      NotEnrolled(run, o, f, decided);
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
      t.Genuine(verified, decided);

      int matched = -1;
      const Outcome identified = reader.Get().Identify(gallery, touch, matched, error);
      const int who = identified == Outcome::kMatch     ? owner[static_cast<std::size_t>(matched)]
                      : identified == Outcome::kNoMatch ? -1
                                                        : -2;
      t.Identified(who, f, decided);

      for (const int g : ImpostorsOf(static_cast<int>(f), run.enrolled, o.impostorVerifies)) {
        const int impostor =
            prints[static_cast<std::size_t>(g)]
                ? Decide(reader.Get().Verify(prints[static_cast<std::size_t>(g)], touch, error))
                : -1;
        t.Impostor(impostor, decided);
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
  std::printf(
      "  service and engine alone at the defaults: verify at FMR %g %% (score %.1f), identify at "
      "FMR %g %% (score %.1f); libfprint alone at its own threshold\n",
      100 * wyn::service::MatchThresholds::kDefaultVerifyFmr,
      wyn::engine::ScoreForFmr(wyn::service::MatchThresholds::kDefaultVerifyFmr),
      100 * wyn::service::MatchThresholds::kDefaultIdentifyFmr,
      wyn::engine::ScoreForFmr(wyn::service::MatchThresholds::kDefaultIdentifyFmr));
  for (int f = 0; f < o.fingers; ++f) {
    run.fingers.push_back(std::make_unique<Finger>("accuracy-finger-" + std::to_string(f)));
  }
  run.enrolled.assign(run.fingers.size(), false);
  run.duplicate.assign(run.fingers.size(), false);
  run.enrollTouches.assign(run.fingers.size(), {});

  Decisions viaService, engine, alone;
  int restarts = 0;
  double start = Now();
  const Tally s = ThroughService(run, o, viaService, restarts);
  const double serviceSeconds = (Now() - start) / 1000;
  const Tally e = EngineAlone(run, o, engine);
  start = Now();
  const Tally a = Alone(run, o, reader, alone);
  const double aloneSeconds = (Now() - start) / 1000;

  auto differ = [](const std::vector<int>& x, const std::vector<int>& y) {
    long n = 0;
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
      n += x[i] != y[i] ? 1 : 0;
    }
    return n;
  };
  const long verifyDiffer = differ(viaService.verify, alone.verify);
  const long identifyDiffer = differ(viaService.identify, alone.identify);
  const long engineVerifyDiffer = differ(viaService.verify, engine.verify);
  const long engineIdentifyDiffer = differ(viaService.identify, engine.identify);

  std::printf(
      "  enrolled: service %d, alone %d of %d; refused as duplicates: %d, %d; failed: "
      "%d, %d; touches repeated: %d, %d\n",
      s.enrolled, a.enrolled, o.fingers, s.duplicates, a.duplicates, s.failedEnrollments,
      a.failedEnrollments, s.enrollRetries, a.enrollRetries);
  if (s.enrolled > 0) {
    std::printf(
        "  enrollment through the service: %.1f touches per finger (at most %zu), %.1f of them "
        "good samples; failure to enroll %.1f %% (%d of %d)\n",
        static_cast<double>(s.enrolledTouches) / s.enrolled, s.mostTouches,
        static_cast<double>(s.enrolledTouches - s.enrolledRetries) / s.enrolled,
        Percent(s.failedEnrollments, o.fingers - s.duplicates), s.failedEnrollments,
        o.fingers - s.duplicates);
  }
  std::printf("  %-9s %-34s %9s %8s %9s %9s\n", "side", "attempts", "count", "errors", "rate",
              "rejected");
  const std::pair<const char*, const Tally*> sides[] = {
      {"service", &s}, {"engine", &e}, {"alone", &a}};
  for (const auto& [name, t] : sides) {
    PrintRow(name, "genuine verify (FNMR)", t->genuine, t->falseNonMatches, t->genuineRejected);
  }
  for (const auto& [name, t] : sides) {
    PrintRow(name, "genuine identify, not own identity", t->identifies,
             t->identifies - t->identifyRight, t->identifyRejected);
  }
  for (const auto& [name, t] : sides) {
    PrintRow(name, "identify, another identity (FPIR)", t->identifies, t->identifyWrong, 0);
  }
  for (const auto& [name, t] : sides) {
    PrintRow(name, "impostor verify (FMR)", t->impostorVerifies, t->impostorVerifyMatches,
             t->impostorVerifyRejected);
  }
  PrintRow("alone", "impostor, every pair (FMR)", a.impostorPairs, a.impostorPairMatches, 0);
  std::printf(
      "  decisions that differ from the service's on the same touch: engine alone verify %ld, "
      "identify %ld; libfprint alone verify %ld, identify %ld (of %zu and %zu)\n",
      engineVerifyDiffer, engineIdentifyDiffer, verifyDiffer, identifyDiffer,
      viaService.verify.size(), viaService.identify.size());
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
         a.genuine <= expected && viaService.verify.size() == alone.verify.size() &&
         engine.verify.size() == viaService.verify.size() && s.identifyRight > 0 &&
         a.identifyRight > 0;
}

// ---- Identification time ------------------------------------------------------------------

// Base fingers the galleries are copies of, enrolled by the engine and by libfprint from the
// same touches.
constexpr int kBaseFingers = 8;

struct Bases {
  std::vector<wyn::engine::FingerTemplate> templates;
  std::vector<Print> prints;
};

Bases EnrollBases(AloneReader& reader) {
  Bases b;
  std::string error;
  for (int f = 0; f < kBaseFingers; ++f) {
    Finger finger("speed-finger-" + std::to_string(f));
    wyn::engine::EnrollmentBuilder builder;
    for (std::uint32_t i = 0; i < 16 && !builder.Complete(); ++i) {
      const GreyImage& image = finger.Impression(i);
      const auto extracted =
          wyn::engine::Extract({image.pixels.data(), image.width, image.height, image.ppmm});
      if (extracted) {
        builder.Add(extracted.value());
      }
    }
    int retries = 0;
    Print print = reader.Get().Enroll(
        [&](int n, int stages) { return finger.Impression(StageImpression(n, stages)); }, retries,
        error);
    if (!builder.Complete() || !print) {
      continue;
    }
    b.templates.push_back(builder.Build());
    b.prints.push_back(std::move(print));
  }
  if (b.templates.empty()) {
    Fail("no base finger enrolled on both sides: " + error);
  }
  return b;
}

// Copy `i` of a base template: every minutia moved by the same small offset, the finger code
// changed, so no two copies are the same bytes.
wyn::engine::FingerTemplate EngineCopy(const Bases& b, int i) {
  wyn::engine::FingerTemplate copy = b.templates[static_cast<std::size_t>(i) % b.templates.size()];
  const int c = i / static_cast<int>(b.templates.size());
  copy.finger = static_cast<std::uint8_t>(c % 11);
  const int dx = (c / 11) % 6, dy = (c / 66) % 6;
  for (wyn::engine::Impression& impression : copy.impressions) {
    for (wyn::engine::Minutia& m : impression.minutiae) {
      m.x = static_cast<std::uint16_t>(std::min<int>(m.x + dx, impression.width - 1));
      m.y = static_cast<std::uint16_t>(std::min<int>(m.y + dy, impression.height - 1));
    }
  }
  return copy;
}

std::vector<std::uint8_t> PrintCopy(const Bases& b, int i) {
  const Print& base = b.prints[static_cast<std::size_t>(i) % b.prints.size()];
  const std::vector<unsigned char> data = base.Serialize();
  FpPrint* copy = fp_print_deserialize(data.data(), data.size(), nullptr);
  if (copy == nullptr) {
    Fail("a base print does not deserialize");
  }
  fp_print_set_description(copy, ("copy " + std::to_string(i)).c_str());
  const std::vector<unsigned char> bytes = Print(copy).Serialize();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Selects libfprint's matcher for the service's reader (before it starts).
void UseLibfprintMatcher() {
  wyn::platform::Registry registry(wyn::platform::kKeyRead | wyn::platform::kKeyWrite);
  const std::u16string readers =
      std::u16string(wyn::registry_paths::kEnumKey) + u"\\ROOT\\WBIOLIBFPRINT";
  if (!registry.OpenKeyReadOnly(readers)) {
    Fail("no reader in the registry");
  }
  for (const std::u16string& instance : registry.GetKeyNames()) {
    if (registry.OpenKey(
            readers + u"\\" + instance + wyn::registry_paths::kConfigurationsTail + u"\\0",
            false)) {
      registry.WriteString(wyn::registry_paths::kEngineAdapterBinaryValue, u"libfprint");
    }
  }
}

struct ServiceTimes {
  double first = 0;  // the first identify, which reads the gallery
  std::vector<double> identifies;
  bool sane = true;
};

// Identifies every probe through a service on a gallery of `size` rows made by `row`.
template <class Row>
ServiceTimes ThroughServiceTimes(int size, bool libfprint, const std::vector<GreyImage>& probes,
                                 Row row, int& restarts) {
  ReaderService service;
  if (!service.Ok()) {
    Fail(service.Error());
  }
  SealGallery(service, size, row);
  if (libfprint) {
    UseLibfprintMatcher();
  }
  WINBIO_SESSION_HANDLE session = 0;
  auto start = [&] { StartAndOpen(service, session); };
  HRESULT last = S_OK;
  auto identify = [&](const GreyImage& probe) {
    return TimedIdentify(service, session, probe, last);
  };
  ServiceTimes t;
  start();
  t.first = identify(probes.front());
  // Not identified: no one, or a poor touch that matched no one (compared all the same).
  const auto unknown = [&] { return last == WINBIO_E_UNKNOWN_ID || last == WINBIO_E_BAD_CAPTURE; };
  t.sane = unknown();
  double lastMs = t.first;
  for (const GreyImage& probe : probes) {
    if (service.Age() + 2 * lastMs / 1000 > kDeviceLifetimeSeconds) {
      start();
      identify(probe);
      ++restarts;
    }
    lastMs = identify(probe);
    t.identifies.push_back(lastMs);
    t.sane = t.sane && unknown();
  }
  api.CloseSession(session);
  return t;
}

// False when an identify found someone (the probes are in no gallery).
bool IdentifySpeed(const Options& o, AloneReader& reader) {
  std::printf(
      "Identification: median of %d probes in no gallery (ms); galleries are copies of "
      "%d enrolled fingers\n",
      o.repeats, kBaseFingers);
  const Bases bases = EnrollBases(reader);
  std::vector<GreyImage> probes;
  Finger stranger("speed-probe");
  for (int r = 0; r < o.repeats; ++r) {
    probes.push_back(stranger.Impression(static_cast<std::uint32_t>(r)));
  }
  std::printf("  %-7s %10s %10s %10s %10s %8s %11s %9s %9s\n", "gallery", "engine", "eng+extr",
              "svc engine", "svc libfp", "libfp/en", "svc eng 1st", "eng/tmpl", "lfp/tmpl");
  bool sane = true;
  int restarts = 0;
  for (const int size : o.galleries) {
    // The engine alone: the same gallery in this process, the same touches.
    wyn::engine::Gallery gallery;
    for (int i = 0; i < size; ++i) {
      if (!gallery.Add(static_cast<std::uint64_t>(i), EngineCopy(bases, i))) {
        Fail("a copy does not go into the gallery");
      }
    }
    std::vector<double> alone, extracted;
    for (const GreyImage& probe : probes) {
      wyn::engine::IdentifyResult result;
      double identifyMs = 0;
      extracted.push_back(TimeMs([&] {
        const auto touch =
            wyn::engine::Extract({probe.pixels.data(), probe.width, probe.height, probe.ppmm});
        const wyn::engine::Prepared prepared(touch->impression);
        identifyMs = TimeMs([&] {
          result = gallery.Identify(prepared, {wyn::engine::ScoreForFmr(1e-5), 0, nullptr});
        });
      }));
      alone.push_back(identifyMs);
      sane = sane && result.status == wyn::engine::IdentifyResult::Status::kNoMatch;
    }
    const ServiceTimes engine = ThroughServiceTimes(
        size, false, probes,
        [&](int i) { return wyn::engine::EncodeTemplate(EngineCopy(bases, i)); }, restarts);
    const ServiceTimes libfprint = ThroughServiceTimes(
        size, true, probes, [&](int i) { return PrintCopy(bases, i); }, restarts);
    sane = sane && engine.sane && libfprint.sane;
    const double svcEngine = Median(engine.identifies), svcLibfprint = Median(libfprint.identifies);
    std::printf("  %-7d %10.2f %10.1f %10.1f %10.1f %7.1fx %10.1f %9.4f %9.3f\n", size,
                Median(alone), Median(extracted), svcEngine, svcLibfprint,
                svcEngine > 0 ? svcLibfprint / svcEngine : 0.0, engine.first, Median(alone) / size,
                svcLibfprint / size);
    std::fflush(stdout);
  }
  std::printf(
      "  engine: Gallery::Identify alone; eng+extr: with the touch's extraction; svc engine, svc "
      "libfp: identify through the service with the engine, with libfprint's matcher (capture "
      "included); libfp/en: their ratio; svc eng 1st: the service's first identify, which reads "
      "the gallery; services restarted before their reader overheated: %d\n\n",
      restarts);
  return sane;
}

}  // namespace

int main(int argc, char** argv) {
  return RunReaderBench("service_accuracy_bench", argc, argv, Parse,
                        [](const Options& o, AloneReader& reader) {
                          const bool accurate = Accuracy(o, reader);
                          return IdentifySpeed(o, reader) && accurate;
                        });
}
