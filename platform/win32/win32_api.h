// Private to the Windows backend: the seam's declarations, then the Win32 API, then the few
// helpers every backend file shares.
//
// Order matters. windows.h defines REG_SZ, KEY_READ, ... as macros, which would turn the seam's
// own constants into syntax errors, so the seam comes first; once windows.h is in, those names
// mean the Win32 macros, whose values are checked below to be the seam's. windows.h also renames
// DeleteFile and FreeModule, which are the seam's function names: those macros are taken back out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::platform::win32 {

// The seam's numbers, read before windows.h hides them behind its macros.
struct SeamNumbers {
  std::uint32_t regNone, regSz, regExpandSz, regBinary, regDword;
  std::uint32_t queryValue, setValue, createSubKey, enumerateSubKeys, read, write, allAccess;
};
inline constexpr SeamNumbers kSeam{REG_NONE,
                                   REG_SZ,
                                   REG_EXPAND_SZ,
                                   REG_BINARY,
                                   REG_DWORD,
                                   KEY_QUERY_VALUE,
                                   KEY_SET_VALUE,
                                   KEY_CREATE_SUB_KEY,
                                   KEY_ENUMERATE_SUB_KEYS,
                                   KEY_READ,
                                   KEY_WRITE,
                                   KEY_ALL_ACCESS};

}  // namespace wyn::platform::win32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef DeleteFile
#undef FreeModule

namespace wyn::platform::win32 {

// Value types and access masks cross the seam unchanged, so they must be the registry's own.
static_assert(kSeam.regNone == REG_NONE && kSeam.regSz == REG_SZ &&
              kSeam.regExpandSz == REG_EXPAND_SZ && kSeam.regBinary == REG_BINARY &&
              kSeam.regDword == REG_DWORD);
static_assert(kSeam.queryValue == KEY_QUERY_VALUE && kSeam.setValue == KEY_SET_VALUE &&
              kSeam.createSubKey == KEY_CREATE_SUB_KEY &&
              kSeam.enumerateSubKeys == KEY_ENUMERATE_SUB_KEYS && kSeam.read == KEY_READ &&
              kSeam.write == KEY_WRITE && kSeam.allAccess == KEY_ALL_ACCESS);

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
