#include "socket_activation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wyn::service {
namespace {

// What the service manager hands over at descriptor 3.
enum class Passed { kNothing, kListening, kNotListening, kDatagram, kFile };

struct ActivationCase {
  const char* label;
  const char* listenPid;  // "self": this process; nullptr: unset
  const char* listenFds;
  Passed passed;
  bool ok;
  bool takesSocket;
  const char* errorPart;
};

void PrintTo(const ActivationCase& c, std::ostream* os) {
  *os << c.label;
}

int MakeDescriptor(Passed passed, const std::string& path) {
  switch (passed) {
    case Passed::kNothing:
      return -1;
    case Passed::kFile:
      return ::open("/dev/null", O_RDONLY);
    case Passed::kDatagram:
      return ::socket(AF_UNIX, SOCK_DGRAM, 0);
    case Passed::kListening:
    case Passed::kNotListening: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      path.copy(address.sun_path, sizeof address.sun_path - 1);
      ::unlink(path.c_str());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return -1;
      }
      if (passed == Passed::kListening) {
        ::listen(fd, 4);
      }
      return fd;
    }
  }
  return -1;
}

class SocketActivation : public ::testing::TestWithParam<ActivationCase> {
 protected:
  void SetUp() override {
    saved_ = ::dup(3);  // whatever the test runner has there, put back afterwards
    path_ = ::testing::TempDir() + "wyn-activation-" + std::to_string(::getpid()) + ".sock";
  }
  void TearDown() override {
    ::close(3);
    if (saved_ >= 0) {
      ::dup2(saved_, 3);
      ::close(saved_);
    }
    ::unlink(path_.c_str());
  }
  int saved_ = -1;
  std::string path_;
};

TEST_P(SocketActivation, TakesOneListeningUnixSocketMeantForThisProcess) {
  const ActivationCase& c = GetParam();
  ::close(3);
  const int fd = MakeDescriptor(c.passed, path_);
  if (c.passed != Passed::kNothing) {
    ASSERT_GE(fd, 0);
    if (fd != 3) {
      ASSERT_EQ(::dup2(fd, 3), 3);
      ::close(fd);
    }
  }
  const std::string self = std::to_string(::getpid());
  if (c.listenPid != nullptr) {
    ::setenv("LISTEN_PID", std::string(c.listenPid) == "self" ? self.c_str() : c.listenPid, 1);
  } else {
    ::unsetenv("LISTEN_PID");
  }
  if (c.listenFds != nullptr) {
    ::setenv("LISTEN_FDS", c.listenFds, 1);
  } else {
    ::unsetenv("LISTEN_FDS");
  }
  ::setenv("LISTEN_FDNAMES", "wbiosrvc.socket", 1);

  const InheritedSocket inherited = TakeInheritedSocket();
  EXPECT_EQ(inherited.ok, c.ok) << inherited.error;
  EXPECT_EQ(inherited.fd, c.takesSocket ? 3 : -1);
  if (c.errorPart != nullptr) {
    EXPECT_NE(inherited.error.find(c.errorPart), std::string::npos) << inherited.error;
  }
  if (c.takesSocket) {
    EXPECT_NE(::fcntl(3, F_GETFD) & FD_CLOEXEC, 0);  // not leaked into programs it starts
    EXPECT_NE(::fcntl(3, F_GETFL) & O_NONBLOCK, 0);  // the main loop never blocks in accept
  }
  // Read once: whatever the outcome, programs the service starts do not see them.
  EXPECT_EQ(std::getenv("LISTEN_PID"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr);
  EXPECT_EQ(std::getenv("LISTEN_FDNAMES"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketActivation,
    ::testing::Values(
        ActivationCase{"none", nullptr, nullptr, Passed::kNothing, true, false, nullptr},
        ActivationCase{"listening", "self", "1", Passed::kListening, true, true, nullptr},
        ActivationCase{"another_process", "1", "1", Passed::kListening, true, false, nullptr},
        ActivationCase{"zero", "self", "0", Passed::kNothing, true, false, nullptr},
        ActivationCase{"two_sockets", "self", "2", Passed::kListening, false, false,
                       "ListenStream"},
        ActivationCase{"not_a_number", "self", "x", Passed::kListening, false, false, "\"x\""},
        ActivationCase{"not_listening", "self", "1", Passed::kNotListening, false, false,
                       "ListenStream"},
        ActivationCase{"datagram", "self", "1", Passed::kDatagram, false, false, "Unix stream"},
        ActivationCase{"a_file", "self", "1", Passed::kFile, false, false, "descriptor 3"}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace wyn::service
