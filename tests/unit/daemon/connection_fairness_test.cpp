// A peer pipelining requests as fast as it can is served in turns with everyone else, and its
// user's requests are paced: nothing is dropped or answered out of order, another connection
// (and another user) is answered while most of the flood still waits. Every assertion is about
// order, never about time: the loop is run by the test, an iteration at a time.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "connection_server.h"
#include "environment.h"
#include "loop_context.h"
#include "temp_root.h"

namespace wyn::service {
namespace {

using namespace std::chrono_literals;

// Answers every request at once and records the order of the answers.
class RecordingHandler : public RequestHandler {
 public:
  explicit RecordingHandler(Outbox& outbox) : outbox_(outbox) {}
  bool OnRequest(std::uint64_t connection, const Caller&, const Frame& frame) override {
    answered.push_back(frame.requestId);
    outbox_.Send(connection, frame.opcode, frame.requestId, {});
    return true;
  }
  void OnClosed(std::uint64_t) override {}
  bool InUse(std::uint64_t) const override { return true; }

  // How many of the requests with ids in [first, last] were answered.
  std::size_t Answered(std::uint32_t first, std::uint32_t last) const {
    std::size_t count = 0;
    for (const std::uint32_t id : answered) {
      count += id >= first && id <= last ? 1 : 0;
    }
    return count;
  }
  bool WasAnswered(std::uint32_t id) const { return Answered(id, id) != 0; }

  std::vector<std::uint32_t> answered;

 private:
  Outbox& outbox_;
};

// A client on the server's socket, connected as `uid` (the test's own user when it is the
// effective one), that pipelines requests and collects the ids of its replies.
class Peer {
 public:
  Peer(const std::string& path, uid_t uid = ::geteuid()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The service learns the user from the credentials the socket had when it connected.
    const uid_t own = ::geteuid();
    if (uid != own && ::seteuid(uid) != 0) {
      ADD_FAILURE() << "cannot become uid " << uid;
    }
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (uid != own && ::seteuid(own) != 0) {
      std::abort();  // the test cannot go on as the wrong user
    }
    EXPECT_TRUE(connected_) << std::strerror(errno);
  }
  ~Peer() { ::close(fd_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Pings with ids first..last in one write (the socket holds them all).
  void Ping(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t id = first; id <= last; ++id) {
      const auto frame = EncodeFrame(static_cast<std::uint16_t>(Op::kPing), id, {});
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  }

  // Takes the replies that have arrived.
  void Read() {
    std::uint8_t chunk[65536];
    for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
      in_.insert(in_.end(), chunk, chunk + n);
    }
    for (Frame frame; TakeFrame(in_, false, frame) == FrameStatus::kFrame;) {
      replies.push_back(frame.requestId);
    }
  }

  std::vector<std::uint32_t> replies;

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::vector<std::uint8_t> in_;
};

// Ids first..last, in order.
std::vector<std::uint32_t> Ids(std::uint32_t first, std::uint32_t last) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t id = first; id <= last; ++id) {
    ids.push_back(id);
  }
  return ids;
}

class ConnectionFairnessTest : public testing::Test {
 protected:
  // A server whose users may make `rate` requests a second, `burst` at once.
  void Start(const char* rate, const char* burst) {
    test::SetEnv("WBIOSRVC_REQUEST_RATE", rate);
    test::SetEnv("WBIOSRVC_REQUEST_BURST", burst);
    server_ = std::make_unique<ConnectionServer>(::getuid(), ServiceLimits::FromEnvironment(1024));
    test::SetEnv("WBIOSRVC_REQUEST_RATE", nullptr);
    test::SetEnv("WBIOSRVC_REQUEST_BURST", nullptr);
    handler_ = std::make_unique<RecordingHandler>(*server_);
    ::chmod(root_.Path().c_str(), 0755);  // another user connects too
    std::string error;
    ASSERT_TRUE(server_->Listen(Path(), *handler_, error)) << error;
  }
  void TearDown() override {
    handler_.reset();
    server_.reset();
    g_main_context_unref(context_);
  }

  std::string Path() const { return root_.File("wbiosrvc.sock"); }

  // One iteration of the loop, without waiting; whether anything ran.
  bool Step() { return g_main_context_iteration(context_, FALSE) != FALSE; }
  // Iterations until nothing is ready (a timer not yet due waits).
  void Drain() {
    while (Step()) {
    }
  }
  // Iterations, waiting for sources, until `done`; a minute at most, so a server that stopped
  // serving fails the test instead of hanging it (the server's sweep wakes the loop every second).
  template <class Done>
  void RunUntil(Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) {
      g_main_context_iteration(context_, TRUE);
    }
  }

  const test::TempRoot root_;
  GMainContext* context_ = CurrentContext();
  std::unique_ptr<ConnectionServer> server_;
  std::unique_ptr<RecordingHandler> handler_;
};

TEST_F(ConnectionFairnessTest, AFloodIsServedInTurnsWithAnotherConnection) {
  Start("1000000000", "1000000000");      // no pacing: the turns alone are under test
  constexpr std::uint32_t kFlood = 5000;  // 60 000 bytes, all in the socket before a read
  constexpr std::uint32_t kOther = 1000000;
  Peer flood(Path());
  Peer other(Path());
  Drain();  // both accepted
  flood.Ping(1, kFlood);
  RunUntil([&] { return !handler_->answered.empty(); });
  // The flood is being served; a request of another connection comes in now.
  other.Ping(kOther, kOther);
  RunUntil([&] { return handler_->WasAnswered(kOther); });
  ASSERT_TRUE(handler_->WasAnswered(kOther));
  EXPECT_LT(handler_->Answered(1, kFlood), kFlood / 2)
      << "the other connection waited behind most of the flood";

  // The rest of the flood was read already: it goes on without new input, in order.
  RunUntil([&] {
    flood.Read();
    return flood.replies.size() == kFlood;
  });
  other.Read();
  EXPECT_EQ(flood.replies, Ids(1, kFlood));
  EXPECT_EQ(other.replies, Ids(kOther, kOther));
}

TEST_F(ConnectionFairnessTest, AFloodingUserIsPacedAndEveryRequestIsAnsweredInOrder) {
  Start("1000", "100");
  constexpr std::uint32_t kEach = 1000;
  // Two connections of one user (the test's: an administrator is paced too).
  Peer first(Path());
  Peer second(Path());
  Drain();
  first.Ping(1, kEach);
  second.Ping(kEach + 1, 2 * kEach);
  Drain();
  // Run without waiting, the loop answered about the burst and then held the rest back.
  const std::size_t early = handler_->answered.size();
  EXPECT_GE(early, 100u);
  EXPECT_LT(early, 2 * kEach) << "the flooding user was not paced";

  if (::geteuid() == 0) {
    // Another user is answered at once, while the flooding user's requests still wait.
    Peer other(Path(), 65534);
    Drain();
    other.Ping(5000000, 5000000);
    Drain();
    other.Read();
    EXPECT_EQ(other.replies, Ids(5000000, 5000000));
    EXPECT_LT(handler_->Answered(1, 2 * kEach), 2 * kEach);
  }

  // Paced, not dropped: every request is answered in the end, each connection's in order.
  RunUntil([&] {
    first.Read();
    second.Read();
    return first.replies.size() + second.replies.size() >= 2 * kEach;
  });
  EXPECT_EQ(first.replies, Ids(1, kEach));
  EXPECT_EQ(second.replies, Ids(kEach + 1, 2 * kEach));
}

}  // namespace
}  // namespace wyn::service
