#include "socket_activation.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace wyn::service {

namespace {

constexpr int kFirstFd = 3;  // SD_LISTEN_FDS_START

bool ParseNumber(const char* text, long& value) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= 0;
}

}  // namespace

InheritedSocket TakeInheritedSocket() {
  InheritedSocket result;
  const char* pidText = std::getenv("LISTEN_PID");
  const char* fdsText = std::getenv("LISTEN_FDS");
  long pid = 0;
  long count = 0;
  const bool forUs = ParseNumber(pidText, pid) && pid == static_cast<long>(::getpid());
  const bool counted = ParseNumber(fdsText, count);
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  if (!forUs) {
    return result;  // none passed, or meant for another process
  }
  if (!counted) {
    result.ok = false;
    result.error = std::string("LISTEN_FDS is not a number: \"") + (fdsText ? fdsText : "") + "\"";
    return result;
  }
  if (count == 0) {
    return result;
  }
  if (count > 1) {
    result.ok = false;
    result.error = "the service manager passed " + std::to_string(count) +
                   " sockets; the socket unit must list one ListenStream";
    return result;
  }
  const int fd = kFirstFd;
  int type = 0;
  int domain = 0;
  int listening = 0;
  socklen_t size = sizeof type;
  const bool isSocket = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
  size = sizeof domain;
  ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size);
  size = sizeof listening;
  ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size);
  if (!isSocket || type != SOCK_STREAM || domain != AF_UNIX || listening == 0) {
    result.ok = false;
    result.error =
        "descriptor 3 from the service manager is not a listening Unix stream socket; the socket "
        "unit must say ListenStream=<path> (Accept=no)";
    return result;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  result.fd = fd;
  return result;
}

}  // namespace wyn::service
