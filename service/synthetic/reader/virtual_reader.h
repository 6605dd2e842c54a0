// libfprint's virtual image reader, driven in this process and fed with synthetic touches.
//
// Open() points FP_VIRTUAL_IMAGE at a socket in a fresh temporary folder (before libfprint's
// context exists, as libfprint reads it when it enumerates devices), finds the virtual_image
// device and opens it. Operations run libfprint's asynchronous calls and iterate this thread's
// default main context until they finish; whenever the reader waits for a finger, the next image
// goes to its socket through a VirtualImageFeed. One reader per process at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "grey_image.h"
#include "virtual_image_feed.h"

typedef struct _FpPrint FpPrint;

namespace wyn::test {

// A print libfprint made, owned.
class Print {
 public:
  Print() = default;
  explicit Print(FpPrint* print) : print_(print) {}
  Print(Print&& other) noexcept : print_(other.print_) { other.print_ = nullptr; }
  Print& operator=(Print&& other) noexcept;
  Print(const Print&) = delete;
  Print& operator=(const Print&) = delete;
  ~Print();
  FpPrint* get() const { return print_; }
  explicit operator bool() const { return print_ != nullptr; }

  // libfprint's own serialisation, for caches.
  std::vector<unsigned char> Serialize() const;
  static Print Deserialize(const std::vector<unsigned char>& data);

 private:
  FpPrint* print_ = nullptr;
};

enum class Outcome { kMatch, kNoMatch, kRetry, kError };

class VirtualReader {
 public:
  // nullptr with `error` set when libfprint has no virtual image reader or it does not open.
  static std::unique_ptr<VirtualReader> Open(std::string& error);
  ~VirtualReader();
  VirtualReader(const VirtualReader&) = delete;
  VirtualReader& operator=(const VirtualReader&) = delete;

  int EnrollStages() const;

  // Enrolls one finger: `touch(n, stages)` gives the n-th image put on the reader (n counts
  // repeated touches too) when `stages` stages are complete. `retries` receives the number of
  // touches the reader asked to repeat.
  Print Enroll(const std::function<wyn::service::GreyImage(int, int)>& touch, int& retries,
               std::string& error);
  Outcome Verify(const Print& enrolled, const wyn::service::GreyImage& touch, std::string& error);

  // As Enroll and Verify, with what goes to the reader each time it waits for a finger left to
  // `send(feed, n, stages, error)`: an image, or a scripted condition such as a retry.
  using Sender = std::function<bool(wyn::service::VirtualImageFeed&, int, int, std::string&)>;
  Print EnrollWith(const Sender& send, int& retries, std::string& error);
  Outcome VerifyWith(const Print& enrolled, const Sender& send, std::string& error);
  // `matched` is the index in `gallery` of the print that matched, or -1.
  Outcome Identify(const std::vector<const Print*>& gallery, const wyn::service::GreyImage& touch,
                   int& matched, std::string& error);

  // The minutiae libfprint finds in a touch (positions in image pixels), from a capture.
  struct Minutia {
    int x, y;
  };
  bool Minutiae(const wyn::service::GreyImage& touch, std::vector<Minutia>& found,
                std::string& error);

  // Closes and opens the device again (libfprint's virtual devices overheat in long runs).
  bool Reopen(std::string& error);

  struct State;

 private:
  VirtualReader();
  std::unique_ptr<State> state_;
};

// The reader opened afresh once it has been open for `lifetime`: libfprint's virtual device
// "overheats" after minutes of work and is then refused for a while, which a long benchmark
// would otherwise run into.
class RenewingReader {
 public:
  explicit RenewingReader(std::chrono::seconds lifetime = std::chrono::seconds(120))
      : lifetime_(lifetime) {}
  // The reader; nullptr with `error` set when it cannot be opened.
  VirtualReader* Get(std::string& error) {
    const auto now = std::chrono::steady_clock::now();
    if (!reader_ || now - opened_ > lifetime_) {
      reader_.reset();
      reader_ = VirtualReader::Open(error);
      opened_ = now;
    }
    return reader_.get();
  }
  void Renew() { reader_.reset(); }

 private:
  std::chrono::seconds lifetime_;
  std::unique_ptr<VirtualReader> reader_;
  std::chrono::steady_clock::time_point opened_{};
};

}  // namespace wyn::test
