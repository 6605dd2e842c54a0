#include "sid_text.h"

namespace wyn::demo {

namespace {

constexpr std::size_t kMaxSubAuthorities = 15;

std::optional<std::uint64_t> Decimal(std::u16string_view s, std::uint64_t max) {
  if (s.empty() || s.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - u'0');
    if (value > max) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<std::uint64_t> Hexadecimal(std::u16string_view s) {
  if (s.size() != 12) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char16_t c : s) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> TextToSid(std::u16string_view aText) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= aText.size(); ++i) {
    if (i == aText.size() || aText[i] == u'-') {
      parts.push_back(aText.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() < 3 || parts.size() - 3 > kMaxSubAuthorities ||
      (parts[0] != u"S" && parts[0] != u"s") || parts[1] != u"1") {
    return std::nullopt;
  }
  std::optional<std::uint64_t> authority;
  if (parts[2].starts_with(u"0x") || parts[2].starts_with(u"0X")) {
    authority = Hexadecimal(parts[2].substr(2));
  } else {
    authority = Decimal(parts[2], 0xFFFFFFFFu);
  }
  if (!authority) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> sid;
  sid.push_back(1);
  sid.push_back(static_cast<std::uint8_t>(parts.size() - 3));
  for (int shift = 40; shift >= 0; shift -= 8) {
    sid.push_back(static_cast<std::uint8_t>(*authority >> shift));
  }
  for (std::size_t i = 3; i < parts.size(); ++i) {
    const std::optional<std::uint64_t> sub = Decimal(parts[i], 0xFFFFFFFFu);
    if (!sub) {
      return std::nullopt;
    }
    for (int shift = 0; shift < 32; shift += 8) {
      sid.push_back(static_cast<std::uint8_t>(*sub >> shift));
    }
  }
  return sid;
}

}  // namespace wyn::demo
