// The connection server keeps no more memory than its caps count: after a large request has been
// taken and a large reply has gone, a connection's buffers give their room back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "connection_server.h"
#include "loop_context.h"
#include "temp_root.h"

namespace wyn::service {
namespace {

// Answers every request with a reply of `replyBytes`.
class EchoHandler : public RequestHandler {
 public:
  EchoHandler(Outbox& outbox, std::size_t replyBytes) : outbox_(outbox), replyBytes_(replyBytes) {}
  bool OnRequest(std::uint64_t connection, const Caller&, const Frame& frame) override {
    ++requests;
    received = frame.payload.size();
    outbox_.Send(connection, frame.opcode, frame.requestId,
                 std::vector<std::uint8_t>(replyBytes_, 0x5A));
    return true;
  }
  void OnClosed(std::uint64_t) override {}
  bool InUse(std::uint64_t) const override { return true; }

  int requests = 0;
  std::size_t received = 0;

 private:
  Outbox& outbox_;
  std::size_t replyBytes_;
};

// The server listening on `path` for `handler`, and a non-blocking client connected to it (-1
// when either failed).
int ListenAndConnect(ConnectionServer& server, RequestHandler& handler, const std::string& path) {
  std::string error;
  if (!server.Listen(path, handler, error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "cannot connect to " << path;
    return -1;
  }
  return client;
}

void Iterate() {
  GMainContext* context = CurrentContext();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
}

TEST(ConnectionMemoryTest, ALargeRequestAndItsLargeReplyLeaveNoRoomBehind) {
  constexpr std::size_t kRequest = 1024 * 1024;
  constexpr std::size_t kReply = 200 * 1024;  // under the output pause, so it is queued whole
  const wyn::test::TempRoot root;
  ServiceLimits limits = ServiceLimits::FromEnvironment(1024);
  ConnectionServer server(::getuid(), limits);
  EchoHandler handler(server, kReply);
  const int client = ListenAndConnect(server, handler, root.File("wbiosrvc.sock"));
  ASSERT_GE(client, 0);

  // The request goes out while the server's loop takes it, and the reply is read as it comes.
  const std::vector<std::uint8_t> frame =
      EncodeFrame(static_cast<std::uint16_t>(Op::kPing), 7, std::vector<std::uint8_t>(kRequest, 1));
  std::size_t sent = 0;
  std::size_t read = 0;
  std::vector<std::uint8_t> chunk(65536);
  for (int round = 0; round < 100000 && (sent < frame.size() || read < kReply); ++round) {
    if (sent < frame.size()) {
      const ssize_t n = ::send(client, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
      sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    Iterate();
    const ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
    read += n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  ::close(client);
  ASSERT_EQ(handler.requests, 1);
  EXPECT_EQ(handler.received, kRequest);
  EXPECT_GE(read, kReply);
  EXPECT_EQ(server.BufferedBytes(), 0u);
  // Before, the input buffer kept its megabyte for as long as the connection lived.
  EXPECT_LE(server.KeptBytes(), 64u * 1024u) << "bytes kept by an idle connection";
}

// A connection whose user is past the request pace is held with what it has read: the room a
// large request took is given back first, or every connection of that user would keep it.
TEST(ConnectionMemoryTest, AConnectionHeldByItsUsersPaceKeepsNoRoomBehind) {
  const wyn::test::TempRoot root;
  ServiceLimits limits = ServiceLimits::FromEnvironment(1024);
  limits.requestBurst = 1;  // the large request spends the bucket, and more
  limits.requestRate = 1;
  ConnectionServer server(::getuid(), limits);
  EchoHandler handler(server, 16);
  const int client = ListenAndConnect(server, handler, root.File("wbiosrvc.sock"));
  ASSERT_GE(client, 0);

  // A request of 4 KiB + 2 x 64 KiB + 1000 bytes, sized to the server's reads so that the read
  // that completes it takes the ping behind it too, all in the socket before the first read.
  std::vector<std::uint8_t> bytes =
      EncodeFrame(static_cast<std::uint16_t>(Op::kPing), 1,
                  std::vector<std::uint8_t>(4096 + 2 * 65536 + 1000 - kHeaderSize, 1));
  const std::vector<std::uint8_t> ping = EncodeFrame(static_cast<std::uint16_t>(Op::kPing), 2, {});
  bytes.insert(bytes.end(), ping.begin(), ping.end());
  ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  Iterate();
  ASSERT_EQ(handler.requests, 1) << "the ping waits for the pace";
  EXPECT_EQ(server.BufferedBytes(), ping.size());  // held, unread
  EXPECT_LE(server.KeptBytes(), 64u * 1024u) << "bytes kept by a held connection";
  ::close(client);
}

}  // namespace
}  // namespace wyn::service
