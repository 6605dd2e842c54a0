#include "connection_server.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_log.h"

namespace wyn::service {

namespace {

// Output a client does not read is dropped with its connection past this size.
constexpr std::size_t kMaxPendingOutput = 64u * 1024u * 1024u;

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

}  // namespace

ConnectionServer::ConnectionServer(std::uint32_t rootOwner) : rootOwner_(rootOwner) {}

ConnectionServer::~ConnectionServer() {
  for (auto& [id, connection] : connections_) {
    DestroySource(connection->readSource);
    DestroySource(connection->writeSource);
    g_socket_close(connection->socket, nullptr);
    g_object_unref(connection->socket);
  }
  connections_.clear();
  DestroySource(listenSource_);
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
    ::unlink(path_.c_str());
  }
}

void ConnectionServer::SetHandlers(FrameHandler onFrame, CloseHandler onClose) {
  onFrame_ = std::move(onFrame);
  onClose_ = std::move(onClose);
}

bool ConnectionServer::Listen(const std::string& path, std::string& error) {
  path_ = path;
  GError* gerror = nullptr;
  ::unlink(path.c_str());  // a stale socket; the pid lock says no service owns it
  listener_ =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &gerror);
  if (listener_ == nullptr) {
    error = std::string("cannot create the socket: ") + gerror->message;
    g_error_free(gerror);
    return false;
  }
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  const bool bound =
      g_socket_bind(listener_, address, TRUE, &gerror) && g_socket_listen(listener_, &gerror);
  g_object_unref(address);
  if (!bound) {
    error = "cannot listen on " + path + ": " + gerror->message;
    g_error_free(gerror);
    return false;
  }
  ::chmod(path.c_str(), 0666);
  g_socket_set_blocking(listener_, FALSE);
  listenSource_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(listenSource_, G_SOURCE_FUNC(&ConnectionServer::OnAccept), this, nullptr);
  g_source_attach(listenSource_, nullptr);
  return true;
}

int ConnectionServer::OnAccept(GSocket*, unsigned, void* data) {
  static_cast<ConnectionServer*>(data)->Accept();
  return G_SOURCE_CONTINUE;
}

void ConnectionServer::Accept() {
  for (;;) {
    GError* gerror = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &gerror);
    if (socket == nullptr) {
      if (!g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        Log(LogLevel::kWarning, std::string("accept failed: ") + gerror->message);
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
    g_socket_set_blocking(socket, FALSE);
    connection->readSource = g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(connection->readSource, G_SOURCE_FUNC(&ConnectionServer::OnReadable),
                          new SourceData{this, connection->id},
                          [](void* p) { delete static_cast<SourceData*>(p); });
    g_source_attach(connection->readSource, nullptr);
    connections_.emplace(connection->id, std::move(connection));
  }
}

int ConnectionServer::OnReadable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  ConnectionServer* self = source->server;
  const std::uint64_t id = source->id;
  self->ReadFrom(id);  // may close the connection, and destroy this source with it
  return self->connections_.count(id) != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int ConnectionServer::OnWritable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  Connection* connection = source->server->Find(source->id);
  if (connection == nullptr) {
    return G_SOURCE_REMOVE;
  }
  source->server->Flush(*connection);
  return G_SOURCE_CONTINUE;  // Flush removes the source once the output is out
}

Connection* ConnectionServer::Find(std::uint64_t id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void ConnectionServer::ReadFrom(std::uint64_t id) {
  Connection* connection = Find(id);
  if (connection == nullptr) {
    return;
  }
  std::uint8_t chunk[65536];
  GError* gerror = nullptr;
  const gssize n = g_socket_receive(connection->socket, reinterpret_cast<gchar*>(chunk),
                                    sizeof chunk, nullptr, &gerror);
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
  connection->in.insert(connection->in.end(), chunk, chunk + n);
  for (;;) {
    connection = Find(id);
    if (connection == nullptr) {
      return;
    }
    Frame frame;
    switch (TakeFrame(connection->in, true, frame)) {
      case FrameStatus::kNeedMore:
        return;
      case FrameStatus::kMalformed:
        Close(id, "malformed or oversized message");
        return;
      case FrameStatus::kFrame:
        if (!onFrame_(*connection, frame)) {
          Close(id, "malformed request");
          return;
        }
        break;
    }
  }
}

void ConnectionServer::Send(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                            const std::vector<std::uint8_t>& payload) {
  const std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(opcode | kReplyBit), requestId, payload);
  connection.out.insert(connection.out.end(), frame.begin(), frame.end());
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
        // The peer is gone; its read side reports the hang-up and closes the connection.
        connection.out.clear();
        break;
      }
      if (connection.out.size() > kMaxPendingOutput) {
        connection.out.clear();
        g_socket_shutdown(connection.socket, TRUE, TRUE, nullptr);
        break;
      }
      if (connection.writeSource == nullptr) {
        connection.writeSource = g_socket_create_source(connection.socket, G_IO_OUT, nullptr);
        g_source_set_callback(connection.writeSource, G_SOURCE_FUNC(&ConnectionServer::OnWritable),
                              new SourceData{this, connection.id},
                              [](void* p) { delete static_cast<SourceData*>(p); });
        g_source_attach(connection.writeSource, nullptr);
      }
      return;
    }
    connection.out.erase(connection.out.begin(), connection.out.begin() + n);
  }
  DestroySource(connection.writeSource);
}

void ConnectionServer::Close(std::uint64_t id, const char* why) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) {
    return;
  }
  std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (why != nullptr) {
    Log(LogLevel::kWarning, "connection of pid " + std::to_string(connection->pid) + " (uid " +
                                std::to_string(connection->uid) + ") closed: " + why);
  }
  if (onClose_) {
    onClose_(*connection);
  }
  DestroySource(connection->readSource);
  DestroySource(connection->writeSource);
  g_socket_close(connection->socket, nullptr);
  g_object_unref(connection->socket);
}

}  // namespace wyn::service
