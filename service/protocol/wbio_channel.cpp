#include "wbio_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "run_folder.h"

namespace wyn::service {

UnixSocketAddress::UnixSocketAddress(const std::string& path) {
  address_.sun_family = AF_UNIX;
  if (path.size() < sizeof address_.sun_path) {
    std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
    ok_ = true;
    return;
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    error_ = "cannot open the folder " + folder + ": " + std::strerror(errno);
    return;
  }
  const std::string shortPath = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
  if (shortPath.size() >= sizeof address_.sun_path) {
    error_ = "the socket name " + name + " is longer than " +
             std::to_string(sizeof address_.sun_path - 1) + " bytes";
    return;
  }
  std::memcpy(address_.sun_path, shortPath.c_str(), shortPath.size() + 1);
  ok_ = true;
}

UnixSocketAddress::~UnixSocketAddress() {
  if (folder_ >= 0) {
    ::close(folder_);
  }
}

Channel::~Channel() {
  Close();
}

Channel::Channel(Channel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      lastRequestId_(other.lastRequestId_),
      buffer_(std::move(other.buffer_)) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    lastRequestId_ = other.lastRequestId_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

bool Channel::Connect(const std::string& socketPath) {
  Close();
  const UnixSocketAddress address(socketPath.empty() ? SocketPath() : socketPath);
  if (!address.Ok()) {
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  int rc;
  do {
    rc = ::connect(fd, address.Get(), address.Size());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  buffer_.clear();
  return true;
}

void Channel::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  buffer_.clear();
}

int Channel::Release() noexcept {
  buffer_.clear();
  return std::exchange(fd_, -1);
}

bool Channel::Send(Op op, std::uint32_t requestId, std::span<const std::uint8_t> payload) {
  if (fd_ < 0) {
    return false;
  }
  const std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(op), requestId, payload);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      Close();
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool Channel::Receive(Frame& frame) {
  for (;;) {
    switch (TakeFrame(buffer_, false, frame)) {
      case FrameStatus::kFrame:
        return true;
      case FrameStatus::kMalformed:
        Close();
        return false;
      case FrameStatus::kNeedMore:
        break;
    }
    if (fd_ < 0) {
      return false;
    }
    std::uint8_t chunk[16384];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      Close();
      return false;
    }
    buffer_.insert(buffer_.end(), chunk, chunk + n);
  }
}

bool Channel::Call(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply) {
  const std::uint32_t id = NextRequestId();
  if (!Send(op, id, payload)) {
    return false;
  }
  Frame frame;
  do {
    if (!Receive(frame)) {
      return false;
    }
  } while (frame.requestId != id);
  reply = std::move(frame.payload);
  return true;
}

HRESULT ReplyResult(std::span<const std::uint8_t> payload) {
  Reader r(payload);
  const HRESULT result = r.I32();
  return r.Ok() ? result : E_FAIL;
}

}  // namespace wyn::service
