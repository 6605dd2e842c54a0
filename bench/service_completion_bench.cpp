// Completion latency of asynchronous sessions, over 10,000 operations each, p50 and p99:
//  - BM_ReplyToEvent: from the moment the service's reply to an identify leaves the service's
//    socket to the moment the library's OnIdentify handler runs (client module's completion
//    thread, record, completion routine, event). The service here is a responder in this process
//    that speaks the service's protocol, so the moment of the reply is known exactly;
//  - BM_ThreadHandOff, the baseline: waking another thread through a condition variable, timed
//    the same way (the least any completion on another thread costs);
//  - BM_LocateThroughService: the whole of an asynchronous locate against the real wbiosrvc with
//    a touch already waiting, from the call to the OnSensorLocated handler.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_service.h"
#include "ratio_reporter.h"
#include "run_folder.h"
#include "service_config.h"
#include "wbio_channel.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace {

using namespace wyn::service;

constexpr int kOperations = 10'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Percentiles(benchmark::State& state, std::vector<std::int64_t>& samples) {
  if (samples.empty()) {
    state.SkipWithError("no samples");
    return;
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  state.SetIterationTime(static_cast<double>(samples[samples.size() / 2]) * 1e-9);
}

// Answers the client module on the service's socket: one unit, sessions, and identify replies
// stamped with the moment they are sent.
class Responder {
 public:
  Responder() {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Responder() {
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
    for (Connection& c : connections_) {
      ::close(c.fd);
    }
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::int64_t SentAt() const { return sentAt_.load(); }

 private:
  struct Connection {
    int fd;
    std::vector<std::uint8_t> in;
  };

  void Serve() {
    for (;;) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      for (const Connection& c : connections_) {
        fds.push_back({c.fd, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        continue;
      }
      if (fds[0].revents != 0) {
        return;
      }
      if (fds[1].revents != 0) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          connections_.push_back({fd, {}});
        }
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) {
          Read(connections_[i - 2]);
        }
      }
      std::erase_if(connections_, [](const Connection& c) { return c.fd < 0; });
    }
  }

  void Read(Connection& c) {
    std::uint8_t chunk[4096];
    const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    c.in.insert(c.in.end(), chunk, chunk + n);
    Frame frame;
    while (TakeFrame(c.in, true, frame) == FrameStatus::kFrame) {
      Writer w;
      switch (static_cast<Op>(frame.opcode)) {
        case Op::kEnumBiometricUnits: {
          std::vector<WINBIO_UNIT_SCHEMA> units(1);
          units[0].UnitId = 1;
          units[0].PoolType = WINBIO_POOL_SYSTEM;
          units[0].BiometricFactor = WINBIO_TYPE_FINGERPRINT;
          const std::vector<std::uint8_t> payload = EncodeRecords(S_OK, units);
          w.Raw(payload.data(), payload.size());
          break;
        }
        case Op::kOpenSession:
          Encode(w, OpenSessionReply{1, {}});
          break;
        case Op::kIdentify: {
          OperationReply reply;
          reply.unitId = 1;
          reply.identity.Type = WINBIO_ID_TYPE_GUID;
          reply.subFactor = WINBIO_ANSI_381_POS_RH_INDEX_FINGER;
          Encode(w, reply);
          break;
        }
        default:
          w.I32(S_OK);
          break;
      }
      const std::vector<std::uint8_t> out = EncodeFrame(
          static_cast<std::uint16_t>(frame.opcode | kReplyBit), frame.requestId, w.Data());
      if (static_cast<Op>(frame.opcode) == Op::kIdentify) {
        sentAt_.store(NowNs());
      }
      [[maybe_unused]] const ssize_t sent = ::send(c.fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

  wyn::bench::BenchRoot root_;  // first: the socket is in its run folder
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::vector<Connection> connections_;
  std::atomic<std::int64_t> sentAt_{0};
};

// The library's client in asynchronous mode, and a wait for its next event.
class AsyncClient {
 public:
  AsyncClient() {
    wyn::WinBioDLLName() = wyn::platform::FromUtf8(WINBIO_MODULE);
    client_.SetAsynchronous(true);
    client_.SetOnOpenSession([this](wyn::TObject*, std::uint32_t) { Signal(NowNs()); });
  }
  ~AsyncClient() {
    if (client_.SessionIsOpen()) {
      client_.CloseSession();
    }
  }

  bool Open() { return client_.InitializeSensors() && Wait() != 0; }
  void Signal(std::int64_t at) {
    std::lock_guard lock(mutex_);
    at_ = at;
    changed_.notify_one();
  }
  // The time of the next event; 0 when none came within a second.
  std::int64_t Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(1), [&] { return at_ != 0; });
    return std::exchange(at_, 0);
  }

  wyn::TwynWinBioFingerPrint client_;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t at_ = 0;
};

void BM_ReplyToEvent(benchmark::State& state) {
  Responder responder;
  AsyncClient client;
  if (!client.Open()) {
    state.SkipWithError("the session did not open");
    return;
  }
  client.client_.SetOnIdentify([&](wyn::TObject*, std::int32_t, const WINBIO_IDENTITY&,
                                   WINBIO_BIOMETRIC_SUBTYPE,
                                   WINBIO_REJECT_DETAIL) { client.Signal(NowNs()); });
  std::vector<std::int64_t> samples;
  samples.reserve(kOperations);
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kOperations; ++i) {
      client.client_.Identify();
      const std::int64_t handled = client.Wait();
      if (handled == 0) {
        state.SkipWithError("a completion did not arrive");
        return;
      }
      samples.push_back(handled - responder.SentAt());
    }
    Percentiles(state, samples);
  }
}
BENCHMARK(BM_ReplyToEvent)->UseManualTime()->Iterations(1);

void BM_ThreadHandOff(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  std::int64_t sent = 0;
  std::int64_t woke = 0;
  bool stop = false;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || sent != 0; });
      if (stop) {
        return;
      }
      woke = NowNs();
      changed.notify_all();
      changed.wait(lock, [&] { return stop || woke == 0; });
    }
  });
  std::vector<std::int64_t> samples;
  samples.reserve(kOperations);
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kOperations; ++i) {
      std::unique_lock lock(mutex);
      sent = NowNs();
      changed.notify_all();
      changed.wait(lock, [&] { return woke != 0; });
      samples.push_back(woke - sent);
      sent = 0;
      woke = 0;
      changed.notify_all();
    }
    Percentiles(state, samples);
  }
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  waiter.join();
}
BENCHMARK(BM_ThreadHandOff)->UseManualTime()->Iterations(1);

void BM_LocateThroughService(benchmark::State& state) {
  // The real service on a root of its own with one virtual sensor.
  wyn::bench::RunningService service;
  InstallVirtualSensors(1);
  if (!service.Start()) {
    state.SkipWithError("the service did not start");
    return;
  }
  AsyncClient client;
  if (!client.Open()) {
    state.SkipWithError("the session did not open");
    return;
  }
  client.client_.SetOnSensorLocated([&](wyn::TObject*, std::int32_t) { client.Signal(NowNs()); });
  std::vector<std::int64_t> samples;
  samples.reserve(kOperations);
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kOperations; ++i) {
      service.Touch("latency");
      const std::int64_t called = NowNs();
      client.client_.LocateSensor();
      const std::int64_t handled = client.Wait();
      if (handled == 0) {
        state.SkipWithError("a completion did not arrive");
        return;
      }
      samples.push_back(handled - called);
    }
    Percentiles(state, samples);
  }
}
BENCHMARK(BM_LocateThroughService)->UseManualTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(
      argc, argv,
      {{"BM_ReplyToEvent", "BM_ThreadHandOff"}, {"BM_LocateThroughService", "BM_ThreadHandOff"}});
}
