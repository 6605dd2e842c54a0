#include "ini_file.h"

#include <fstream>
#include <vector>

#include "wyn/platform.h"

namespace wyn::demo {

namespace {

constexpr std::streamoff kMaxFileSize = 16 * 1024 * 1024;

bool ReadBytes(const std::u16string& aPath, std::string& aBytes) {
  std::ifstream in(platform::ToUtf8(platform::NativePath(aPath)), std::ios::binary);
  if (!in) {
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > kMaxFileSize) {
    return false;
  }
  in.seekg(0, std::ios::beg);
  aBytes.resize(static_cast<std::size_t>(size));
  return static_cast<bool>(in.read(aBytes.data(), size)) || size == 0;
}

std::u16string Decode(const std::string& aBytes) {
  if (aBytes.size() >= 2 && static_cast<unsigned char>(aBytes[0]) == 0xFF &&
      static_cast<unsigned char>(aBytes[1]) == 0xFE) {
    std::u16string text;
    text.reserve(aBytes.size() / 2);
    for (std::size_t i = 2; i + 1 < aBytes.size(); i += 2) {
      text += static_cast<char16_t>(static_cast<unsigned char>(aBytes[i]) |
                                    (static_cast<unsigned char>(aBytes[i + 1]) << 8));
    }
    return text;
  }
  std::string_view utf8 = aBytes;
  if (utf8.starts_with("\xEF\xBB\xBF")) {
    utf8.remove_prefix(3);
  }
  return platform::FromUtf8(utf8);
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::vector<std::u16string_view> Lines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
      lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') {
        ++i;
      }
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

std::u16string ReadIniString(const std::u16string& aPath, std::u16string_view aSection,
                             std::u16string_view aKey, std::u16string_view aDefault) {
  std::string bytes;
  try {
    if (!ReadBytes(aPath, bytes)) {
      return std::u16string(aDefault);
    }
  } catch (const std::exception&) {
    return std::u16string(aDefault);
  }
  const std::u16string text = Decode(bytes);
  bool inSection = false;
  for (std::u16string_view line : Lines(text)) {
    line = Trim(line);
    if (line.empty() || line.front() == u';') {
      continue;
    }
    if (line.front() == u'[') {
      const std::size_t close = line.find(u']');
      const std::u16string_view name =
          Trim(line.substr(1, close == std::u16string_view::npos ? line.size() - 1 : close - 1));
      if (inSection) {
        break;  // only the first section of that name counts
      }
      inSection = SameName(name, aSection);
      continue;
    }
    if (!inSection) {
      continue;
    }
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos || !SameName(Trim(line.substr(0, equals)), aKey)) {
      continue;
    }
    std::u16string_view value = Trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
  }
  return std::u16string(aDefault);
}

std::u16string SettingsFilePath(const std::u16string& aExecutablePath) {
  const std::size_t separator = aExecutablePath.find_last_of(u"/\\");
  const std::size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
  const std::size_t dot = aExecutablePath.rfind(u'.');
  if (dot == std::u16string::npos || dot < nameStart) {
    return aExecutablePath + u".ini";
  }
  return aExecutablePath.substr(0, dot) + u".ini";
}

}  // namespace wyn::demo
