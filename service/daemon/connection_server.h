// The service's side of the socket: it listens, accepts peers and learns their user from the
// socket (SO_PEERCRED), cuts the byte stream into frames and hands each whole frame to the
// request handler, and queues replies, writing them as the peer reads. Everything runs on the
// main loop.
//
// What peers may hold is bounded (service_limits.h): connections in all and per user (with a
// share kept for administrators), bytes buffered per connection, per user and in all (a peer
// past a cap is disconnected, and the log says which cap). A connection whose queued replies pass
// a threshold is not read until the peer takes them. A half-sent request or unread replies close
// the connection after the stall time-out; a connection with nothing in flight, no session and
// no event monitor closes after the idle time-out (a client waiting for a finger has a session).
// When the system refuses to accept (out of descriptors), accepting pauses for a while rather
// than spinning, with one log line per interval; the connections already open keep being served.
//
// Fairness and pace (service_limits.h): a connection hands on at most `requestsPerTurn`
// requests at a time; what it holds beyond them waits for its next turn, which comes after the
// other connections' (round robin, on a later loop iteration, with no new input needed), and it
// is not read again until it holds no whole request. Each user's requests, all its connections
// together, are paced by a token bucket (a large request counts once more for each 4 KiB it
// carries, service_limits.h); past it, the user's connections are neither read nor
// served until a timer finds the bucket refilled. Nothing is dropped: held requests stay in the
// connection's buffer or its socket and are served later, in order. Time a connection spends
// held counts neither as a stall of its peer nor as idleness.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "request_link.h"
#include "service_limits.h"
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
  bool paused = false;  // not read while its replies wait for the peer
  bool paced = false;   // neither read nor served while its user's requests are paced
  bool queued = false;  // holds requests beyond its last turn and waits for its next
  std::chrono::steady_clock::time_point lastRequest;  // or the accept
  std::chrono::steady_clock::time_point inputSince;   // the first byte of a partial request
  std::chrono::steady_clock::time_point outputSince;  // the last write that made progress
};

class ConnectionServer : public Outbox {
 public:
  // `rootOwner`: the user who, with root, administers the service.
  ConnectionServer(std::uint32_t rootOwner, const ServiceLimits& limits);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  // Binds and listens on `path` (mode 0666: the service authorises each peer itself), handing
  // requests to `handler`, which outlives the connections. A path too long for a socket address
  // is bound through its folder.
  bool Listen(const std::string& path, RequestHandler& handler, std::string& error);
  // False, with `error`, when something other than a (stale) socket is at `path`: that is not
  // the service's to remove.
  static bool CanListenAt(const std::string& path, std::string& error);
  // Serves a socket already listening (socket activation); its file is left in place at the end.
  bool Adopt(int fd, RequestHandler& handler, std::string& error);

  Connection* Find(std::uint64_t id);
  // Queues a reply frame (the reply bit is added to `opcode`) and writes what the peer takes.
  // Replies past a buffer cap close the connection (soon, not under the caller's feet). Nothing
  // goes to a connection that has gone.
  void Send(std::uint64_t connection, std::uint16_t opcode, std::uint32_t requestId,
            const std::vector<std::uint8_t>& payload) override;
  bool Connected(std::uint64_t connection) const override;
  // Closes a connection; `why`, when given, is logged.
  void Close(std::uint64_t id, const char* why);

  std::size_t ConnectionCount() const noexcept { return connections_.size(); }
  std::size_t BufferedBytes() const noexcept { return totalBuffered_; }
  // The memory the connections' buffers keep (their capacity), which the caps bound too.
  std::size_t KeptBytes() const noexcept;

 private:
  bool Serve(int fd, std::string& error);  // takes `fd`, closed on failure

  struct Usage {
    std::size_t connections = 0;
    std::size_t buffered = 0;
  };
  // A user's request pace. Kept past its connections, so that reconnecting does not refill it;
  // forgotten once full again (a full bucket is a new one).
  struct Bucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point refilled;
    std::vector<std::uint64_t> held;  // its connections waiting for the pace, oldest first
  };

  static int OnAccept(GSocket* socket, unsigned condition, void* data);
  static int OnReadable(GSocket* socket, unsigned condition, void* data);
  static int OnWritable(GSocket* socket, unsigned condition, void* data);
  static int OnSweep(void* data);
  static int OnResumeAccept(void* data);
  static int OnCloseSoon(void* data);
  static int OnTurn(void* data);
  static int OnPace(void* data);
  void Accept();
  bool Admit(const Connection& connection);
  void PauseAccepting(bool retryLater);
  void ResumeAccepting();
  void ReadFrom(std::uint64_t id);
  void ProcessFrames(std::uint64_t id);
  void Flush(Connection& connection);
  void Sweep();
  void CloseSoon(std::uint64_t id, std::string why);
  // Adds (or, negative, removes) bytes buffered for a connection.
  void Account(Connection& connection, std::ptrdiff_t bytes);
  // Which cap `extra` more bytes would pass; null when none.
  const char* CapPassed(const Connection& connection, std::size_t extra) const;
  void WatchReadable(Connection& connection);
  void WatchWritable(Connection& connection);
  // Reads the connection again unless something holds it (replies, pace, a turn to wait for).
  void ResumeReading(Connection& connection);
  // The connection's turn is over with requests left: it goes on after the others' turns.
  void Queue(Connection& connection);
  void Refill(Bucket& bucket) const;  // up to now
  // The user's bucket, refilled up to now (a new one is full).
  Bucket& BucketOf(std::uint32_t uid);
  // The connection waits, unread, until its user's bucket has refilled.
  void Hold(Connection& connection);
  void ReleasePaced();

  std::uint32_t rootOwner_;
  ServiceLimits limits_;
  RequestHandler* handler_ = nullptr;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::map<std::uint32_t, Usage> users_;
  std::map<std::uint32_t, Bucket> buckets_;
  std::vector<std::uint64_t> turns_;  // connections waiting for their next turn, in order
  unsigned turnSource_ = 0;
  unsigned paceSource_ = 0;
  std::size_t totalBuffered_ = 0;
  std::size_t userConnections_ = 0;  // connections of users who are not administrators
  std::uint64_t nextId_ = 1;
  GSocket* listener_ = nullptr;
  GSource* listenSource_ = nullptr;
  unsigned resumeSource_ = 0;
  unsigned sweepSource_ = 0;
  unsigned closeSoonSource_ = 0;
  std::vector<std::pair<std::uint64_t, std::string>> closeSoon_;
  std::string path_;
  // Accept failures since the last line about them, and when that line was written.
  std::size_t acceptFailures_ = 0;
  std::chrono::steady_clock::time_point acceptLogged_{};
  std::size_t refusals_ = 0;
  std::chrono::steady_clock::time_point refusalLogged_{};
};

}  // namespace wyn::service
