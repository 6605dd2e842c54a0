#include "connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "service_start.h"

namespace wyn::service::client {

namespace {

class ControlChannel {
 public:
  bool Call(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply) {
    std::lock_guard lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!channel_.Connected() || owner_ != ::getpid()) {
        channel_.Close();  // after a fork this closes only this process's copy
        if (!ConnectOrStart(channel_)) {
          return false;
        }
        owner_ = ::getpid();
      }
      if (channel_.Call(op, payload, reply)) {
        return true;
      }
    }
    return false;
  }

  void Close() {
    std::lock_guard lock(mutex_);
    channel_.Close();
  }

 private:
  std::mutex mutex_;
  Channel channel_;
  pid_t owner_ = 0;
};

ControlChannel* controlInstance = nullptr;

ControlChannel& Control() {
  static ControlChannel* control = controlInstance = new ControlChannel();
  return *control;
}

}  // namespace

int NewWakeEvent() {
  return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Wake(int fd) {
  if (fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
}

bool WaitReadable(int fd, int wake) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(fds, wake >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 || (wake >= 0 && (fds[1].revents & POLLIN) != 0)) {
      return false;
    }
    if (fds[0].revents != 0) {
      return true;
    }
  }
}

bool ReadSome(int fd, std::vector<std::uint8_t>& buffer) {
  std::uint8_t chunk[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
    return true;
  }
}

bool SendAll(int fd, const std::vector<std::uint8_t>& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    const ssize_t n = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool ConnectOrStart(Channel& channel) {
  return channel.Connect() || (StartServiceOnDemand() && channel.Connect());
}

bool ControlCall(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply) {
  return Control().Call(op, payload, reply);
}

void ReleaseControl() {
  delete std::exchange(controlInstance, nullptr);
}

bool ServiceAnswers() {
  std::vector<std::uint8_t> reply;
  return ControlCall(Op::kPing, {}, reply);
}

HRESULT SessionCall(WINBIO_SESSION_HANDLE handle, Op op, const std::vector<std::uint8_t>& payload,
                    OperationReply& reply) {
  const std::shared_ptr<Session> session = FindKind(handle, Session::Kind::kSynchronous);
  if (!session) {
    return E_HANDLE;
  }
  std::unique_lock lock(session->call, std::try_to_lock);
  if (!lock.owns_lock()) {
    return WINBIO_E_SESSION_BUSY;  // one operation at a time per session
  }
  std::vector<std::uint8_t> bytes;
  if (!session->channel.Call(op, payload, bytes)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const std::optional<OperationReply> decoded = DecodeOperationReply(bytes);
  if (!decoded) {
    return E_FAIL;
  }
  reply = *decoded;
  return reply.result;
}

std::vector<std::uint8_t> Empty() {
  return {};
}

std::vector<std::uint8_t> U32Payload(std::uint32_t value) {
  Writer w;
  w.U32(value);
  return w.Take();
}

bool OpenRequest(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE pool, WINBIO_SESSION_FLAGS flags,
                 WINBIO_UNIT_ID* units, SIZE_T unitCount, WINBIO_GUID* databaseId,
                 OpenSessionRequest& request, HRESULT& result) {
  if (units == nullptr && unitCount != 0) {
    result = E_POINTER;
    return false;
  }
  if (unitCount > kMaxUnitsPerSession) {
    result = E_INVALIDARG;
    return false;
  }
  request.factor = factor;
  request.pool = pool;
  request.flags = flags;
  if (units != nullptr) {
    request.units.assign(units, units + unitCount);
  }
  // WINBIO_DB_DEFAULT, _BOOTSTRAP and _ONCHIP are numbers, not addresses.
  switch (reinterpret_cast<std::uintptr_t>(databaseId)) {
    case 0:
      request.database = DatabaseRef::kNone;
      break;
    case 1:
      request.database = DatabaseRef::kDefault;
      break;
    case 2:
      request.database = DatabaseRef::kBootstrap;
      break;
    case 3:
      request.database = DatabaseRef::kOnChip;
      break;
    default:
      request.database = DatabaseRef::kGuid;
      request.databaseId = *databaseId;
      break;
  }
  return true;
}

HRESULT OpenOn(Channel& channel, const OpenSessionRequest& request, OpenSessionReply& opened) {
  if (!ConnectOrStart(channel)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  std::vector<std::uint8_t> reply;
  if (!channel.Call(Op::kOpenSession, Payload(request), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  const HRESULT result = ReplyResult(reply);
  if (result != S_OK) {
    return result;
  }
  const std::optional<OpenSessionReply> decoded = DecodeOpenSessionReply(reply);
  if (!decoded) {
    return E_FAIL;
  }
  opened = *decoded;
  return S_OK;
}

HRESULT CheckNotification(WINBIO_ASYNC_NOTIFICATION_METHOD method,
                          PWINBIO_ASYNC_COMPLETION_CALLBACK routine) {
  if (method == WINBIO_ASYNC_NOTIFY_MESSAGE) {
    return E_NOTIMPL;  // there are no windows to post completions to
  }
  if (method != WINBIO_ASYNC_NOTIFY_CALLBACK) {
    return E_INVALIDARG;
  }
  return routine == nullptr ? E_POINTER : S_OK;
}

GetPropertyRequest PropertyRequest(WINBIO_PROPERTY_TYPE type, WINBIO_PROPERTY_ID id,
                                   WINBIO_UNIT_ID unitId, const WINBIO_IDENTITY* identity,
                                   WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  GetPropertyRequest request;
  request.type = type;
  request.id = id;
  request.unitId = unitId;
  request.hasIdentity = identity != nullptr;
  if (identity != nullptr) {
    request.identity = *identity;
  }
  request.subFactor = subFactor;
  return request;
}

HRESULT CopyControlReply(const std::vector<std::uint8_t>& data, UCHAR* buffer, SIZE_T capacity,
                         SIZE_T& written) noexcept {
  written = 0;
  if (data.size() > capacity) {
    return E_NOT_SUFFICIENT_BUFFER;  // the component answered more than the buffer takes
  }
  if (!data.empty()) {
    std::memcpy(buffer, data.data(), data.size());
  }
  written = data.size();
  return S_OK;
}

}  // namespace wyn::service::client
