// A blocking connection to the service, for the client module and the command-line tools.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wbio_protocol.h"

namespace wyn::service {

class Channel {
 public:
  Channel() = default;
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;

  // Connects to the service's socket (SocketPath() when empty); false when nothing answers there.
  bool Connect(const std::string& socketPath = {});
  bool Connected() const noexcept { return fd_ >= 0; }
  void Close() noexcept;

  // Sends a request and waits for the reply with the same request id; false when the connection
  // broke (the service is gone), in which case the channel is closed.
  bool Call(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply);
  // The two halves of Call, for callers that interleave requests.
  bool Send(Op op, std::uint32_t requestId, std::span<const std::uint8_t> payload);
  bool Receive(Frame& frame);
  std::uint32_t NextRequestId() noexcept { return ++lastRequestId_; }

  int Descriptor() const noexcept { return fd_; }
  // Hands the connected socket over to the caller, who closes it; the channel is closed after.
  int Release() noexcept;

 private:
  int fd_ = -1;
  std::uint32_t lastRequestId_ = 0;
  std::vector<std::uint8_t> buffer_;
};

// The address of the Unix socket at `path`, whatever its length: a path longer than a socket
// address holds is reached through its folder, opened here and named /proc/self/fd/<n>/<file>
// while this object lives. The service binds and clients connect the same way.
class UnixSocketAddress {
 public:
  explicit UnixSocketAddress(const std::string& path);
  ~UnixSocketAddress();
  UnixSocketAddress(const UnixSocketAddress&) = delete;
  UnixSocketAddress& operator=(const UnixSocketAddress&) = delete;

  // False, with Error(), when the folder of a long path cannot be opened.
  bool Ok() const noexcept { return ok_; }
  const std::string& Error() const noexcept { return error_; }
  const sockaddr* Get() const noexcept { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t Size() const noexcept { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool ok_ = false;
  std::string error_;
};

// The result of a reply payload that starts with it; E_FAIL for a payload too short to hold one.
HRESULT ReplyResult(std::span<const std::uint8_t> payload);

}  // namespace wyn::service
