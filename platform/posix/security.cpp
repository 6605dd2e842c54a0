// Security identifiers in their binary layout: revision (1 byte), sub-authority count (1 byte),
// identifier authority (6 bytes, big-endian), then the sub-authorities (4 bytes each,
// little-endian). POSIX users are S-1-22-1-<uid>, the form Unix users take on Windows file
// servers.
#include <unistd.h>

#include <cstdio>

#include "wyn/platform.h"

namespace wyn::platform {

namespace {

constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kMaxSubAuthorities = 15;
constexpr std::uint8_t kUnixUserAuthority = 22;
constexpr std::uint32_t kUnixUserRid = 1;

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

}  // namespace

std::u16string SidToText(const std::uint8_t* sid, std::size_t maxBytes) {
  if (sid == nullptr || maxBytes < kHeaderBytes || sid[0] != 1 || sid[1] > kMaxSubAuthorities) {
    return {};
  }
  const std::size_t count = sid[1];
  if (maxBytes < kHeaderBytes + 4 * count) {
    return {};
  }
  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < kHeaderBytes; ++i) {
    authority = (authority << 8) | sid[i];
  }
  char buffer[32];
  std::string text = "S-1-";
  if (authority < (std::uint64_t{1} << 32)) {
    std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(authority));
  } else {
    std::snprintf(buffer, sizeof buffer, "0x%012llX", static_cast<unsigned long long>(authority));
  }
  text += buffer;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = sid + kHeaderBytes + 4 * i;
    const std::uint32_t value =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "-%lu", static_cast<unsigned long>(value));
    text += buffer;
  }
  return FromUtf8(text);
}

std::vector<std::uint8_t> CurrentUserSid() {
  std::vector<std::uint8_t> sid = {1, 2, 0, 0, 0, 0, 0, kUnixUserAuthority};
  AppendU32(sid, kUnixUserRid);
  AppendU32(sid, static_cast<std::uint32_t>(::geteuid()));
  return sid;
}

}  // namespace wyn::platform
