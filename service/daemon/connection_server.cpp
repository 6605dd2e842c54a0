#include "connection_server.h"

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "callback_guard.h"
#include "loop_context.h"
#include "service_log.h"
#include "wbio_channel.h"

namespace wyn::service {

namespace {

using Clock = std::chrono::steady_clock;

// The caps count the bytes a buffer holds, so a buffer keeps little memory beyond them: once a
// request has been taken from it or its replies have gone, one that keeps more than a read's
// worth of room is cut down to what it holds (a 1 MiB request no longer leaves 1 MiB behind on
// every connection of a user).
constexpr std::size_t kSpareRoom = 64 * 1024;
void GiveBackRoom(std::vector<std::uint8_t>& buffer) {
  if (buffer.capacity() > buffer.size() + kSpareRoom) {
    std::vector<std::uint8_t>(buffer.begin(), buffer.end()).swap(buffer);
  }
}

// How much one read takes: what the request at the front of the buffer still lacks, from 4 KiB
// to 64 KiB. Each request taken from the buffer moves the bytes behind it, so a 64 KiB read of
// pipelined pings (5,000 of them, most waiting for their turn or their user's pace) cost more in
// moving than in serving them; a large request still comes in 64 KiB reads.
std::size_t ReadSize(const std::vector<std::uint8_t>& in) {
  constexpr std::size_t kSmall = 4 * 1024;
  constexpr std::size_t kLarge = 64 * 1024;
  if (in.size() < 4) {
    return kSmall;
  }
  Reader length(std::span<const std::uint8_t>(in.data(), 4));
  const std::size_t whole = 4 + std::size_t{length.U32()};
  return std::clamp<std::size_t>(whole > in.size() ? whole - in.size() : 0, kSmall, kLarge);
}

// How often accept failures and refused peers are reported at most.
constexpr auto kReportInterval = std::chrono::seconds(10);

struct SourceData {
  ConnectionServer* server;
  std::uint64_t id;
};

void DestroySource(GSource*& source) {
  if (source != nullptr) {
    g_source_destroy(source);
    g_source_unref(source);
    source = nullptr;
  }
}

// An idle call at the sockets' priority: a connection's next turn comes in the same loop
// iteration as the other connections' reads, neither before nor after all of them.
unsigned AddTurn(GSourceFunc function, void* data) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, function, data, nullptr);
  const unsigned id = AttachSource(source);
  g_source_unref(source);
  return id;
}

void RemoveSourceId(unsigned& source) {
  if (source != 0) {
    RemoveSource(source);
    source = 0;
  }
}

std::string Peer(const Connection& connection) {
  return "pid " + std::to_string(connection.pid) + " (uid " + std::to_string(connection.uid) + ")";
}

}  // namespace

ConnectionServer::ConnectionServer(std::uint32_t rootOwner, const ServiceLimits& limits)
    : rootOwner_(rootOwner), limits_(limits) {}

ConnectionServer::~ConnectionServer() {
  for (auto& [id, connection] : connections_) {
    DestroySource(connection->readSource);
    DestroySource(connection->writeSource);
    g_socket_close(connection->socket, nullptr);
    g_object_unref(connection->socket);
  }
  connections_.clear();
  DestroySource(listenSource_);
  RemoveSourceId(resumeSource_);
  RemoveSourceId(sweepSource_);
  RemoveSourceId(closeSoonSource_);
  RemoveSourceId(turnSource_);
  RemoveSourceId(paceSource_);
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }
}

bool ConnectionServer::Listen(const std::string& path, RequestHandler& handler,
                              std::string& error) {
  handler_ = &handler;
  if (!CanListenAt(path, error)) {
    return false;
  }
  path_ = path;
  ::unlink(path.c_str());  // a stale socket; the pid lock says no service owns it
  const UnixSocketAddress address(path);
  if (!address.Ok()) {
    error = "cannot listen on " + path + ": " + address.Error();
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("cannot create the socket: ") + std::strerror(errno);
    return false;
  }
  if (::bind(fd, address.Get(), address.Size()) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(errno) +
            "; the socket's folder must be writable by the service and on a file system that "
            "holds sockets";
    path_.clear();
    ::close(fd);
    return false;
  }
  if (!Serve(fd, error)) {
    return false;
  }
  ::chmod(path.c_str(), 0666);
  return true;
}

bool ConnectionServer::CanListenAt(const std::string& path, std::string& error) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    error = "cannot listen on " + path + ": something other than a socket is there; move it away";
    return false;
  }
  return true;
}

bool ConnectionServer::Adopt(int fd, RequestHandler& handler, std::string& error) {
  handler_ = &handler;
  path_.clear();  // the service manager owns the socket's file
  return Serve(fd, error);
}

bool ConnectionServer::Serve(int fd, std::string& error) {
  GError* gerror = nullptr;
  listener_ = g_socket_new_from_fd(fd, &gerror);
  if (listener_ == nullptr) {
    error = std::string("cannot use the socket: ") + gerror->message;
    g_error_free(gerror);
    ::close(fd);
    return false;
  }
  g_socket_set_blocking(listener_, FALSE);
  ResumeAccepting();
  const auto shortest = std::min(limits_.idleTimeout, limits_.stallTimeout);
  const auto period = std::clamp<std::chrono::milliseconds::rep>(shortest.count() / 4, 20, 1000);
  sweepSource_ = AddTimeout(static_cast<guint>(period), &ConnectionServer::OnSweep, this);
  return true;
}

int ConnectionServer::OnAccept(GSocket*, unsigned, void* data) {
  return Guarded("accepting a connection", G_SOURCE_CONTINUE, [&] {
    static_cast<ConnectionServer*>(data)->Accept();
    return G_SOURCE_CONTINUE;
  });
}

int ConnectionServer::OnResumeAccept(void* data) {
  auto* self = static_cast<ConnectionServer*>(data);
  self->resumeSource_ = 0;
  return Guarded("resuming accepting", G_SOURCE_REMOVE, [&] {
    self->ResumeAccepting();
    return G_SOURCE_REMOVE;
  });
}

void ConnectionServer::PauseAccepting(bool retryLater) {
  DestroySource(listenSource_);
  if (retryLater && resumeSource_ == 0) {
    resumeSource_ = AddTimeout(static_cast<guint>(limits_.acceptRetry.count()),
                               &ConnectionServer::OnResumeAccept, this);
  }
}

void ConnectionServer::ResumeAccepting() {
  if (listenSource_ != nullptr || listener_ == nullptr || resumeSource_ != 0) {
    return;
  }
  listenSource_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(listenSource_, G_SOURCE_FUNC(&ConnectionServer::OnAccept), this, nullptr);
  AttachSource(listenSource_);
}

bool ConnectionServer::Admit(const Connection& connection) {
  if (connection.admin) {
    return true;
  }
  const auto user = users_.find(connection.uid);
  const std::size_t held = user != users_.end() ? user->second.connections : 0;
  const std::size_t shared = limits_.maxConnections > limits_.adminReserve
                                 ? limits_.maxConnections - limits_.adminReserve
                                 : 0;
  const char* why = held >= limits_.maxUserConnections ? "its user's connection limit"
                    : userConnections_ >= shared       ? "the connection limit"
                                                       : nullptr;
  if (why == nullptr) {
    return true;
  }
  ++refusals_;
  const auto now = Clock::now();
  if (now - refusalLogged_ >= kReportInterval) {
    Log(LogLevel::kWarning, "refused " + std::to_string(refusals_) +
                                " connection(s), the last of " + Peer(connection) + ": " + why +
                                " (" + std::to_string(limits_.maxUserConnections) + " per user, " +
                                std::to_string(shared) + " in all) is reached");
    refusalLogged_ = now;
    refusals_ = 0;
  }
  return false;
}

void ConnectionServer::Accept() {
  for (;;) {
    if (connections_.size() >= limits_.maxConnections) {
      PauseAccepting(false);  // resumed when a connection closes
      return;
    }
    GError* gerror = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &gerror);
    if (socket == nullptr) {
      if (!g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        // Out of descriptors, most likely: the peer stays queued; try again in a while.
        ++acceptFailures_;
        const auto now = Clock::now();
        if (now - acceptLogged_ >= kReportInterval) {
          Log(LogLevel::kWarning, "accept failed (" + std::to_string(acceptFailures_) +
                                      " time(s) since the last report): " + gerror->message +
                                      "; retrying every " +
                                      std::to_string(limits_.acceptRetry.count()) + " ms");
          acceptLogged_ = now;
          acceptFailures_ = 0;
        }
        PauseAccepting(true);
      }
      g_error_free(gerror);
      return;
    }
    GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
    if (credentials == nullptr) {
      Log(LogLevel::kWarning, "a peer without credentials was refused");
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = nextId_++;
    connection->socket = socket;
    connection->uid = static_cast<std::uint32_t>(g_credentials_get_unix_user(credentials, nullptr));
    connection->pid = static_cast<std::uint32_t>(g_credentials_get_unix_pid(credentials, nullptr));
    connection->admin = connection->uid == 0 || connection->uid == rootOwner_;
    g_object_unref(credentials);
    if (!Admit(*connection)) {
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      continue;
    }
    g_socket_set_blocking(socket, FALSE);
    connection->lastRequest = Clock::now();
    ++users_[connection->uid].connections;
    if (!connection->admin) {
      ++userConnections_;
    }
    WatchReadable(*connection);
    connections_.emplace(connection->id, std::move(connection));
  }
}

void ConnectionServer::WatchReadable(Connection& connection) {
  connection.readSource = g_socket_create_source(
      connection.socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(connection.readSource, G_SOURCE_FUNC(&ConnectionServer::OnReadable),
                        new SourceData{this, connection.id},
                        [](void* p) { delete static_cast<SourceData*>(p); });
  AttachSource(connection.readSource);
}

int ConnectionServer::OnReadable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  ConnectionServer* self = source->server;
  const std::uint64_t id = source->id;
  return Guarded("reading a request", G_SOURCE_CONTINUE, [&] {
    self->ReadFrom(id);  // may close or hold the connection, and destroy this source with it
    const Connection* connection = self->Find(id);
    return connection != nullptr && connection->readSource != nullptr ? G_SOURCE_CONTINUE
                                                                      : G_SOURCE_REMOVE;
  });
}

int ConnectionServer::OnWritable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  ConnectionServer* self = source->server;
  const std::uint64_t id = source->id;
  return Guarded("writing replies", G_SOURCE_CONTINUE, [&] {
    Connection* connection = self->Find(id);
    if (connection == nullptr) {
      return G_SOURCE_REMOVE;
    }
    self->Flush(*connection);
    // Requests held back while the peer did not read go on once it has caught up.
    if (connection->paused && connection->out.size() <= self->limits_.outputPause / 2) {
      connection->paused = false;
      self->ProcessFrames(id);
    }
    connection = self->Find(id);
    if (connection == nullptr) {
      return G_SOURCE_REMOVE;
    }
    if (connection->out.empty() && !connection->paused) {
      DestroySource(connection->writeSource);  // the loop drops it when this returns
    }
    return connection->writeSource != nullptr ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  });
}

std::size_t ConnectionServer::KeptBytes() const noexcept {
  std::size_t kept = 0;
  for (const auto& [id, connection] : connections_) {
    kept += connection->in.capacity() + connection->out.capacity();
  }
  return kept;
}

Connection* ConnectionServer::Find(std::uint64_t id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

bool ConnectionServer::Connected(std::uint64_t id) const {
  return connections_.contains(id);
}

const char* ConnectionServer::CapPassed(const Connection& connection, std::size_t extra) const {
  const auto user = users_.find(connection.uid);
  const std::size_t userBuffered = user != users_.end() ? user->second.buffered : 0;
  if (connection.in.size() + connection.out.size() + extra > limits_.maxConnectionBuffer) {
    return "the buffer limit of a connection";
  }
  if (!connection.admin && userBuffered + extra > limits_.maxUserBuffer) {
    return "the buffer limit of a user";
  }
  if (totalBuffered_ + extra > limits_.maxTotalBuffer) {
    return "the service's buffer limit";
  }
  return nullptr;
}

void ConnectionServer::Account(Connection& connection, std::ptrdiff_t bytes) {
  Usage& usage = users_[connection.uid];
  usage.buffered = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(usage.buffered) + bytes);
  totalBuffered_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(totalBuffered_) + bytes);
}

void ConnectionServer::ReadFrom(std::uint64_t id) {
  Connection* connection = Find(id);
  if (connection == nullptr || connection->paused || connection->paced || connection->queued) {
    return;
  }
  if (BucketOf(connection->uid).tokens < 1) {
    Hold(*connection);  // its user is past the pace: not even read
    return;
  }
  std::uint8_t chunk[65536];
  GError* gerror = nullptr;
  const gssize n =
      g_socket_receive(connection->socket, reinterpret_cast<gchar*>(chunk),
                       std::min(sizeof chunk, ReadSize(connection->in)), nullptr, &gerror);
  if (n < 0) {
    const bool wouldBlock = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_error_free(gerror);
    if (!wouldBlock) {
      Close(id, "read failed");
    }
    return;
  }
  if (n == 0) {
    Close(id, nullptr);
    return;
  }
  if (const char* cap = CapPassed(*connection, static_cast<std::size_t>(n))) {
    const std::string why = std::string("it passed ") + cap;
    Close(id, why.c_str());
    return;
  }
  if (connection->in.empty()) {
    connection->inputSince = Clock::now();
  }
  connection->in.insert(connection->in.end(), chunk, chunk + n);
  Account(*connection, n);
  ProcessFrames(id);
}

void ConnectionServer::ProcessFrames(std::uint64_t id) {
  for (std::size_t taken = 0;; ++taken) {
    Connection* connection = Find(id);
    if (connection == nullptr || connection->paced || connection->queued) {
      return;  // gone, or served from the pace's timer or its next turn
    }
    if (connection->out.size() >= limits_.outputPause) {
      // The peer is not reading its replies: take no more requests from it until it does.
      if (!connection->paused) {
        connection->paused = true;
        DestroySource(connection->readSource);
      }
      return;
    }
    if (taken == limits_.requestsPerTurn) {
      Queue(*connection);
      return;
    }
    Bucket& bucket = BucketOf(connection->uid);
    if (bucket.tokens < 1 && !connection->in.empty()) {
      Hold(*connection);
      return;
    }
    const std::size_t before = connection->in.size();
    Frame frame;
    const FrameStatus status = TakeFrame(connection->in, true, frame);
    Account(*connection, -static_cast<std::ptrdiff_t>(before - connection->in.size()));
    switch (status) {
      case FrameStatus::kNeedMore:
        if (taken != 0) {
          GiveBackRoom(connection->in);
        }
        ResumeReading(*connection);
        return;
      case FrameStatus::kMalformed:
        Close(id, "malformed or oversized message");
        return;
      case FrameStatus::kFrame:
        // Past the bucket's floor when large: the user's next requests wait the longer.
        bucket.tokens -=
            1.0 + static_cast<double>(frame.payload.size() /
                                      std::max<std::size_t>(1, limits_.requestBytesPerCount));
        connection->lastRequest = Clock::now();
        connection->inputSince = connection->lastRequest;
        if (!handler_->OnRequest(id, Caller{connection->uid, connection->admin, connection->pid},
                                 frame)) {
          Close(id, "malformed request");
          return;
        }
        break;
    }
  }
}

void ConnectionServer::ResumeReading(Connection& connection) {
  if (connection.readSource == nullptr && !connection.paused && !connection.paced &&
      !connection.queued) {
    WatchReadable(connection);
  }
}

void ConnectionServer::Queue(Connection& connection) {
  // Not read while it holds whole requests, so its buffer holds no more than one read beyond.
  DestroySource(connection.readSource);
  GiveBackRoom(connection.in);  // the room of a large request taken this turn
  connection.queued = true;
  turns_.push_back(connection.id);
  if (turnSource_ == 0) {
    turnSource_ = AddTurn(&ConnectionServer::OnTurn, this);
  }
}

int ConnectionServer::OnTurn(void* data) {
  auto* self = static_cast<ConnectionServer*>(data);
  return Guarded("serving queued requests", G_SOURCE_CONTINUE, [&]() -> int {
    // One turn for each connection that was waiting; those with requests left line up again.
    const std::vector<std::uint64_t> waiting = std::move(self->turns_);
    self->turns_.clear();
    for (const std::uint64_t id : waiting) {
      if (Connection* connection = self->Find(id)) {
        connection->queued = false;
        self->ProcessFrames(id);
      }
    }
    if (self->turns_.empty()) {
      self->turnSource_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  });
}

void ConnectionServer::Refill(Bucket& bucket) const {
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - bucket.refilled).count();
  bucket.tokens = std::min(static_cast<double>(limits_.requestBurst),
                           bucket.tokens + seconds * static_cast<double>(limits_.requestRate));
  bucket.refilled = now;
}

ConnectionServer::Bucket& ConnectionServer::BucketOf(std::uint32_t uid) {
  auto [it, added] = buckets_.try_emplace(uid);
  if (added) {
    it->second.tokens = static_cast<double>(limits_.requestBurst);
  }
  Refill(it->second);
  return it->second;
}

void ConnectionServer::Hold(Connection& connection) {
  DestroySource(connection.readSource);
  GiveBackRoom(connection.in);  // a held connection keeps no more than a busy one
  connection.paced = true;
  BucketOf(connection.uid).held.push_back(connection.id);
  if (paceSource_ == 0) {
    paceSource_ = AddTimeout(static_cast<guint>(limits_.paceInterval.count()),
                             &ConnectionServer::OnPace, this);
  }
}

int ConnectionServer::OnPace(void* data) {
  auto* self = static_cast<ConnectionServer*>(data);
  return Guarded("resuming paced connections", G_SOURCE_CONTINUE, [&]() -> int {
    self->ReleasePaced();
    const bool holding = std::any_of(self->buckets_.begin(), self->buckets_.end(),
                                     [](const auto& entry) { return !entry.second.held.empty(); });
    if (!holding) {
      self->paceSource_ = 0;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  });
}

void ConnectionServer::ReleasePaced() {
  std::vector<std::uint64_t> released;
  for (auto& entry : buckets_) {
    Bucket& bucket = entry.second;
    if (bucket.held.empty()) {
      continue;
    }
    Refill(bucket);
    if (bucket.tokens >= 1) {
      released.insert(released.end(), bucket.held.begin(), bucket.held.end());
      bucket.held.clear();
    }
  }
  // Oldest first; those the bucket cannot serve now are held again, behind the others.
  const auto now = Clock::now();
  for (const std::uint64_t id : released) {
    Connection* connection = Find(id);
    if (connection == nullptr) {
      continue;
    }
    connection->paced = false;
    connection->inputSince = now;  // the wait was the service's, not the peer's
    if (connection->in.empty()) {
      ResumeReading(*connection);
    } else {
      Queue(*connection);
    }
  }
}

void ConnectionServer::Send(std::uint64_t id, std::uint16_t opcode, std::uint32_t requestId,
                            const std::vector<std::uint8_t>& payload) {
  Connection* found = Find(id);
  if (found == nullptr) {
    return;
  }
  Connection& connection = *found;
  const std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(opcode | kReplyBit), requestId, payload);
  if (const char* cap = CapPassed(connection, frame.size())) {
    CloseSoon(connection.id, std::string("its replies passed ") + cap);
    return;
  }
  if (connection.out.empty()) {
    connection.outputSince = Clock::now();
  }
  connection.out.insert(connection.out.end(), frame.begin(), frame.end());
  Account(connection, static_cast<std::ptrdiff_t>(frame.size()));
  Flush(connection);
}

void ConnectionServer::Flush(Connection& connection) {
  while (!connection.out.empty()) {
    GError* gerror = nullptr;
    const gssize n =
        g_socket_send(connection.socket, reinterpret_cast<const gchar*>(connection.out.data()),
                      connection.out.size(), nullptr, &gerror);
    if (n < 0) {
      const bool wouldBlock = g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(gerror);
      if (!wouldBlock) {
        // The peer is gone; its connection closes (soon, not under the caller's feet).
        Account(connection, -static_cast<std::ptrdiff_t>(connection.out.size()));
        connection.out.clear();
        CloseSoon(connection.id, {});
        break;
      }
      WatchWritable(connection);
      return;
    }
    connection.out.erase(connection.out.begin(), connection.out.begin() + n);
    Account(connection, -static_cast<std::ptrdiff_t>(n));
    connection.outputSince = Clock::now();
  }
  GiveBackRoom(connection.out);
  if (connection.paused) {
    // The requests held back go on from the write source's callback, outside any handler.
    WatchWritable(connection);
    return;
  }
  if (connection.writeSource != nullptr) {
    // Called from the write source's own callback too: the loop drops it when it returns.
    g_source_destroy(connection.writeSource);
    g_source_unref(connection.writeSource);
    connection.writeSource = nullptr;
  }
}

void ConnectionServer::WatchWritable(Connection& connection) {
  if (connection.writeSource == nullptr) {
    connection.writeSource = g_socket_create_source(connection.socket, G_IO_OUT, nullptr);
    g_source_set_callback(connection.writeSource, G_SOURCE_FUNC(&ConnectionServer::OnWritable),
                          new SourceData{this, connection.id},
                          [](void* p) { delete static_cast<SourceData*>(p); });
    AttachSource(connection.writeSource);
  }
}

int ConnectionServer::OnSweep(void* data) {
  return Guarded("checking connections", G_SOURCE_CONTINUE, [&] {
    static_cast<ConnectionServer*>(data)->Sweep();
    return G_SOURCE_CONTINUE;
  });
}

void ConnectionServer::Sweep() {
  const auto now = Clock::now();
  std::vector<std::pair<std::uint64_t, const char*>> expired;
  for (const auto& [id, connection] : connections_) {
    if (connection->paced) {
      continue;  // the service holds it, not its peer
    }
    if (!connection->in.empty() && now - connection->inputSince > limits_.stallTimeout) {
      expired.emplace_back(id, "a request was not completed in time");
    } else if (!connection->out.empty() && now - connection->outputSince > limits_.stallTimeout) {
      expired.emplace_back(id, "its replies were not read in time");
    } else if (connection->in.empty() && connection->out.empty() &&
               (handler_ == nullptr || !handler_->InUse(id)) &&
               now - connection->lastRequest > limits_.idleTimeout) {
      expired.emplace_back(id, nullptr);  // idle: nothing worth a log line
    }
  }
  for (const auto& [id, why] : expired) {
    Close(id, why);
  }
  // A full bucket with nobody held is the same as none.
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    Refill(it->second);
    const bool full = it->second.tokens >= static_cast<double>(limits_.requestBurst);
    it = full && it->second.held.empty() ? buckets_.erase(it) : std::next(it);
  }
}

void ConnectionServer::CloseSoon(std::uint64_t id, std::string why) {
  closeSoon_.emplace_back(id, std::move(why));
  if (closeSoonSource_ == 0) {
    closeSoonSource_ = AddIdle(&ConnectionServer::OnCloseSoon, this);
  }
}

int ConnectionServer::OnCloseSoon(void* data) {
  auto* self = static_cast<ConnectionServer*>(data);
  self->closeSoonSource_ = 0;
  return Guarded("closing connections", G_SOURCE_REMOVE, [&] {
    const auto pending = std::move(self->closeSoon_);
    self->closeSoon_.clear();
    for (const auto& [id, why] : pending) {
      self->Close(id, why.empty() ? nullptr : why.c_str());
    }
    return G_SOURCE_REMOVE;
  });
}

void ConnectionServer::Close(std::uint64_t id, const char* why) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) {
    return;
  }
  std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (why != nullptr) {
    Log(LogLevel::kWarning, "connection of " + Peer(*connection) + " closed: " + why);
  }
  if (handler_ != nullptr) {
    handler_->OnClosed(id);
  }
  Account(*connection,
          -static_cast<std::ptrdiff_t>(connection->in.size() + connection->out.size()));
  Usage& usage = users_[connection->uid];
  if (--usage.connections == 0) {
    users_.erase(connection->uid);
  }
  if (!connection->admin) {
    --userConnections_;
  }
  DestroySource(connection->readSource);
  DestroySource(connection->writeSource);
  g_socket_close(connection->socket, nullptr);
  g_object_unref(connection->socket);
  ResumeAccepting();  // when the connection limit had paused it
}

}  // namespace wyn::service
