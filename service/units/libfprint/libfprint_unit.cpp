#include "libfprint_unit.h"

#include <fprint.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "callback_guard.h"
#include "engine_matcher.h"
#include "identity.h"
#include "libfprint_device.h"
#include "loop_context.h"
#include "reader_thread.h"
#include "service_log.h"
#include "virtual_image_touches.h"
#include "wyn/platform.h"
#include "wyn/registry_paths.h"

namespace wyn::service {

namespace {

GallerySnapshot Snapshot(TemplateStore* store) {
  if (store == nullptr) {
    return {};
  }
  return GallerySnapshot{store, store->Gallery()};
}

// Who matches an image reader's touches.
enum class Matcher { kEngine, kLibfprint };

// The matcher the device's configurations select ("EngineAdapterBinary", see the header).
Matcher ReadMatcher(const UnitAddress& address) {
  const std::string name = "reader " + address.driver + "/" + address.device;
  try {
    platform::Registry registry(platform::kKeyRead);
    const std::u16string configurations = std::u16string(registry_paths::kEnumKey) + u"\\" +
                                          address.instanceId + registry_paths::kConfigurationsTail;
    if (!registry.OpenKeyReadOnly(configurations)) {
      return Matcher::kEngine;
    }
    for (const std::u16string& configuration : registry.GetKeyNames()) {
      if (!registry.OpenKeyReadOnly(configurations + u"\\" + configuration) ||
          !registry.ValueExists(registry_paths::kEngineAdapterBinaryValue)) {
        continue;
      }
      std::u16string value = registry.ReadString(registry_paths::kEngineAdapterBinaryValue);
      for (char16_t& c : value) {
        c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
      }
      if (value == u"libfprint") {
        Log(LogLevel::kInfo, name + ": libfprint's matcher, as configured");
        return Matcher::kLibfprint;
      }
      return Matcher::kEngine;
    }
  } catch (const std::exception& e) {
    Log(LogLevel::kError,
        name + ": its configuration cannot be read (" + e.what() + "); the engine matches");
  }
  return Matcher::kEngine;
}

class LibfprintUnit : public BiometricUnit {
 public:
  LibfprintUnit(LibfprintBackend& backend, const UnitAddress& address)
      : backend_(backend),
        thread_(backend.Thread()),
        address_(address),
        matcher_(ReadMatcher(address)) {
    GMainContext* home = CurrentContext();
    home_ = std::make_shared<Mailbox>(home);
    g_main_context_unref(home);
    // libfprint's virtual image reader takes scripted touches on its socket.
    const char* socket = g_getenv("FP_VIRTUAL_IMAGE");
    if (address_.driver == "virtual_image" && socket != nullptr) {
      touches_ = std::make_unique<VirtualImageTouches>(socket);
    }
  }

  ~LibfprintUnit() override {
    home_->Close();  // nothing the reader still says reaches this unit
    for (TemplateStore* store : enginePools_) {
      backend_.Engine().Close(*store);
    }
    if (device_ != nullptr) {
      thread_.Post([&backend = backend_, device = device_] { backend.Close(device); });
    }
  }

  // Makes the unit's reader on the reader thread (`found` is null when it is not there).
  ReaderDevice* Open(FpDevice* found) {
    ReaderEvents events;
    events.state = [home = home_, this](const ReaderState& state) {
      home->Post([this, state] { state_ = state; });
    };
    events.fingerNeeded = [home = home_, this](bool needed) {
      home->Post([this, needed] {
        if (touches_ != nullptr) {
          touches_->FingerNeeded(needed);
        }
      });
    };
    events.enrolled = [home = home_, this](const EnrollOutcome& outcome) {
      home->Post([this, outcome] {
        if (outcome.enrollment == enrollment_) {
          outcome_ = outcome;
        }
      });
    };
    device_ = new ReaderDevice(address_, found, std::move(events));
    state_ = device_->State();
    return device_;
  }

  void Begin(const UnitRequest& request, Done done) override {
    done_ = std::move(done);
    const std::uint64_t generation = ++generation_;
    const bool engine = request.purpose == Purpose::kEnrollStage
                            ? engineEnrollment_ != nullptr
                            : UsesEngine() && (request.purpose == Purpose::kIdentify ||
                                               request.purpose == Purpose::kVerify);
    TemplateStore* store = request.purpose == Purpose::kEnrollStage ? enrollStore_ : request.store;
    ReaderRequest forward{
        request.purpose,
        !engine && (request.purpose == Purpose::kIdentify || request.purpose == Purpose::kVerify)
            ? Snapshot(store)
            : GallerySnapshot{},
        request.identity, request.subFactor, engine};
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    if (!engine || store == nullptr) {
      return TakeTouch(generation, std::move(forward), store);
    }
    // The reader matches the pool's libfprint prints, which the engine's gallery knows once it
    // is loaded; until then the touch waits for the load on the engine's worker, not here.
    EngineMatcher& matcher = backend_.Engine();
    UsePool(*store);
    if (std::optional<LegacyPrints> prints = matcher.Legacy(*store)) {
      forward.gallery = GallerySnapshot{store, std::move(*prints)};
      return TakeTouch(generation, std::move(forward), store);
    }
    matcher.WhenLoaded(
        *store, [home = home_, generation, forward, store, this](LegacyPrints prints) mutable {
          home->Post([this, generation, forward, store, prints = std::move(prints)]() mutable {
            if (generation == generation_) {
              forward.gallery = GallerySnapshot{store, std::move(prints)};
              TakeTouch(generation, std::move(forward), store);
            }
          });
        });
  }

  // The pool's database is one this unit matches against with the engine: its gallery is loaded
  // now, on the engine's worker, so the first match does not wait for it.
  void Prepare(TemplateStore& store) override {
    if (UsesEngine()) {
      UsePool(store);
    }
  }

  // The reader takes one touch for `forward`, then the engine matches it when it is for the engine.
  void TakeTouch(std::uint64_t generation, ReaderRequest forward, TemplateStore* store) {
    thread_.Post([device = device_, home = home_, forward, store, generation, this] {
      device->Begin(forward, [home, forward, store, generation, this](UnitResult result) {
        home->Post([this, forward, store, generation, result = std::move(result)]() mutable {
          if (forward.engine && result.result == S_OK) {
            return Match(generation, forward, store, std::move(result));
          }
          Finish(generation, std::move(result));
        });
      });
    });
  }

  void Cancel() override {
    done_ = nullptr;
    ++generation_;
    if (cancel_) {
      cancel_->store(true);
    }
    thread_.Post([device = device_] { device->Cancel(); });
  }

  std::uint32_t SampleHint() const override {
    if (UsesEngine()) {
      // While an enrollment is open, the good samples it still needs.
      return engineProgress_ ? engineProgress_->needed
                             : static_cast<std::uint32_t>(kEngineEnrollSamples);
    }
    return static_cast<std::uint32_t>(state_.stages) + (state_.hostDuplicateCheck ? 1 : 0);
  }
  std::optional<std::uint32_t> EnrollPercent() const override {
    if (UsesEngine() && engineProgress_) {
      return engineProgress_->percent;
    }
    return std::nullopt;
  }
  bool EnrollmentHoldsUnit() const override { return true; }

  void EnrollBegin(TemplateStore& store) override {
    outcome_.reset();
    engineOutcome_.reset();
    engineProgress_.reset();
    const std::uint64_t enrollment = ++enrollment_;
    if (UsesEngine()) {
      // Samples are single touches for the engine: libfprint's enroll is not started.
      UsePool(store);
      enrollStore_ = &store;
      engineEnrollment_ = backend_.Engine().NewEnrollment();
      return;
    }
    thread_.Post([device = device_, enrollment, gallery = Snapshot(&store)] {
      device->EnrollBegin(enrollment, gallery);
    });
  }

  bool EnrollComplete() const override {
    if (engineEnrollment_ != nullptr) {
      return engineOutcome_.has_value();
    }
    return outcome_ && !outcome_->failed && (outcome_->duplicate || !outcome_->print.empty());
  }

  TemplateStore::StoreResult EnrollCommit(TemplateStore& store, const WINBIO_IDENTITY& identity,
                                          WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                          std::uint32_t ownerUid) override {
    if (engineEnrollment_ != nullptr && engineOutcome_) {
      // Enrolling the same finger of the same identity again replaces its template (also a
      // libfprint print); another identity's or finger's is a duplicate.
      const auto& duplicate = engineOutcome_->duplicate;
      if (duplicate &&
          (!SameIdentity(duplicate->identity, identity) || duplicate->subFactor != subFactor)) {
        return TemplateStore::StoreResult::kDuplicate;
      }
      const std::vector<std::uint8_t> data = engine::EncodeTemplate(*engineOutcome_->enrolled);
      return store.StoreTemplate(identity, subFactor, std::span(data), ownerUid);
    }
    if (!EnrollComplete()) {
      Log(LogLevel::kWarning,
          "reader " + address_.driver + "/" + address_.device + ": no enrolled print to keep");
      return TemplateStore::StoreResult::kFailed;
    }
    if (outcome_->duplicate) {
      return TemplateStore::StoreResult::kDuplicate;
    }
    return store.StoreTemplate(identity, subFactor, std::span(outcome_->print), ownerUid);
  }

  void EnrollEnd() override {
    outcome_.reset();
    engineOutcome_.reset();
    engineEnrollment_.reset();
    engineProgress_.reset();
    enrollStore_ = nullptr;
    ++enrollment_;  // what the ended enrollment still tells is dropped
    thread_.Post([device = device_] { device->EnrollEnd(); });
  }

  void Forget(std::vector<std::vector<std::uint8_t>> templates) override {
    thread_.Post([device = device_, templates = std::move(templates)]() mutable {
      device->Forget(std::move(templates));
    });
  }

  bool Present() const override { return state_.present; }
  bool Serves(Purpose purpose) const override {
    return state_.present && (purpose != Purpose::kCapture || state_.capture);
  }
  TouchSensor* Touch() override { return touches_.get(); }

 private:
  bool UsesEngine() const { return matcher_ == Matcher::kEngine && state_.images; }

  EnginePool PoolOf(TemplateStore& store) {
    return EnginePool{&store, backend_.Thresholds(store), platform::ToUtf8(GUIDToText(store.Id()))};
  }

  // The engine keeps `store`'s gallery for this unit from now until the unit goes.
  void UsePool(TemplateStore& store) {
    if (enginePools_.insert(&store).second) {
      backend_.Engine().Open(PoolOf(store));
    }
  }

  // The reader took the touch for the engine: the engine decides, on its worker.
  void Match(std::uint64_t generation, const ReaderRequest& request, TemplateStore* store,
             UnitResult touch) {
    if (generation != generation_) {
      return;
    }
    EnginePool pool;
    if (store != nullptr) {
      pool = PoolOf(*store);
    }
    // An enrollment's sample goes back with its verdict: the enrolling session may look at it.
    GreyImage seen = request.purpose == Purpose::kEnrollStage ? touch.image : GreyImage{};
    auto answer = [home = home_, generation, this, seen = std::move(seen)](EngineAnswer a) mutable {
      if (a.result.image.Empty()) {
        a.result.image = std::move(seen);
      }
      home->Post([this, generation, a = std::move(a)]() mutable {
        if (generation == generation_ && a.progress && engineEnrollment_ != nullptr) {
          engineProgress_ = a.progress;
        }
        if (generation == generation_ && a.enrolled) {
          engineOutcome_ = std::move(a);
          return Finish(generation, engineOutcome_->result);
        }
        Finish(generation, std::move(a.result));
      });
    };
    EngineMatcher& engine = backend_.Engine();
    switch (request.purpose) {
      case Purpose::kIdentify:
        return engine.Identify(std::move(pool), std::move(touch.image), std::move(touch.match),
                               cancel_, std::move(answer));
      case Purpose::kVerify:
        return engine.Verify(std::move(pool), std::move(touch.image), request.identity,
                             request.subFactor, std::move(touch.match), std::move(answer));
      case Purpose::kEnrollStage:
        if (engineEnrollment_ == nullptr) {
          touch = UnitResult{};
          touch.result = WINBIO_E_DEVICE_FAILURE;
          return Finish(generation, std::move(touch));
        }
        return engine.EnrollSample(engineEnrollment_, std::move(pool), std::move(touch.image),
                                   std::move(touch.match), std::move(answer));
      default:
        return Finish(generation, std::move(touch));
    }
  }

  void Finish(std::uint64_t generation, UnitResult result) {
    if (generation != generation_) {
      return;  // cancelled, or another operation began since
    }
    if (Done done = std::exchange(done_, nullptr)) {
      done(std::move(result));
    }
  }

  LibfprintBackend& backend_;
  ReaderThread& thread_;
  UnitAddress address_;
  std::shared_ptr<Mailbox> home_;   // to this unit's loop; the reader thread holds it too
  ReaderDevice* device_ = nullptr;  // lives and dies on the reader thread
  ReaderState state_;
  Done done_;
  std::uint64_t generation_ = 0;
  std::uint64_t enrollment_ = 0;
  std::optional<EnrollOutcome> outcome_;
  std::unique_ptr<VirtualImageTouches> touches_;
  Matcher matcher_ = Matcher::kEngine;
  std::shared_ptr<std::atomic<bool>> cancel_;  // of the engine's identify under way
  // An enrollment on the engine: its builder (touched only on the engine's worker), its store,
  // and what it came to once complete.
  std::shared_ptr<EngineMatcher::Enrollment> engineEnrollment_;
  TemplateStore* enrollStore_ = nullptr;
  std::optional<EngineAnswer> engineOutcome_;
  std::optional<EngineEnrollProgress> engineProgress_;  // after its last sample
  std::set<TemplateStore*> enginePools_;                // whose galleries the engine keeps for it
};

}  // namespace

LibfprintBackend::LibfprintBackend() = default;

LibfprintBackend::~LibfprintBackend() {
  if (thread_ == nullptr) {
    return;
  }
  thread_->Call([this] {
    for (ReaderDevice* device : devices_) {
      delete device;  // units outlived by the backend cannot happen; nothing is left behind
    }
    devices_.clear();
    if (context_ != nullptr) {
      g_signal_handlers_disconnect_by_data(context_, this);
      g_object_unref(context_);
      context_ = nullptr;
    }
  });
  thread_.reset();
}

ReaderThread& LibfprintBackend::Thread() {
  if (thread_ == nullptr) {
    thread_ = std::make_unique<ReaderThread>();
  }
  return *thread_;
}

FpContext* LibfprintBackend::Context() {
  if (context_ == nullptr) {
    context_ = fp_context_new();
    g_signal_connect(context_, "device-added", G_CALLBACK(&LibfprintBackend::OnAdded), this);
    g_signal_connect(context_, "device-removed", G_CALLBACK(&LibfprintBackend::OnRemoved), this);
    fp_context_enumerate(context_);
  }
  return context_;
}

std::vector<ReaderInfo> LibfprintBackend::Readers() {
  std::vector<ReaderInfo> readers;
  Thread().Call([&] {
    GPtrArray* devices = fp_context_get_devices(Context());
    for (guint i = 0; i < devices->len; ++i) {
      auto* device = FP_DEVICE(g_ptr_array_index(devices, i));
      readers.push_back({fp_device_get_driver(device), fp_device_get_device_id(device),
                         fp_device_get_name(device), fp_device_get_nr_enroll_stages(device)});
    }
  });
  return readers;
}

std::unique_ptr<BiometricUnit> LibfprintBackend::Open(const UnitAddress& address) {
  if (address.driver.empty()) {
    Log(LogLevel::kWarning, "a libfprint unit names no SensorDriver");
    return nullptr;
  }
  GMainContext* own = g_main_context_get_thread_default();
  if (own == nullptr || own == g_main_context_default()) {
    Log(LogLevel::kError, "readers need the service's own loop context; reader " + address.driver +
                              "/" + address.device + " is not opened");
    return nullptr;
  }
  auto unit = std::make_unique<LibfprintUnit>(*this, address);
  Thread().Call([&] {
    FpDevice* found = nullptr;
    GPtrArray* devices = fp_context_get_devices(Context());
    for (guint i = 0; i < devices->len; ++i) {
      auto* device = FP_DEVICE(g_ptr_array_index(devices, i));
      if (address.driver == fp_device_get_driver(device) &&
          address.device == fp_device_get_device_id(device)) {
        found = device;
        break;
      }
    }
    devices_.push_back(unit->Open(found));
  });
  return unit;
}

EngineMatcher& LibfprintBackend::Engine() {
  if (engine_ == nullptr) {
    engine_ = std::make_unique<EngineMatcher>();
  }
  return *engine_;
}

const MatchThresholds& LibfprintBackend::Thresholds(const TemplateStore& store) {
  const auto found = thresholds_.find(&store);
  if (found != thresholds_.end()) {
    return found->second;
  }
  std::vector<std::string> problems;
  const MatchThresholds thresholds = ReadMatchThresholds(store.Id(), problems);
  for (const std::string& problem : problems) {
    Log(LogLevel::kError, problem);
  }
  return thresholds_.emplace(&store, thresholds).first->second;
}

void LibfprintBackend::Close(ReaderDevice* device) {
  std::erase(devices_, device);
  delete device;
}

void LibfprintBackend::OnAdded(FpContext*, FpDevice* device, void* data) {
  auto* self = static_cast<LibfprintBackend*>(data);
  Guarded("a reader plugged in", 0, [&] {
    const std::string driver = fp_device_get_driver(device);
    const std::string id = fp_device_get_device_id(device);
    Log(LogLevel::kInfo,
        "reader " + driver + "/" + id + " (" + fp_device_get_name(device) + ") plugged in");
    for (ReaderDevice* reader : self->devices_) {
      if (reader->Address().driver == driver && reader->Address().device == id) {
        reader->Attach(device, false);
      }
    }
    return 0;
  });
}

void LibfprintBackend::OnRemoved(FpContext*, FpDevice* device, void* data) {
  auto* self = static_cast<LibfprintBackend*>(data);
  Guarded("a reader removed", 0, [&] {
    for (ReaderDevice* reader : self->devices_) {
      if (reader->Uses(device)) {
        reader->Detach();
      }
    }
    return 0;
  });
}

}  // namespace wyn::service
