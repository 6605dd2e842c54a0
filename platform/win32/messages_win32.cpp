// System message texts from the system's own message table.
#include "win32_api.h"

namespace wyn::platform {

std::u16string SystemMessageText(std::uint32_t code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer),
      0, nullptr);
  if (length == 0 || buffer == nullptr) {
    if (buffer != nullptr) {
      LocalFree(buffer);
    }
    return {};
  }
  std::u16string text;
  try {
    text = win32::FromWide(buffer, length);
  } catch (...) {
    LocalFree(buffer);
    throw;
  }
  LocalFree(buffer);
  return text;
}

}  // namespace wyn::platform
