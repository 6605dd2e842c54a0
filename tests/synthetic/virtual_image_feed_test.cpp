// The feed of libfprint's virtual image reader against a listener that reads the socket the way
// the reader does (header, then the pixels it announces), and its errors.
#include "virtual_image_feed.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>

namespace wyn::service {
namespace {

// The bytes run 0, 7, 14 and so on, cut to eight bits: index 37 gives 259, stored as 3. Since 7 is
// odd, 256 neighbouring pixels all differ, so a lost or shifted byte shows when the received
// pixels are compared. A size of 0x0 gives an empty pixel vector.
GreyImage Image(std::uint32_t width, std::uint32_t height) {
  GreyImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(std::size_t{width} * height);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  return image;
}

// A listening socket in a folder of its own, standing in for the reader.
class Listener {
 public:
  // mkdtemp writes the chosen name over the X characters, so it needs a writable string, and the
  // pattern holds the real folder afterwards. With listening set to false the socket file exists
  // but a connection to it is refused, which is a different failure from a missing file.
  explicit Listener(bool listening = true) {
    std::string pattern = "/tmp/wynfeed-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    folder_ = pattern;
    path_ = folder_ + "/reader.socket";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is 33 characters plus its terminator, well within sun_path; a longer folder pattern
    // would have to keep to that limit, as strcpy does not check it.
    std::strcpy(address.sun_path, path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
      std::abort();
    // The queue of one lets a connection complete before Accept is called, so a test can connect
    // and then accept on a single thread.
    if (listening && ::listen(fd_, 1) != 0)
      std::abort();
  }
  // The client descriptor is -1 when nothing was accepted or after Hangup. Closing a bound Unix
  // socket leaves its file behind, so the folder is removed with its contents.
  ~Listener() {
    if (client_ >= 0)
      ::close(client_);
    ::close(fd_);
    std::filesystem::remove_all(folder_);
  }
  const std::string& Path() const { return path_; }
  // Blocks until a connection is pending, so call it after Connect has succeeded. It keeps one
  // descriptor; a second call without a Hangup between would lose the first.
  void Accept() { client_ = ::accept(fd_, nullptr, nullptr); }
  void Hangup() {
    ::close(client_);
    // Resetting the descriptor keeps the destructor from closing the same number twice.
    client_ = -1;
  }
  // Reads one message as the reader does: two ints, then width * height bytes for an image.
  bool Read(std::int32_t header[2], std::vector<std::uint8_t>& pixels) {
    // A false return means that the stream ended or failed before the eight header bytes had
    // arrived.
    if (!ReadAll(header, 2 * sizeof(std::int32_t)))
      return false;
    pixels.clear();
    // A header of 64 and 70 announces 4480 bytes, while one of -1 and 1 is a command with nothing
    // after it and leaves the pixels empty. Reading exactly what is announced keeps the stream
    // aligned for the next header.
    if (header[0] >= 0 && header[1] >= 0) {
      pixels.resize(static_cast<std::size_t>(header[0]) * static_cast<std::size_t>(header[1]));
      return ReadAll(pixels.data(), pixels.size());
    }
    return true;
  }

 private:
  // A stream socket may hand over a message in pieces, so this loops until the count is used up.
  // Zero from recv is the end of the stream and a negative value an error; both fail the read. A
  // size of zero succeeds without touching the socket.
  bool ReadAll(void* data, std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    while (size > 0) {
      const ssize_t n = ::recv(client_, bytes, size, 0);
      if (n <= 0)
        return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  std::string folder_, path_;
  int fd_ = -1, client_ = -1;
};

TEST(VirtualImageFeedTest, AnImageIsItsSizeThenItsPixels) {
  Listener reader;
  std::string error;
  auto feed = VirtualImageFeed::Connect(reader.Path(), error, 64, 70);
  ASSERT_TRUE(feed) << error;
  reader.Accept();
  // The size matches the one given to Connect. Nothing reads until SendImage has returned, so the
  // whole message waits in the socket's buffer meanwhile.
  const GreyImage image = Image(64, 70);
  ASSERT_TRUE(feed->SendImage(image, error)) << error;
  std::int32_t header[2];
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(reader.Read(header, pixels));
  EXPECT_EQ(header[0], 64);
  EXPECT_EQ(header[1], 70);
  EXPECT_EQ(pixels, image.pixels);
}

TEST(VirtualImageFeedTest, CommandsAreNegativeHeaders) {
  using Message = std::array<std::int32_t, 2>;
  // std::array has an equality operator and can be stored in a vector, which a plain int pair like
  // the one Read fills cannot.
  struct Case {
    std::function<bool(VirtualImageFeed&, std::string&)> send;
    std::vector<Message> messages;
  };
  const Case cases[] = {
      // A retry lifts the finger too, or an enrollment would wait for that forever.
      {[](auto& f, auto& e) { return f.SendRetry(VirtualRetry::kTooShort, e); },
       {{-1, 1}, {-4, 0}}},
      {[](auto& f, auto& e) { return f.SendRetry(VirtualRetry::kRemoveFinger, e); },
       {{-1, 3}, {-4, 0}}},
      {[](auto& f, auto& e) { return f.SendDeviceError(5, e); }, {{-2, 5}}},
      {[](auto& f, auto& e) { return f.SetAutomaticFinger(false, e); }, {{-3, 0}}},
      {[](auto& f, auto& e) { return f.SendFingerPresent(true, e); }, {{-4, 1}}},
      {[](auto& f, auto& e) { return f.SendUnplug(e); }, {{-5, 0}}},
  };
  Listener reader;
  std::string error;
  auto feed = VirtualImageFeed::Connect(reader.Path(), error);
  ASSERT_TRUE(feed) << error;
  reader.Accept();
  // The cases share one connection, so a surplus message from one case would be read as the first
  // header of the next and fail there.
  for (const auto& c : cases) {
    ASSERT_TRUE(c.send(*feed, error)) << error;
    for (const Message& expected : c.messages) {
      std::int32_t header[2];
      std::vector<std::uint8_t> pixels;
      ASSERT_TRUE(reader.Read(header, pixels));
      EXPECT_EQ((Message{header[0], header[1]}), expected);
    }
  }
}

TEST(VirtualImageFeedTest, ImagesTheReaderCannotTakeAreRefusedAndNothingIsSent) {
  // 100 x 100 announces 10000 pixels, and dropping one leaves the 9999 that the error has to name.
  GreyImage short_ = Image(100, 100);
  short_.pixels.pop_back();
  // The first three images break the general size limits, whatever size was agreed at Connect. The
  // short one also differs from the agreed 256x360, yet its error is about the pixel count, so
  // that check has to come before the comparison of sizes. The last is consistent in itself and
  // fails on the agreed size alone.
  struct Case {
    GreyImage image;
    const char* says;
  } const cases[] = {
      {Image(0, 0), "outside the virtual image reader's limits"},
      {Image(63, 200), "outside the virtual image reader's limits"},
      {Image(5001, 100), "outside the virtual image reader's limits"},
      {short_, "carries 9999"},
      {Image(200, 300), "for a reader of 256x360"},
  };
  Listener reader;
  std::string error;
  auto feed = VirtualImageFeed::Connect(reader.Path(), error, 256, 360);
  ASSERT_TRUE(feed) << error;
  reader.Accept();
  for (const auto& c : cases) {
    // Cleared so that the text left by the previous case cannot satisfy the search below.
    error.clear();
    EXPECT_FALSE(feed->SendImage(c.image, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // The reader's first message is the good image: the refused ones left nothing behind.
  ASSERT_TRUE(feed->SendImage(Image(256, 360), error)) << error;
  std::int32_t header[2];
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(reader.Read(header, pixels));
  EXPECT_EQ(header[0], 256);
  EXPECT_EQ(pixels, Image(256, 360).pixels);
}

TEST(VirtualImageFeedTest, AMissingOrSilentReaderIsAClearError) {
  std::string error;
  EXPECT_FALSE(VirtualImageFeed::Connect("/tmp/wyn-no-such-folder/reader.socket", error));
  EXPECT_NE(error.find("no virtual image reader socket at /tmp/wyn-no-such-folder"),
            std::string::npos)
      << error;

  // The socket file is there but nobody called listen on it, so the error must differ from the one
  // for a missing path.
  Listener bound(/*listening=*/false);
  EXPECT_FALSE(VirtualImageFeed::Connect(bound.Path(), error));
  EXPECT_NE(error.find("nobody listens"), std::string::npos) << error;

  const char* saved = std::getenv("FP_VIRTUAL_IMAGE");
  // The text is copied before unsetenv, because the pointer from getenv may no longer be valid
  // afterwards.
  const std::string previous = saved != nullptr ? saved : "";
  unsetenv("FP_VIRTUAL_IMAGE");
  EXPECT_FALSE(VirtualImageFeed::ConnectFromEnvironment(error));
  EXPECT_NE(error.find("FP_VIRTUAL_IMAGE is not set"), std::string::npos) << error;
  // The pointer itself is only compared with null here; the value put back comes from the copy.
  // Without this, later tests in the same process would see the variable gone.
  if (saved != nullptr)
    setenv("FP_VIRTUAL_IMAGE", previous.c_str(), 1);

  // A zero height is refused with an error about the size, not about the socket, although the test
  // sets up no listener at this path.
  EXPECT_FALSE(VirtualImageFeed::Connect("/tmp/x.socket", error, 256, 0));
  EXPECT_NE(error.find("invalid image size 256x0"), std::string::npos) << error;
}

TEST(VirtualImageFeedTest, AReaderThatHungUpIsReportedAndStaysClosed) {
  Listener reader;
  std::string error;
  auto feed = VirtualImageFeed::Connect(reader.Path(), error);
  ASSERT_TRUE(feed) << error;
  reader.Accept();
  // The connection was accepted first, so the failure comes from sending and not from Connect.
  // Writing to a closed stream socket normally raises SIGPIPE, which would end the test process,
  // so the feed has to turn that into an error.
  reader.Hangup();
  EXPECT_FALSE(feed->SendImage(Image(256, 360), error));
  EXPECT_NE(error.find("closed the connection"), std::string::npos) << error;
  error.clear();
  // The second send uses another kind of message and must give the same reason, so the closed
  // state outlasts the call that found it.
  EXPECT_FALSE(feed->SendUnplug(error));
  EXPECT_NE(error.find("closed the connection"), std::string::npos) << error;
}

}  // namespace
}  // namespace wyn::service
