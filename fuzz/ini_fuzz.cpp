// Reading a value of an initialisation file (the demo's settings). The first byte picks the mode:
//   'F'  "F<section>\n<key>\n<file bytes>": any file, any query. Properties: the reader never
//        raises; an absent section or key gives the default; a value found is text of the file.
//   'R'  "R<flags><section>\n<key>\n<value>": a file written with that one entry (UTF-8 or
//        UTF-16LE with its byte-order mark, LF or CR LF, quoted or bare, as the flags byte says)
//        reads back that value, also when the query differs in the case of ASCII letters.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "ini_file.h"
#include "wyn/platform.h"

namespace {

constexpr char16_t kDefault[] = u"\u2603default";

std::u16string FilePath() {
  return wyn::platform::FromUtf8(wyn::fuzz::ScratchRoot() + "/settings.ini");
}

void WriteFile(const std::string& bytes) {
  std::ofstream out(wyn::fuzz::ScratchRoot() + "/settings.ini", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

std::u16string Remove(std::u16string text, std::u16string_view characters) {
  std::erase_if(text, [&](char16_t c) { return characters.find(c) != std::u16string_view::npos; });
  return text;
}

std::u16string Trim(std::u16string text) {
  const auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  while (!text.empty() && blank(text.back())) {
    text.pop_back();
  }
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) {
    ++start;
  }
  return text.substr(start);
}

std::string Encode(const std::u16string& text, bool utf16) {
  if (!utf16) {
    return wyn::platform::ToUtf8(text);
  }
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

void AnyFile(std::string_view section, std::string_view key, std::string_view file) {
  WriteFile(std::string(file));
  const std::u16string value = wyn::demo::ReadIniString(
      FilePath(), wyn::platform::FromUtf8(section), wyn::platform::FromUtf8(key), kDefault);
  if (value == kDefault) {
    return;
  }
  // Without a byte-order mark for UTF-16 the file is UTF-8, and a value comes from its text.
  if (!file.starts_with("\xFF\xFE")) {
    FUZZ_CHECK(wyn::platform::FromUtf8(file).find(value) != std::u16string::npos);
  }
}

void OneEntry(std::uint8_t flags, std::string_view sectionText, std::string_view keyText,
              std::string_view valueText) {
  const std::u16string section = Trim(Remove(wyn::platform::FromUtf8(sectionText), u"\r\n]"));
  std::u16string key = Trim(Remove(wyn::platform::FromUtf8(keyText), u"\r\n="));
  if (!key.empty() && (key.front() == u';' || key.front() == u'[')) {
    key.erase(0, 1);  // a comment or a section line, not a key
    key = Trim(key);
  }
  const std::u16string value = Remove(wyn::platform::FromUtf8(valueText), u"\r\n");
  if (!key.empty() && (key.front() == u';' || key.front() == u'[')) {
    return;
  }
  const bool utf16 = (flags & 1) != 0;
  const std::u16string newline = (flags & 2) != 0 ? u"\r\n" : u"\n";
  const bool bare = (flags & 4) != 0 && value == Trim(value) &&
                    !(value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                      value.back() == value.front());
  const std::u16string written = bare ? value : u"\"" + value + u"\"";
  const std::u16string text = u"; written by the fuzz target" + newline + u"[" + section + u"]" +
                              newline + key + u" = " + written + newline;
  WriteFile(Encode(text, utf16));
  FUZZ_CHECK(wyn::demo::ReadIniString(FilePath(), section, key, kDefault) == value);
  FUZZ_CHECK(wyn::demo::ReadIniString(FilePath(), wyn::fuzz::FlipCase(section),
                                      wyn::fuzz::FlipCase(key), kDefault) == value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wyn::fuzz::ScratchRoot();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input[0] == 'F') {
    const std::size_t first = input.find('\n', 1);
    const std::size_t second =
        first == std::string_view::npos ? first : input.find('\n', first + 1);
    if (second == std::string_view::npos) {
      return 0;
    }
    AnyFile(input.substr(1, first - 1), input.substr(first + 1, second - first - 1),
            input.substr(second + 1));
  } else if (input[0] == 'R') {
    const auto lines = wyn::fuzz::SplitLines(input.substr(2));
    if (lines.size() < 3) {
      return 0;
    }
    OneEntry(static_cast<std::uint8_t>(input[1]), lines[0], lines[1], lines[2]);
  }
  return 0;
}
