// Private to the Windows backend: the seam's declarations, then the Win32 API, then the few
// helpers every backend file shares.
//
// The seam's names are chosen so that no windows.h macro renames them. The seam's registry
// constants are checked to be the Win32 ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wyn/exception.h"
#include "wyn/platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace wyn::platform::win32 {

// Value types and access masks cross the seam unchanged, so they must be the registry's own.
static_assert(kRegNone == REG_NONE && kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ &&
              kRegBinary == REG_BINARY && kRegDword == REG_DWORD);
static_assert(kKeyQueryValue == KEY_QUERY_VALUE && kKeySetValue == KEY_SET_VALUE &&
              kKeyCreateSubKey == KEY_CREATE_SUB_KEY &&
              kKeyEnumerateSubKeys == KEY_ENUMERATE_SUB_KEYS && kKeyRead == KEY_READ &&
              kKeyWrite == KEY_WRITE && kKeyAllAccess == KEY_ALL_ACCESS);

// WCHAR is 16 bits here, so UTF-16 text passes through unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// A NUL-terminated copy for the W functions.
inline std::wstring ToWide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}

inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(text, text + length);
}

inline std::u16string FromWide(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

// Closes a kernel handle when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) noexcept : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE Get() const noexcept { return handle_; }
  HANDLE* Receive() noexcept { return &handle_; }

 private:
  HANDLE handle_;
};

}  // namespace wyn::platform::win32
