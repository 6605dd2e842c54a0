// Sockets handed over by a service manager (systemd's socket activation, sd_listen_fds(3)): when
// LISTEN_PID names this process, LISTEN_FDS sockets start at descriptor 3. The variables are
// removed once read, so programs the service starts do not take the sockets for theirs.
//
// The service listens on one socket: more than one, or a descriptor that is not a listening
// Unix stream socket, is refused with a message saying what was passed and what the unit
// should say instead.
#pragma once

#include <string>

namespace wyn::service {

struct InheritedSocket {
  bool ok = true;     // false: the service manager passed something unusable (see `error`)
  int fd = -1;        // the listening socket, or -1 when none was passed
  std::string error;  // why it is unusable
};

InheritedSocket TakeInheritedSocket();

}  // namespace wyn::service
