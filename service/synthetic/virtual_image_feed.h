// A client of libfprint's virtual image reader: puts images (and scripted conditions) on it.
//
// The reader listens on the Unix stream socket named by FP_VIRTUAL_IMAGE in the environment of
// the process that runs libfprint. Every message starts with two native-endian 32-bit integers.
// Non-negative ones are an image's width and height, followed by width * height 8-bit grey pixels
// (row by row, dark ridges on a light background) that the reader scans as one touch. Negative
// first values are commands: -1 a retry condition (second value the retry code), -2 a fatal
// operation error (the device error code), -3 automatic finger detection on or off, -4 a finger
// placed or lifted, -5 the reader unplugged.
//
// The reader never answers. It reads one message at a time and only while an operation waits for
// a finger, so a feed must not send the next image before the reader has taken the last one (an
// image arriving while the reader is busy is lost). It takes one client at a time: a new
// connection closes the previous one, with whatever it had not yet read. An image larger than
// 5000 pixels on a side makes it drop the client; such images, empty ones, and images whose pixel
// count does not match their size are refused here with an error instead, as is any image of
// another size than the one the feed was opened for (when one was given).
//
// A failed call leaves `error` saying why; nothing is sent then, except that a broken connection
// may have taken part of a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "grey_image.h"

namespace wyn::service {

// Retry conditions, with libfprint's codes.
enum class VirtualRetry : std::int32_t {
  kGeneral = 0,
  kTooShort = 1,
  kCentreFinger = 2,
  kRemoveFinger = 3,
};

class VirtualImageFeed {
 public:
  // The largest side the reader accepts, and the smallest this feed sends (a smaller image holds
  // too little of a finger for minutiae to be found in it).
  static constexpr std::uint32_t kMaxSide = 5000;
  static constexpr std::uint32_t kMinSide = 64;

  ~VirtualImageFeed();
  VirtualImageFeed(const VirtualImageFeed&) = delete;
  VirtualImageFeed& operator=(const VirtualImageFeed&) = delete;

  // Connects to the reader's socket. `width`/`height` of zero accept any size within the limits.
  // Returns nullptr with `error` set when the socket is missing or nobody listens on it.
  static std::unique_ptr<VirtualImageFeed> Connect(const std::string& socketPath,
                                                   std::string& error, std::uint32_t width = 0,
                                                   std::uint32_t height = 0);
  // The socket named by FP_VIRTUAL_IMAGE, or an error when it is unset.
  static std::unique_ptr<VirtualImageFeed> ConnectFromEnvironment(std::string& error,
                                                                  std::uint32_t width = 0,
                                                                  std::uint32_t height = 0);

  bool SendImage(const GreyImage& image, std::string& error);
  // A touch the reader must ask to repeat, followed by the finger leaving: without that, an
  // enrollment would wait for the finger forever (a verification ends at the retry anyway).
  bool SendRetry(VirtualRetry retry, std::string& error);
  bool SendDeviceError(std::int32_t deviceErrorCode, std::string& error);
  bool SetAutomaticFinger(bool automatic, std::string& error);
  bool SendFingerPresent(bool present, std::string& error);
  bool SendUnplug(std::string& error);

  // Checks an image against the reader's limits and the feed's size without sending it.
  bool Acceptable(const GreyImage& image, std::string& error) const;

 private:
  VirtualImageFeed(int fd, std::string path, std::uint32_t width, std::uint32_t height);
  bool SendCommand(std::int32_t command, std::int32_t argument, std::string& error);
  bool Write(const void* data, std::size_t size, std::string& error);

  int fd_ = -1;
  std::string path_;
  std::uint32_t width_ = 0, height_ = 0;
};

}  // namespace wyn::service
