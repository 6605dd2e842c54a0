// GUID and SID text and the UTF-8/UTF-16 conversions under them. The first byte picks what the
// rest is:
//   'G'  GUID text (UTF-16LE): when it parses, it writes back as the same text in upper case,
//        the non-raising and raising parsers agree, and the bare form is the braced one unbraced;
//   'g'  a binary GUID (16 bytes): its text parses back to it, also in lower case;
//   'S'  a binary SID (the library's account SID record and the platform's reader): its text
//        parses back (demo's parser) to exactly the SID's bytes;
//   's'  SID text (UTF-8): when it parses, the SID's text parses back to the same SID;
//   'U'  UTF-16LE text: to UTF-8 and back gives the text, each unpaired surrogate as U+FFFD;
//   'u'  UTF-8 bytes: the UTF-16 text they give converts to UTF-8 and back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "identity.h"
#include "wyn/exception.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace {

std::u16string Utf16(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return text;
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    }
  }
  return text;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return text;
}

void GuidText(const std::u16string& text) {
  WINBIO_GUID guid{};
  const bool parsed = wyn::TryTextToGUID(text, guid);
  bool raised = false;
  WINBIO_GUID viaRaising{};
  try {
    viaRaising = wyn::TextToGUID(text);
  } catch (const wyn::Exception&) {
    raised = true;
  }
  FUZZ_CHECK(parsed == !raised);
  if (!parsed) {
    return;
  }
  FUZZ_CHECK(viaRaising == guid);
  FUZZ_CHECK(wyn::GUIDToText(guid) == Upper(text));
  FUZZ_CHECK(wyn::GUIDToBareText(guid) == Upper(text.substr(1, 36)));
}

void GuidBinary(const std::uint8_t* data, std::size_t size) {
  WINBIO_GUID guid{};
  std::memcpy(&guid, data, std::min(size, sizeof guid));
  const std::u16string text = wyn::GUIDToText(guid);
  FUZZ_CHECK(text.size() == 38);
  WINBIO_GUID back{};
  FUZZ_CHECK(wyn::TryTextToGUID(text, back) && back == guid);
  FUZZ_CHECK(wyn::TryTextToGUID(Lower(text), back) && back == guid);
}

void SidBinary(const std::uint8_t* data, std::size_t size) {
  const std::u16string text = wyn::platform::SidToText(data, size);
  WINBIO_ACCOUNT_SID record{};
  record.Size = static_cast<ULONG>(size);
  std::memcpy(record.Data, data, std::min(size, sizeof record.Data));
  const std::u16string recordText = wyn::AccountSidToText(record);
  if (!text.empty() && size <= sizeof record.Data) {
    FUZZ_CHECK(recordText == text);  // the record gives what the platform gives
  }
  if (text.empty()) {
    FUZZ_CHECK(size < 8 || data[0] != 1 || data[1] > 15 || size < 8u + 4u * data[1]);
    return;
  }
  const auto sid = wyn::TextToSid(text);
  FUZZ_CHECK(sid.has_value());
  const std::size_t length = 8 + 4 * std::size_t{data[1]};
  FUZZ_CHECK(sid->size() == length && std::memcmp(sid->data(), data, length) == 0);
}

void SidText(std::string_view utf8) {
  const auto sid = wyn::TextToSid(wyn::platform::FromUtf8(utf8));
  if (!sid) {
    return;
  }
  FUZZ_CHECK(sid->size() >= 8 && (*sid)[0] == 1 && sid->size() == 8u + 4u * (*sid)[1]);
  const std::u16string text = wyn::platform::SidToText(sid->data(), sid->size());
  FUZZ_CHECK(!text.empty());
  const auto again = wyn::TextToSid(text);
  FUZZ_CHECK(again.has_value() && *again == *sid);
}

void Utf16Text(const std::u16string& text) {
  std::u16string expected = text;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char16_t c = expected[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < expected.size() && expected[i + 1] >= 0xDC00 && expected[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      expected[i] = 0xFFFD;
    }
  }
  FUZZ_CHECK(wyn::platform::FromUtf8(wyn::platform::ToUtf8(text)) == expected);
}

void Utf8Text(std::string_view bytes) {
  const std::u16string text = wyn::platform::FromUtf8(bytes);
  FUZZ_CHECK(text.size() <= bytes.size());
  const std::string utf8 = wyn::platform::ToUtf8(text);
  FUZZ_CHECK(wyn::platform::FromUtf8(utf8) == text);
  if (text.find(u'\uFFFD') == std::u16string::npos) {
    FUZZ_CHECK(utf8 == bytes);  // valid UTF-8 comes back byte for byte
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t* rest = data + 1;
  const std::size_t restSize = size - 1;
  const std::string_view bytes(reinterpret_cast<const char*>(rest), restSize);
  switch (data[0]) {
    case 'G':
      GuidText(Utf16(rest, restSize));
      break;
    case 'g':
      GuidBinary(rest, restSize);
      break;
    case 'S':
      SidBinary(rest, restSize);
      break;
    case 's':
      SidText(bytes);
      break;
    case 'U':
      Utf16Text(Utf16(rest, restSize));
      break;
    case 'u':
      Utf8Text(bytes);
      break;
    default:
      break;
  }
  return 0;
}
