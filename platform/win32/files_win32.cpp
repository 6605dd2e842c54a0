// Files and environment: Windows paths are native, so they pass straight to the system.
#include "win32_api.h"

#include <limits>

namespace wyn::platform {

std::u16string NativePath(std::u16string_view path) {
  return std::u16string(path);
}

std::u16string MachineRoot() {
  return {};
}

bool FileExists(std::u16string_view path) {
  const std::wstring name = win32::ToWide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool RemoveFile(std::u16string_view path) {
  const std::wstring name = win32::ToWide(path);
  return DeleteFileW(name.c_str()) != 0;
}

std::optional<std::u16string> GetEnv(std::u16string_view name) {
  const std::wstring key = win32::ToWide(name);
  // An empty value and a missing variable both answer 0 for the length: only the last error
  // tells them apart.
  std::wstring buffer(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(key.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::u16string();
    }
    if (length < buffer.size()) {
      return win32::FromWide(buffer.data(), length);
    }
    // Too small: `length` is the size needed, terminator included (it may change between calls).
    buffer.assign(length, L'\0');
  }
}

std::u16string TempFolder() {
  if (std::optional<std::u16string> temp = GetEnv(u"TEMP"); temp && !temp->empty()) {
    return *temp;
  }
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.assign(length + 1, L'\0');
  }
  if (buffer.size() > 1 && buffer.back() == L'\\') {
    buffer.pop_back();
  }
  return win32::FromWide(buffer);
}

std::u16string ExecutablePath() {
  // Long paths can exceed MAX_PATH; the call only says so by filling the buffer completely.
  constexpr DWORD kLimit = 32768;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return {};
    }
    if (length < buffer.size()) {
      return win32::FromWide(buffer.data(), length);
    }
    if (buffer.size() >= kLimit) {
      return {};
    }
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

}  // namespace wyn::platform
