// The service's side of the socket: it listens, accepts peers and learns their user from the
// socket (SO_PEERCRED), cuts the byte stream into frames and hands each whole frame to the
// request handler, and queues replies, writing them as the peer reads. A peer that sends a
// malformed frame is disconnected. Everything runs on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wbio_protocol.h"

typedef struct _GSocket GSocket;
typedef struct _GSource GSource;

namespace wyn::service {

struct Connection {
  std::uint64_t id = 0;
  GSocket* socket = nullptr;
  GSource* readSource = nullptr;
  GSource* writeSource = nullptr;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::uint32_t uid = 0xFFFFFFFF;
  std::uint32_t pid = 0;
  bool admin = false;
  // What the request handler keeps about the connection.
  std::uint32_t session = 0;    // the session opened on it
  std::uint32_t monitorOf = 0;  // the session whose events it carries
};

class ConnectionServer {
 public:
  // Takes a whole frame; false when the request is malformed (the connection is then closed).
  using FrameHandler = std::function<bool(Connection&, const Frame&)>;
  // Told before a connection goes away.
  using CloseHandler = std::function<void(Connection&)>;

  // `rootOwner`: the user who, with root, administers the service.
  explicit ConnectionServer(std::uint32_t rootOwner);
  ~ConnectionServer();
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  void SetHandlers(FrameHandler onFrame, CloseHandler onClose);
  // Binds and listens on `path` (mode 0666: the service authorises each peer itself).
  bool Listen(const std::string& path, std::string& error);

  Connection* Find(std::uint64_t id);
  // Queues a reply frame (the reply bit is added to `opcode`) and writes what the peer takes.
  void Send(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
            const std::vector<std::uint8_t>& payload);
  // Closes a connection; `why`, when given, is logged.
  void Close(std::uint64_t id, const char* why);

 private:
  static int OnAccept(GSocket* socket, unsigned condition, void* data);
  static int OnReadable(GSocket* socket, unsigned condition, void* data);
  static int OnWritable(GSocket* socket, unsigned condition, void* data);
  void Accept();
  void ReadFrom(std::uint64_t id);
  void Flush(Connection& connection);

  std::uint32_t rootOwner_;
  FrameHandler onFrame_;
  CloseHandler onClose_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::uint64_t nextId_ = 1;
  GSocket* listener_ = nullptr;
  GSource* listenSource_ = nullptr;
  std::string path_;
};

}  // namespace wyn::service
