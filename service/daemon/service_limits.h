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
//   WBIOSRVC_REQUEST_RATE              requests a second one user's connections may make
//                                      together, once the burst is spent (2000)
//   WBIOSRVC_REQUEST_BURST             requests one user may make at once (4000)
// Administrators (root, the root's owner) are not held to the per-user connection limit, and an
// eighth of the connections (at least 2) are kept for them. The request pace holds them too: it
// lies far above what any program asks for, so it only ever stops a runaway loop, and a runaway
// loop of root's takes the service from everyone as surely as anyone's.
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

  // Requests one connection hands on per turn: after this many the loop serves the other
  // connections before its next turn, so a peer pipelining thousands of requests delays another
  // by one turn, not by its whole flood. A ping costs the service a few microseconds, so a turn
  // of 32 stays well under a millisecond, and it still takes a pipelining client's requests in
  // batches rather than one loop iteration each.
  std::size_t requestsPerTurn = 32;
  // The pace of each user's requests (all its connections together, administrators too): a
  // token bucket of `requestBurst` requests refilled at `requestRate` a second. A program waits
  // for each reply, and the busiest real ones (an application enumerating, a login screen
  // identifying, a monitor) make at most a few hundred calls a second; several at once stay
  // under 2000. The burst (two seconds at that rate) covers a program's start and a test's
  // loop. A user past the pace has its connections not read, and its requests wait unread in
  // order, until the bucket refills; at 2000 a second a flood of pings costs the service a few
  // percent of a core instead of all of it.
  std::size_t requestRate = 2000;
  std::size_t requestBurst = 4000;
  // A request counts once more for each this many bytes it carries. Taking a request's bytes in
  // (read, cut from the buffer, decoded: each a copy into new memory) costs some 10 to 15 ns a
  // byte on a small virtual machine, a 1 MiB image 9 to 15 ms, where a ping costs 5 to 10 us.
  // At 4 KiB a count an image counts 257: a flood of them, which took a whole core, is held to
  // 8 a second once 15 have gone at once, about a fifth of a core there. Counting bytes at their
  // full cost (some 512 a count) would hold a person touching the pad with images to one a
  // second; the pad and the tools send one image a touch, well within 8.
  std::size_t requestBytesPerCount = 4u * 1024u;
  // How long a paced user's connections rest before they are read again: 20 wake-ups a second
  // per paced user, each taking some 100 requests (the rate times this), and a request of a
  // paced user is late by little more than this.
  std::chrono::milliseconds paceInterval{50};

  // The defaults for a process that may open `descriptors` files, overridden by the environment.
  static ServiceLimits FromEnvironment(std::size_t descriptors);
  // The same, with the process's own descriptor limit.
  static ServiceLimits FromEnvironment();
};

}  // namespace wyn::service
