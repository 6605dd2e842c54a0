// Peers that try to take the service from everyone else: another user's private pool or lock on
// the system sensor, connections and buffers piled up, half-sent requests, replies never read,
// descriptors run out; and the waiters, the log and deep roots around them. Every test checks that
// the root's owner (root here) is still served while the hostile peer holds on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "run_folder.h"
#include "service_config.h"
#include "service_harness.h"
#include "service_state.h"

namespace wyn::test {
namespace {

using service::Channel;
using service::Op;
using service::OperationReply;

// The braces stay in this text because TextToGUID and the database's registry key take it as
// written, while AddPrivateConfiguration strips them for the DatabaseId value. All three have to
// name the same database, or the private pool cannot be opened.
constexpr char16_t kPrivatePool[] = u"{5B0C2A9E-7D41-4E0B-9C3A-1F2E3D4C5B6A}";

// ---------------------------------------------------------------------------------------------
// Raw peers
// ---------------------------------------------------------------------------------------------

std::vector<std::uint8_t> Encoded(const auto& request) {
  // Yields the payload alone; the operation code and the request id are passed separately to
  // Channel::Send.
  service::Writer w;
  service::Encode(w, request);
  return w.Take();
}

std::vector<std::uint8_t> U32(std::uint32_t value) {
  service::Writer w;
  w.U32(value);
  return w.Take();
}

// Reuses the channel's connection or makes one, then returns the service's own result for the
// request. A failed connect, send or receive and a time-out come back as the same
// RPC_S_SERVER_UNAVAILABLE_HR, so a caller compares one HRESULT and needs no second error path.
HRESULT Open(Channel& channel, WINBIO_POOL_TYPE pool, std::vector<WINBIO_UNIT_ID> units = {}) {
  if (!channel.Connected() && !channel.Connect()) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  service::OpenSessionRequest request;
  request.factor = WINBIO_TYPE_FINGERPRINT;
  request.pool = pool;
  request.units = std::move(units);
  // A private pool is asked for by the GUID of its database and in basic mode, matching what
  // AddPrivateConfiguration writes. A system-pool request leaves these fields at their defaults.
  if (pool == WINBIO_POOL_PRIVATE) {
    request.flags = WINBIO_FLAG_BASIC;
    request.database = service::DatabaseRef::kGuid;
    request.databaseId = TextToGUID(kPrivatePool);
  }
  // With a time-out: a service that cannot accept leaves the connection queued, unanswered.
  if (!channel.Send(Op::kOpenSession, channel.NextRequestId(), Encoded(request))) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  pollfd p{channel.Descriptor(), POLLIN, 0};
  service::Frame frame;
  // poll gives 0 after ten seconds of silence, but 1 for a hang-up as well as for data; in the
  // hang-up case it is Receive that fails.
  if (::poll(&p, 1, 10000) != 1 || !channel.Receive(frame)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  return service::ReplyResult(frame.payload);
}

// The reply to a request already sent, if it comes within `timeout`.
std::optional<OperationReply> AwaitReply(Channel& channel, std::chrono::milliseconds timeout) {
  // No request id is compared here, so the next frame on the channel is taken as the answer. A
  // caller should therefore have a single request outstanding when it waits. An empty result means
  // either a time-out or a connection that ended.
  pollfd p{channel.Descriptor(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
    return std::nullopt;
  }
  service::Frame frame;
  if (!channel.Receive(frame)) {
    return std::nullopt;
  }
  return service::DecodeOperationReply(frame.payload);
}

std::optional<OperationReply> Call(Channel& channel, Op op, std::vector<std::uint8_t> payload) {
  if (!channel.Send(op, channel.NextRequestId(), payload)) {
    return std::nullopt;
  }
  return AwaitReply(channel, 10s);
}

// A missing reply turns into the same error Open gives for an unreachable service, so it cannot be
// mistaken for a result the tests expect.
HRESULT ResultOf(const std::optional<OperationReply>& reply) {
  return reply ? reply->result : RPC_S_SERVER_UNAVAILABLE_HR;
}

// A raw connection's descriptor (the caller closes it); -1 when the service does not take it
// (connecting does not wait: a service that stopped accepting leaves its queue full).
int RawConnection() {
  const std::string path = service::SocketPath();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminating zero, hence >= and not >. A root too deep for a plain
  // socket address gives -1 here.
  if (path.size() >= sizeof address.sun_path) {
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // On a non-blocking Unix socket a full listen queue makes connect fail at once instead of
  // waiting, which is what lets the flood tests go on.
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor is handed out in blocking mode again: only the connect had to be non-blocking,
  // and callers that want EAGAIN from send set the flag themselves.
  return fd;
}

// Whether the service closed the connection within `timeout`.
bool ClosedByService(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // Silence for the whole time-out counts as still open. With 0 ms this is a snapshot of the
  // present state, so the callers that use it give the service time to act first.
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
    return false;
  }
  char byte = 0;
  // Once poll reports something, 0 from recv is an orderly close and a negative value a reset. A
  // byte that arrives means the connection is open, and that byte is consumed, so this is not for
  // connections whose replies are read later.
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The root's owner is served: a system-pool identify, answered once a finger touches unit 1.
// `elapsed`, when given, receives how long the answer took (observed, for the report).
void ExpectOwnerServed(const char* during, std::int64_t* elapsed = nullptr) {
  // The ASSERTs below leave just this helper, not the calling test; the trace tells which call
  // failed.
  SCOPED_TRACE(during);
  const auto start = std::chrono::steady_clock::now();
  Channel channel;
  ASSERT_EQ(Open(channel, WINBIO_POOL_SYSTEM), S_OK);
  // The identify goes out before the finger is laid down, so the request has to get through to the
  // unit while the hostile peer is active.
  ASSERT_TRUE(channel.Send(Op::kIdentify, channel.NextRequestId(), {}));
  Fingers().Touch(1, "owner-right-thumb");
  const auto reply = AwaitReply(channel, 10s);
  ASSERT_TRUE(reply.has_value()) << "the owner's identify was not answered";
  // This is the good outcome: no test enrolls the owner's right thumb, so "unknown" shows that the
  // service took the touch, compared it and answered. An access or sensor error would fail here.
  EXPECT_EQ(reply->result, WINBIO_E_UNKNOWN_ID);
  if (elapsed != nullptr) {
    *elapsed = MillisecondsSince(start);
  }
}

// Processor time the process used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The second field is the program's name in parentheses and may itself contain spaces or
  // parentheses. Cutting after the last ')' and the space behind it leaves the text starting at
  // field 3, the process state.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  // The counter follows the field numbers of /proc/<pid>/stat, so it starts at 3. Field 14 is user
  // time and field 15 system time, both in ticks.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stol(field);
    } else if (i == 15) {
      stime = std::stol(field);
    }
  }
  return utime + stime;
}

// A child process running as user nobody: `body` runs there and its result comes back; the child
// then holds on, its connections open, until the peer is released (or destroyed).
class NobodyPeer {
 public:
  // Two pipes tie parent and child together: `ready` carries the body's result up, and `hold`
  // carries no data at all, its closing being the signal to exit. Each side closes the ends it
  // does not use; if the child kept its copy of hold[1], its read would never see the end of the
  // pipe.
  template <class Body>
  explicit NobodyPeer(Body body) {
    int ready[2];
    int hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // The group goes first, because after setuid the process no longer has the right to change
      // it. If either call fails the child exits without writing, and Result() gives -1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
        ::_exit(99);
      }
      // The body's locals are destroyed when it returns. Connections meant to outlast it must be
      // raw descriptors, a released channel or static objects, as the bodies below show.
      const int result = body();
      (void)!::write(ready[1], &result, sizeof result);
      // Blocks until the parent closes its end in Release(). The _exit that follows skips static
      // destructors and exit handlers, which the child copied from the test process and must not
      // run.
      char byte = 0;
      (void)!::read(hold[0], &byte, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    readyFd_ = ready[0];
    holdFd_ = hold[1];
  }
  ~NobodyPeer() { Release(); }
  // A copy would close the same descriptors and wait for the same child a second time.
  NobodyPeer(const NobodyPeer&) = delete;
  NobodyPeer& operator=(const NobodyPeer&) = delete;

  // What the body returned; -1 when the child ended without saying.
  int Result() {
    // The pipe delivers the value once, so it is kept for later calls. The first call blocks until
    // the body has finished, which also makes it the point where the parent knows the peer is in
    // place.
    if (!result_) {
      int value = -1;
      result_ = ::read(readyFd_, &value, sizeof value) == sizeof value ? value : -1;
    }
    return *result_;
  }

  // Can be called more than once, since each descriptor is set to -1 after closing. The hold pipe
  // must be closed before waitpid: the child leaves its read on that close, and waiting first
  // would hang both processes.
  void Release() {
    if (holdFd_ >= 0) {
      ::close(holdFd_);
      holdFd_ = -1;
      ::waitpid(pid_, nullptr, 0);
    }
    if (readyFd_ >= 0) {
      ::close(readyFd_);
      readyFd_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int readyFd_ = -1;
  int holdFd_ = -1;
  // Empty until Result() is first called.
  std::optional<int> result_;
};

// ---------------------------------------------------------------------------------------------
// The service under test
// ---------------------------------------------------------------------------------------------

struct Settings {
  // Set in the forked child alone, so the test process and later Start calls do not see these
  // variables.
  std::vector<std::pair<std::string, std::string>> environment{};
  rlim_t descriptors = 0;  // 0: as inherited
};

// Gives 0 when the process is gone or the line is missing.
std::size_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind with position 0 tests just the start of the line. For "VmRSS:   5120 kB" the text
    // after the six characters of the label is parsed, stoul skips the blanks and stops at the
    // unit, giving 5120.
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoul(line.substr(6));
    }
  }
  return 0;
}

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Holds the temporary root and the service that runs on it. Tests call Install, then
// AddPrivateConfiguration where needed, then Start, so the configuration is in place before the
// service comes up. TearDown stops the service before the root member is destroyed.
class HostilePeersTest : public testing::Test {
 protected:
  void SetUp() override { WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE); }
  void TearDown() override {
    // Touches nobody consumed are reported as failures: one left over means that an operation the
    // test counted on did not capture. Tests must therefore lay down just as many touches as will
    // be taken.
    for (const std::string& touch : Fingers().Lift()) {
      ADD_FAILURE() << "no operation took the " << touch;
    }
    StopService(service_);
  }

  void Install(int units) {
    ::chmod(root_.Path().c_str(), 0755);
    // The sensors are virtual, and the unit ids the tests use start at 1, so index 0 below is unit
    // 1.
    const ToolResult install =
        RunTool(ServiceProgram("wbiosrvc"),
                {"install-sensor", "--virtual", "--count", std::to_string(units)});
    ASSERT_EQ(install.exitCode, 0) << install.output;
  }

  // Gives virtual unit `index` (0-based) a private-pool configuration; with `systemToo` false it
  // leaves the system pool (its only configuration is then the private one).
  void AddPrivateConfiguration(int index, bool systemToo) {
    // Writes two things: the private database's own key, and a sensor configuration that points to
    // it by GUID. Both are needed for the pool that Open asks for.
    platform::Registry registry(platform::kKeyRead | platform::kKeyWrite);
    const std::u16string database = std::u16string(service::kDatabasesKey) + u"\\" + kPrivatePool;
    ASSERT_TRUE(registry.OpenKey(database, true));
    registry.WriteInteger(u"Attributes", WINBIO_DATABASE_TYPE_FILE);
    registry.WriteInteger(u"AutoCreate", 1);
    registry.WriteInteger(u"AutoName", 1);
    registry.WriteInteger(u"BiometricType", WINBIO_TYPE_FINGERPRINT);
    registry.WriteString(u"ConnectionString", u"");
    registry.WriteString(u"FilePath", u"");
    registry.WriteString(u"Format", GUIDToBareText(NullGUID));
    registry.WriteInteger(u"InitialSize", 32);
    const std::u16string configurations = std::u16string(service::kEnumKey) + u"\\" +
                                          service::VirtualDeviceId(index) +
                                          service::kConfigurationsTail;
    // Without the system pool, configuration 0 is deleted and the private one takes its number;
    // otherwise the private one is added as number 1. The numbering thus starts at 0 without a gap
    // in both cases.
    if (!systemToo) {
      ASSERT_TRUE(registry.DeleteKey(configurations + u"\\0"));
    }
    ASSERT_TRUE(registry.OpenKey(configurations + (systemToo ? u"\\1" : u"\\0"), true));
    std::u16string bare = kPrivatePool;
    // Drops the first and last character, the braces: 38 characters become 36.
    registry.WriteString(u"DatabaseId", bare.substr(1, bare.size() - 2));
    registry.WriteInteger(u"SensorMode", service::kSensorModeBasic);
    registry.WriteInteger(u"SystemSensor", 0);
  }

  // Starts `wbiosrvc run` with the settings; its standard error goes to <root>/service.log.
  void Start(const Settings& settings = {}) {
    // The program and log paths are worked out before the fork, leaving the child little more to
    // do than set its environment, limit and standard error and then exec.
    const std::string program = ServiceProgram("wbiosrvc");
    const std::string log = LogPath();
    const pid_t child = ::fork();
    if (child == 0) {
      for (const auto& [name, value] : settings.environment) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      if (settings.descriptors != 0) {
        // Soft and hard limit are set alike, so a service without the privilege to raise its hard
        // limit cannot lift it again.
        const rlimit limit{settings.descriptors, settings.descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      // Appending matters for tests that start the service more than once on one root: the earlier
      // run's lines are kept.
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(fd, 2);
      ::execl(program.c_str(), program.c_str(), "run", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Stored before the wait, so TearDown still stops a child that started but did not answer in
    // time.
    service_ = child;
    ASSERT_TRUE(WaitForService(true)) << LogText();
  }

  std::string LogPath() const { return platform::ToUtf8(platform::MachineRoot()) + "/service.log"; }

  std::string LogText() const {
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempRootWithStore root_;
  // Process id of the service started by Start. Tests that stop it themselves set this back to 0,
  // so TearDown does not act on a process id that has already ended.
  pid_t service_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Pools and locks
// ---------------------------------------------------------------------------------------------

TEST_F(HostilePeersTest, OnlyAnAdministratorTakesTheSystemSensorIntoAPrivatePool) {
  Install(2);
  AddPrivateConfiguration(0, true);   // unit 1: the system sensor, with a private configuration
  AddPrivateConfiguration(1, false);  // unit 2: outside the system pool
  Start();
  // The first two rows differ only in the unit: user nobody is refused unit 1, which serves the
  // system pool, but gets unit 2, which does not. The last row shows that the refusal of unit 1
  // depends on who asks.
  const struct {
    const char* what;
    bool asNobody;
    WINBIO_UNIT_ID unit;
    HRESULT expected;
  } cases[] = {
      {"another user, the system sensor", true, 1, E_ACCESSDENIED},
      {"another user, a unit outside the system pool", true, 2, S_OK},
      {"an administrator, the system sensor", false, 1, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.asNobody) {
      NobodyPeer peer([unit = c.unit] {
        Channel channel;
        // The HRESULT crosses the pipe as an int and is cast back by the parent, so error codes
        // with the top bit set survive.
        return static_cast<int>(Open(channel, WINBIO_POOL_PRIVATE, {unit}));
      });
      EXPECT_EQ(static_cast<HRESULT>(peer.Result()), c.expected);
      ExpectOwnerServed("while the other user's session is open");
    } else {
      // No owner check here: an administrator's private session takes unit 1 out of the system
      // pool, which is the unit ExpectOwnerServed touches.
      Channel channel;
      EXPECT_EQ(Open(channel, WINBIO_POOL_PRIVATE, {c.unit}), c.expected);
    }
  }
}

TEST_F(HostilePeersTest, AnotherUsersLockEndsOnceTheOwnerWaitedPastTheTimeOut) {
  Install(1);
  // Short enough that the lock is ended well within the ten seconds ExpectOwnerServed waits for
  // its answer.
  Start({.environment = {{"WBIOSRVC_LOCK_TIMEOUT_MS", "300"}}});
  NobodyPeer locker([] {
    Channel channel;
    if (Open(channel, WINBIO_POOL_SYSTEM) != S_OK) {
      // Any value other than S_OK stops the test at the ASSERT on Result(), before the owner is
      // tried against a lock that was not taken.
      return 1;
    }
    const HRESULT locked = ResultOf(Call(channel, Op::kLockUnit, U32(1)));
    (void)channel.Release();  // held open, with its lock, while the child holds on
    return static_cast<int>(locked);
  });
  ASSERT_EQ(locker.Result(), S_OK);
  std::int64_t elapsed = 0;
  // The owner's identify has to wait for unit 1 first; it can be answered after the service has
  // ended the other user's lock.
  ExpectOwnerServed("while another user holds the unit locked", &elapsed);
  RecordProperty("OwnerAnsweredAfterMs", static_cast<int>(elapsed));
  // The answer alone would not show why the owner got the unit. The log line ties it to the
  // time-out of 300 ms.
  EXPECT_NE(LogText().find("waited for the unit past 300 ms"), std::string::npos) << LogText();
}

TEST_F(HostilePeersTest, AnotherUsersWaitingIdentifiesTakeNoneOfTheOwnersTouches) {
  Install(1);
  Start();
  // No seat manager runs here: user nobody's operations take no touch while the owner's (an
  // administrator's) wait, however early they asked, and nobody may not take focus.
  constexpr int kWaiting = 3;
  NobodyPeer thief([] {
    // Static, so the channels outlive the lambda; the child leaves through _exit, which does not
    // destroy them either.
    static std::vector<Channel> channels(kWaiting);  // kept open while the child holds on
    for (Channel& channel : channels) {
      if (Open(channel, WINBIO_POOL_SYSTEM) != S_OK ||
          !channel.Send(Op::kIdentify, channel.NextRequestId(), {})) {
        return -1;
      }
    }
    Channel control;
    return control.Connect() ? static_cast<int>(ResultOf(Call(control, Op::kAcquireFocus, {})))
                             : -1;
  });
  // Doubles as a check of the set-up: E_ACCESSDENIED can come back only after all three identifies
  // were sent, as a failure there returns -1.
  ASSERT_EQ(static_cast<HRESULT>(thief.Result()), E_ACCESSDENIED);
  // As many owner touches as there are waiting identifies. If the service gave touches to whoever
  // asked first, the other user would take them and the owner's identify would run into its
  // time-out.
  for (int touch = 0; touch < kWaiting; ++touch) {
    ExpectOwnerServed("while another user keeps identifies waiting");
  }
}

TEST_F(HostilePeersTest, WaitersAreAnsweredWhenAPrivatePoolTakesTheirUnit) {
  // answeredBy 0 means that no unit answers: no finger is laid down, and the error reply carries
  // unit id 0. In the second row the identify moves to unit 2 and finishes there.
  const struct {
    const char* what;
    int units;
    HRESULT expected;
    WINBIO_UNIT_ID answeredBy;
  } cases[] = {
      {"no other unit: an error", 1, WINBIO_E_SENSOR_UNAVAILABLE, 0},
      {"another unit: the operation, there", 2, WINBIO_E_UNKNOWN_ID, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StopService(service_);
    // Every case has a root of its own, so the second, with two units, does not start from the
    // first one's installation.
    TempRootWithStore root;
    Install(c.units);
    AddPrivateConfiguration(0, true);
    Start();
    Channel waiter;
    ASSERT_EQ(Open(waiter, WINBIO_POOL_SYSTEM), S_OK);
    ASSERT_TRUE(waiter.Send(Op::kIdentify, waiter.NextRequestId(), {}));
    // The identify must already be waiting when the private pool opens. Sent too late, it would
    // find unit 1 gone and the test would not cover a waiter that loses its unit.
    std::this_thread::sleep_for(100ms);  // the identify waits on every unit
    Channel taker;
    const auto taken = std::chrono::steady_clock::now();
    ASSERT_EQ(Open(taker, WINBIO_POOL_PRIVATE, {1}), S_OK);
    if (c.answeredBy != 0) {
      // Touched after the private pool was opened, and on the remaining unit. In the one-unit case
      // a touch would stay untaken and fail in TearDown.
      Fingers().Touch(c.answeredBy, "owner-left-index");
    }
    const auto reply = AwaitReply(waiter, 10s);
    // The name differs by case because a second value under one name would replace the first.
    RecordProperty(c.units == 1 ? "WaiterAnsweredAfterMs1Unit" : "WaiterAnsweredAfterMs2Units",
                   static_cast<int>(MillisecondsSince(taken)));
    ASSERT_TRUE(reply.has_value()) << "the waiter was never answered";
    EXPECT_EQ(reply->result, c.expected);
    EXPECT_EQ(reply->unitId, c.answeredBy);
    // Once the private pool closes, the unit serves the system pool again.
    taker.Close();
    // The service learns of the closed connection on its own time; the pause lets it return unit 1
    // before the owner touches it.
    std::this_thread::sleep_for(100ms);
    ExpectOwnerServed("after the private pool closed");
    // Stopped inside the loop, while this case's root still exists.
    StopService(service_);
    service_ = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Connections, buffers, descriptors
// ---------------------------------------------------------------------------------------------

TEST_F(HostilePeersTest, OneUserCannotHoldEveryConnection) {
  Install(1);
  Start({.descriptors = 128});
  NobodyPeer flood([] {
    std::vector<int> fds;
    // Bounds the loop: once the service refuses connections, 300 may never be reached.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (fds.size() < 300 && std::chrono::steady_clock::now() < deadline) {
      const int fd = RawConnection();
      if (fd >= 0) {
        fds.push_back(fd);
      } else {
        std::this_thread::sleep_for(1ms);  // the service's queue is full: it is busy accepting
      }
    }
    // A connect succeeds as soon as the system queues it, so the service may still have to accept
    // and drop some. Counting earlier would include connections about to be closed.
    std::this_thread::sleep_for(300ms);
    int held = 0;
    for (int fd : fds) {
      held += ClosedByService(fd, 0ms) ? 0 : 1;
    }
    return held;  // the descriptors stay open while the child holds on
  });
  const int held = flood.Result();
  // The defaults for 128 descriptors: 96 connections, 12 per user.
  EXPECT_GT(held, 0);
  // Together with the lower bound this shows a cap and not a refusal: user nobody does get
  // connections, but no more than its share.
  EXPECT_LE(held, 12);
  ExpectOwnerServed("while user nobody holds what it may");
  // The owner opens more connections than any other user may.
  std::vector<Channel> channels(20);
  for (Channel& channel : channels) {
    std::vector<std::uint8_t> reply;
    // Twenty is above the 12 another user gets, and with those 12 still well below the total of
    // 96. The ping proves that each connection was accepted and not just queued.
    ASSERT_TRUE(channel.Connect() && channel.Call(Op::kPing, {}, reply));
  }
  RecordProperty("ConnectionsHeldByNobody", held);
}

TEST_F(HostilePeersTest, OutOfDescriptorsTheServiceBacksOffAndServesWhatItHas) {
  Install(1);
  // Both connection limits are set far above the 48 descriptors, so that the descriptors run out
  // first and accept itself fails.
  Start({.environment = {{"WBIOSRVC_MAX_CONNECTIONS", "1000"},
                         {"WBIOSRVC_MAX_USER_CONNECTIONS", "1000"}},
         .descriptors = 48});
  Channel owner;
  std::vector<std::uint8_t> reply;
  // Connected and answered before the flood, so this channel already has its descriptor in the
  // service.
  ASSERT_TRUE(owner.Connect() && owner.Call(Op::kPing, {}, reply));
  std::vector<int> flood;
  for (int i = 0; i < 100; ++i) {
    const int fd = RawConnection();  // queued by the system once the service cannot accept
    if (fd >= 0) {
      flood.push_back(fd);
    }
  }
  // Recorded for the report, not checked. At the usual 100 ticks per second, a service spinning on
  // accept would show about 150 ticks over the 1.5 seconds.
  const long ticks = CpuTicks(service_);
  std::this_thread::sleep_for(1500ms);
  RecordProperty("ServiceCpuTicksIn1500ms", static_cast<int>(CpuTicks(service_) - ticks));
  RecordProperty("FloodConnectionsQueued", static_cast<int>(flood.size()));
  EXPECT_TRUE(owner.Call(Op::kPing, {}, reply)) << "an open connection is no longer served";
  // Read while the flood still holds on. At least one line must tell of the failure, but no more
  // than two may appear although the shortage lasts for over a second.
  const std::string log = LogText();
  EXPECT_GE(Occurrences(log, "accept failed"), 1u);
  EXPECT_LE(Occurrences(log, "accept failed"), 2u) << "accept failures flood the log";
  for (int fd : flood) {
    ::close(fd);
  }
  // Closing the flood lets the service free its descriptors. A fresh connection must then be
  // accepted without a restart.
  EXPECT_TRUE(WaitForService(true, 10s)) << "new peers are not accepted again";
}

TEST_F(HostilePeersTest, HalfSentAndIdleConnectionsCloseAClientWaitingForAFingerStays) {
  Install(1);
  Start(
      {.environment = {{"WBIOSRVC_IDLE_TIMEOUT_MS", "300"}, {"WBIOSRVC_STALL_TIMEOUT_MS", "300"}}});
  Channel waiting;
  ASSERT_EQ(Open(waiting, WINBIO_POOL_SYSTEM), S_OK);
  // This client also sends nothing more, but it has an operation pending, which is what must set
  // it apart from the idle connection.
  ASSERT_TRUE(waiting.Send(Op::kIdentify, waiting.NextRequestId(), {}));
  const int idle = RawConnection();
  const int halfSent = RawConnection();
  ASSERT_GE(idle, 0);
  ASSERT_GE(halfSent, 0);
  const std::vector<std::uint8_t> frame = service::EncodeFrame(
      static_cast<std::uint16_t>(Op::kPing), 1, std::vector<std::uint8_t>(100));
  // The payload alone is 100 bytes, so after 20 the service has an incomplete request and can only
  // wait for the rest.
  ASSERT_EQ(::send(halfSent, frame.data(), 20, MSG_NOSIGNAL), 20);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedByService(idle, 10s)) << "an idle connection stays open";
  RecordProperty("IdleClosedAfterMs", static_cast<int>(MillisecondsSince(start)));
  EXPECT_TRUE(ClosedByService(halfSent, 10s)) << "a half-sent request stays open";
  // Measured from the same start but after the wait for the idle connection, so this figure is not
  // below the idle one even if the half-sent connection closed first.
  RecordProperty("HalfSentClosedAfterMs", static_cast<int>(MillisecondsSince(start)));
  ::close(idle);
  ::close(halfSent);
  std::this_thread::sleep_for(500ms);  // the waiting client is past both time-outs
  Fingers().Touch(1, "owner-right-index");
  const auto answer = AwaitReply(waiting, 10s);
  ASSERT_TRUE(answer.has_value()) << "the client waiting for a finger was dropped";
  EXPECT_EQ(answer->result, WINBIO_E_UNKNOWN_ID);
}

TEST_F(HostilePeersTest, BytesBufferedForOneUserAreCapped) {
  Install(1);
  Start({.environment = {{"WBIOSRVC_MAX_USER_BUFFER", "262144"}}});
  const std::size_t before = ResidentKiB(service_);
  NobodyPeer peer([] {
    // Eight requests, each announcing 1 MiB and sending 100 000 bytes of it.
    const std::vector<std::uint8_t> frame = service::EncodeFrame(
        static_cast<std::uint16_t>(Op::kPing), 1, std::vector<std::uint8_t>(1u << 20));
    std::vector<int> fds;
    for (int i = 0; i < 8; ++i) {
      const int fd = RawConnection();
      // 256 KiB is 262 144 bytes: two connections hold 200 000, a third would bring 300 000. Hence
      // at most two of the eight may remain open.
      if (fd < 0 || ::send(fd, frame.data(), 100000, MSG_NOSIGNAL) != 100000) {
        return -1;
      }
      fds.push_back(fd);
      // Spacing the sends lets the service take in one connection's bytes before the next arrives,
      // so the limit is met step by step.
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    int held = 0;
    for (int fd : fds) {
      held += ClosedByService(fd, 0ms) ? 0 : 1;
    }
    return held;
  });
  const int held = peer.Result();
  EXPECT_GE(held, 1);
  // The lower bound matters too: -1 from a failed set-up, or a service that drops every such
  // connection, does not pass.
  EXPECT_LE(held, 2) << "more than 256 KiB buffered for one user";
  ExpectOwnerServed("while another user's buffers are full");
  RecordProperty("ResidentGrowthKiB", static_cast<int>(ResidentKiB(service_) - before));
  // Shows that the connections were closed for the buffer limit and not for another reason such as
  // a time-out.
  EXPECT_NE(LogText().find("the buffer limit of a user"), std::string::npos);
}

TEST_F(HostilePeersTest, APeerThatReadsNoRepliesIsNotReadEither) {
  Install(1);
  Start();
  const std::size_t before = ResidentKiB(service_);
  NobodyPeer peer([] {
    const int fd = RawConnection();
    if (fd < 0) {
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    service::Writer w;
    w.U32(WINBIO_TYPE_FINGERPRINT);
    const std::vector<std::uint8_t> frame =
        service::EncodeFrame(static_cast<std::uint16_t>(Op::kEnumBiometricUnits), 1, w.Data());
    // Each reply is some 2.5 KB: 100 000 of them would be 250 MB.
    for (int i = 0; i < 100000;) {
      // The peer sends without reading until the socket has no more room; `i` goes up only for
      // requests sent and later tells how many replies are due.
      if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) >= 0) {
        ++i;
        continue;
      }
      // EAGAIN merely says that the socket is full at the moment. Other errors mean that the
      // connection is gone, which counts as a failure of the test.
      if (errno != EAGAIN) {
        return 0;  // the service dropped the connection
      }
      pollfd p{fd, POLLOUT, 0};
      // If room appears within the second, the loop tries the same request again. Zero, a whole
      // second without room, is the sign that the service has paused reading.
      if (::poll(&p, 1, 1000) == 0) {
        // No room for a second: the service stopped taking requests. Read now: every request
        // sent gets its reply, none is lost to the pause.
        std::vector<std::uint8_t> buffer;
        std::uint8_t chunk[65536];
        int replies = 0;
        pollfd in{fd, POLLIN, 0};
        // Reading frees the service to take the requests still queued, so replies keep coming
        // until all `i` are there. Five seconds of silence end the loop with fewer.
        while (replies < i && ::poll(&in, 1, 5000) == 1) {
          const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
          if (n <= 0) {
            return 2;
          }
          buffer.insert(buffer.end(), chunk, chunk + n);
          service::Frame reply;
          // A chunk may end inside a reply. Complete frames are taken out of the buffer, and the
          // rest waits for the next chunk.
          while (service::TakeFrame(buffer, false, reply) == service::FrameStatus::kFrame) {
            ++replies;
          }
        }
        return replies == i ? 1 : 3;
      }
    }
    return 0;
  });
  // 0: the service kept reading requests whose replies piled up; 2, 3: replies went missing.
  EXPECT_EQ(peer.Result(), 1);
  const std::size_t grown = ResidentKiB(service_) - before;
  // 16 MiB against some 250 MB of replies: growth near the latter would mean that replies pile up
  // in the service.
  EXPECT_LT(grown, 16u * 1024u) << grown << " KiB";
  ExpectOwnerServed("while a peer reads none of its replies");
  RecordProperty("ResidentGrowthKiB", static_cast<int>(grown));
}

// ---------------------------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------------------------

TEST_F(HostilePeersTest, EnrolledFingersAreListedOnlyToTheirUserAndAdministrators) {
  Install(1);
  Start();
  Channel owner;
  ASSERT_EQ(Open(owner, WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(
      ResultOf(Call(owner, Op::kEnrollBegin,
                    Encoded(service::EnrollBeginRequest{WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1}))),
      S_OK);
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, "owner-right-index");
    const HRESULT r = ResultOf(Call(owner, Op::kEnrollCapture, {}));
    // Captures may answer "more data" until the template is complete; the commit after the loop is
    // what requires that four touches were enough.
    ASSERT_TRUE(r == S_OK || r == WINBIO_I_MORE_DATA) << r;
  }
  ASSERT_EQ(ResultOf(Call(owner, Op::kEnrollCommit, {})), S_OK);

  // The first row asks for root's fingers as user nobody and is refused, while the second asks for
  // nobody's own and gets the plain "unknown". A refusal must not be confused with having no
  // fingers.
  const struct {
    const char* what;
    bool asNobody;
    unsigned whose;
    HRESULT expected;
  } cases[] = {
      {"another user's fingers", true, 0, E_ACCESSDENIED},
      {"one's own, none enrolled", true, 65534, WINBIO_E_UNKNOWN_ID},
      {"an administrator's own", false, 0, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built before the fork; the child has its own copy of this memory, so the body can capture it
    // by reference.
    const std::vector<std::uint8_t> request =
        Encoded(service::EnumEnrollmentsRequest{1, UserSidIdentity(c.whose)});
    if (c.asNobody) {
      NobodyPeer peer([&] {
        Channel channel;
        if (Open(channel, WINBIO_POOL_SYSTEM) != S_OK) {
          return 1;
        }
        const auto reply = Call(channel, Op::kEnumEnrollments, request);
        return static_cast<int>(ResultOf(reply) == S_OK && !reply->bytes.empty() ? S_OK
                                                                                 : ResultOf(reply));
      });
      EXPECT_EQ(static_cast<HRESULT>(peer.Result()), c.expected);
    } else {
      const auto reply = Call(owner, Op::kEnumEnrollments, request);
      ASSERT_EQ(ResultOf(reply), c.expected);
      // Exactly the one finger enrolled above, and nothing else.
      EXPECT_EQ(reply->bytes, std::vector<std::uint8_t>{WINBIO_ANSI_381_POS_RH_INDEX_FINGER});
    }
  }
}

TEST_F(HostilePeersTest, ACommittedTemplateSurvivesAKilledService) {
  Install(1);
  Start();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string finger = "owner-finger-" + std::to_string(round);
    Channel owner;
    ASSERT_EQ(Open(owner, WINBIO_POOL_SYSTEM), S_OK);
    // Each round enrolls another finger under another sub-factor, 1 to 3, so a match can be traced
    // to its round.
    const auto begin = Call(
        owner, Op::kEnrollBegin,
        Encoded(service::EnrollBeginRequest{static_cast<WINBIO_BIOMETRIC_SUBTYPE>(round + 1), 1}));
    ASSERT_EQ(ResultOf(begin), S_OK);
    for (int i = 0; i < 4; ++i) {
      Fingers().Touch(1, finger);
      ASSERT_TRUE(Call(owner, Op::kEnrollCapture, {}).has_value());
    }
    ASSERT_EQ(ResultOf(Call(owner, Op::kEnrollCommit, {})), S_OK);
    // SIGKILL gives the service no chance to save anything on its way out, so the template must be
    // stored by the time the commit is answered.
    StopService(service_, SIGKILL);  // right after the commit's answer
    service_ = 0;
    // Started on the same root without a new Install: what it knows of the finger can only come
    // from the stored files.
    Start();
    Channel again;
    ASSERT_EQ(Open(again, WINBIO_POOL_SYSTEM), S_OK);
    ASSERT_TRUE(again.Send(Op::kIdentify, again.NextRequestId(), {}));
    Fingers().Touch(1, finger);
    const auto identified = AwaitReply(again, 10s);
    ASSERT_TRUE(identified.has_value());
    EXPECT_EQ(identified->result, S_OK) << "the committed template was lost";
    // Tells this round's template from those of earlier rounds, which are still in the store.
    EXPECT_EQ(identified->subFactor, round + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Roots and the log
// ---------------------------------------------------------------------------------------------

TEST_F(HostilePeersTest, ARootOfAnyDepthServesItsClients) {
  // Deeper than a socket address holds (108 bytes) once "/run/wbiosrvc.sock" is added.
  std::string deep = root_.Path();
  // Each step adds 26 characters: a root path of 20 grows to 150 after five steps and stops at 176
  // after six.
  while (deep.size() < 160) {
    deep += "/a-rather-long-folder-name";
  }
  std::filesystem::create_directories(deep);
  // Opens each added folder to other users, from the deepest upward. The loop stops at the root
  // itself, which Install handles.
  for (std::filesystem::path p = deep; p.string().size() > root_.Path().string().size();
       p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
  ::setenv("WYNBIO_ROOT", deep.c_str(), 1);
  // The new folder is a machine root of its own and has no store yet.
  ASSERT_TRUE(platform::CreateMachineStore());
  Install(1);
  Start();
  WINBIO_UNIT_SCHEMA* units = nullptr;
  SIZE_T count = 0;
  // Goes through the client library as well as the raw channel below, since both have to reach a
  // socket whose full path is too long for an address.
  ASSERT_EQ(WinBioDLL()->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count), S_OK);
  EXPECT_EQ(count, 1u);
  WinBioDLL()->Free(units);
  ExpectOwnerServed("on a deep root");
  StopService(service_);
  service_ = 0;
  ::setenv("WYNBIO_ROOT", root_.Path().c_str(), 1);
}

TEST_F(HostilePeersTest, TheLogSaysEachThingOnceAndIsRotatedBySize) {
  Install(1);
  Start();
  for (int i = 0; i < 30; ++i) {
    Channel channel;
    // Thirty sessions opened and closed at the default level must leave no line with "session" in
    // the log.
    ASSERT_EQ(Open(channel, WINBIO_POOL_SYSTEM), S_OK);
  }
  for (int i = 0; i < 40; ++i) {
    const int fd = RawConnection();
    // The four bytes given are 0xFF and the other twelve are zero; the service is expected to
    // treat this as malformed.
    const std::uint8_t garbage[16] = {0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(::send(fd, garbage, sizeof garbage, MSG_NOSIGNAL), 16);
    // Waits for the service to drop the connection, so that each of the 40 was handled before the
    // log is read. The result itself is not checked.
    ClosedByService(fd, 5s);
    ::close(fd);
  }
  const std::string log = LogText();
  EXPECT_EQ(Occurrences(log, "session"), 0u) << "per-session lines at the default level";
  EXPECT_LE(Occurrences(log, "malformed"), 2u) << log;
  // The service run by Start must be gone before the tool starts another one on the same root.
  StopService(service_);
  service_ = 0;

  // `wbiosrvc start` logs to a file of its own, rotated by size; debug adds the sessions.
  ::setenv("WBIOSRVC_DEBUG", "1", 1);
  ::setenv("WBIOSRVC_LOG_MAX_BYTES", "4000", 1);
  // The two variables reach the service through the tool's environment and are removed right
  // after, so later commands and tests run without them.
  const ToolResult start = RunTool(ServiceProgram("wbiosrvc"), {"start"});
  ::unsetenv("WBIOSRVC_DEBUG");
  ::unsetenv("WBIOSRVC_LOG_MAX_BYTES");
  ASSERT_EQ(start.exitCode, 0) << start.output;
  // With debug on, a hundred sessions write well over 4000 bytes, enough to force a rotation.
  for (int i = 0; i < 100; ++i) {
    Channel channel;
    ASSERT_EQ(Open(channel, WINBIO_POOL_SYSTEM), S_OK);
  }
  // This service was started by the tool, so service_ does not know it and TearDown cannot stop
  // it. Stopping it also ends the writing before the files are measured.
  const ToolResult stop = RunTool(ServiceProgram("wbiosrvc"), {"stop"});
  ASSERT_EQ(stop.exitCode, 0) << stop.output;
  const std::string file = service::LogFilePath();
  ASSERT_TRUE(std::filesystem::exists(file + ".1")) << "the log was not rotated";
  // The 200 bytes of slack allow for a last line that runs past the limit.
  EXPECT_LE(std::filesystem::file_size(file), 4000u + 200u);
  EXPECT_LE(std::filesystem::file_size(file + ".1"), 4000u + 200u);
  std::ifstream rotated(file + ".1");
  std::stringstream text;
  text << rotated.rdbuf();
  // Confirms that the debug setting reached the started service and that rotation keeps the older
  // lines.
  EXPECT_GT(Occurrences(text.str(), "session"), 0u) << "debug lines missing";
}

}  // namespace
}  // namespace wyn::test
