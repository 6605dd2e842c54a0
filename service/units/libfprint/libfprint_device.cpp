#include "libfprint_device.h"

#include <fprint.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "callback_guard.h"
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

// Takes the one reference a libfprint call handed over, whether it came floating or not.
FpPrint* Owned(FpPrint* print) {
  if (g_object_is_floating(print)) {
    g_object_ref_sink(print);
  }
  return print;
}

// The deserialized prints of one database's gallery, index-aligned with their records.
struct Gallery {
  std::shared_ptr<const std::vector<StoredTemplate>> source;
  GPtrArray* prints = nullptr;  // owns its prints
  std::vector<TemplateRecord> records;
  ~Gallery() {
    if (prints != nullptr) {
      g_ptr_array_unref(prints);
    }
  }
};

UnitResult Failed(HRESULT result) {
  UnitResult r;
  r.result = result;
  return r;
}

std::string Message(const GError* error) {
  return error != nullptr ? error->message : "unknown error";
}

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
    if (cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
    }
    if (idle_ != 0) {
      g_source_remove(idle_);
    }
    if (device_ != nullptr) {
      g_signal_handlers_disconnect_by_data(device_, this);
      // Closed without iterating the loop: the service is taking its other parts down.
      if (fp_device_is_open(device_)) {
        fp_device_close(device_, nullptr, nullptr, nullptr);
      }
      g_object_unref(device_);
    }
    if (matchPrints_ != nullptr) {
      g_ptr_array_unref(matchPrints_);
    }
  }

  const UnitAddress& Address() const { return address_; }
  bool Uses(FpDevice* device) const { return device_ == device; }

  ReaderState State() const {
    ReaderState state;
    state.present = present_ && device_ != nullptr;
    state.stages = stages_;
    state.hostDuplicateCheck = hostDuplicateCheck_;
    state.capture = device_ != nullptr && fp_device_has_feature(device_, FP_DEVICE_FEATURE_CAPTURE);
    return state;
  }

  void Attach(FpDevice* device, bool atStart) {
    if (device_ != nullptr) {
      g_signal_handlers_disconnect_by_data(device_, this);
      g_object_unref(device_);
    }
    device_ = FP_DEVICE(g_object_ref(device));
    g_signal_connect(device_, "removed", G_CALLBACK(&Impl::OnDeviceRemoved), this);
    fingerNeeded_ = false;
    g_signal_connect(device_, "notify::finger-status", G_CALLBACK(&Impl::OnFingerStatus), this);
    galleries_.clear();
    present_ = true;
    stages_ = std::max(1, fp_device_get_nr_enroll_stages(device_));
    hostDuplicateCheck_ = !fp_device_has_feature(device_, FP_DEVICE_FEATURE_DUPLICATES_CHECK);
    if (atStart) {
      GError* error = nullptr;
      if (!fp_device_open_sync(device_, nullptr, &error)) {
        Log(LogLevel::kWarning, Name() + ": cannot open the reader: " + Message(error));
        g_clear_error(&error);
        present_ = false;
      }
      return;
    }
    Log(LogLevel::kInfo, Name() + ": the reader is back");
    deviceBusy_ = true;
    fp_device_open(device_, nullptr, &Impl::OnOpened, NewCall());
  }

  void Detach() {
    if (!present_) {
      return;
    }
    Log(LogLevel::kWarning, Name() + ": the reader was removed");
    present_ = false;
    TellState();
    if (enroll_.active && !enroll_.failed) {
      enroll_.failed = true;
      TellEnrolled();
    }
    if (done_) {
      ++generation_;
      if (cancellable_ != nullptr) {
        g_cancellable_cancel(cancellable_);
      }
      Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
  }

  void Begin(const ReaderRequest& request, Done done) {
    done_ = std::move(done);
    request_ = request;
    if (!present_ || device_ == nullptr) {
      return Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
    if (request.purpose == Purpose::kEnrollStage) {
      return BeginStage();
    }
    if (request.purpose == Purpose::kCapture &&
        !fp_device_has_feature(device_, FP_DEVICE_FEATURE_CAPTURE)) {
      return Later(Failed(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    if (request.purpose != Purpose::kCapture &&
        !fp_device_has_feature(device_, FP_DEVICE_FEATURE_IDENTIFY)) {
      Log(LogLevel::kWarning, Name() + ": the reader cannot identify");
      return Later(Failed(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    const std::uint64_t generation = generation_;
    RunOnDevice([this, generation] {
      if (generation == generation_) {
        StartMatch();
      }
    });
  }

  void Cancel() {
    done_ = nullptr;
    ++generation_;
    if (idle_ != 0) {
      g_source_remove(idle_);
      idle_ = 0;
    }
    // An enrollment's reader operation outlives a cancelled sample: its stages are kept.
    if (cancellable_ != nullptr && !enrollRunning_) {
      g_cancellable_cancel(cancellable_);
    }
    queued_ = nullptr;
  }

  void EnrollBegin(std::uint64_t enrollment, GallerySnapshot gallery) {
    EnrollEnd();
    enroll_.active = true;
    enroll_.id = enrollment;
    enroll_.gallery = std::move(gallery);
    enroll_.checked = !hostDuplicateCheck_;
    if (enroll_.checked) {
      RequestEnroll();
    }
  }

  void Forget(std::vector<std::vector<std::uint8_t>> templates) {
    if (device_ == nullptr || !fp_device_has_feature(device_, FP_DEVICE_FEATURE_STORAGE_DELETE)) {
      return;
    }
    for (auto& data : templates) {
      forgotten_.push_back(std::move(data));
    }
    if (!deviceBusy_) {
      DeviceIdle();
    }
  }

  void EnrollEnd() {
    if (enrollRunning_ && cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
    }
    ++enrollGeneration_;
    enrollWanted_ = false;
    enroll_ = {};
  }

 private:
  // What an enrollment has so far. Events are stage results nobody asked for yet.
  struct Enroll {
    bool active = false;
    std::uint64_t id = 0;
    GallerySnapshot gallery;
    bool checked = false;  // the duplicate check of the first sample is done
    bool duplicate = false;
    bool failed = false;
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

  void TellState() {
    if (events_.state) {
      events_.state(State());
    }
  }

  void TellEnrolled() {
    if (events_.enrolled) {
      events_.enrolled(EnrollOutcome{enroll_.id, enroll_.duplicate, enroll_.failed, enroll_.print});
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

  // Runs `start` now, or once libfprint has finished the operation still under way.
  void RunOnDevice(std::function<void()> start) {
    if (deviceBusy_) {
      queued_ = std::move(start);
      return;
    }
    start();
  }

  void DeviceIdle() {
    deviceBusy_ = false;
    if (StartDelete()) {
      return;
    }
    if (std::exchange(enrollWanted_, false)) {
      StartEnroll();
    } else if (queued_) {
      std::function<void()> start = std::exchange(queued_, nullptr);
      start();
    }
  }

  // Deletes the next forgotten print this reader holds; false when none is left to delete.
  bool StartDelete() {
    while (!forgotten_.empty() && present_ && device_ != nullptr) {
      const std::vector<std::uint8_t> data = std::move(forgotten_.front());
      forgotten_.pop_front();
      FpPrint* print = fp_print_deserialize(data.data(), data.size(), nullptr);
      if (print == nullptr) {
        continue;
      }
      print = Owned(print);
      if (!fp_print_compatible(print, device_)) {
        g_object_unref(print);
        continue;
      }
      deviceBusy_ = true;
      fp_device_delete_print(device_, print, nullptr, &Impl::OnDeleted, NewCall());
      g_object_unref(print);
      return true;
    }
    return false;
  }

  static void OnDeleted(GObject* source, GAsyncResult* res, void* data) {
    GError* error = nullptr;
    const bool deleted = fp_device_delete_print_finish(FP_DEVICE(source), res, &error);
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("deleting a print on the reader", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      if (!deleted && !g_error_matches(error, FP_DEVICE_ERROR, FP_DEVICE_ERROR_DATA_NOT_FOUND)) {
        Log(LogLevel::kWarning,
            self->Name() + ": a deleted template stays on the reader: " + Message(error));
      }
      self->DeviceIdle();
      return 0;
    });
    g_clear_error(&error);
  }

  GCancellable* FreshCancellable() {
    if (cancellable_ != nullptr) {
      g_object_unref(cancellable_);
    }
    cancellable_ = g_cancellable_new();
    return cancellable_;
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

  // The deserialized prints of a database, made again only when its templates changed.
  std::shared_ptr<Gallery> GalleryOf(const GallerySnapshot& snapshot) {
    std::shared_ptr<Gallery>& cached = galleries_[snapshot.database];
    if (cached && cached->source == snapshot.templates) {
      return cached;
    }
    auto gallery = std::make_shared<Gallery>();
    gallery->source = snapshot.templates;
    gallery->prints = g_ptr_array_new_with_free_func(g_object_unref);
    for (const StoredTemplate& stored : *snapshot.templates) {
      GError* error = nullptr;
      FpPrint* print = fp_print_deserialize(stored.data.data(), stored.data.size(), &error);
      if (print == nullptr) {
        Log(LogLevel::kWarning, Name() + ": a template is not a readable print (" + Message(error) +
                                    "); it is not matched");
        g_clear_error(&error);
        continue;
      }
      if (!fp_print_compatible(print, device_)) {
        g_object_unref(print);  // another reader's print
        continue;
      }
      g_ptr_array_add(gallery->prints, Owned(print));
      gallery->records.push_back(stored.record);
    }
    cached = gallery;
    return cached;
  }

  void StartMatch() {
    active_ = request_.purpose;
    deviceBusy_ = true;
    if (request_.purpose == Purpose::kCapture) {
      fp_device_capture(device_, TRUE, FreshCancellable(), &Impl::OnCaptured, NewCall());
      return;
    }
    GPtrArray* prints = g_ptr_array_new_with_free_func(g_object_unref);
    matchRecords_.clear();
    const GallerySnapshot& snapshot =
        request_.purpose == Purpose::kEnrollStage ? enroll_.gallery : request_.gallery;
    if (snapshot.templates &&
        (request_.purpose == Purpose::kIdentify || request_.purpose == Purpose::kVerify ||
         request_.purpose == Purpose::kEnrollStage)) {
      const auto gallery = GalleryOf(snapshot);
      for (guint i = 0; i < gallery->prints->len; ++i) {
        const TemplateRecord& record = gallery->records[i];
        if (request_.purpose == Purpose::kVerify &&
            (!SameIdentity(record.identity, request_.identity) ||
             (request_.subFactor != WINBIO_SUBTYPE_ANY &&
              request_.subFactor != record.subFactor))) {
          continue;
        }
        g_ptr_array_add(prints, g_object_ref(g_ptr_array_index(gallery->prints, i)));
        matchRecords_.push_back(record);
      }
    }
    fp_device_identify(device_, prints, FreshCancellable(), nullptr, nullptr, nullptr,
                       &Impl::OnIdentified, NewCall());
    matchPrints_ = prints;  // kept until the answer, to map the match back
  }

  // Takes the callback data back: the reader (null when it is gone) and whether the operation
  // that asked is still the one it wants answered.
  static Impl* Claim(void* data, bool& current) {
    auto* call = static_cast<Call*>(data);
    Impl* unit = *call->unit;
    current = unit != nullptr && call->generation == unit->generation_;
    delete call;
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
    FpPrint* match = nullptr;
    GError* error = nullptr;
    fp_device_identify_finish(FP_DEVICE(source), res, &match, nullptr, &error);
    bool current = false;
    if (Impl* self = Claim(data, current)) {
      Guarded("answering an identify", 0, [&] {
        self->Identified(current, match, error);
        return 0;
      });
    }
    if (match != nullptr) {
      g_object_unref(match);
    }
    g_clear_error(&error);
  }

  void Identified(bool current, FpPrint* match, const GError* error) {
    GPtrArray* prints = std::exchange(matchPrints_, nullptr);
    std::optional<TemplateRecord> record;
    if (match != nullptr && prints != nullptr) {
      guint index = 0;
      if (g_ptr_array_find(prints, match, &index)) {
        record = matchRecords_[index];
      }
    }
    if (prints != nullptr) {
      g_ptr_array_unref(prints);
    }
    const Purpose purpose = active_;
    DeviceIdle();
    if (!current ||
        (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
      return;
    }
    UnitResult r;
    if (error != nullptr) {
      r = FromError(error);
    } else if (purpose == Purpose::kEnrollStage) {
      // The duplicate check of an enrollment's first sample.
      enroll_.checked = true;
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
    GError* error = nullptr;
    FpImage* image = fp_device_capture_finish(FP_DEVICE(source), res, &error);
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("answering a capture", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      self->DeviceIdle();
      if (!current ||
          (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
        return 0;
      }
      UnitResult r;
      if (error != nullptr) {
        r = self->FromError(error);
      } else {
        gsize size = 0;
        const guchar* pixels = fp_image_get_data(image, &size);
        r.image.width = fp_image_get_width(image);
        r.image.height = fp_image_get_height(image);
        r.image.ppmm = fp_image_get_ppmm(image);
        r.image.pixels.assign(pixels, pixels + size);
      }
      self->Deliver(std::move(r));
      return 0;
    });
    if (image != nullptr) {
      g_object_unref(image);
    }
    g_clear_error(&error);
  }

  static void OnOpened(GObject* source, GAsyncResult* res, void* data) {
    GError* error = nullptr;
    const bool opened = fp_device_open_finish(FP_DEVICE(source), res, &error);
    bool current = false;
    Impl* self = Claim(data, current);
    Guarded("opening a reader", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      if (!opened) {
        Log(LogLevel::kWarning, self->Name() + ": cannot open the reader: " + Message(error));
        self->present_ = false;
      }
      self->TellState();
      self->DeviceIdle();
      return 0;
    });
    g_clear_error(&error);
  }

  // Enrollment samples: a stage result kept, or the one the waiting sample takes.
  void BeginStage() {
    if (!enroll_.active || enroll_.failed) {
      return Later(Failed(WINBIO_E_DEVICE_FAILURE));
    }
    if (!enroll_.events.empty()) {
      UnitResult r = std::move(enroll_.events.front());
      enroll_.events.pop_front();
      return Later(std::move(r));
    }
    if (!enroll_.checked) {
      const std::uint64_t generation = generation_;
      RunOnDevice([this, generation] {
        if (generation == generation_) {
          StartMatch();
        }
      });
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

  // Starts the enroll now, or once the reader's current operation has wound down.
  void RequestEnroll() {
    if (deviceBusy_) {
      enrollWanted_ = true;
    } else {
      StartEnroll();
    }
  }

  void StartEnroll() {
    if (!enroll_.active || device_ == nullptr || !present_) {
      return;
    }
    deviceBusy_ = true;
    enrollRunning_ = true;
    FpPrint* templ = fp_print_new(device_);
    fp_device_enroll(
        device_, templ, FreshCancellable(), &Impl::OnProgress, new Call{alive_, enrollGeneration_},
        [](void* d) { delete static_cast<Call*>(d); }, &Impl::OnEnrolled,
        new Call{alive_, enrollGeneration_});
  }

  static void OnProgress(FpDevice*, gint completed, FpPrint*, void* data, GError* error) {
    auto* call = static_cast<Call*>(data);
    Impl* self = *call->unit;
    if (self == nullptr || call->generation != self->enrollGeneration_ || !self->enroll_.active) {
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
    GError* error = nullptr;
    FpPrint* print = fp_device_enroll_finish(FP_DEVICE(source), res, &error);
    auto* call = static_cast<Call*>(data);
    Impl* self = *call->unit;
    const bool current = self != nullptr && call->generation == self->enrollGeneration_;
    delete call;
    Guarded("finishing an enrollment", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      self->enrollRunning_ = false;
      ++self->enrollGeneration_;
      self->DeviceIdle();
      if (!current || !self->enroll_.active ||
          (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
        return 0;
      }
      if (error != nullptr &&
          g_error_matches(error, FP_DEVICE_ERROR, FP_DEVICE_ERROR_DATA_DUPLICATE)) {
        self->enroll_.duplicate = true;
        self->TellEnrolled();
        self->StageEvent(UnitResult{});
      } else if (error != nullptr) {
        self->enroll_.failed = true;
        self->TellEnrolled();
        self->StageEvent(self->FromError(error));
      } else {
        self->Enrolled(Owned(std::exchange(print, nullptr)));
      }
      return 0;
    });
    if (print != nullptr) {
      g_object_unref(print);
    }
    g_clear_error(&error);
  }

  // The enrolled print, kept as the bytes the pool stores.
  void Enrolled(FpPrint* print) {
    guchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (fp_print_serialize(print, &data, &size, &error)) {
      enroll_.print.assign(data, data + size);
      g_free(data);
      TellEnrolled();
      StageEvent(UnitResult{});
    } else {
      Log(LogLevel::kWarning, Name() + ": the enrolled print cannot be kept: " + Message(error));
      g_clear_error(&error);
      enroll_.failed = true;
      TellEnrolled();
      StageEvent(Failed(WINBIO_E_DEVICE_FAILURE));
    }
    g_object_unref(print);
  }

  UnitAddress address_;
  ReaderEvents events_;
  std::shared_ptr<Impl*> alive_;
  FpDevice* device_ = nullptr;
  bool present_ = false;
  int stages_ = 1;
  bool hostDuplicateCheck_ = true;
  bool fingerNeeded_ = false;

  Done done_;
  ReaderRequest request_;
  Purpose active_ = Purpose::kLocate;
  std::uint64_t generation_ = 0;
  std::uint64_t enrollGeneration_ = 0;
  GCancellable* cancellable_ = nullptr;
  bool deviceBusy_ = false;
  bool enrollRunning_ = false;
  bool enrollWanted_ = false;
  std::function<void()> queued_;
  unsigned idle_ = 0;
  UnitResult pendingResult_;

  std::deque<std::vector<std::uint8_t>> forgotten_;  // prints to delete on the reader
  GPtrArray* matchPrints_ = nullptr;
  std::vector<TemplateRecord> matchRecords_;
  std::map<const void*, std::shared_ptr<Gallery>> galleries_;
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
