#include "daemon.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "grey_image.h"
#include "sample_record.h"
#include "virtual_sensor.h"
#include "winbio_api.h"
#include "wyn/platform.h"

namespace wyn::service {

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

struct Daemon::Database {
  DatabaseConfig config;
  std::u16string filePath;  // as listed (Windows-style)
  std::unique_ptr<TemplateStore> store;
};

struct Daemon::Unit {
  WINBIO_UNIT_ID id = 0;
  DeviceConfig config;
  std::unique_ptr<SensorDevice> device;
  VirtualSensorDevice* virtualDevice = nullptr;
  Database* systemDatabase = nullptr;  // null: not in the system pool
  std::uint32_t heldBy = 0;            // the private-pool session that holds it
  std::uint32_t enrollingSession = 0;
  std::uint32_t lockedBy = 0;         // the session that locked it
  std::deque<std::uint32_t> waiters;  // sessions waiting for a capture, oldest first
  bool capturing = false;
};

struct Daemon::Session {
  std::uint32_t id = 0;
  std::uint64_t connection = 0;
  std::uint32_t uid = 0;
  bool admin = false;
  bool privatePool = false;
  WINBIO_SESSION_FLAGS flags = 0;
  std::vector<Unit*> units;      // private pool: its units
  Database* database = nullptr;  // private pool: its database
  CancelToken token{};

  Pending pending = Pending::kNone;
  std::uint16_t pendingOpcode = 0;
  std::uint32_t pendingRequest = 0;
  VerifyRequest verify;
  CaptureSampleRequest capture;

  std::uint64_t monitorConnection = 0;  // the connection its event monitor listens on
  WINBIO_EVENT_TYPE monitorMask = 0;

  struct {
    bool active = false;
    Unit* unit = nullptr;
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    std::uint32_t good = 0;
    std::uint64_t selector = 0;
    bool haveFirst = false;
    Features first{};
  } enroll;
};

struct Daemon::Connection {
  std::uint64_t id = 0;
  GSocket* socket = nullptr;
  GSource* readSource = nullptr;
  GSource* writeSource = nullptr;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::uint32_t uid = 0xFFFFFFFF;
  std::uint32_t pid = 0;
  bool admin = false;
  std::uint32_t session = 0;
  std::uint32_t monitorOf = 0;  // the session whose events this connection carries
};

namespace {

// Output a client does not read is dropped with its connection past this size.
constexpr std::size_t kMaxPendingOutput = 64u * 1024u * 1024u;

struct SourceData {
  Daemon* daemon;
  std::uint64_t id;
};

std::string Utf8(std::u16string_view text) {
  return platform::ToUtf8(text);
}

WINBIO_IDENTITY SidIdentity(std::uint32_t uid) {
  // S-1-22-1-<uid>: revision 1, two sub-authorities, authority 22.
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_SID;
  const std::uint8_t header[8] = {1, 2, 0, 0, 0, 0, 0, 22};
  std::memcpy(identity.Value.AccountSid.Data, header, sizeof header);
  const std::uint32_t subAuthorities[2] = {1, uid};
  for (int i = 0; i < 2; ++i) {
    for (int b = 0; b < 4; ++b) {
      identity.Value.AccountSid.Data[8 + 4 * i + b] =
          static_cast<std::uint8_t>(subAuthorities[i] >> (8 * b));
    }
  }
  identity.Value.AccountSid.Size = 16;
  return identity;
}

bool ValidFinger(WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  return subFactor >= WINBIO_ANSI_381_POS_RH_THUMB &&
         subFactor <= WINBIO_ANSI_381_POS_LH_LITTLE_FINGER;
}

// A registered path may not climb out of the folder it names.
bool ClimbsOut(std::u16string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) {
      end = path.size();
    }
    if (path.substr(start, end - start) == u"..") {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool SameToken(const CancelToken& a, const CancelToken& b) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(a[i] ^ b[i]);
  }
  return diff == 0;
}

template <class T>
std::vector<std::uint8_t> Bytes(const T* data, std::size_t count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(first, first + count * sizeof(T));
}

}  // namespace

void Log(const char* level, const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s wbiosrvc[%d] %s: %s\n", stamp, static_cast<int>(::getpid()), level,
               message.c_str());
  std::fflush(stderr);
}

Daemon::Daemon() : virtualBackend_(std::make_unique<VirtualSensorBackend>()) {}

Daemon::~Daemon() {
  for (auto& [id, connection] : connections_) {
    if (connection->readSource != nullptr) {
      g_source_destroy(connection->readSource);
      g_source_unref(connection->readSource);
    }
    if (connection->writeSource != nullptr) {
      g_source_destroy(connection->writeSource);
      g_source_unref(connection->writeSource);
    }
    g_socket_close(connection->socket, nullptr);
    g_object_unref(connection->socket);
  }
  connections_.clear();
  sessions_.clear();
  for (auto& unit : units_) {
    if (unit->capturing) {
      unit->device->CancelCapture();
    }
  }
  units_.clear();
  for (unsigned source : signalSources_) {
    g_source_remove(source);
  }
  if (listenSource_ != nullptr) {
    g_source_destroy(listenSource_);
    g_source_unref(listenSource_);
  }
  if (listener_ != nullptr) {
    g_socket_close(listener_, nullptr);
    g_object_unref(listener_);
    ::unlink(socketPath_.c_str());
  }
  if (pidFd_ >= 0) {
    ::unlink(pidPath_.c_str());
    ::close(pidFd_);
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------------------------

bool Daemon::Start(std::string& error) {
  const std::string root = Utf8(platform::MachineRoot());
  struct stat rootStat {};
  if (::stat(root.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode)) {
    error = "the machine root " + root + " does not exist (set WYNBIO_ROOT or install a sensor)";
    return false;
  }
  rootOwner_ = rootStat.st_uid;
  const std::string run = RunFolder();
  if (::mkdir(run.c_str(), 0755) != 0 && errno != EEXIST) {
    error = "cannot create " + run + ": " + std::strerror(errno);
    return false;
  }
  ::chmod(run.c_str(), 0755);  // everyone reaches the socket; the service authorises each peer
  pidPath_ = PidFilePath();
  socketPath_ = SocketPath();
  pidFd_ = ::open(pidPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (pidFd_ < 0) {
    error = "cannot open " + pidPath_ + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(pidFd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(pidFd_);
    pidFd_ = -1;
    error = "the service is already running on " + root;
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(pidFd_, 0) != 0 || ::pwrite(pidFd_, pid.data(), pid.size(), 0) < 0) {
    error = "cannot write " + pidPath_;
    return false;
  }

  const ServiceConfig config = ReadServiceConfig();
  for (const std::string& warning : config.warnings) {
    Log("warning", warning);
  }
  LoadDatabases(config);
  LoadUnits(config);
  if (!Listen(error)) {
    return false;
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  const auto quit = +[](void* self) -> gboolean {
    static_cast<Daemon*>(self)->Quit();
    return G_SOURCE_CONTINUE;
  };
  signalSources_.push_back(g_unix_signal_add(SIGTERM, quit, this));
  signalSources_.push_back(g_unix_signal_add(SIGINT, quit, this));
  Log("info", "started on " + root + " with " + std::to_string(units_.size()) + " unit(s) and " +
                  std::to_string(databases_.size()) + " database(s)");
  return true;
}

void Daemon::LoadDatabases(const ServiceConfig& config) {
  for (const DatabaseConfig& entry : config.databases) {
    const std::string name = Utf8(GUIDToText(entry.id));
    if (entry.biometricType != WINBIO_TYPE_FINGERPRINT) {
      Log("warning", "database " + name + " is not for fingerprints; skipped");
      continue;
    }
    std::u16string path = entry.filePath;
    if (path.empty()) {
      if (!entry.autoName) {
        Log("warning", "database " + name + " has no FilePath and no AutoName; skipped");
        continue;
      }
      path = AutoDatabasePath(entry.id);
      if (!WriteDatabaseFilePath(entry.id, path)) {
        Log("warning", "database " + name + ": the chosen file name cannot be registered");
      }
    }
    if (ClimbsOut(path)) {
      Log("warning", "database " + name + ": FilePath contains '..'; refused");
      continue;
    }
    const std::string native = Utf8(platform::NativePath(path));
    if (entry.autoCreate) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(native).parent_path(), ignored);
    }
    std::string problem;
    auto store = TemplateStore::Open(native, entry.autoCreate, problem);
    if (!store) {
      Log("warning", "database " + name + " (" + native + "): " + problem + "; skipped");
      continue;
    }
    auto database = std::make_unique<Database>();
    database->config = entry;
    database->filePath = path;
    database->store = std::move(store);
    databases_.push_back(std::move(database));
  }
}

void Daemon::LoadUnits(const ServiceConfig& config) {
  for (const DeviceConfig& device : config.devices) {
    const std::string name = Utf8(device.instanceId);
    if (device.backend != platform::FromUtf8(std::string(virtualBackend_->Name()))) {
      Log("warning", "device " + name + " names an unknown sensor backend '" +
                         Utf8(device.backend) + "'; skipped");
      continue;
    }
    auto unit = std::make_unique<Unit>();
    unit->device = virtualBackend_->OpenDevice(device.instanceId);
    if (!unit->device) {
      Log("warning", "device " + name + " cannot be opened; skipped");
      continue;
    }
    unit->virtualDevice = static_cast<VirtualSensorDevice*>(unit->device.get());
    unit->id = static_cast<WINBIO_UNIT_ID>(units_.size() + 1);
    unit->config = device;
    for (const SensorConfiguration& c : device.configurations) {
      if (!c.systemSensor) {
        continue;
      }
      for (const auto& database : databases_) {
        if (database->config.id == c.databaseId) {
          unit->systemDatabase = database.get();
        }
      }
      if (unit->systemDatabase == nullptr) {
        Log("warning", "device " + name + ": its system database " +
                           Utf8(GUIDToText(c.databaseId)) + " is not available");
      }
      break;
    }
    units_.push_back(std::move(unit));
  }
}

bool Daemon::Listen(std::string& error) {
  GError* gerror = nullptr;
  ::unlink(socketPath_.c_str());  // a stale socket; the pid lock says no service owns it
  listener_ =
      g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT, &gerror);
  if (listener_ == nullptr) {
    error = std::string("cannot create the socket: ") + gerror->message;
    g_error_free(gerror);
    return false;
  }
  GSocketAddress* address = g_unix_socket_address_new(socketPath_.c_str());
  const bool bound =
      g_socket_bind(listener_, address, TRUE, &gerror) && g_socket_listen(listener_, &gerror);
  g_object_unref(address);
  if (!bound) {
    error = "cannot listen on " + socketPath_ + ": " + gerror->message;
    g_error_free(gerror);
    return false;
  }
  ::chmod(socketPath_.c_str(), 0666);
  g_socket_set_blocking(listener_, FALSE);
  listenSource_ = g_socket_create_source(listener_, G_IO_IN, nullptr);
  g_source_set_callback(listenSource_, G_SOURCE_FUNC(&Daemon::OnAccept), this, nullptr);
  g_source_attach(listenSource_, nullptr);
  return true;
}

void Daemon::Run() {
  g_main_loop_run(loop_);
  Log("info", "stopping");
}

void Daemon::Quit() {
  if (loop_ != nullptr) {
    g_main_loop_quit(loop_);
  }
}

// ---------------------------------------------------------------------------------------------
// Connections
// ---------------------------------------------------------------------------------------------

int Daemon::OnAccept(GSocket*, unsigned, void* data) {
  static_cast<Daemon*>(data)->Accept();
  return G_SOURCE_CONTINUE;
}

void Daemon::Accept() {
  for (;;) {
    GError* gerror = nullptr;
    GSocket* socket = g_socket_accept(listener_, nullptr, &gerror);
    if (socket == nullptr) {
      if (!g_error_matches(gerror, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        Log("warning", std::string("accept failed: ") + gerror->message);
      }
      g_error_free(gerror);
      return;
    }
    GCredentials* credentials = g_socket_get_credentials(socket, nullptr);
    if (credentials == nullptr) {
      Log("warning", "a peer without credentials was refused");
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->id = nextConnectionId_++;
    connection->socket = socket;
    connection->uid = static_cast<std::uint32_t>(g_credentials_get_unix_user(credentials, nullptr));
    connection->pid = static_cast<std::uint32_t>(g_credentials_get_unix_pid(credentials, nullptr));
    connection->admin = connection->uid == 0 || connection->uid == rootOwner_;
    g_object_unref(credentials);
    g_socket_set_blocking(socket, FALSE);
    connection->readSource = g_socket_create_source(
        socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(connection->readSource, G_SOURCE_FUNC(&Daemon::OnReadable),
                          new SourceData{this, connection->id},
                          [](void* p) { delete static_cast<SourceData*>(p); });
    g_source_attach(connection->readSource, nullptr);
    connections_.emplace(connection->id, std::move(connection));
  }
}

int Daemon::OnReadable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  Daemon* self = source->daemon;
  const std::uint64_t id = source->id;
  self->ReadFrom(id);  // may close the connection, and destroy this source with it
  return self->connections_.count(id) != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int Daemon::OnWritable(GSocket*, unsigned, void* data) {
  auto* source = static_cast<SourceData*>(data);
  Daemon* self = source->daemon;
  Connection* connection = self->FindConnection(source->id);
  if (connection == nullptr) {
    return G_SOURCE_REMOVE;
  }
  self->Flush(*connection);
  return G_SOURCE_CONTINUE;  // Flush removes the source once the output is out
}

Daemon::Connection* Daemon::FindConnection(std::uint64_t id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void Daemon::ReadFrom(std::uint64_t id) {
  Connection* connection = FindConnection(id);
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
      CloseConnection(id, "read failed");
    }
    return;
  }
  if (n == 0) {
    CloseConnection(id, nullptr);
    return;
  }
  connection->in.insert(connection->in.end(), chunk, chunk + n);
  for (;;) {
    connection = FindConnection(id);
    if (connection == nullptr) {
      return;
    }
    Frame frame;
    switch (TakeFrame(connection->in, true, frame)) {
      case FrameStatus::kNeedMore:
        return;
      case FrameStatus::kMalformed:
        CloseConnection(id, "malformed or oversized message");
        return;
      case FrameStatus::kFrame:
        if (!Handle(*connection, frame)) {
          CloseConnection(id, "malformed request");
          return;
        }
        break;
    }
  }
}

void Daemon::Send(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                  const std::vector<std::uint8_t>& payload) {
  const std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(opcode | kReplyBit), requestId, payload);
  connection.out.insert(connection.out.end(), frame.begin(), frame.end());
  Flush(connection);
}

void Daemon::SendResult(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                        HRESULT result) {
  Writer w;
  w.I32(result);
  Send(connection, opcode, requestId, w.Data());
}

void Daemon::SendOperation(Connection& connection, std::uint16_t opcode, std::uint32_t requestId,
                           const OperationReply& reply) {
  Writer w;
  Encode(w, reply);
  Send(connection, opcode, requestId, w.Data());
}

void Daemon::Flush(Connection& connection) {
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
        g_source_set_callback(connection.writeSource, G_SOURCE_FUNC(&Daemon::OnWritable),
                              new SourceData{this, connection.id},
                              [](void* p) { delete static_cast<SourceData*>(p); });
        g_source_attach(connection.writeSource, nullptr);
      }
      return;
    }
    connection.out.erase(connection.out.begin(), connection.out.begin() + n);
  }
  if (connection.writeSource != nullptr) {
    g_source_destroy(connection.writeSource);
    g_source_unref(connection.writeSource);
    connection.writeSource = nullptr;
  }
}

void Daemon::CloseConnection(std::uint64_t id, const char* why) {
  const auto it = connections_.find(id);
  if (it == connections_.end()) {
    return;
  }
  std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  if (why != nullptr) {
    Log("warning", "connection of pid " + std::to_string(connection->pid) + " (uid " +
                       std::to_string(connection->uid) + ") closed: " + why);
  }
  if (connection->session != 0) {
    const auto session = sessions_.find(connection->session);
    if (session != sessions_.end()) {
      EndSession(*session->second, "its client went away");
    }
  }
  if (connection->monitorOf != 0) {
    const auto session = sessions_.find(connection->monitorOf);
    if (session != sessions_.end() && session->second->monitorConnection == connection->id) {
      session->second->monitorConnection = 0;
      session->second->monitorMask = 0;
      for (const auto& unit : units_) {
        PumpUnit(*unit);
      }
    }
  }
  if (connection->readSource != nullptr) {
    g_source_destroy(connection->readSource);
    g_source_unref(connection->readSource);
  }
  if (connection->writeSource != nullptr) {
    g_source_destroy(connection->writeSource);
    g_source_unref(connection->writeSource);
  }
  g_socket_close(connection->socket, nullptr);
  g_object_unref(connection->socket);
}

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------

bool Daemon::Handle(Connection& connection, const Frame& frame) {
  if (!RequestPayloadValid(frame.opcode, frame.payload)) {
    return false;
  }
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kPing: {
      Writer w;
      Encode(w, PingReply{S_OK, static_cast<std::uint32_t>(::getpid()),
                          static_cast<std::uint32_t>(units_.size()),
                          static_cast<std::uint32_t>(databases_.size())});
      Send(connection, frame.opcode, frame.requestId, w.Data());
      return true;
    }
    case Op::kEnumServiceProviders:
    case Op::kEnumBiometricUnits:
    case Op::kEnumDatabases:
      HandleEnum(connection, frame);
      return true;
    case Op::kOpenSession:
      HandleOpen(connection, frame);
      return true;
    case Op::kCancel:
      HandleCancel(connection, frame);
      return true;
    case Op::kTouch:
      HandleTouch(connection, frame);
      return true;
    case Op::kCloseSession:
      HandleClose(connection, frame);
      return true;
    case Op::kRegisterMonitor:
      HandleRegisterMonitor(connection, frame);
      return true;
    case Op::kEnrolledFactors:
      HandleEnrolledFactors(connection, frame);
      return true;
    default:
      break;
  }
  const auto session = sessions_.find(connection.session);
  if (session == sessions_.end()) {
    SendOperation(connection, frame.opcode, frame.requestId, Failure(E_HANDLE));
    return true;
  }
  HandleSessionOp(connection, *session->second, frame);
  return true;
}

void Daemon::HandleEnum(Connection& connection, const Frame& frame) {
  const WINBIO_BIOMETRIC_TYPE factor = *DecodeFactor(frame.payload);
  const HRESULT result =
      (factor & WINBIO_TYPE_FINGERPRINT) != 0 ? S_OK : WINBIO_E_UNSUPPORTED_FACTOR;
  std::vector<std::uint8_t> payload;
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kEnumServiceProviders: {
      std::vector<WINBIO_BSP_SCHEMA> providers(result == S_OK ? 1 : 0);
      for (WINBIO_BSP_SCHEMA& p : providers) {
        p.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        p.BspId = {0x3A1D2E47, 0x5C3B, 0x4E60, {0x9B, 0x21, 0x57, 0x79, 0x6E, 0x42, 0x69, 0x6F}};
        TextToWinBioString(p.Description, u"wynBiometrics fingerprint service provider");
        TextToWinBioString(p.Vendor, u"Wynetic");
        p.Version = {1, 0};
      }
      payload = EncodeRecords(result, providers);
      break;
    }
    case Op::kEnumBiometricUnits: {
      std::vector<WINBIO_UNIT_SCHEMA> schemas;
      for (const auto& unit : units_) {
        if (result != S_OK) {
          break;
        }
        WINBIO_UNIT_SCHEMA s{};
        s.UnitId = unit->id;
        s.PoolType = unit->systemDatabase != nullptr ? WINBIO_POOL_SYSTEM
                     : unit->heldBy != 0             ? WINBIO_POOL_PRIVATE
                                                     : WINBIO_POOL_UNASSIGNED;
        s.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        s.SensorSubType = WINBIO_FP_SENSOR_SUBTYPE_TOUCH;
        s.Capabilities = 0x0F;  // sensor, matching, database, processing
        TextToWinBioString(s.DeviceInstanceId, unit->config.instanceId);
        TextToWinBioString(s.Description, unit->config.description);
        TextToWinBioString(s.Manufacturer, unit->config.manufacturer);
        TextToWinBioString(s.Model, unit->config.model);
        TextToWinBioString(s.SerialNumber, unit->config.serialNumber);
        s.FirmwareVersion = {1, 0};
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
    default: {
      std::vector<WINBIO_STORAGE_SCHEMA> schemas;
      for (const auto& db : databases_) {
        if (result != S_OK) {
          break;
        }
        WINBIO_STORAGE_SCHEMA s{};
        s.BiometricFactor = db->config.biometricType;
        s.DatabaseId = db->config.id;
        s.DataFormat = db->config.format;
        s.Attributes = db->config.attributes;
        TextToWinBioString(s.FilePath, db->filePath);
        TextToWinBioString(s.ConnectionString, db->config.connectionString);
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
  }
  Send(connection, frame.opcode, frame.requestId, payload);
}

void Daemon::HandleOpen(Connection& connection, const Frame& frame) {
  const OpenSessionRequest request = *DecodeOpenSession(frame.payload);
  const auto fail = [&](HRESULT result) {
    SendResult(connection, frame.opcode, frame.requestId, result);
  };
  if (connection.session != 0) {
    return fail(WINBIO_E_INVALID_OPERATION);  // one session per connection
  }
  if (request.factor != WINBIO_TYPE_FINGERPRINT) {
    return fail(WINBIO_E_UNSUPPORTED_FACTOR);
  }
  auto session = std::make_unique<Session>();
  session->flags = request.flags;
  const WINBIO_SESSION_FLAGS access = request.flags & 0xFFFF;
  const WINBIO_SESSION_FLAGS mode = request.flags & ~WINBIO_SESSION_FLAGS{0xFFFF};
  if ((access & ~(WINBIO_FLAG_RAW | WINBIO_FLAG_MAINTENANCE)) != 0) {
    return fail(E_INVALIDARG);
  }
  if (access != 0 && !connection.admin) {
    return fail(E_ACCESSDENIED);
  }
  if (request.pool == WINBIO_POOL_SYSTEM) {
    if (mode != 0 || !request.units.empty() ||
        (request.database != DatabaseRef::kNone && request.database != DatabaseRef::kDefault)) {
      return fail(E_INVALIDARG);
    }
  } else if (request.pool == WINBIO_POOL_PRIVATE) {
    std::uint32_t sensorMode = 0;
    if (mode == WINBIO_FLAG_BASIC) {
      sensorMode = kSensorModeBasic;
    } else if (mode == WINBIO_FLAG_ADVANCED) {
      sensorMode = kSensorModeAdvanced;
    } else {
      return fail(WINBIO_E_CONFIGURATION_FAILURE);
    }
    if (request.units.empty()) {
      return fail(WINBIO_E_CONFIGURATION_FAILURE);
    }
    for (WINBIO_UNIT_ID id : request.units) {
      Unit* unit = FindUnit(id);
      if (unit == nullptr) {
        return fail(WINBIO_E_CONFIGURATION_FAILURE);
      }
      if (std::find(session->units.begin(), session->units.end(), unit) != session->units.end()) {
        return fail(E_INVALIDARG);
      }
      session->units.push_back(unit);
    }
    // The database: the one named, or (DEFAULT) the one the first unit's configuration names.
    std::optional<WINBIO_GUID> wanted;
    if (request.database == DatabaseRef::kGuid) {
      wanted = request.databaseId;
    } else if (request.database == DatabaseRef::kDefault) {
      for (const SensorConfiguration& c : session->units.front()->config.configurations) {
        if (!c.systemSensor && c.sensorMode == sensorMode) {
          wanted = c.databaseId;
          break;
        }
      }
    }
    for (const auto& db : databases_) {
      if (wanted && db->config.id == *wanted) {
        session->database = db.get();
      }
    }
    if (session->database == nullptr) {
      return fail(WINBIO_E_CONFIGURATION_FAILURE);
    }
    for (Unit* unit : session->units) {
      const bool configured =
          std::any_of(unit->config.configurations.begin(), unit->config.configurations.end(),
                      [&](const SensorConfiguration& c) {
                        return !c.systemSensor && c.sensorMode == sensorMode &&
                               c.databaseId == session->database->config.id;
                      });
      if (!configured) {
        return fail(WINBIO_E_CONFIGURATION_FAILURE);
      }
    }
    for (Unit* unit : session->units) {
      if (unit->heldBy != 0) {
        return fail(WINBIO_E_DEVICE_BUSY);
      }
    }
    session->privatePool = true;
  } else {
    return fail(WINBIO_E_UNSUPPORTED_POOL_TYPE);
  }

  session->id = nextSessionId_++;
  session->connection = connection.id;
  session->uid = connection.uid;
  session->admin = connection.admin;
  if (::getrandom(session->token.data(), session->token.size(), 0) !=
      static_cast<ssize_t>(session->token.size())) {
    return fail(E_FAIL);
  }
  for (Unit* unit : session->units) {
    unit->heldBy = session->id;
    // Units taken into a private pool leave the system pool's waits.
    unit->waiters.clear();
    PumpUnit(*unit);
  }
  connection.session = session->id;
  Log("info", "session " + std::to_string(session->id) + " opened by uid " +
                  std::to_string(connection.uid) + " on the " +
                  (session->privatePool ? "private" : "system") + " pool");
  Writer w;
  Encode(w, OpenSessionReply{session->id, session->token});
  Send(connection, frame.opcode, frame.requestId, w.Data());
  sessions_.emplace(session->id, std::move(session));
}

void Daemon::HandleClose(Connection& connection, const Frame& frame) {
  const auto it = sessions_.find(connection.session);
  if (it == sessions_.end()) {
    return SendResult(connection, frame.opcode, frame.requestId, E_HANDLE);
  }
  EndSession(*it->second, nullptr);
  SendResult(connection, frame.opcode, frame.requestId, S_OK);
}

void Daemon::HandleCancel(Connection& connection, const Frame& frame) {
  const CancelRequest request = *DecodeCancel(frame.payload);
  const auto it = sessions_.find(request.sessionId);
  // Only the session's own user, holding its token, may cancel it; anything else looks like a
  // session that does not exist.
  if (it == sessions_.end() || it->second->uid != connection.uid ||
      !SameToken(it->second->token, request.token)) {
    return SendResult(connection, frame.opcode, frame.requestId, E_HANDLE);
  }
  if (it->second->pending != Pending::kNone) {
    AbortPending(*it->second, true, WINBIO_E_CANCELED);
  }
  SendResult(connection, frame.opcode, frame.requestId, S_OK);
}

void Daemon::HandleTouch(Connection& connection, const Frame& frame) {
  const TouchRequest touch = *DecodeTouch(frame.payload);
  if (!connection.admin) {
    return SendResult(connection, frame.opcode, frame.requestId, E_ACCESSDENIED);
  }
  Unit* unit = FindUnit(touch.unitId);
  if (unit == nullptr) {
    return SendResult(connection, frame.opcode, frame.requestId, WINBIO_E_INVALID_UNIT);
  }
  if (unit->virtualDevice == nullptr) {
    return SendResult(connection, frame.opcode, frame.requestId, E_INVALIDARG);
  }
  std::function<void()> taken;
  if (touch.wait) {
    taken = [this, id = connection.id, opcode = frame.opcode, request = frame.requestId] {
      if (Connection* c = FindConnection(id)) {
        SendResult(*c, opcode, request, S_OK);
      }
    };
  }
  if (!unit->virtualDevice->Touch(touch, std::move(taken))) {
    return SendResult(connection, frame.opcode, frame.requestId, WINBIO_E_DEVICE_BUSY);
  }
  if (!touch.wait) {
    SendResult(connection, frame.opcode, frame.requestId, S_OK);
  }
}

void Daemon::HandleSessionOp(Connection& connection, Session& session, const Frame& frame) {
  const auto reply = [&](const OperationReply& r) {
    SendOperation(connection, frame.opcode, frame.requestId, r);
  };
  if (session.pending != Pending::kNone) {
    return reply(Failure(WINBIO_E_SESSION_BUSY));
  }
  switch (static_cast<Op>(frame.opcode)) {
    case Op::kIdentify:
      return StartCapture(session, Pending::kIdentify, frame.opcode, frame.requestId);
    case Op::kLocateSensor:
      return StartCapture(session, Pending::kLocate, frame.opcode, frame.requestId);
    case Op::kVerify: {
      const VerifyRequest request = *DecodeVerify(frame.payload);
      if (!CanonicalIdentity(request.identity)) {
        return reply(Failure(E_INVALIDARG));
      }
      if (!ValidFinger(request.subFactor) && request.subFactor != WINBIO_SUBTYPE_ANY) {
        return reply(Failure(WINBIO_E_INVALID_SUBFACTOR));
      }
      session.verify = request;
      return StartCapture(session, Pending::kVerify, frame.opcode, frame.requestId);
    }
    case Op::kCaptureSample: {
      const CaptureSampleRequest request = *DecodeCaptureSample(frame.payload);
      if ((session.flags & WINBIO_FLAG_RAW) == 0) {
        return reply(Failure(E_ACCESSDENIED));
      }
      if ((request.flags & WINBIO_DATA_FLAG_RAW) == 0) {
        return reply(Failure(WINBIO_E_UNSUPPORTED_DATA_FORMAT));
      }
      session.capture = request;
      return StartCapture(session, Pending::kCaptureSample, frame.opcode, frame.requestId);
    }
    case Op::kEnrollBegin:
      return reply(EnrollBegin(session, *DecodeEnrollBegin(frame.payload)));
    case Op::kEnrollCapture:
      if (!session.enroll.active) {
        return reply(Failure(WINBIO_E_INVALID_OPERATION));
      }
      if (!InPool(session, *session.enroll.unit)) {
        return reply(Failure(WINBIO_E_SENSOR_UNAVAILABLE));
      }
      return StartCapture(session, Pending::kEnrollCapture, frame.opcode, frame.requestId);
    case Op::kEnrollCommit:
      return reply(EnrollCommit(session));
    case Op::kEnrollDiscard:
      if (!session.enroll.active) {
        return reply(Failure(WINBIO_E_INVALID_OPERATION));
      }
      EndEnrollment(session);
      return reply(Failure(S_OK));
    case Op::kDeleteTemplate:
      return reply(DeleteTemplate(connection, session, *DecodeDeleteTemplate(frame.payload)));
    case Op::kEnumEnrollments:
      return reply(EnumEnrollments(session, *DecodeEnumEnrollments(frame.payload)));
    case Op::kGetProperty:
      return reply(GetProperty(session, *DecodeGetProperty(frame.payload)));
    case Op::kSetProperty:
      return reply(SetProperty(session, *DecodeSetProperty(frame.payload)));
    case Op::kEnrollSelect:
      if (!session.enroll.active) {
        return reply(Failure(WINBIO_E_INVALID_OPERATION));
      }
      session.enroll.selector = *DecodeU64(frame.payload);
      return reply(Failure(S_OK));
    case Op::kLockUnit:
    case Op::kUnlockUnit:
      return reply(LockUnit(session, *DecodeU32(frame.payload),
                            static_cast<Op>(frame.opcode) == Op::kLockUnit));
    case Op::kControlUnit:
      return reply(ControlUnit(session, *DecodeControlUnit(frame.payload)));
    default:
      return reply(Failure(E_NOTIMPL));
  }
}

OperationReply Daemon::EnrollBegin(Session& session, const EnrollBeginRequest& request) {
  if (!ValidFinger(request.subFactor)) {
    return Failure(WINBIO_E_INVALID_SUBFACTOR);
  }
  Unit* unit = FindUnit(request.unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (session.enroll.active || unit->enrollingSession != 0) {
    return Failure(WINBIO_E_ENROLLMENT_IN_PROGRESS);
  }
  if (DatabaseFor(session, *unit) == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  session.enroll = {};
  session.enroll.active = true;
  session.enroll.unit = unit;
  session.enroll.subFactor = request.subFactor;
  unit->enrollingSession = session.id;
  OperationReply r;
  r.unitId = unit->id;
  r.subFactor = request.subFactor;
  return r;
}

OperationReply Daemon::EnrollCommit(Session& session) {
  if (!session.enroll.active || session.enroll.good < kSampleHint) {
    return Failure(WINBIO_E_INVALID_OPERATION);
  }
  Database* db = DatabaseFor(session, *session.enroll.unit);
  if (db == nullptr) {
    EndEnrollment(session);
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  OperationReply r;
  if (session.privatePool) {
    r.identity.Type = WINBIO_ID_TYPE_GUID;
    r.identity.Value.TemplateGuid = RandomGuid();
  } else {
    r.identity = SidIdentity(session.uid);
  }
  r.subFactor = session.enroll.subFactor;
  r.unitId = session.enroll.unit->id;
  const Digest digest = db->store->DigestOf(session.enroll.first);
  const TemplateStore::StoreResult stored =
      db->store->Store(r.identity, session.enroll.subFactor, digest, session.uid);
  EndEnrollment(session);
  switch (stored) {
    case TemplateStore::StoreResult::kNew:
      r.flag = true;
      break;
    case TemplateStore::StoreResult::kUpdated:
      r.flag = false;
      break;
    case TemplateStore::StoreResult::kDuplicate:
      return Failure(WINBIO_E_DUPLICATE_TEMPLATE);
    case TemplateStore::StoreResult::kFailed:
      return Failure(WINBIO_E_DATABASE_WRITE_ERROR);
  }
  Log("info", "session " + std::to_string(session.id) + " enrolled a " +
                  (r.flag ? "new" : "replacement") + " template");
  return r;
}

OperationReply Daemon::DeleteTemplate(Connection& connection, Session& session,
                                      const DeleteTemplateRequest& request) {
  Unit* unit = FindUnit(request.unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(request.identity)) {
    return Failure(E_INVALIDARG);
  }
  if (!ValidFinger(request.subFactor) && request.subFactor != WINBIO_SUBTYPE_ANY) {
    return Failure(WINBIO_E_INVALID_SUBFACTOR);
  }
  // A user who is not an administrator deletes only templates of their own.
  if (!connection.admin && request.identity.Type == WINBIO_ID_TYPE_SID &&
      !SameIdentity(request.identity, SidIdentity(connection.uid))) {
    return Failure(E_ACCESSDENIED);
  }
  Database* db = DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  const std::vector<TemplateRecord> records =
      db->store->Records(request.identity, request.subFactor);
  if (records.empty()) {
    return Failure(WINBIO_E_DATABASE_NO_SUCH_RECORD);
  }
  if (!connection.admin && std::any_of(records.begin(), records.end(), [&](const auto& record) {
        return record.ownerUid != connection.uid;
      })) {
    return Failure(E_ACCESSDENIED);
  }
  if (db->store->Delete(request.identity, request.subFactor) < 0) {
    return Failure(WINBIO_E_DATABASE_WRITE_ERROR);
  }
  OperationReply r;
  r.unitId = unit->id;
  r.identity = request.identity;
  r.subFactor = request.subFactor;
  return r;
}

OperationReply Daemon::EnumEnrollments(Session& session, const EnumEnrollmentsRequest& request) {
  Unit* unit = FindUnit(request.unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(request.identity)) {
    return Failure(E_INVALIDARG);
  }
  Database* db = DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  OperationReply r;
  for (const TemplateRecord& record : db->store->Records(request.identity, WINBIO_SUBTYPE_ANY)) {
    r.bytes.push_back(record.subFactor);
  }
  if (r.bytes.empty()) {
    return Failure(WINBIO_E_UNKNOWN_ID);
  }
  r.unitId = unit->id;
  r.identity = request.identity;
  return r;
}

OperationReply Daemon::GetProperty(Session& session, const GetPropertyRequest& request) {
  if (request.type != WINBIO_PROPERTY_TYPE_UNIT) {
    return Failure(WINBIO_E_INVALID_PROPERTY_TYPE);
  }
  if (request.id != WINBIO_PROPERTY_SAMPLE_HINT) {
    return Failure(WINBIO_E_INVALID_PROPERTY_ID);
  }
  if (request.hasIdentity || request.subFactor != WINBIO_SUBTYPE_NO_INFORMATION) {
    return Failure(E_INVALIDARG);  // unit properties belong to no identity or finger
  }
  Unit* unit = FindUnit(request.unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  OperationReply r;
  r.unitId = unit->id;
  const ULONG hint = kSampleHint;
  r.bytes = Bytes(&hint, 1);
  return r;
}

OperationReply Daemon::SetProperty(Session& session, const SetPropertyRequest& request) {
  // The same checks as a read: the one unit property there is, the sample hint, is read-only.
  const OperationReply check = GetProperty(session, request.property);
  if (check.result != S_OK) {
    return check;
  }
  return Failure(E_ACCESSDENIED);
}

OperationReply Daemon::LockUnit(Session& session, WINBIO_UNIT_ID unitId, bool lock) {
  Unit* unit = FindUnit(unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (lock) {
    if (unit->lockedBy != 0 && unit->lockedBy != session.id) {
      return Failure(WINBIO_E_LOCK_VIOLATION);
    }
    unit->lockedBy = session.id;
  } else {
    if (unit->lockedBy != session.id) {
      return Failure(WINBIO_E_INVALID_OPERATION);  // this session holds no lock on it
    }
    unit->lockedBy = 0;
  }
  PumpUnit(*unit);
  OperationReply r;
  r.unitId = unit->id;
  return r;
}

OperationReply Daemon::ControlUnit(Session& session, const ControlUnitRequest& request) {
  Unit* unit = FindUnit(request.unitId);
  if (unit == nullptr || !InPool(session, *unit)) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (request.component < WINBIO_COMPONENT_SENSOR || request.component > WINBIO_COMPONENT_STORAGE) {
    return Failure(E_INVALIDARG);
  }
  if (request.privileged &&
      (!session.admin || (session.flags & (WINBIO_FLAG_RAW | WINBIO_FLAG_MAINTENANCE)) == 0)) {
    return Failure(E_ACCESSDENIED);
  }
  const ULONG expected =
      request.privileged ? WBIO_CONTROL_DISCARD_TOUCHES : WBIO_CONTROL_QUEUED_TOUCHES;
  if (request.component != WINBIO_COMPONENT_SENSOR || request.controlCode != expected ||
      unit->virtualDevice == nullptr) {
    return Failure(WINBIO_E_INVALID_CONTROL_CODE);
  }
  if (request.receiveCapacity < sizeof(ULONG)) {
    return Failure(E_INVALIDARG);
  }
  const ULONG count = static_cast<ULONG>(request.privileged ? unit->virtualDevice->Discard()
                                                            : unit->virtualDevice->Queued());
  OperationReply r;
  r.unitId = unit->id;
  r.rejectDetail = S_OK;  // the component's own status
  r.bytes = Bytes(&count, 1);
  return r;
}

void Daemon::HandleRegisterMonitor(Connection& connection, const Frame& frame) {
  const RegisterMonitorRequest request = *DecodeRegisterMonitor(frame.payload);
  const auto it = sessions_.find(request.sessionId);
  if (it == sessions_.end() || it->second->uid != connection.uid ||
      !SameToken(it->second->token, request.token) || connection.session != 0 ||
      connection.monitorOf != 0) {
    return SendResult(connection, frame.opcode, frame.requestId, E_HANDLE);
  }
  Session& session = *it->second;
  constexpr WINBIO_EVENT_TYPE known =
      WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY | WINBIO_EVENT_ERROR;
  if (request.mask == 0 || (request.mask & ~known) != 0) {
    return SendResult(connection, frame.opcode, frame.requestId, E_INVALIDARG);
  }
  if (session.monitorConnection != 0) {
    return SendResult(connection, frame.opcode, frame.requestId, WINBIO_E_EVENT_MONITOR_ACTIVE);
  }
  session.monitorConnection = connection.id;
  session.monitorMask = request.mask;
  connection.monitorOf = session.id;
  SendResult(connection, frame.opcode, frame.requestId, S_OK);
  for (const auto& unit : units_) {
    PumpUnit(*unit);
  }
}

void Daemon::HandleEnrolledFactors(Connection& connection, const Frame& frame) {
  const WINBIO_IDENTITY identity = *DecodeIdentity(frame.payload);
  if (!CanonicalIdentity(identity)) {
    return SendOperation(connection, frame.opcode, frame.requestId, Failure(E_INVALIDARG));
  }
  // Whose fingers are enrolled is known only to that user and to administrators.
  if (!connection.admin && !SameIdentity(identity, SidIdentity(connection.uid))) {
    return SendOperation(connection, frame.opcode, frame.requestId, Failure(E_ACCESSDENIED));
  }
  OperationReply r;
  r.identity = identity;
  for (const auto& unit : units_) {
    if (unit->systemDatabase != nullptr &&
        !unit->systemDatabase->store->Records(identity, WINBIO_SUBTYPE_ANY).empty()) {
      r.flag = true;
    }
  }
  SendOperation(connection, frame.opcode, frame.requestId, r);
}

// ---------------------------------------------------------------------------------------------
// Sessions and captures
// ---------------------------------------------------------------------------------------------

bool Daemon::MayUse(const Session& session, const Unit& unit) {
  return unit.lockedBy == 0 || unit.lockedBy == session.id;
}

Daemon::Session* Daemon::MonitorFor(const Unit& unit) {
  for (const auto& [id, session] : sessions_) {
    if (session->monitorConnection != 0 && session->pending == Pending::kNone &&
        InPool(*session, unit) && MayUse(*session, unit)) {
      return session.get();
    }
  }
  return nullptr;
}

void Daemon::ReportUnclaimed(Session& session, Unit& unit, const SensorCapture& capture) {
  Connection* connection = FindConnection(session.monitorConnection);
  if (connection == nullptr) {
    return;
  }
  EventMessage message;
  if ((session.monitorMask & WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY) != 0 && capture.good) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY;
    message.event.Parameters.UnclaimedIdentify.UnitId = unit.id;
    Database* db = DatabaseFor(session, unit);
    if (db != nullptr) {
      if (const auto record = db->store->Find(db->store->DigestOf(capture.features))) {
        message.event.Parameters.UnclaimedIdentify.Identity = record->identity;
        message.event.Parameters.UnclaimedIdentify.SubFactor = record->subFactor;
      }
    }
  } else if ((session.monitorMask & WINBIO_EVENT_FP_UNCLAIMED) != 0) {
    message.event.Type = WINBIO_EVENT_FP_UNCLAIMED;
    message.event.Parameters.Unclaimed.UnitId = unit.id;
    message.event.Parameters.Unclaimed.RejectDetail = capture.good ? 0 : capture.rejectDetail;
  } else {
    return;  // a bad touch, and the monitor asked only for identified ones
  }
  Writer w;
  Encode(w, message);
  Send(*connection, static_cast<std::uint16_t>(Op::kEvent), 0, w.Data());
}

Daemon::Unit* Daemon::FindUnit(WINBIO_UNIT_ID id) const {
  if (id == 0 || id > units_.size()) {
    return nullptr;
  }
  return units_[id - 1].get();
}

bool Daemon::InPool(const Session& session, const Unit& unit) const {
  if (session.privatePool) {
    return unit.heldBy == session.id;
  }
  return unit.systemDatabase != nullptr && unit.heldBy == 0;
}

std::vector<Daemon::Unit*> Daemon::PoolUnits(const Session& session) const {
  std::vector<Unit*> units;
  for (const auto& unit : units_) {
    if (InPool(session, *unit)) {
      units.push_back(unit.get());
    }
  }
  return units;
}

Daemon::Database* Daemon::DatabaseFor(const Session& session, const Unit& unit) const {
  return session.privatePool ? session.database : unit.systemDatabase;
}

void Daemon::StartCapture(Session& session, Pending kind, std::uint16_t opcode,
                          std::uint32_t requestId) {
  std::vector<Unit*> units = kind == Pending::kEnrollCapture
                                 ? std::vector<Unit*>{session.enroll.unit}
                                 : PoolUnits(session);
  if (units.empty()) {
    Connection* connection = FindConnection(session.connection);
    if (connection != nullptr) {
      SendOperation(*connection, opcode, requestId, Failure(WINBIO_E_SENSOR_UNAVAILABLE));
    }
    return;
  }
  session.pending = kind;
  session.pendingOpcode = opcode;
  session.pendingRequest = requestId;
  for (Unit* unit : units) {
    unit->waiters.push_back(session.id);
    PumpUnit(*unit);
  }
}

void Daemon::PumpUnit(Unit& unit) {
  // Waiters whose operation ended meanwhile leave the queue.
  std::erase_if(unit.waiters, [&](std::uint32_t id) {
    const auto it = sessions_.find(id);
    return it == sessions_.end() || it->second->pending == Pending::kNone;
  });
  const bool wanted =
      std::any_of(unit.waiters.begin(), unit.waiters.end(),
                  [&](std::uint32_t id) { return MayUse(*sessions_.find(id)->second, unit); }) ||
      MonitorFor(unit) != nullptr;
  if (!unit.capturing && wanted) {
    unit.capturing = true;
    unit.device->BeginCapture(
        [this, id = unit.id](SensorCapture capture) { OnCaptured(id, std::move(capture)); });
  } else if (unit.capturing && !wanted) {
    unit.device->CancelCapture();
    unit.capturing = false;
  }
}

void Daemon::OnCaptured(WINBIO_UNIT_ID unitId, SensorCapture capture) {
  Unit* unit = FindUnit(unitId);
  if (unit == nullptr) {
    return;
  }
  unit->capturing = false;
  Session* session = nullptr;
  for (std::uint32_t id : unit->waiters) {
    const auto it = sessions_.find(id);
    if (it != sessions_.end() && it->second->pending != Pending::kNone &&
        MayUse(*it->second, *unit)) {
      session = it->second.get();
      break;
    }
  }
  if (session == nullptr) {
    if (Session* monitor = MonitorFor(*unit)) {
      ReportUnclaimed(*monitor, *unit, capture);
    }
    PumpUnit(*unit);
    return;
  }
  // The oldest waiter takes the capture; it stops waiting on every other unit.
  for (const auto& other : units_) {
    std::erase(other->waiters, session->id);
  }
  Complete(*session, *unit, capture);
  for (const auto& other : units_) {
    PumpUnit(*other);
  }
}

void Daemon::Complete(Session& session, Unit& unit, const SensorCapture& capture) {
  const Pending kind = session.pending;
  session.pending = Pending::kNone;
  OperationReply r;
  r.unitId = unit.id;
  Database* db = DatabaseFor(session, unit);
  const auto lookup = [&]() -> std::optional<TemplateRecord> {
    return db != nullptr ? db->store->Find(db->store->DigestOf(capture.features)) : std::nullopt;
  };
  switch (kind) {
    case Pending::kLocate:
      r.result = S_OK;
      break;
    case Pending::kIdentify:
      if (!capture.good) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = capture.rejectDetail;
      } else if (const auto record = lookup()) {
        r.result = S_OK;
        r.identity = record->identity;
        r.subFactor = record->subFactor;
      } else {
        r.result = WINBIO_E_UNKNOWN_ID;
      }
      break;
    case Pending::kVerify:
      if (!capture.good) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = capture.rejectDetail;
      } else {
        const auto record = lookup();
        r.flag = record && SameIdentity(record->identity, session.verify.identity) &&
                 (session.verify.subFactor == WINBIO_SUBTYPE_ANY ||
                  session.verify.subFactor == record->subFactor);
        r.result = r.flag ? S_OK : WINBIO_E_NO_MATCH;
      }
      break;
    case Pending::kEnrollCapture:
      if (!capture.good) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = capture.rejectDetail;
      } else if (session.enroll.haveFirst && capture.features != session.enroll.first) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = WINBIO_FP_MERGE_FAILURE;
      } else {
        session.enroll.haveFirst = true;
        session.enroll.first = capture.features;
        ++session.enroll.good;
        r.result = session.enroll.good >= kSampleHint ? S_OK : WINBIO_I_MORE_DATA;
      }
      break;
    case Pending::kCaptureSample:
      if (!capture.good) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = capture.rejectDetail;
      } else {
        r.result = S_OK;
        r.bytes = BuildSample(capture.image.Empty() ? FingerImage(capture.features) : capture.image,
                              session.capture.purpose, session.capture.flags);
      }
      break;
    case Pending::kNone:
      return;
  }
  if (Connection* connection = FindConnection(session.connection)) {
    SendOperation(*connection, session.pendingOpcode, session.pendingRequest, r);
  }
}

void Daemon::AbortPending(Session& session, bool reply, HRESULT result) {
  if (session.pending == Pending::kNone) {
    return;
  }
  session.pending = Pending::kNone;
  for (const auto& unit : units_) {
    std::erase(unit->waiters, session.id);
    PumpUnit(*unit);
  }
  if (reply) {
    if (Connection* connection = FindConnection(session.connection)) {
      SendOperation(*connection, session.pendingOpcode, session.pendingRequest, Failure(result));
    }
  }
}

void Daemon::EndEnrollment(Session& session) {
  if (session.enroll.unit != nullptr && session.enroll.unit->enrollingSession == session.id) {
    session.enroll.unit->enrollingSession = 0;
  }
  session.enroll = {};
}

void Daemon::EndSession(Session& session, const char* why) {
  const std::uint32_t id = session.id;
  AbortPending(session, why == nullptr, WINBIO_E_CANCELED);
  EndEnrollment(session);
  for (const auto& unit : units_) {
    if (unit->heldBy == id) {
      unit->heldBy = 0;
    }
    if (unit->lockedBy == id) {
      unit->lockedBy = 0;
    }
  }
  if (Connection* monitor = FindConnection(session.monitorConnection)) {
    monitor->monitorOf = 0;
  }
  session.monitorConnection = 0;
  if (Connection* connection = FindConnection(session.connection)) {
    connection->session = 0;
  }
  Log("info", "session " + std::to_string(id) + " closed" +
                  (why != nullptr ? std::string(": ") + why : std::string()));
  sessions_.erase(id);
  for (const auto& unit : units_) {
    PumpUnit(*unit);  // a lock or a monitor may have kept a unit capturing
  }
}

}  // namespace wyn::service
