// What one unprivileged user's flood costs the service. Two figures, on a running service:
//  - memory: the service's resident size before and after 400 connections of one user (nobody)
//    each sent a 1 MiB request (a touch with a 1024 x 1024 image, refused to that user) and then
//    stayed idle (the service paces that user's large requests: this takes most of a minute);
//  - CPU: the service's user + system time while one connection of that user pipelines requests
//    as fast as it can for three seconds (reading its replies), pings and then 1 MiB image
//    touches (each by a user of its own), and meanwhile the round trip of another user's ping,
//    against the idle service's in the same run (ratio).
// A program of its own (not a timing loop); it needs root, to connect as nobody and two other
// unprivileged users.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_service.h"
#include "service_config.h"
#include "wbio_channel.h"
#include "wbio_protocol.h"

namespace {

using namespace wyn::service;
using wyn::bench::Ms;
using wyn::bench::PingMs;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each measure's peer is a user of its own, so that none starts with a bucket another spent.
constexpr uid_t kNobody = 65534;
constexpr int kIdleConnections = 400;
constexpr auto kFloodTime = 3s;

std::size_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoul(line.substr(6));
    }
  }
  return 0;
}

// The process's user + system time so far, in seconds (/proc/<pid>/stat, fields 14 and 15).
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (comm) "
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stoull(field);
    } else if (i == 15) {
      stime = std::stoull(field);
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Connects `channel` with `uid` as its effective user (the service reads it from the socket).
bool ConnectAs(Channel& channel, uid_t uid) {
  if (::seteuid(uid) != 0) {
    return false;
  }
  const bool connected = channel.Connect();
  return ::seteuid(0) == 0 && connected;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A touch carrying a 1024 x 1024 image: 1 MiB, decoded whole, then refused to anyone but an
// administrator.
std::vector<std::uint8_t> ImageTouch() {
  TouchRequest touch;
  touch.unitId = 1;
  touch.fingerKey = "finger";
  touch.image.width = 1024;
  touch.image.height = 1024;
  touch.image.pixels.assign(std::size_t{1024} * 1024, 0x80);
  Writer w;
  Encode(w, touch);
  return w.Take();
}

bool MeasureMemory(pid_t service) {
  const std::vector<std::uint8_t> request = ImageTouch();

  const std::size_t before = ResidentKiB(service);
  std::vector<std::unique_ptr<Channel>> idle;
  for (int i = 0; i < kIdleConnections; ++i) {
    auto channel = std::make_unique<Channel>();
    std::vector<std::uint8_t> reply;
    if (!ConnectAs(*channel, kNobody) || !channel->Call(Op::kTouch, request, reply)) {
      std::printf("connection %d of nobody was refused or dropped\n", i + 1);
      return false;
    }
    if (ReplyResult(reply) != E_ACCESSDENIED) {
      std::printf("the touch was answered 0x%08X, not E_ACCESSDENIED\n",
                  static_cast<unsigned>(ReplyResult(reply)));
      return false;
    }
    idle.push_back(std::move(channel));
  }
  std::this_thread::sleep_for(500ms);
  const std::size_t after = ResidentKiB(service);
  std::printf("memory: %d idle connections of one user after a %zu-byte request each\n",
              kIdleConnections, request.size() + kHeaderSize);
  std::printf(
      "  service resident: %zu KiB before, %zu KiB after: +%zu KiB (%.1f KiB a connection)\n",
      before, after, after - before, static_cast<double>(after - before) / kIdleConnections);
  return true;
}

// The whole replies at the front of `buffer`, which are taken from it.
std::size_t TakeReplies(std::vector<std::uint8_t>& buffer) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (buffer.size() - at >= 4) {
    Reader length(std::span<const std::uint8_t>(buffer.data() + at, 4));
    const std::size_t whole = 4 + std::size_t{length.U32()};
    if (buffer.size() - at < whole) {
      break;
    }
    at += whole;
    ++count;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  return count;
}

// One connection of user `uid` sends `op` requests carrying `payload` as fast as the service takes
// them, reading the replies, while another user pings the service every 5 ms.
bool MeasureFlood(pid_t service, uid_t uid, const char* what, Op op,
                  const std::vector<std::uint8_t>& payload) {
  Channel probe;  // another user's (the bench's own)
  if (!probe.Connect()) {
    return false;
  }
  std::vector<double> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(PingMs(probe));
  }

  Channel flooder;
  if (!ConnectAs(flooder, uid)) {
    return false;
  }
  const int fd = flooder.Descriptor();
  std::vector<std::uint8_t> requests;
  for (std::uint32_t id = 1; requests.size() < 60000; ++id) {
    const auto frame = EncodeFrame(static_cast<std::uint16_t>(op), id, payload);
    requests.insert(requests.end(), frame.begin(), frame.end());
  }
  const std::size_t requestSize = kHeaderSize + payload.size();
  std::atomic<bool> stop{false};
  std::size_t sentBytes = 0;
  std::size_t answered = 0;
  std::thread flood([&] {
    std::size_t offset = 0;
    std::vector<std::uint8_t> chunk(65536);
    std::vector<std::uint8_t> replies;
    while (!stop) {
      pollfd p{fd, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      if ((p.revents & POLLIN) != 0) {
        const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n <= 0) {
          break;
        }
        replies.insert(replies.end(), chunk.begin(), chunk.begin() + n);
        answered += TakeReplies(replies);
      }
      if ((p.revents & POLLOUT) != 0) {
        const ssize_t n = ::send(fd, requests.data() + offset, requests.size() - offset,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sentBytes += static_cast<std::size_t>(n);
          offset = (offset + static_cast<std::size_t>(n)) % requests.size();
        }
      }
    }
  });

  const double cpuBefore = CpuSeconds(service);
  const auto start = Clock::now();
  std::vector<double> during;
  while (Clock::now() - start < kFloodTime) {
    during.push_back(PingMs(probe));
    std::this_thread::sleep_for(5ms);
  }
  const double cpu = CpuSeconds(service) - cpuBefore;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  flood.join();

  std::printf("flood: one connection of uid %u pipelining %s for %.1f s\n",
              static_cast<unsigned>(uid), what, wall);
  std::printf("  requests sent %zu, answered %zu (%.0f a second)\n", sentBytes / requestSize,
              answered, static_cast<double>(answered) / wall);
  std::printf("  service CPU: %.2f s in %.2f s (%.0f %% of a core), %.1f us a request answered\n",
              cpu, wall, 100.0 * cpu / wall,
              answered != 0 ? 1e6 * cpu / static_cast<double>(answered) : 0.0);
  std::printf(
      "  another user's ping: median %.3f ms, longest %.3f ms (%zu pings); idle median "
      "%.3f ms\n",
      Median(during), *std::max_element(during.begin(), during.end()), during.size(), Median(idle));
  std::printf("ratio ping during flood of %s / idle ping (median) = %.2f\n", what,
              Median(during) / Median(idle));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  if (::geteuid() != 0) {
    std::printf("service_flood_bench needs root (to connect as other users)\n");
    return 1;
  }
  wyn::bench::RunningService service;
  // Other users reach the socket; the service takes 400 connections of one user whatever the
  // descriptor limit.
  ::chmod(service.Root().Path().c_str(), 0755);
  ::setenv("WBIOSRVC_MAX_USER_CONNECTIONS", std::to_string(kIdleConnections + 10).c_str(), 1);
  // The service's own request pace, not the one the other benchmarks lift (empty: the default).
  ::setenv("WBIOSRVC_REQUEST_RATE", "", 1);
  ::setenv("WBIOSRVC_REQUEST_BURST", "", 1);
  InstallVirtualSensors(1);
  if (!service.Start()) {
    std::printf("the service did not start\n");
    return 1;
  }
  std::printf("service: pid %d\n", static_cast<int>(service.Pid()));
  std::fflush(stdout);
  const bool ok =
      MeasureMemory(service.Pid()) &&
      MeasureFlood(service.Pid(), kNobody - 1, "pings", Op::kPing, {}) &&
      MeasureFlood(service.Pid(), kNobody - 2, "1 MiB image touches", Op::kTouch, ImageTouch());
  return ok ? 0 : 1;
}
