// The virtual image reader's client: one blocking stream connection, whole messages per write.
#include "virtual_image_feed.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wyn::service {
namespace {

std::string Describe(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
      return "no virtual image reader socket at " + path +
             " (is a program using libfprint running with FP_VIRTUAL_IMAGE set to it?)";
    case ECONNREFUSED:
      return "nobody listens on the virtual image reader socket " + path +
             " (the reader is closed or its program ended)";
    default:
      return "virtual image reader socket " + path + ": " + std::strerror(err);
  }
}

}  // namespace

VirtualImageFeed::VirtualImageFeed(int fd, std::string path, std::uint32_t width,
                                   std::uint32_t height)
    : fd_(fd), path_(std::move(path)), width_(width), height_(height) {}

VirtualImageFeed::~VirtualImageFeed() {
  if (fd_ >= 0)
    ::close(fd_);
}

std::unique_ptr<VirtualImageFeed> VirtualImageFeed::Connect(const std::string& socketPath,
                                                            std::string& error, std::uint32_t width,
                                                            std::uint32_t height) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) {
    error = "invalid virtual image reader socket path \"" + socketPath + "\"";
    return nullptr;
  }
  if ((width == 0) != (height == 0) || width > kMaxSide || height > kMaxSide ||
      (width != 0 && (width < kMinSide || height < kMinSide))) {
    error = "invalid image size " + std::to_string(width) + "x" + std::to_string(height) +
            " for a virtual image reader";
    return nullptr;
  }
  std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = Describe(socketPath, errno);
    return nullptr;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = Describe(socketPath, errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<VirtualImageFeed>(new VirtualImageFeed(fd, socketPath, width, height));
}

std::unique_ptr<VirtualImageFeed> VirtualImageFeed::ConnectFromEnvironment(std::string& error,
                                                                           std::uint32_t width,
                                                                           std::uint32_t height) {
  const char* path = std::getenv("FP_VIRTUAL_IMAGE");
  if (path == nullptr || *path == '\0') {
    error = "FP_VIRTUAL_IMAGE is not set: no virtual image reader to feed";
    return nullptr;
  }
  return Connect(path, error, width, height);
}

bool VirtualImageFeed::Acceptable(const GreyImage& image, std::string& error) const {
  const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
  if (image.width < kMinSide || image.height < kMinSide || image.width > kMaxSide ||
      image.height > kMaxSide) {
    error = "image of " + size + " pixels is outside the virtual image reader's limits (" +
            std::to_string(kMinSide) + " to " + std::to_string(kMaxSide) + " on a side)";
    return false;
  }
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height) {
    error = "image claims " + size + " pixels but carries " + std::to_string(image.pixels.size());
    return false;
  }
  if (width_ != 0 && (image.width != width_ || image.height != height_)) {
    error = "image of " + size + " pixels for a reader of " + std::to_string(width_) + "x" +
            std::to_string(height_);
    return false;
  }
  return true;
}

bool VirtualImageFeed::SendImage(const GreyImage& image, std::string& error) {
  if (!Acceptable(image, error))
    return false;
  const std::int32_t header[2] = {static_cast<std::int32_t>(image.width),
                                  static_cast<std::int32_t>(image.height)};
  return Write(header, sizeof(header), error) &&
         Write(image.pixels.data(), image.pixels.size(), error);
}

bool VirtualImageFeed::SendRetry(VirtualRetry retry, std::string& error) {
  // After a retry the reader waits for the finger to leave before it asks for the next touch.
  return SendCommand(-1, static_cast<std::int32_t>(retry), error) &&
         SendFingerPresent(false, error);
}

bool VirtualImageFeed::SendDeviceError(std::int32_t deviceErrorCode, std::string& error) {
  return SendCommand(-2, deviceErrorCode, error);
}

bool VirtualImageFeed::SetAutomaticFinger(bool automatic, std::string& error) {
  return SendCommand(-3, automatic ? 1 : 0, error);
}

bool VirtualImageFeed::SendFingerPresent(bool present, std::string& error) {
  return SendCommand(-4, present ? 1 : 0, error);
}

bool VirtualImageFeed::SendUnplug(std::string& error) {
  return SendCommand(-5, 0, error);
}

bool VirtualImageFeed::SendCommand(std::int32_t command, std::int32_t argument,
                                   std::string& error) {
  const std::int32_t message[2] = {command, argument};
  return Write(message, sizeof(message), error);
}

bool VirtualImageFeed::Write(const void* data, std::size_t size, std::string& error) {
  if (fd_ < 0) {
    error = "the virtual image reader at " + path_ + " closed the connection";
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd_, bytes, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      error = err == EPIPE || err == ECONNRESET
                  ? "the virtual image reader at " + path_ +
                        " closed the connection (another client connected, or the reader closed)"
                  : Describe(path_, err);
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace wyn::service
