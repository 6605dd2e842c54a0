// What one peer, one user and all peers together may hold in the service, and how long a
// connection may sit without progress. Read once at start from the environment, so that an
// installation (the systemd unit) or a test can set them; anything unset or unreadable keeps its
// default, derived from the descriptors the process may open:
//   WBIOSRVC_MAX_CONNECTIONS           connections in all (default: descriptor limit - 32)
//   WBIOSRVC_MAX_USER_CONNECTIONS      connections of one user who is not an administrator
//                                      (default: an eighth of the above, at least 4)
//   WBIOSRVC_MAX_CONNECTION_BUFFER     bytes buffered for one connection, in and out
//                                      (default: the largest message, 4 MiB, and its header)
//   WBIOSRVC_MAX_USER_BUFFER           bytes buffered for one user's connections (16 MiB)
//   WBIOSRVC_MAX_TOTAL_BUFFER          bytes buffered for all connections (64 MiB)
//   WBIOSRVC_IDLE_TIMEOUT_MS           a connection with no session, no event monitor and
//                                      nothing in flight is closed after this long (120 s)
//   WBIOSRVC_STALL_TIMEOUT_MS          a half-sent request, or replies the peer does not read,
//                                      close the connection after this long (15 s)
//   WBIOSRVC_LOCK_TIMEOUT_MS           a unit lock of a user who is not an administrator ends
//                                      once another session has waited this long (10 s)
//   WBIOSRVC_ACCEPT_RETRY_MS           pause of accepting after the system refused (250 ms)
// Administrators (root, the root's owner) are not held to the per-user connection limit, and an
// eighth of the connections (at least 2) are kept for them.
#pragma once

#include <chrono>
#include <cstddef>

namespace wyn::service {

struct ServiceLimits {
  std::size_t maxConnections = 0;
  std::size_t maxUserConnections = 0;
  std::size_t adminReserve = 0;
  std::size_t maxConnectionBuffer = 0;
  std::size_t maxUserBuffer = 0;
  std::size_t maxTotalBuffer = 0;
  // A connection's requests wait (the service stops reading it) while this much output is
  // queued for it, so a peer that does not read cannot make replies pile up.
  std::size_t outputPause = 256u * 1024u;
  std::chrono::milliseconds idleTimeout{120000};
  std::chrono::milliseconds stallTimeout{15000};
  std::chrono::milliseconds lockTimeout{10000};
  // A non-administrator's enrollment without a capture for this long is discarded.
  std::chrono::milliseconds enrollIdleTimeout{60000};
  std::chrono::milliseconds acceptRetry{250};

  // The defaults for a process that may open `descriptors` files, overridden by the environment.
  static ServiceLimits FromEnvironment(std::size_t descriptors);
  // The same, with the process's own descriptor limit.
  static ServiceLimits FromEnvironment();
};

}  // namespace wyn::service
