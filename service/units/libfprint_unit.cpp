/*
 * Drives fingerprint readers through libfprint's asynchronous calls and turns their answers into
 * unit results on the GLib loop. The backend finds devices and tells its units when one comes or
 * goes. A unit runs one device operation at a time and holds a later start until the current one
 * has finished. Matches and captures are stamped with generation_, enrolls with enrollGeneration_,
 * so an answer to something cancelled is recognised and dropped. An enrollment runs from
 * EnrollBegin through one Begin per sample to EnrollCommit and EnrollEnd, with a duplicate check
 * first when the device has none of its own.
 */
#include "libfprint_unit.h"

#include <fprint.h>

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "callback_guard.h"
#include "service_log.h"
#include "virtual_image_touches.h"

namespace wyn::service {

namespace {

// Codes without a closer counterpart, including ones a newer libfprint may add, fall to poor
// quality, so a retry carries some reject detail whatever its code.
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
  // Sinking a floating reference clears the flag without raising the count, so in both cases the
  // caller ends up with exactly one reference to release.
  if (g_object_is_floating(print)) {
    g_object_ref_sink(print);
  }
  return print;
}

// The deserialized prints of one database's gallery, index-aligned with their records.
struct Gallery {
  // Holding the source keeps its address from being reused, so comparing pointers in GalleryOf is
  // enough to tell whether the templates changed.
  std::shared_ptr<const std::vector<StoredTemplate>> source;
  GPtrArray* prints = nullptr;  // owns its prints
  std::vector<TemplateRecord> records;
  ~Gallery() {
    if (prints != nullptr) {
      g_ptr_array_unref(prints);
    }
  }
};

}  // namespace

// One request is in hand at a time: Begin sets done_, and Deliver or Cancel empties it. The device
// operation behind a request can outlast it, which is why deviceBusy_ is tracked apart from done_.
class LibfprintUnit : public BiometricUnit {
 public:
  LibfprintUnit(LibfprintBackend& backend, UnitAddress address, FpDevice* device)
      : backend_(backend),
        address_(std::move(address)),
        alive_(std::make_shared<LibfprintUnit*>(this)) {
    if (device != nullptr) {
      Attach(device, true);
    } else {
      Log(LogLevel::kWarning, Name() + ": the reader is not present; its unit waits for it");
    }
  }

  ~LibfprintUnit() override {
    backend_.Forget(this);
    *alive_ = nullptr;  // answers still on their way find no unit
    // An operation still running is told to stop. Its callback arrives later, finds a null unit
    // through its Call and only frees what it was given.
    if (cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
      g_object_unref(cancellable_);
    }
    // The idle source holds a plain pointer to this unit, not the alive_ token, so it has to be
    // removed before the unit goes.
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
    ClearEnroll();
  }

  const UnitAddress& Address() const { return address_; }

  // A reader that appeared (at start, or plugged in later).
  void Attach(FpDevice* device, bool atStart) {
    // The handlers carry a plain pointer to this unit, so they are taken off the old device before
    // its reference is dropped.
    if (device_ != nullptr) {
      g_signal_handlers_disconnect_by_data(device_, this);
      g_object_unref(device_);
    }
    device_ = FP_DEVICE(g_object_ref(device));
    g_signal_connect(device_, "removed", G_CALLBACK(&LibfprintUnit::OnDeviceRemoved), this);
    // libfprint's virtual image reader takes scripted touches on its socket.
    const char* socket = g_getenv("FP_VIRTUAL_IMAGE");
    if (address_.driver == "virtual_image" && socket != nullptr && touches_ == nullptr) {
      touches_ = std::make_unique<VirtualImageTouches>(socket);
    }
    if (touches_ != nullptr) {
      // The new device's handler reports only changes against this value, so it starts from "not
      // needed".
      fingerNeeded_ = false;
      g_signal_connect(device_, "notify::finger-status", G_CALLBACK(&LibfprintUnit::OnFingerStatus),
                       this);
    }
    // Cached prints were filtered for compatibility with the previous device, so they are built
    // again for this one on the next match.
    galleries_.clear();
    present_ = true;
    // At least one stage is assumed, which keeps the comparison in OnProgress and the count in
    // SampleHint meaningful if the device reports zero.
    stages_ = std::max(1, fp_device_get_nr_enroll_stages(device_));
    // A device that looks for duplicates itself does so during the enroll; for others the unit
    // runs an identify against the gallery first.
    hostDuplicateCheck_ = !fp_device_has_feature(device_, FP_DEVICE_FEATURE_DUPLICATES_CHECK);
    if (atStart) {
      GError* error = nullptr;
      // At start the open blocks, so present_ is already settled when the constructor returns. A
      // reader plugged in later is opened asynchronously below instead.
      if (!fp_device_open_sync(device_, nullptr, &error)) {
        Log(LogLevel::kWarning, Name() + ": cannot open the reader: " + Message(error));
        g_clear_error(&error);
        present_ = false;
      }
      return;
    }
    Log(LogLevel::kInfo, Name() + ": the reader is back");
    // Set before the open starts, so a Begin that arrives meanwhile is queued by RunOnDevice and
    // runs from OnOpened.
    deviceBusy_ = true;
    fp_device_open(device_, nullptr, &LibfprintUnit::OnOpened, NewCall());
  }

  static void OnFingerStatus(FpDevice* device, GParamSpec*, void* data) {
    auto* self = static_cast<LibfprintUnit*>(data);
    Guarded("a finger status", 0, [&] {
      // The status is a set of flags, so the needed bit is masked out; a finger that is both
      // needed and present still counts as needed.
      const bool needed = (fp_device_get_finger_status(device) & FP_FINGER_STATUS_NEEDED) != 0;
      // The notification also fires when other bits change, and the touches are told only when
      // this one flips. touches_ is not null here, because Attach connects this handler only after
      // making it.
      if (needed != self->fingerNeeded_) {
        self->fingerNeeded_ = needed;
        self->touches_->FingerNeeded(needed);
      }
      return 0;
    });
  }

  static void OnDeviceRemoved(FpDevice*, void* data) {
    auto* self = static_cast<LibfprintUnit*>(data);
    Guarded("a reader removed", 0, [&] {
      self->Detach();
      return 0;
    });
  }

  void Detach() {
    // Both the device's own signal and the backend's OnRemoved lead here for one unplugging; the
    // second call finds present_ false and does nothing.
    if (!present_) {
      return;
    }
    Log(LogLevel::kWarning, Name() + ": the reader was removed");
    present_ = false;
    if (enroll_.active) {
      // The stages taken so far live in the reader's operation, so the enrollment cannot go on
      // after a replug. Its later samples fail until EnrollBegin starts a new one.
      enroll_.failed = true;
    }
    if (done_) {
      // Raising the generation first makes the cancelled operation's own answer stale, so the
      // waiting request gets the device failure below and not a second result.
      ++generation_;
      if (cancellable_ != nullptr) {
        g_cancellable_cancel(cancellable_);
      }
      Later(Failure(WINBIO_E_DEVICE_FAILURE));
    }
  }

  bool Uses(FpDevice* device) const { return device_ == device; }

  void Begin(const UnitRequest& request, Done done) override {
    // Stored before any check, because the refusals below are delivered through done_ as well, on
    // the loop's next turn.
    done_ = std::move(done);
    request_ = request;
    if (!present_ || device_ == nullptr) {
      return Later(Failure(WINBIO_E_DEVICE_FAILURE));
    }
    if (request.purpose == Purpose::kEnrollStage) {
      return BeginStage();
    }
    if (request.purpose == Purpose::kCapture &&
        !fp_device_has_feature(device_, FP_DEVICE_FEATURE_CAPTURE)) {
      return Later(Failure(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    // Everything but a capture is built on identify, verification included: StartMatch narrows the
    // gallery to the claimed identity instead of using a separate verify call.
    if (request.purpose != Purpose::kCapture &&
        !fp_device_has_feature(device_, FP_DEVICE_FEATURE_IDENTIFY)) {
      Log(LogLevel::kWarning, Name() + ": the reader cannot identify");
      return Later(Failure(WINBIO_E_UNSUPPORTED_PURPOSE));
    }
    // The start may wait behind another operation, so it remembers which request it belongs to. If
    // it was queued at generation 4 and Cancel has made that 5, the test fails and no match
    // starts.
    const std::uint64_t generation = generation_;
    RunOnDevice([this, generation] {
      if (generation == generation_) {
        StartMatch();
      }
    });
  }

  void Cancel() override {
    // Dropping the callback and raising the generation come before the cancellation, so whatever
    // the device still answers has nobody to reach.
    done_ = nullptr;
    ++generation_;
    // A result waiting for the loop is withdrawn too; otherwise the idle call could hand it to the
    // callback of a following Begin.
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

  std::uint32_t SampleHint() const override {
    // One more sample is expected when the unit checks for duplicates itself, since that identify
    // takes a touch of its own: 5 stages become 6 samples.
    return static_cast<std::uint32_t>(stages_) + (hostDuplicateCheck_ ? 1 : 0);
  }
  bool EnrollmentHoldsUnit() const override { return true; }

  void EnrollBegin(TemplateStore& store) override {
    // Clears what an earlier enrollment left and cancels its enroll if it still runs, so the new
    // one starts with no print or events.
    EnrollEnd();
    enroll_.active = true;
    enroll_.store = &store;
    enroll_.checked = !hostDuplicateCheck_;
    // With no host check to do, the enroll starts before the first sample is asked for. Otherwise
    // the first BeginStage runs the duplicate check, and Identified requests the enroll.
    if (enroll_.checked) {
      RequestEnroll();
    }
  }

  bool EnrollComplete() const override {
    // A duplicate counts as complete without a print, so the caller moves on to EnrollCommit,
    // which then reports it.
    return enroll_.active && (enroll_.print != nullptr || enroll_.duplicate) && !enroll_.failed;
  }

  TemplateStore::StoreResult EnrollCommit(TemplateStore& store, const WINBIO_IDENTITY& identity,
                                          WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                          std::uint32_t ownerUid) override {
    if (enroll_.duplicate) {
      return TemplateStore::StoreResult::kDuplicate;
    }
    guchar* data = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // With no print, serialization is not tried and error stays null; Message turns that into
    // "unknown error".
    if (enroll_.print == nullptr || !fp_print_serialize(enroll_.print, &data, &size, &error)) {
      Log(LogLevel::kWarning, Name() + ": the enrolled print cannot be kept: " + Message(error));
      g_clear_error(&error);
      return TemplateStore::StoreResult::kFailed;
    }
    const auto result = store.StoreTemplate(identity, subFactor, std::span(data, size), ownerUid);
    // The serialized bytes were allocated by GLib for the caller, and are released whatever the
    // store answered.
    g_free(data);
    return result;
  }

  void EnrollEnd() override {
    // Only a running enroll is cancelled here. Without the enrollRunning_ test, the cancellable
    // could belong to a match.
    if (enrollRunning_ && cancellable_ != nullptr) {
      g_cancellable_cancel(cancellable_);
    }
    // Progress and completion calls still on their way now carry an older number and are ignored,
    // even if another enrollment begins before they arrive.
    ++enrollGeneration_;
    enrollWanted_ = false;
    ClearEnroll();
  }

  bool Present() const override { return present_; }
  bool Serves(Purpose purpose) const override {
    // Identify support is not tested here; Begin refuses such a request with its own result.
    return present_ && device_ != nullptr &&
           (purpose != Purpose::kCapture ||
            fp_device_has_feature(device_, FP_DEVICE_FEATURE_CAPTURE));
  }
  // Null for real readers: the touches exist only for the virtual_image driver with its socket
  // set.
  TouchSensor* Touch() override { return touches_.get(); }

 private:
  // What an enrollment has so far. Events are stage results nobody asked for yet.
  struct Enroll {
    bool active = false;
    TemplateStore* store = nullptr;
    bool checked = false;  // the duplicate check of the first sample is done
    bool duplicate = false;
    // Set by a removal or by an error that ends the enroll; BeginStage then answers each further
    // sample with a device failure.
    bool failed = false;
    // Owned by the enrollment and released by ClearEnroll.
    FpPrint* print = nullptr;
    std::deque<UnitResult> events;
  };

  // One libfprint call's callback data: the unit while it exists, and which operation asked.
  struct Call {
    std::shared_ptr<LibfprintUnit*> unit;
    // Holds generation_ for open, match and capture calls and enrollGeneration_ for enrolls. The
    // two counters are unrelated, so a callback must compare with the one its call was stamped
    // from.
    std::uint64_t generation;
  };

  static UnitResult Failure(HRESULT result) {
    UnitResult r;
    r.result = result;
    return r;
  }

  static std::string Message(const GError* error) {
    return error != nullptr ? error->message : "unknown error";
  }

  std::string Name() const { return "reader " + address_.driver + "/" + address_.device; }

  Call* NewCall() { return new Call{alive_, generation_}; }

  void ClearEnroll() {
    // The print is a plain pointer, so it is released before the assignment below overwrites it.
    if (enroll_.print != nullptr) {
      g_object_unref(enroll_.print);
    }
    enroll_ = {};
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
    // The busy mark and the pending request are cleared before the start runs, because that start
    // marks the reader busy again and would otherwise be undone.
    deviceBusy_ = false;
    if (std::exchange(enrollWanted_, false)) {
      StartEnroll();
    } else if (queued_) {
      std::function<void()> start = std::exchange(queued_, nullptr);
      start();
    }
  }

  GCancellable* FreshCancellable() {
    // A GCancellable stays cancelled once it has fired, so reusing one would stop the next
    // operation at once.
    if (cancellable_ != nullptr) {
      g_object_unref(cancellable_);
    }
    cancellable_ = g_cancellable_new();
    return cancellable_;
  }

  // Delivers a result from the loop, never from inside Begin.
  void Later(UnitResult result) {
    // There is one slot and one idle source. If a call is already scheduled, only its result is
    // replaced: a reader removed before the loop's next turn changes the answer to a device
    // failure.
    pendingResult_ = std::move(result);
    if (idle_ == 0) {
      idle_ = g_idle_add(&LibfprintUnit::OnIdle, this);
    }
  }

  static gboolean OnIdle(void* data) {
    auto* self = static_cast<LibfprintUnit*>(data);
    // Cleared before delivering, since the callback may call Begin again and Later must then see
    // that no source is scheduled.
    self->idle_ = 0;
    return Guarded("answering a reader operation", G_SOURCE_REMOVE, [&] {
      self->Deliver(std::move(self->pendingResult_));
      return G_SOURCE_REMOVE;
    });
  }

  void Deliver(UnitResult result) {
    // done_ is emptied before the call, so each request is answered at most once and the callback
    // can start the next Begin, which sets done_ anew.
    if (Done done = std::exchange(done_, nullptr)) {
      done(std::move(result));
    }
  }

  // The prints a match compares with: the pool's gallery, or one identity's part of it.
  std::shared_ptr<Gallery> GalleryOf(TemplateStore& store) {
    auto source = store.Gallery();
    std::shared_ptr<Gallery>& cached = galleries_[&store];
    // The store's shared pointer is compared, not the templates, so an unchanged gallery costs no
    // deserializing.
    if (cached && cached->source == source) {
      return cached;
    }
    auto gallery = std::make_shared<Gallery>();
    gallery->source = source;
    gallery->prints = g_ptr_array_new_with_free_func(g_object_unref);
    for (const StoredTemplate& stored : *source) {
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
      // Print and record are appended together and skipped rows add neither, so index i names the
      // same template in both.
      g_ptr_array_add(gallery->prints, Owned(print));
      gallery->records.push_back(stored.record);
    }
    cached = gallery;
    return cached;
  }

  void StartMatch() {
    // request_ can be replaced while this operation winds down after a cancel, so the purpose it
    // was started for is kept apart.
    active_ = request_.purpose;
    deviceBusy_ = true;
    if (request_.purpose == Purpose::kCapture) {
      fp_device_capture(device_, TRUE, FreshCancellable(), &LibfprintUnit::OnCaptured, NewCall());
      return;
    }
    // A purpose outside the three tested below, such as kLocate, gives the reader an empty list
    // and so matches nobody.
    GPtrArray* prints = g_ptr_array_new_with_free_func(g_object_unref);
    matchRecords_.clear();
    if (request_.store != nullptr &&
        (request_.purpose == Purpose::kIdentify || request_.purpose == Purpose::kVerify ||
         request_.purpose == Purpose::kEnrollStage)) {
      const auto gallery = GalleryOf(*request_.store);
      for (guint i = 0; i < gallery->prints->len; ++i) {
        const TemplateRecord& record = gallery->records[i];
        // Verification keeps only the claimed identity's prints, and only the asked finger unless
        // the request says any. The other purposes take the whole gallery.
        if (request_.purpose == Purpose::kVerify &&
            (!SameIdentity(record.identity, request_.identity) ||
             (request_.subFactor != WINBIO_SUBTYPE_ANY &&
              request_.subFactor != record.subFactor))) {
          continue;
        }
        // The list takes its own reference to each print, so it stays valid if the cached gallery
        // is replaced during the match.
        g_ptr_array_add(prints, g_object_ref(g_ptr_array_index(gallery->prints, i)));
        matchRecords_.push_back(record);
      }
    }
    fp_device_identify(device_, prints, FreshCancellable(), nullptr, nullptr, nullptr,
                       &LibfprintUnit::OnIdentified, NewCall());
    matchPrints_ = prints;  // kept until the answer, to map the match back
  }

  // Takes the callback data back: the unit (null when it is gone) and whether the operation
  // that asked is still the one it wants answered.
  static LibfprintUnit* Claim(void* data, bool& current) {
    auto* call = static_cast<Call*>(data);
    // The token outlives the unit and holds null after its destructor, so this read is valid even
    // for a late answer.
    LibfprintUnit* unit = *call->unit;
    current = unit != nullptr && call->generation == unit->generation_;
    delete call;
    return unit;
  }

  UnitResult FromError(const GError* error) {
    // A retry error means the touch was poor and the reader still works, so it becomes a bad
    // capture with a reason. Other errors are logged and reported as a device failure.
    if (error->domain == FP_DEVICE_RETRY) {
      UnitResult r = Failure(WINBIO_E_BAD_CAPTURE);
      r.rejectDetail = RetryDetail(error->code);
      return r;
    }
    Log(LogLevel::kWarning, Name() + ": " + Message(error));
    return Failure(WINBIO_E_DEVICE_FAILURE);
  }

  static void OnIdentified(GObject* source, GAsyncResult* res, void* data) {
    FpPrint* match = nullptr;
    GError* error = nullptr;
    fp_device_identify_finish(FP_DEVICE(source), res, &match, nullptr, &error);
    bool current = false;
    if (LibfprintUnit* self = Claim(data, current)) {
      Guarded("answering an identify", 0, [&] {
        self->Identified(current, match, error);
        return 0;
      });
    }
    // The finish call gave this callback its own reference to the match, released here whether or
    // not the unit still exists.
    if (match != nullptr) {
      g_object_unref(match);
    }
    g_clear_error(&error);
  }

  void Identified(bool current, FpPrint* match, const GError* error) {
    // Taken out before DeviceIdle, which may start a queued match that fills matchPrints_ and
    // matchRecords_ again.
    GPtrArray* prints = std::exchange(matchPrints_, nullptr);
    std::optional<TemplateRecord> record;
    if (match != nullptr && prints != nullptr) {
      guint index = 0;
      // The match is looked up by pointer, because libfprint returns one of the prints it was
      // given. If it sits at index 2, matchRecords_[2] is its record.
      if (g_ptr_array_find(prints, match, &index)) {
        record = matchRecords_[index];
      }
    }
    if (prints != nullptr) {
      g_ptr_array_unref(prints);
    }
    // Copied for the same reason: a match started by DeviceIdle overwrites active_.
    const Purpose purpose = active_;
    // Called for stale and cancelled answers too, since the reader is free either way and a queued
    // start is waiting for exactly this.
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
      // The enrollment is marked as a duplicate here, yet this sample is still answered with "more
      // data"; EnrollComplete and EnrollCommit carry the finding.
      enroll_.duplicate = record.has_value();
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
    LibfprintUnit* self = Claim(data, current);
    Guarded("answering a capture", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      // Comes before the staleness test, so a cancelled capture still frees the reader for the
      // next operation.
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
        // The pixels belong to the image, which is released below, so the result gets its own
        // copy.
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
    LibfprintUnit* self = Claim(data, current);
    Guarded("opening a reader", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      if (!opened) {
        Log(LogLevel::kWarning, self->Name() + ": cannot open the reader: " + Message(error));
        self->present_ = false;
      }
      // Runs after a failed open as well; otherwise deviceBusy_ would stay set and later starts
      // would queue without end.
      self->DeviceIdle();
      return 0;
    });
    g_clear_error(&error);
  }

  // Enrollment samples: a stage result kept, or the one the waiting sample takes.
  void BeginStage() {
    if (!enroll_.active || enroll_.failed) {
      return Later(Failure(WINBIO_E_DEVICE_FAILURE));
    }
    // The reader can finish stages faster than samples are asked for. Those kept are handed out
    // oldest first, one per Begin.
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
    // A set idle_ means this request already has a result on its way, so a new stage is queued
    // behind it and the order is kept.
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
    // The enroll may have been waiting for the reader, so the enrollment and the device are
    // checked again at the moment of starting.
    if (!enroll_.active || device_ == nullptr || !present_) {
      return;
    }
    deviceBusy_ = true;
    enrollRunning_ = true;
    // The new print comes with a floating reference that the enroll call takes over, so nothing is
    // released here.
    FpPrint* templ = fp_print_new(device_);
    // Two separate Calls are needed: progress can report many times, so its data is freed by the
    // destroy function, while OnEnrolled deletes its own.
    fp_device_enroll(
        device_, templ, FreshCancellable(), &LibfprintUnit::OnProgress,
        new Call{alive_, enrollGeneration_}, [](void* d) { delete static_cast<Call*>(d); },
        &LibfprintUnit::OnEnrolled, new Call{alive_, enrollGeneration_});
  }

  static void OnProgress(FpDevice*, gint completed, FpPrint*, void* data, GError* error) {
    auto* call = static_cast<Call*>(data);
    LibfprintUnit* self = *call->unit;
    if (self == nullptr || call->generation != self->enrollGeneration_ || !self->enroll_.active) {
      return;
    }
    Guarded("taking an enrollment stage", 0, [&] {
      // With 5 stages, completed counts 1 to 4 answer "more data" and 5 is left to OnEnrolled, so
      // the last sample gets one answer. A retry error is reported at once and the enroll goes on.
      if (error != nullptr) {
        self->StageEvent(self->FromError(error));
      } else if (completed < self->stages_) {
        self->StageEvent(Failure(WINBIO_I_MORE_DATA));
      }
      return 0;  // the last stage is answered when the enroll finishes
    });
  }

  static void OnEnrolled(GObject* source, GAsyncResult* res, void* data) {
    GError* error = nullptr;
    FpPrint* print = fp_device_enroll_finish(FP_DEVICE(source), res, &error);
    auto* call = static_cast<Call*>(data);
    LibfprintUnit* self = *call->unit;
    const bool current = self != nullptr && call->generation == self->enrollGeneration_;
    delete call;
    Guarded("finishing an enrollment", 0, [&] {
      if (self == nullptr) {
        return 0;
      }
      self->enrollRunning_ = false;
      // Moved on after current was worked out and before DeviceIdle, which may start the next
      // enroll; its calls are then stamped with the new number.
      ++self->enrollGeneration_;
      self->DeviceIdle();
      if (!current || !self->enroll_.active ||
          (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
        return 0;
      }
      if (error != nullptr &&
          g_error_matches(error, FP_DEVICE_ERROR, FP_DEVICE_ERROR_DATA_DUPLICATE)) {
        // A device that checks by itself reports a known finger as an error. It is treated as a
        // finished enrollment so that EnrollCommit can report the duplicate.
        self->enroll_.duplicate = true;
        self->StageEvent(UnitResult{});
      } else if (error != nullptr) {
        self->enroll_.failed = true;
        self->StageEvent(self->FromError(error));
      } else {
        self->enroll_.print = Owned(print);
        // Ownership has passed to enroll_, so the local is cleared to keep the release below from
        // dropping it.
        print = nullptr;
        self->StageEvent(UnitResult{});
      }
      return 0;
    });
    if (print != nullptr) {
      g_object_unref(print);
    }
    g_clear_error(&error);
  }

  LibfprintBackend& backend_;
  UnitAddress address_;
  // Shared with each pending Call; the destructor sets the pointer inside to null.
  std::shared_ptr<LibfprintUnit*> alive_;
  FpDevice* device_ = nullptr;
  bool present_ = false;
  int stages_ = 1;
  bool hostDuplicateCheck_ = true;

  Done done_;
  UnitRequest request_;
  Purpose active_ = Purpose::kLocate;
  std::uint64_t generation_ = 0;
  std::uint64_t enrollGeneration_ = 0;
  // Belongs to the latest match, capture or enroll; enrollRunning_ tells whether that is an
  // enroll.
  GCancellable* cancellable_ = nullptr;
  bool deviceBusy_ = false;
  bool enrollRunning_ = false;
  bool enrollWanted_ = false;
  std::function<void()> queued_;
  unsigned idle_ = 0;
  UnitResult pendingResult_;

  std::unique_ptr<VirtualImageTouches> touches_;
  bool fingerNeeded_ = false;

  // Aligned by index with matchRecords_ and set only while an identify is under way.
  GPtrArray* matchPrints_ = nullptr;
  std::vector<TemplateRecord> matchRecords_;
  std::map<TemplateStore*, std::shared_ptr<Gallery>> galleries_;
  Enroll enroll_;
};

LibfprintBackend::LibfprintBackend() = default;

LibfprintBackend::~LibfprintBackend() {
  if (context_ != nullptr) {
    // The handlers hold a plain pointer to this backend, and the context may live on if something
    // else references it.
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
  }
}

FpContext* LibfprintBackend::Context() {
  // The context is made on first use. Handlers are connected before enumerating, so OnAdded also
  // hears of devices found at that moment; Open registers its unit only after this, so they are
  // not attached twice.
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
  // The array belongs to the context, so it is neither kept nor released; the reader details are
  // copied out of it.
  GPtrArray* devices = fp_context_get_devices(Context());
  for (guint i = 0; i < devices->len; ++i) {
    auto* device = FP_DEVICE(g_ptr_array_index(devices, i));
    readers.push_back({fp_device_get_driver(device), fp_device_get_device_id(device),
                       fp_device_get_name(device), fp_device_get_nr_enroll_stages(device)});
  }
  return readers;
}

std::unique_ptr<BiometricUnit> LibfprintBackend::Open(const UnitAddress& address) {
  if (address.driver.empty()) {
    Log(LogLevel::kWarning, "a libfprint unit names no SensorDriver");
    return nullptr;
  }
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
  // found may be null: the unit is still made, reports itself as not present, and is attached by
  // OnAdded once a reader with the same driver and id appears.
  auto unit = std::make_unique<LibfprintUnit>(*this, address, found);
  // The list does not own its units. Each removes itself through Forget in its destructor, so the
  // backend has to outlive the units it opened.
  units_.push_back(unit.get());
  return unit;
}

void LibfprintBackend::Forget(LibfprintUnit* unit) {
  std::erase(units_, unit);
}

void LibfprintBackend::OnAdded(FpContext*, FpDevice* device, void* data) {
  auto* self = static_cast<LibfprintBackend*>(data);
  Guarded("a reader plugged in", 0, [&] {
    const std::string driver = fp_device_get_driver(device);
    const std::string id = fp_device_get_device_id(device);
    Log(LogLevel::kInfo,
        "reader " + driver + "/" + id + " (" + fp_device_get_name(device) + ") plugged in");
    for (LibfprintUnit* unit : self->units_) {
      // Driver and id must both match, since the device object for a replugged reader is a new one
      // and cannot be compared by pointer.
      if (unit->Address().driver == driver && unit->Address().device == id) {
        unit->Attach(device, false);
      }
    }
    return 0;
  });
}

void LibfprintBackend::OnRemoved(FpContext*, FpDevice* device, void* data) {
  auto* self = static_cast<LibfprintBackend*>(data);
  Guarded("a reader removed", 0, [&] {
    for (LibfprintUnit* unit : self->units_) {
      // Here the pointer identifies the reader, as the unit still holds a reference to the device
      // being removed.
      if (unit->Uses(device)) {
        unit->Detach();
      }
    }
    return 0;
  });
}

}  // namespace wyn::service
