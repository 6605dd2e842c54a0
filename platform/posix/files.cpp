// Files and environment: Windows-style paths mapped into the machine root.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "wyn/platform.h"

namespace wyn::platform {

namespace {

constexpr char16_t kDefaultRoot[] = u"/var/lib/wynbiometrics";

bool IsDriveLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

std::u16string Slashed(std::u16string_view path) {
  std::u16string out(path);
  for (auto& c : out) {
    if (c == u'\\') {
      c = u'/';
    }
  }
  return out;
}

std::optional<std::string> EnvUtf8(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::u16string MachineRoot() {
  std::u16string root = kDefaultRoot;
  if (auto env = EnvUtf8("WYNBIO_ROOT"); env && !env->empty()) {
    root = FromUtf8(*env);
  }
  while (root.size() > 1 && root.back() == u'/') {
    root.pop_back();
  }
  return root;
}

std::u16string NativePath(std::u16string_view path) {
  if (path.empty() || path.front() == u'/') {
    return std::u16string(path);
  }
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':') {
    const char16_t letter =
        path[0] >= u'A' && path[0] <= u'Z' ? static_cast<char16_t>(path[0] - u'A' + u'a') : path[0];
    std::u16string out = MachineRoot() + u"/drive_" + letter;
    std::u16string_view rest = path.substr(2);
    if (!rest.empty() && rest.front() != u'\\' && rest.front() != u'/') {
      out += u'/';  // "C:X", relative to the drive, is taken from its top
    }
    return out + Slashed(rest);
  }
  if (path.front() == u'\\') {
    return MachineRoot() + u"/drive_c" + Slashed(path);
  }
  return Slashed(path);
}

bool FileExists(std::u16string_view path) {
  if (path.empty()) {
    return false;
  }
  struct stat st {};
  return ::stat(ToUtf8(NativePath(path)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(std::u16string_view path) {
  if (path.empty()) {
    return false;
  }
  const std::string native = ToUtf8(NativePath(path));
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return false;
  }
  return ::unlink(native.c_str()) == 0;
}

std::optional<std::u16string> GetEnv(std::u16string_view name) {
  if (name.empty() || name.find(u'=') != std::u16string_view::npos ||
      name.find(u'\0') != std::u16string_view::npos) {
    return std::nullopt;
  }
  auto value = EnvUtf8(ToUtf8(name).c_str());
  if (!value) {
    return std::nullopt;
  }
  return FromUtf8(*value);
}

std::u16string TempFolder() {
  for (const char* name : {"TEMP", "TMPDIR"}) {
    if (auto value = EnvUtf8(name); value && !value->empty()) {
      return FromUtf8(*value);
    }
  }
  return u"/tmp";
}

std::u16string ExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) {
      return {};
    }
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return FromUtf8(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace wyn::platform
