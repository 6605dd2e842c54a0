// libfprint's virtual image reader in this process: asynchronous calls, a loop until they finish,
// and a feed that answers the reader's "finger needed" with the next synthetic touch.
#include "virtual_reader.h"

#include <fprint.h>
#include <stdlib.h>

#include <filesystem>

#include "virtual_image_feed.h"

namespace wyn::test {

using wyn::service::GreyImage;
using wyn::service::VirtualImageFeed;

Print& Print::operator=(Print&& other) noexcept {
  if (this != &other) {
    if (print_ != nullptr)
      g_object_unref(print_);
    print_ = other.print_;
    other.print_ = nullptr;
  }
  return *this;
}

Print::~Print() {
  if (print_ != nullptr)
    g_object_unref(print_);
}

std::vector<unsigned char> Print::Serialize() const {
  guchar* data = nullptr;
  gsize size = 0;
  if (print_ == nullptr || !fp_print_serialize(print_, &data, &size, nullptr))
    return {};
  std::vector<unsigned char> out(data, data + size);
  g_free(data);
  return out;
}

Print Print::Deserialize(const std::vector<unsigned char>& data) {
  return Print(fp_print_deserialize(data.data(), data.size(), nullptr));
}

struct VirtualReader::State {
  std::string folder;
  std::string socket;
  FpContext* context = nullptr;
  FpDevice* device = nullptr;
  gulong statusHandler = 0;
  FpFingerStatusFlags lastStatus = FP_FINGER_STATUS_NONE;
  std::unique_ptr<VirtualImageFeed> feed;
  // What the running operation puts on the reader each time it waits for a finger.
  std::function<bool(VirtualImageFeed&, int, std::string&)> send;
  int touches = 0;
  std::string feedError;
  GCancellable* cancellable = nullptr;

  void SendNext() {
    if (!send || cancellable == nullptr)
      return;
    std::string error;
    if (!feed)
      feed = VirtualImageFeed::Connect(socket, error);
    if (!feed || !send(*feed, touches++, error)) {
      feedError = error;
      g_cancellable_cancel(cancellable);
    }
  }
};

namespace {

struct Completion {
  GAsyncResult* result = nullptr;
  ~Completion() {
    if (result != nullptr)
      g_object_unref(result);
  }
};

void OnFinished(GObject*, GAsyncResult* result, gpointer data) {
  static_cast<Completion*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

void OnFingerStatus(FpDevice* device, GParamSpec*, gpointer data) {
  auto* state = static_cast<VirtualReader::State*>(data);
  const FpFingerStatusFlags status = fp_device_get_finger_status(device);
  const bool newlyNeeded =
      (status & FP_FINGER_STATUS_NEEDED) && !(state->lastStatus & FP_FINGER_STATUS_NEEDED);
  state->lastStatus = status;
  if (newlyNeeded)
    state->SendNext();
}

gboolean OnTimeout(gpointer data) {
  g_cancellable_cancel(G_CANCELLABLE(data));
  return G_SOURCE_REMOVE;
}

// Runs `start` with a fresh cancellable and iterates the loop until it finishes; an operation
// that hangs (a touch that never arrived) is cancelled after a minute.
template <typename Start>
void Run(VirtualReader::State& state, Completion& done, Start start) {
  state.cancellable = g_cancellable_new();
  state.feedError.clear();
  const guint timeout = g_timeout_add_seconds(60, OnTimeout, state.cancellable);
  start(state.cancellable);
  while (done.result == nullptr)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timeout);
  g_clear_object(&state.cancellable);
  state.send = nullptr;
}

std::string Message(GError* error, const VirtualReader::State& state) {
  if (!state.feedError.empty())
    return state.feedError;
  return error != nullptr ? error->message : "unknown libfprint failure";
}

Outcome Classify(gboolean ok, gboolean matched, GError* error) {
  if (ok)
    return matched ? Outcome::kMatch : Outcome::kNoMatch;
  return error != nullptr && error->domain == FP_DEVICE_RETRY ? Outcome::kRetry : Outcome::kError;
}

bool OpenDevice(VirtualReader::State& state, std::string& error) {
  Completion done;
  Run(state, done, [&](GCancellable* c) { fp_device_open(state.device, c, OnFinished, &done); });
  GError* failure = nullptr;
  const bool ok = fp_device_open_finish(state.device, done.result, &failure);
  if (!ok)
    error = "cannot open the virtual image reader: " + Message(failure, state);
  g_clear_error(&failure);
  state.feed.reset();
  return ok;
}

bool CloseDevice(VirtualReader::State& state) {
  if (!fp_device_is_open(state.device))
    return true;
  Completion done;
  Run(state, done, [&](GCancellable* c) { fp_device_close(state.device, c, OnFinished, &done); });
  state.feed.reset();
  return fp_device_close_finish(state.device, done.result, nullptr);
}

bool TooHot(const GError* error) {
  return error != nullptr && error->domain == FP_DEVICE_ERROR &&
         error->code == FP_DEVICE_ERROR_TOO_HOT;
}

gboolean OnTick(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// libfprint models a reader's temperature from the time it spends active: after about three
// minutes of work it refuses with "too hot" until it has cooled while idle (a third as fast).
// The reader is closed, left to cool below hot, and opened again.
bool CoolDown(VirtualReader::State& state, std::string& error) {
  CloseDevice(state);
  for (int second = 0;
       second < 600 && fp_device_get_temperature(state.device) == FP_TEMPERATURE_HOT; ++second) {
    bool ticked = false;
    g_timeout_add_seconds(1, OnTick, &ticked);
    while (!ticked)
      g_main_context_iteration(nullptr, TRUE);
  }
  return OpenDevice(state, error);
}

}  // namespace

VirtualReader::VirtualReader() : state_(std::make_unique<State>()) {}

std::unique_ptr<VirtualReader> VirtualReader::Open(std::string& error) {
  std::unique_ptr<VirtualReader> reader(new VirtualReader());
  State& s = *reader->state_;
  std::string pattern = "/tmp/wynfp-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a folder for the reader's socket";
    return nullptr;
  }
  s.folder = pattern;
  s.socket = s.folder + "/virtual-image.socket";
  setenv("FP_VIRTUAL_IMAGE", s.socket.c_str(), 1);
  s.context = fp_context_new();
  GPtrArray* devices = fp_context_get_devices(s.context);
  for (guint i = 0; devices != nullptr && i < devices->len; ++i) {
    auto* device = FP_DEVICE(g_ptr_array_index(devices, i));
    if (g_strcmp0(fp_device_get_driver(device), "virtual_image") == 0) {
      s.device = FP_DEVICE(g_object_ref(device));
    }
  }
  if (s.device == nullptr) {
    error = "libfprint has no virtual_image reader";
    return nullptr;
  }
  s.statusHandler =
      g_signal_connect(s.device, "notify::finger-status", G_CALLBACK(OnFingerStatus), &s);
  if (!OpenDevice(s, error))
    return nullptr;
  return reader;
}

VirtualReader::~VirtualReader() {
  State& s = *state_;
  if (s.device != nullptr) {
    CloseDevice(s);
    g_signal_handler_disconnect(s.device, s.statusHandler);
    g_object_unref(s.device);
  }
  if (s.context != nullptr)
    g_object_unref(s.context);
  // Let libfprint's pending closes and timeouts run before the folder goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::error_code ignored;
  if (!s.folder.empty())
    std::filesystem::remove_all(s.folder, ignored);
}

int VirtualReader::EnrollStages() const {
  return fp_device_get_nr_enroll_stages(state_->device);
}

bool VirtualReader::Reopen(std::string& error) {
  CloseDevice(*state_);
  return OpenDevice(*state_, error);
}

namespace {

struct EnrollProgress {
  int retries = 0;
  int stages = 0;
};

void OnEnrollProgress(FpDevice*, gint completed, FpPrint*, gpointer data, GError* error) {
  auto* progress = static_cast<EnrollProgress*>(data);
  if (error != nullptr)
    ++progress->retries;
  progress->stages = completed;
}

}  // namespace

Print VirtualReader::EnrollWith(const Sender& send, int& retries, std::string& error) {
  State& s = *state_;
  for (int attempt = 0;; ++attempt) {
    EnrollProgress progress;
    Completion done;
    s.send = [&](VirtualImageFeed& feed, int n, std::string& e) {
      return send(feed, n, progress.stages, e);
    };
    s.touches = 0;
    FpPrint* templ = fp_print_new(s.device);
    Run(s, done, [&](GCancellable* c) {
      fp_device_enroll(s.device, templ, c, OnEnrollProgress, &progress, nullptr, OnFinished, &done);
    });
    GError* failure = nullptr;
    FpPrint* print = fp_device_enroll_finish(s.device, done.result, &failure);
    retries = progress.retries;
    const bool hot = TooHot(failure);
    if (print == nullptr)
      error = "enrollment failed: " + Message(failure, s);
    g_clear_error(&failure);
    if (!hot || attempt > 0 || !CoolDown(s, error))
      return Print(print);
  }
}

Outcome VirtualReader::VerifyWith(const Print& enrolled, const Sender& send, std::string& error) {
  State& s = *state_;
  for (int attempt = 0;; ++attempt) {
    Completion done;
    s.send = [&](VirtualImageFeed& feed, int n, std::string& e) { return send(feed, n, 0, e); };
    s.touches = 0;
    Run(s, done, [&](GCancellable* c) {
      fp_device_verify(s.device, enrolled.get(), c, nullptr, nullptr, nullptr, OnFinished, &done);
    });
    GError* failure = nullptr;
    gboolean matched = FALSE;
    const gboolean ok = fp_device_verify_finish(s.device, done.result, &matched, nullptr, &failure);
    const Outcome outcome = Classify(ok, matched, failure);
    if (outcome == Outcome::kError || outcome == Outcome::kRetry)
      error = Message(failure, s);
    const bool hot = TooHot(failure);
    g_clear_error(&failure);
    if (!hot || attempt > 0 || !CoolDown(s, error))
      return outcome;
  }
}

Outcome VirtualReader::Identify(const std::vector<const Print*>& gallery, const GreyImage& touch,
                                int& matched, std::string& error) {
  State& s = *state_;
  GPtrArray* prints = g_ptr_array_new();
  for (const Print* p : gallery)
    g_ptr_array_add(prints, p->get());
  for (int attempt = 0;; ++attempt) {
    Completion done;
    s.send = [&](VirtualImageFeed& feed, int, std::string& e) { return feed.SendImage(touch, e); };
    s.touches = 0;
    Run(s, done, [&](GCancellable* c) {
      fp_device_identify(s.device, prints, c, nullptr, nullptr, nullptr, OnFinished, &done);
    });
    GError* failure = nullptr;
    FpPrint* match = nullptr;
    const gboolean ok = fp_device_identify_finish(s.device, done.result, &match, nullptr, &failure);
    matched = -1;
    for (guint i = 0; match != nullptr && i < prints->len; ++i) {
      if (g_ptr_array_index(prints, i) == match)
        matched = static_cast<int>(i);
    }
    const Outcome outcome = Classify(ok, match != nullptr, failure);
    if (outcome == Outcome::kError || outcome == Outcome::kRetry)
      error = Message(failure, s);
    if (match != nullptr)
      g_object_unref(match);
    const bool hot = TooHot(failure);
    g_clear_error(&failure);
    if (!hot || attempt > 0 || !CoolDown(s, error)) {
      g_ptr_array_unref(prints);
      return outcome;
    }
  }
}

bool VirtualReader::Minutiae(const GreyImage& touch, std::vector<Minutia>& found,
                             std::string& error) {
  State& s = *state_;
  Completion done;
  s.send = [&](VirtualImageFeed& feed, int, std::string& e) { return feed.SendImage(touch, e); };
  s.touches = 0;
  Run(s, done, [&](GCancellable* c) { fp_device_capture(s.device, TRUE, c, OnFinished, &done); });
  GError* failure = nullptr;
  FpImage* image = fp_device_capture_finish(s.device, done.result, &failure);
  found.clear();
  if (image == nullptr) {
    error = "capture failed: " + Message(failure, s);
    g_clear_error(&failure);
    return false;
  }
  GPtrArray* minutiae = fp_image_get_minutiae(image);
  for (guint i = 0; minutiae != nullptr && i < minutiae->len; ++i) {
    gint x = 0, y = 0;
    fp_minutia_get_coords(static_cast<FpMinutia*>(g_ptr_array_index(minutiae, i)), &x, &y);
    found.push_back({x, y});
  }
  g_object_unref(image);
  return true;
}

Print VirtualReader::Enroll(const std::function<GreyImage(int, int)>& touch, int& retries,
                            std::string& error) {
  return EnrollWith([&](VirtualImageFeed& feed, int n, int stages,
                        std::string& e) { return feed.SendImage(touch(n, stages), e); },
                    retries, error);
}

Outcome VirtualReader::Verify(const Print& enrolled, const GreyImage& touch, std::string& error) {
  return VerifyWith(
      enrolled,
      [&](VirtualImageFeed& feed, int, int, std::string& e) { return feed.SendImage(touch, e); },
      error);
}

}  // namespace wyn::test
