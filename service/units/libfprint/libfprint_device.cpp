#include "libfprint_device.h"

#include <sys/stat.h>

#include <fprint.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "callback_guard.h"
#include "glib_owners.h"
#include "service_log.h"

namespace wyn::service {

namespace {

WINBIO_REJECT_DETAIL RetryDetail(int code) {
  switch (code) {
    case FP_DEVICE_RETRY_TOO_SHORT:
      return WINBIO_FP_TOO_SHORT;
    case FP_DEVICE_RETRY_CENTER_FINGER:
      return WINBIO_FP_TOO_SKEWED;  // off the centre of the sensor
    case FP_DEVICE_RETRY_REMOVE_FINGER:
    case FP_DEVICE_RETRY_GENERAL:
    default:
      return WINBIO_FP_POOR_QUALITY;
  }
}

UnitResult Failed(HRESULT result) {
  UnitResult r;
  r.result = result;
  return r;
}

std::string Message(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

bool Cancelled(const ErrorSlot& error) {
  return error.Matches(G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// What libfprint is doing on the reader: one action at a time, or none.
struct Idle {};
struct Opening {};
// Identify, verify, locate, or an enrollment's duplicate check: one fp_device_identify against
// `prints`, kept until the answer to map the match back to its record.
struct Matching {
  Purpose purpose = Purpose::kLocate;
  bool engine = false;  // answer with the touch's image; the engine decides
  PtrArrayPtr prints;
  std::vector<TemplateRecord> records;
};
struct Capturing {};
struct Enrolling {};  // fp_device_enroll, through all its stages
struct Deleting {};   // a print the pool deleted, on a reader that keeps prints
using Action = std::variant<Idle, Opening, Matching, Capturing, Enrolling, Deleting>;

// An enrollment only moves forward: the duplicate check of its first sample (on readers that do
// not check duplicates themselves), waiting for the reader to be free, the reader's enroll taking
// its stages, ended (the print, or a duplicate the reader found). A failure (the reader's, or the
// reader gone) ends it from any phase.
enum class EnrollPhase { kNone, kDuplicateCheck, kWaitingForReader, kStages, kEnded, kFailed };

}  // namespace

class ReaderDevice::Impl {
 public:
  Impl(UnitAddress address, FpDevice* device, ReaderEvents events)
      : address_(std::move(address)),
        events_(std::move(events)),
        alive_(std::make_shared<Impl*>(this)) {
    if (device != nullptr) {
      Attach(device, true);
    } else {
      Log(LogLevel::kWarning, Name() + ": the reader is not present; its unit waits for it");
    }
  }

  ~Impl() {
    *alive_ = nullptr;  // answers still on their way find no reader
    if (cancellable_) {
      g_cancellable_cancel(cancellable_.get());
    }
    if (idle_ != 0) {
      g_source_remove(idle_);
    }
    if (device_) {
      g_signal_handlers_disconnect_by_data(device_.get(), this);
      // Closed without iterating the loop: the service is taking its other parts down.
      if (fp_device_is_open(device_.get())) {
        fp_device_close(device_.get(), nullptr, nullptr, nullptr);
      }
    }
  }

  const UnitAddress& Address() const { return address_; }
  bool Uses(FpDevice* device) const { return device_.get() == device; }

  ReaderState State() const {
    ReaderState state;
    state.present = present_ && device_;
    state.stages = stages_;
    state.hostDuplicateCheck = hostDuplicateCheck_;
    state.capture = device_ && fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_CAPTURE);
    state.images =
        state.capture && !fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_STORAGE);
    return state;
  }

  void Attach(FpDevice* device, bool atStart) {
    if (device_) {
      g_signal_handlers_disconnect_by_data(device_.get(), this);
    }
    device_ = Share(device);
    g_signal_connect(device_.get(), "removed", G_CALLBACK(&Impl::OnDeviceRemoved), this);
    fingerNeeded_ = false;
    g_signal_connect(device_.get(), "notify::finger-status", G_CALLBACK(&Impl::OnFingerStatus),
                     this);
    galleries_.Clear();
    present_ = true;
    stages_ = std::max(1, fp_device_get_nr_enroll_stages(device_.get()));
    hostDuplicateCheck_ = !fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_DUPLICATES_CHECK);
    if (atStart) {
      ErrorSlot error;
      // Opening may make files for other processes to reach (libfprint's virtual image reader
      // binds the socket images come through): they are the service user's alone whatever
      // umask the service was started with. The umask is the process's, but the service's loop
      // waits while its readers open at start, so nothing else makes a file meanwhile.
      const mode_t umask = ::umask(077);
      const bool opened = fp_device_open_sync(device_.get(), nullptr, error.Out());
      ::umask(umask);
      if (!opened) {
        Log(LogLevel::kWarning, Name() + ": cannot open the reader: " + Message(error.Get()));
        present_ = false;
      }
      return;
    }
    Log(LogLevel::kInfo, Name() + ": the reader is back");
    action_ = Opening{};
    fp_device_open(device_.get(), nullptr, &Impl::OnOpened, NewCall());
  }

  void Detach() {
    if (!present_) {
      return;
    }
    Log(LogLevel::kWarning, Name() + ": the reader was removed");
    present_ = false;
    TellState();
    if (enroll_.phase != EnrollPhase::kNone && enroll_.phase != EnrollPhase::kFailed) {
      Advance(EnrollPhase::kFailed);
      TellEnrolled();
    }
    if (done_) {
      ++generation_;
      if (cancellable_) {
        g_cancellable_cancel(cancellable_.get());
      }
      Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
  }

  void Begin(const ReaderRequest& request, Done done) {
    done_ = std::move(done);
    request_ = request;
    if (!present_ || !device_) {
      return Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
    if (request.purpose == Purpose::kEnrollStage && !request.engine) {
      return BeginStage();
    }
    if (request.purpose == Purpose::kCapture &&
        !fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_CAPTURE)) {
      return Later(Failed(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    if (request.purpose != Purpose::kCapture &&
        !fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_IDENTIFY)) {
      Log(LogLevel::kWarning, Name() + ": the reader cannot identify");
      return Later(Failed(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    MatchWhenFree();
  }

  void Cancel() {
    done_ = nullptr;
    ++generation_;
    if (idle_ != 0) {
      g_source_remove(idle_);
      idle_ = 0;
    }
    // An enrollment's reader operation outlives a cancelled sample: its stages are kept.
    if (cancellable_ && !std::holds_alternative<Enrolling>(action_)) {
      g_cancellable_cancel(cancellable_.get());
    }
    queuedMatch_.reset();
  }

  void EnrollBegin(std::uint64_t enrollment, GallerySnapshot gallery) {
    EnrollEnd();
    enroll_.id = enrollment;
    enroll_.gallery = std::move(gallery);
    if (hostDuplicateCheck_) {
      enroll_.phase = EnrollPhase::kDuplicateCheck;
    } else {
      enroll_.phase = EnrollPhase::kWaitingForReader;
      RequestEnroll();
    }
  }

  void Forget(std::vector<std::vector<std::uint8_t>> templates) {
    if (!device_ || !fp_device_has_feature(device_.get(), FP_DEVICE_FEATURE_STORAGE_DELETE)) {
      return;
    }
    for (auto& data : templates) {
      forgotten_.push_back(std::move(data));
    }
    if (!Busy()) {
      DeviceIdle();
    }
  }

  void EnrollEnd() {
    if (std::holds_alternative<Enrolling>(action_) && cancellable_) {
      g_cancellable_cancel(cancellable_.get());
    }
    ++enrollGeneration_;
    enroll_ = {};
  }

 private:
  // What an enrollment has so far. Events are stage results nobody asked for yet.
  struct Enroll {
    EnrollPhase phase = EnrollPhase::kNone;
    std::uint64_t id = 0;
    GallerySnapshot gallery;
    bool duplicate = false;
    std::vector<std::uint8_t> print;
    std::deque<UnitResult> events;
  };

  // One libfprint call's callback data: the reader while it exists, and which operation asked.
  struct Call {
    std::shared_ptr<Impl*> unit;
    std::uint64_t generation;
  };

  std::string Name() const { return "reader " + address_.driver + "/" + address_.device; }

  Call* NewCall() { return new Call{alive_, generation_}; }

  bool Busy() const { return !std::holds_alternative<Idle>(action_); }

  // Moves an open enrollment on to `phase`, never back.
  void Advance(EnrollPhase phase) {
    if (enroll_.phase != EnrollPhase::kNone && enroll_.phase < phase) {
      enroll_.phase = phase;
    }
  }

  void TellState() {
    if (events_.state) {
      events_.state(State());
    }
  }

  void TellEnrolled() {
    if (events_.enrolled) {
      events_.enrolled(EnrollOutcome{enroll_.id, enroll_.duplicate,
                                     enroll_.phase == EnrollPhase::kFailed, enroll_.print});
    }
  }

  static void OnFingerStatus(FpDevice* device, GParamSpec*, void* data) {
    auto* self = static_cast<Impl*>(data);
    Guarded("a finger status", 0, [&] {
      const bool needed = (fp_device_get_finger_status(device) & FP_FINGER_STATUS_NEEDED) != 0;
      if (needed != self->fingerNeeded_) {
        self->fingerNeeded_ = needed;
        if (self->events_.fingerNeeded) {
          self->events_.fingerNeeded(needed);
        }
      }
      return 0;
    });
  }

  static void OnDeviceRemoved(FpDevice*, void* data) {
    auto* self = static_cast<Impl*>(data);
    Guarded("a reader removed", 0, [&] {
      self->Detach();
      return 0;
    });
  }

  // Starts the request's match now, or once libfprint has finished the action under way.
  void MatchWhenFree() {
    if (Busy()) {
      queuedMatch_ = generation_;
      return;
    }
    StartMatch();
  }

  // The reader is free: prints to delete go first, then an enrollment waiting for the reader,
  // then a queued match that is still wanted.
  void DeviceIdle() {
    action_ = Idle{};
    if (StartDelete()) {
      return;
    }
    if (enroll_.phase == EnrollPhase::kWaitingForReader) {
      StartEnroll();
    } else if (queuedMatch_) {
      const std::uint64_t generation = *std::exchange(queuedMatch_, std::nullopt);
      if (generation == generation_) {
        StartMatch();
      }
    }
  }

  // Deletes the next forgotten print this reader holds; false when none is left to delete.
  bool StartDelete() {
    while (!forgotten_.empty() && present_ && device_) {
      const std::vector<std::uint8_t> data = std::move(forgotten_.front());
      forgotten_.pop_front();
      const GObjectPtr<FpPrint> print =
          Adopt(fp_print_deserialize(data.data(), data.size(), nullptr));
      if (!print || !fp_print_compatible(print.get(), device_.get())) {
        continue;
      }
      action_ = Deleting{};
      fp_device_delete_print(device_.get(), print.get(), nullptr, &Impl::OnDeleted, NewCall());
      return true;
    }
    return false;
  }

  static void OnDeleted(GObject* source, GAsyncResult* res, void* data) {
    ErrorSlot error;
    const bool deleted = fp_device_delete_print_finish(FP_DEVICE(source), res, error.Out());
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("deleting a print on the reader", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      if (!deleted && !error.Matches(FP_DEVICE_ERROR, FP_DEVICE_ERROR_DATA_NOT_FOUND)) {
        Log(LogLevel::kWarning,
            self->Name() + ": a deleted template stays on the reader: " + Message(error.Get()));
      }
      self->DeviceIdle();
      return 0;
    });
  }

  GCancellable* FreshCancellable() {
    cancellable_.reset(g_cancellable_new());
    return cancellable_.get();
  }

  // Delivers a result from the loop, never from inside Begin.
  void Later(UnitResult result) {
    pendingResult_ = std::move(result);
    if (idle_ == 0) {
      idle_ = g_idle_add(&Impl::OnIdle, this);
    }
  }

  static gboolean OnIdle(void* data) {
    auto* self = static_cast<Impl*>(data);
    self->idle_ = 0;
    return Guarded("answering a reader operation", G_SOURCE_REMOVE, [&] {
      self->Deliver(std::move(self->pendingResult_));
      return G_SOURCE_REMOVE;
    });
  }

  void Deliver(UnitResult result) {
    if (Done done = std::exchange(done_, nullptr)) {
      done(std::move(result));
    }
  }

  void StartMatch() {
    const Purpose purpose = request_.purpose;
    if (purpose == Purpose::kCapture) {
      action_ = Capturing{};
      fp_device_capture(device_.get(), TRUE, FreshCancellable(), &Impl::OnCaptured, NewCall());
      return;
    }
    Matching match{purpose, request_.engine, NewObjectArray(), {}};
    const GallerySnapshot& snapshot =
        purpose == Purpose::kEnrollStage && !request_.engine ? enroll_.gallery : request_.gallery;
    if (snapshot.templates && (purpose == Purpose::kIdentify || purpose == Purpose::kVerify ||
                               purpose == Purpose::kEnrollStage)) {
      const auto gallery = galleries_.For(snapshot, device_.get(), Name(), request_.engine);
      for (std::size_t i = 0; i < gallery->Size(); ++i) {
        const TemplateRecord& record = gallery->Record(i);
        if (purpose == Purpose::kVerify && (!SameIdentity(record.identity, request_.identity) ||
                                            (request_.subFactor != WINBIO_SUBTYPE_ANY &&
                                             request_.subFactor != record.subFactor))) {
          continue;
        }
        g_ptr_array_add(match.prints.get(), g_object_ref(gallery->Print(i)));
        match.records.push_back(record);
      }
    }
    GPtrArray* prints = match.prints.get();
    action_ = std::move(match);
    fp_device_identify(device_.get(), prints, FreshCancellable(), nullptr, nullptr, nullptr,
                       &Impl::OnIdentified, NewCall());
  }

  // Takes the callback data back: the reader (null when it is gone) and whether the operation
  // that asked is still the one it wants answered.
  static Impl* Claim(void* data, bool& current) {
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    Impl* unit = *call->unit;
    current = unit != nullptr && call->generation == unit->generation_;
    return unit;
  }

  UnitResult FromError(const GError* error) {
    if (error->domain == FP_DEVICE_RETRY) {
      UnitResult r = Failed(WINBIO_E_BAD_CAPTURE);
      r.rejectDetail = RetryDetail(error->code);
      return r;
    }
    Log(LogLevel::kWarning, Name() + ": " + Message(error));
    return Failed(WINBIO_E_DEVICE_FAILURE);
  }

  static void OnIdentified(GObject* source, GAsyncResult* res, void* data) {
    FpPrint* matched = nullptr;
    FpPrint* scanned = nullptr;
    ErrorSlot error;
    fp_device_identify_finish(FP_DEVICE(source), res, &matched, &scanned, error.Out());
    const GObjectPtr<FpPrint> match(matched);
    const GObjectPtr<FpPrint> scan(scanned);
    bool current = false;
    if (Impl* self = Claim(data, current)) {
      Guarded("answering an identify", 0, [&] {
        self->Identified(current, match.get(), scan.get(), error);
        return 0;
      });
    }
  }

  static GreyImage ImageOf(FpImage* image) {
    GreyImage grey;
    if (image != nullptr) {
      gsize size = 0;
      const guchar* pixels = fp_image_get_data(image, &size);
      grey.width = fp_image_get_width(image);
      grey.height = fp_image_get_height(image);
      grey.ppmm = fp_image_get_ppmm(image);
      grey.pixels.assign(pixels, pixels + size);
    }
    return grey;
  }

  void Identified(bool current, FpPrint* match, FpPrint* scanned, const ErrorSlot& error) {
    Purpose purpose = Purpose::kLocate;
    bool engine = false;
    std::optional<TemplateRecord> record;
    if (const auto* matching = std::get_if<Matching>(&action_)) {
      purpose = matching->purpose;
      engine = matching->engine;
      guint index = 0;
      if (match != nullptr && g_ptr_array_find(matching->prints.get(), match, &index)) {
        record = matching->records[index];
      }
    }
    DeviceIdle();
    if (!current || Cancelled(error)) {
      return;
    }
    UnitResult r;
    if (error) {
      r = FromError(error.Get());
    } else if (engine) {
      r.match = record;
      r.image = ImageOf(scanned != nullptr ? fp_print_get_image(scanned) : nullptr);
      if (r.image.Empty()) {
        Log(LogLevel::kWarning, Name() + ": the reader gave no image of the touch");
        r.result = WINBIO_E_DEVICE_FAILURE;
      }
    } else if (purpose == Purpose::kEnrollStage) {
      // The duplicate check of an enrollment's first sample.
      if (record.has_value()) {
        enroll_.duplicate = true;
        TellEnrolled();
      }
      r.result = WINBIO_I_MORE_DATA;
      RequestEnroll();
    } else if (purpose == Purpose::kIdentify || purpose == Purpose::kVerify) {
      r.match = record;
      r.result = record                          ? S_OK
                 : purpose == Purpose::kIdentify ? WINBIO_E_UNKNOWN_ID
                                                 : WINBIO_E_NO_MATCH;
    }
    Deliver(std::move(r));
  }

  static void OnCaptured(GObject* source, GAsyncResult* res, void* data) {
    ErrorSlot error;
    const GObjectPtr<FpImage> image(fp_device_capture_finish(FP_DEVICE(source), res, error.Out()));
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("answering a capture", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      self->DeviceIdle();
      if (!current || Cancelled(error)) {
        return 0;
      }
      UnitResult r;
      if (error) {
        r = self->FromError(error.Get());
      } else {
        r.image = ImageOf(image.get());
      }
      self->Deliver(std::move(r));
      return 0;
    });
  }

  static void OnOpened(GObject* source, GAsyncResult* res, void* data) {
    ErrorSlot error;
    const bool opened = fp_device_open_finish(FP_DEVICE(source), res, error.Out());
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("opening a reader", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      if (!opened) {
        Log(LogLevel::kWarning, self->Name() + ": cannot open the reader: " + Message(error.Get()));
        self->present_ = false;
      }
      self->TellState();
      self->DeviceIdle();
      return 0;
    });
  }

  // Enrollment samples: a stage result kept, or the one the waiting sample takes.
  void BeginStage() {
    if (enroll_.phase == EnrollPhase::kNone || enroll_.phase == EnrollPhase::kFailed) {
      return Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
    if (!enroll_.events.empty()) {
      UnitResult r = std::move(enroll_.events.front());
      enroll_.events.pop_front();
      return Later(std::move(r));
    }
    if (enroll_.phase == EnrollPhase::kDuplicateCheck) {
      MatchWhenFree();
    }
    // Otherwise the running enroll answers with its next stage.
  }

  void StageEvent(UnitResult r) {
    if (done_ && request_.purpose == Purpose::kEnrollStage && idle_ == 0) {
      Deliver(std::move(r));
    } else {
      enroll_.events.push_back(std::move(r));
    }
  }

  // Starts the enroll now, or once the reader's current action has wound down.
  void RequestEnroll() {
    Advance(EnrollPhase::kWaitingForReader);
    if (!Busy()) {
      StartEnroll();
    }
  }

  void StartEnroll() {
    Advance(EnrollPhase::kStages);
    if (enroll_.phase != EnrollPhase::kStages || !device_ || !present_) {
      return;
    }
    action_ = Enrolling{};
    FpPrint* templ = fp_print_new(device_.get());
    fp_device_enroll(
        device_.get(), templ, FreshCancellable(), &Impl::OnProgress,
        new Call{alive_, enrollGeneration_}, [](void* d) { delete static_cast<Call*>(d); },
        &Impl::OnEnrolled, new Call{alive_, enrollGeneration_});
  }

  static void OnProgress(FpDevice*, gint completed, FpPrint*, void* data, GError* error) {
    auto* call = static_cast<Call*>(data);
    Impl* self = *call->unit;
    if (self == nullptr || call->generation != self->enrollGeneration_ ||
        self->enroll_.phase == EnrollPhase::kNone) {
      return;
    }
    Guarded("taking an enrollment stage", 0, [&] {
      if (error != nullptr) {
        self->StageEvent(self->FromError(error));
      } else if (completed < self->stages_) {
        self->StageEvent(Failed(WINBIO_I_MORE_DATA));
      }
      return 0;  // the last stage is answered when the enroll finishes
    });
  }

  static void OnEnrolled(GObject* source, GAsyncResult* res, void* data) {
    ErrorSlot error;
    GObjectPtr<FpPrint> print(fp_device_enroll_finish(FP_DEVICE(source), res, error.Out()));
    const std::unique_ptr<Call> call(static_cast<Call*>(data));
    Impl* self = *call->unit;
    const bool current = self != nullptr && call->generation == self->enrollGeneration_;
    Guarded("finishing an enrollment", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      ++self->enrollGeneration_;
      self->DeviceIdle();
      if (!current || self->enroll_.phase == EnrollPhase::kNone || Cancelled(error)) {
        return 0;
      }
      if (error.Matches(FP_DEVICE_ERROR, FP_DEVICE_ERROR_DATA_DUPLICATE)) {
        self->enroll_.duplicate = true;
        self->Advance(EnrollPhase::kEnded);
        self->TellEnrolled();
        self->StageEvent(UnitResult{});
      } else if (error) {
        self->Advance(EnrollPhase::kFailed);
        self->TellEnrolled();
        self->StageEvent(self->FromError(error.Get()));
      } else {
        self->Enrolled(Adopt(print.release()));
      }
      return 0;
    });
  }

  // The enrolled print, kept as the bytes the pool stores.
  void Enrolled(GObjectPtr<FpPrint> print) {
    guchar* bytes = nullptr;
    gsize size = 0;
    ErrorSlot error;
    if (fp_print_serialize(print.get(), &bytes, &size, error.Out())) {
      const GMemoryPtr<guchar> owned(bytes);
      enroll_.print.assign(bytes, bytes + size);
      Advance(EnrollPhase::kEnded);
      TellEnrolled();
      StageEvent(UnitResult{});
    } else {
      Log(LogLevel::kWarning,
          Name() + ": the enrolled print cannot be kept: " + Message(error.Get()));
      Advance(EnrollPhase::kFailed);
      TellEnrolled();
      StageEvent(Failed(WINBIO_E_DEVICE_FAILURE));
    }
  }

  UnitAddress address_;
  ReaderEvents events_;
  std::shared_ptr<Impl*> alive_;
  GObjectPtr<FpDevice> device_;
  bool present_ = false;
  int stages_ = 1;
  bool hostDuplicateCheck_ = true;
  bool fingerNeeded_ = false;

  Done done_;
  ReaderRequest request_;
  std::uint64_t generation_ = 0;              // of the operation the daemon wants answered
  std::optional<std::uint64_t> queuedMatch_;  // its match, waiting for the reader to be free
  Action action_;
  GObjectPtr<GCancellable> cancellable_;  // of the action under way
  std::uint64_t enrollGeneration_ = 0;    // of the enroll whose callbacks count
  unsigned idle_ = 0;
  UnitResult pendingResult_;

  std::deque<std::vector<std::uint8_t>> forgotten_;  // prints to delete on the reader
  GalleryCache galleries_;
  Enroll enroll_;
};

ReaderDevice::ReaderDevice(UnitAddress address, FpDevice* device, ReaderEvents events)
    : impl_(std::make_unique<Impl>(std::move(address), device, std::move(events))) {}
ReaderDevice::~ReaderDevice() = default;
const UnitAddress& ReaderDevice::Address() const {
  return impl_->Address();
}
bool ReaderDevice::Uses(FpDevice* device) const {
  return impl_->Uses(device);
}
ReaderState ReaderDevice::State() const {
  return impl_->State();
}
void ReaderDevice::Attach(FpDevice* device, bool atStart) {
  impl_->Attach(device, atStart);
}
void ReaderDevice::Detach() {
  impl_->Detach();
}
void ReaderDevice::Begin(const ReaderRequest& request, Done done) {
  impl_->Begin(request, std::move(done));
}
void ReaderDevice::Cancel() {
  impl_->Cancel();
}
void ReaderDevice::EnrollBegin(std::uint64_t enrollment, GallerySnapshot gallery) {
  impl_->EnrollBegin(enrollment, std::move(gallery));
}
void ReaderDevice::EnrollEnd() {
  impl_->EnrollEnd();
}
void ReaderDevice::Forget(std::vector<std::vector<std::uint8_t>> templates) {
  impl_->Forget(std::move(templates));
}

}  // namespace wyn::service
