// Writing the sample picture on POSIX: a new file created with O_EXCL | O_NOFOLLOW beside the
// target, then rename(2), which replaces a link standing at the target instead of following it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "fingerprint_bitmap.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::demo {

namespace {

constexpr int kAttempts = 64;

[[noreturn]] void RaiseFileError(const char16_t* aWhat, const std::string& aPath, int aError) {
  throw Exception(std::u16string(aWhat) + u" \"" + platform::FromUtf8(aPath) + u"\". " +
                  platform::FromUtf8(std::strerror(aError)));
}

std::string TemporaryName(const std::string& aTarget) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name = aTarget + ".";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) {
    name += kDigits[bits & 0xF];
  }
  return name + ".tmp";
}

}  // namespace

char16_t PathDelimiter() {
  return u'/';
}

void SaveReplacing(const std::u16string& aPath, const std::vector<std::uint8_t>& aBytes) {
  const std::string target = platform::ToUtf8(aPath);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    temporary = TemporaryName(target);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) {
      RaiseFileError(u"Cannot create file", target, errno);
    }
  }
  if (fd < 0) {
    RaiseFileError(u"Cannot create file", target, EEXIST);
  }

  std::size_t written = 0;
  while (written < aBytes.size()) {
    const ssize_t n = ::write(fd, aBytes.data() + written, aBytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(temporary.c_str());
      RaiseFileError(u"Cannot write file", target, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseFileError(u"Cannot write file", target, error);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    RaiseFileError(u"Cannot create file", target, error);
  }
}

}  // namespace wyn::demo
