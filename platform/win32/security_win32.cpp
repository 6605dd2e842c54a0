// SIDs: their text form and the calling user's.
#include "win32_api.h"

#include <sddl.h>

#include <cstring>

namespace wyn::platform {

namespace {

constexpr std::size_t kSidHeaderBytes = 8;  // revision, count, 6-byte identifier authority
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::size_t kMaxSidBytes = kSidHeaderBytes + 4 * kMaxSubAuthorities;

// The token that says who is calling: the thread's when it impersonates, else the process's.
bool OpenCallerToken(win32::ScopedHandle& token) {
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive())) {
    return true;
  }
  return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()) != 0;
}

}  // namespace

std::u16string SidToText(const std::uint8_t* sid, std::size_t maxBytes) {
  // Check the layout here so the system never reads past what the caller vouches for.
  if (sid == nullptr || maxBytes < kSidHeaderBytes) {
    return {};
  }
  const std::size_t count = sid[1];
  if (sid[0] != SID_REVISION || count > kMaxSubAuthorities) {
    return {};
  }
  const std::size_t length = kSidHeaderBytes + 4 * count;
  if (length > maxBytes) {
    return {};
  }

  // An aligned copy: the caller's bytes may sit anywhere inside a record.
  alignas(DWORD) std::uint8_t copy[kMaxSidBytes] = {};
  std::memcpy(copy, sid, length);
  PSID native = static_cast<PSID>(copy);
  if (!IsValidSid(native)) {
    return {};
  }

  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(native, &text) || text == nullptr) {
    return {};
  }
  std::u16string result;
  try {
    result = win32::FromWide(text);
  } catch (...) {
    LocalFree(text);
    throw;
  }
  LocalFree(text);
  return result;
}

std::vector<std::uint8_t> CurrentUserSid() {
  win32::ScopedHandle token;
  if (!OpenCallerToken(token)) {
    return {};
  }

  DWORD needed = 0;
  GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &needed);
  if (needed < sizeof(TOKEN_USER)) {
    return {};
  }
  // TOKEN_USER holds pointers: keep the buffer pointer-aligned.
  std::vector<std::uintptr_t> buffer((needed + sizeof(std::uintptr_t) - 1) /
                                     sizeof(std::uintptr_t));
  if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(),
                           static_cast<DWORD>(buffer.size() * sizeof(std::uintptr_t)), &needed)) {
    return {};
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (sid == nullptr || !IsValidSid(sid)) {
    return {};
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sid);
  return std::vector<std::uint8_t>(bytes, bytes + GetLengthSid(sid));
}

}  // namespace wyn::platform
