// Writing the sample picture on Windows: a new file created with CREATE_NEW beside the target,
// then MoveFileExW with MOVEFILE_REPLACE_EXISTING, which replaces a link standing at the target
// instead of writing through it.
#include <algorithm>
#include <random>

#include "fingerprint_bitmap.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

#include <windows.h>

namespace wyn::demo {

namespace {

constexpr int kAttempts = 64;

[[noreturn]] void RaiseFileError(const char16_t* aWhat, const std::u16string& aPath, DWORD aError) {
  throw Exception(std::u16string(aWhat) + u" \"" + aPath + u"\". " +
                  platform::SystemMessageText(aError));
}

std::u16string TemporaryName(const std::u16string& aTarget) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string name = aTarget + u".";
  std::uint64_t bits = random();
  for (int i = 0; i < 12; ++i, bits >>= 4) {
    name += kDigits[bits & 0xF];
  }
  return name + u".tmp";
}

const wchar_t* Wide(const std::u16string& s) {
  return reinterpret_cast<const wchar_t*>(s.c_str());
}

}  // namespace

char16_t PathDelimiter() {
  return u'\\';
}

void SaveReplacing(const std::u16string& aPath, const std::vector<std::uint8_t>& aBytes) {
  std::u16string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kAttempts && file == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = TemporaryName(aPath);
    file = CreateFileW(Wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
      RaiseFileError(u"Cannot create file", aPath, GetLastError());
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    RaiseFileError(u"Cannot create file", aPath, ERROR_FILE_EXISTS);
  }

  std::size_t written = 0;
  while (written < aBytes.size()) {
    const std::size_t chunk = std::min<std::size_t>(aBytes.size() - written, 1u << 30);
    DWORD n = 0;
    if (!WriteFile(file, aBytes.data() + written, static_cast<DWORD>(chunk), &n, nullptr) ||
        n == 0) {
      const DWORD error = GetLastError();
      CloseHandle(file);
      DeleteFileW(Wide(temporary));
      RaiseFileError(u"Cannot write file", aPath, error);
    }
    written += n;
  }
  CloseHandle(file);
  if (!MoveFileExW(Wide(temporary), Wide(aPath), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = GetLastError();
    DeleteFileW(Wide(temporary));
    RaiseFileError(u"Cannot create file", aPath, error);
  }
}

}  // namespace wyn::demo
