// A stand-in for the service that answers from a script: for replies the real service never
// sends (more data than asked for, an empty property), which the client module must still take
// apart correctly. It listens on the service's socket of the current machine root; opening a
// session always succeeds, every other request is answered by the test's function.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_folder.h"
#include "wbio_protocol.h"

namespace wyn::test {

class ScriptedService {
 public:
  // The reply payload to a request.
  using Answer =
      std::function<std::vector<std::uint8_t>(service::Op, const std::vector<std::uint8_t>&)>;

  explicit ScriptedService(Answer answer) : answer_(std::move(answer)) {
    ::mkdir(service::RunFolder().c_str(), 0755);
    const std::string path = service::SocketPath();
    ::unlink(path.c_str());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      return;
    }
    ok_ = true;
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~ScriptedService() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) {
      acceptor_.join();
    }
    {
      std::lock_guard lock(mutex_);
      for (const int fd : connections_) {
        ::shutdown(fd, SHUT_RDWR);
      }
    }
    for (std::thread& t : served_) {
      t.join();
    }
    ::close(listener_);
    ::unlink(service::SocketPath().c_str());
  }

  ScriptedService(const ScriptedService&) = delete;
  ScriptedService& operator=(const ScriptedService&) = delete;

  bool ok() const { return ok_; }

  // An operation's reply: the result and `bytes` (sample, property or control data).
  static std::vector<std::uint8_t> Reply(HRESULT result, std::vector<std::uint8_t> bytes = {},
                                         WINBIO_UNIT_ID unit = 1) {
    service::OperationReply reply;
    reply.result = result;
    reply.unitId = unit;
    reply.bytes = std::move(bytes);
    service::Writer w;
    service::Encode(w, reply);
    return w.Take();
  }

 private:
  void Accept() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        return;
      }
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      served_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    std::vector<std::uint8_t> buffer;
    std::uint8_t chunk[4096];
    for (;;) {
      service::Frame frame;
      const service::FrameStatus status = service::TakeFrame(buffer, true, frame);
      if (status == service::FrameStatus::kMalformed) {
        break;
      }
      if (status == service::FrameStatus::kNeedMore) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          break;
        }
        buffer.insert(buffer.end(), chunk, chunk + n);
        continue;
      }
      const auto op = static_cast<service::Op>(frame.opcode);
      std::vector<std::uint8_t> reply;
      if (op == service::Op::kOpenSession) {
        service::OpenSessionReply opened;
        opened.sessionId = 1;
        service::Writer w;
        service::Encode(w, opened);
        reply = w.Take();
      } else {
        reply = answer_(op, frame.payload);
      }
      const auto bytes =
          service::EncodeFrame(frame.opcode | service::kReplyBit, frame.requestId, reply);
      if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(bytes.size())) {
        break;
      }
    }
    std::lock_guard lock(mutex_);
    std::erase(connections_, fd);
    ::close(fd);
  }

  Answer answer_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> served_;
};

}  // namespace wyn::test
