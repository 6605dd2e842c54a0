// The seam between the connection server and what serves requests, in both directions, by
// connection id so neither side keeps the other's records:
//  - RequestHandler: the server hands it each whole frame with the peer's user, says when a
//    connection goes away, and asks whether a connection is in use (an idle one is closed after
//    the idle time-out);
//  - Outbox: the handler queues replies and events for a connection; a connection that has gone
//    away takes nothing (the frame is dropped).
// Everything runs on the service's loop.
#pragma once

#include <cstdint>
#include <vector>

#include "access_policy.h"
#include "wbio_protocol.h"

namespace wyn::service {

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // False when the request is malformed (the connection is then closed).
  virtual bool OnRequest(std::uint64_t connection, const Caller& caller, const Frame& frame) = 0;
  // Told before the connection goes away.
  virtual void OnClosed(std::uint64_t connection) = 0;
  // Whether the connection holds something (a session, an event monitor, a request answered
  // later), so that it is not idle however long its peer is quiet.
  virtual bool InUse(std::uint64_t connection) const = 0;
};

class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues a reply frame (the reply bit is added to `opcode`).
  virtual void Send(std::uint64_t connection, std::uint16_t opcode, std::uint32_t requestId,
                    const std::vector<std::uint8_t>& payload) = 0;
  virtual bool Connected(std::uint64_t connection) const = 0;
};

}  // namespace wyn::service
