#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

#include <algorithm>
#include <cstring>

#include "wyn/exception.h"
#include "wyn/platform.h"

bool operator==(const WINBIO_GUID& a, const WINBIO_GUID& b) noexcept {
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
         std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

std::u16string WINBIO_STORAGE_SCHEMA::GetDatabaseId() const {
  return wyn::GUIDToText(DatabaseId);
}
std::u16string WINBIO_STORAGE_SCHEMA::GetDataFormat() const {
  return wyn::GUIDToText(DataFormat);
}
std::u16string WINBIO_STORAGE_SCHEMA::GetFilePath() const {
  return wyn::WinBioStringToText(FilePath);
}
std::u16string WINBIO_STORAGE_SCHEMA::GetConnectionString() const {
  return wyn::WinBioStringToText(ConnectionString);
}

namespace wyn {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

void AppendHex(std::u16string& out, std::uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9')
    return c - u'0';
  if (c >= u'A' && c <= u'F')
    return c - u'A' + 10;
  if (c >= u'a' && c <= u'f')
    return c - u'a' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `pos`; false when any is not one.
bool ReadHex(std::u16string_view text, std::size_t pos, int digits, std::uint64_t& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + i]);
    if (v < 0) {
      return false;
    }
    value = (value << 4) | static_cast<std::uint64_t>(v);
  }
  return true;
}

}  // namespace

std::u16string WinBioStringToText(const WINBIO_STRING& buffer) {
  const auto* end = std::find(std::begin(buffer), std::end(buffer), u'\0');
  return std::u16string(std::begin(buffer), end);
}

void TextToWinBioString(WINBIO_STRING& buffer, std::u16string_view text) {
  std::fill(std::begin(buffer), std::end(buffer), u'\0');
  const std::size_t n = std::min(text.size(), WINBIO_STRING_LENGTH);
  std::copy_n(text.begin(), n, std::begin(buffer));
}

std::u16string GUIDToText(const WINBIO_GUID& guid) {
  std::u16string out;
  out.reserve(38);
  out.push_back(u'{');
  AppendHex(out, guid.Data1, 8);
  out.push_back(u'-');
  AppendHex(out, guid.Data2, 4);
  out.push_back(u'-');
  AppendHex(out, guid.Data3, 4);
  out.push_back(u'-');
  for (int i = 0; i < 8; ++i) {
    if (i == 2) {
      out.push_back(u'-');
    }
    AppendHex(out, guid.Data4[i], 2);
  }
  out.push_back(u'}');
  return out;
}

std::u16string GUIDToBareText(const WINBIO_GUID& guid) {
  std::u16string text = GUIDToText(guid);
  std::erase_if(text, [](char16_t c) { return c == u'{' || c == u'}'; });
  return text;
}

bool TryTextToGUID(std::u16string_view text, WINBIO_GUID& guid) noexcept {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' ||
      text[14] != u'-' || text[19] != u'-' || text[24] != u'-') {
    return false;
  }
  WINBIO_GUID g{};
  std::uint64_t v = 0;
  if (!ReadHex(text, 1, 8, v))
    return false;
  g.Data1 = static_cast<std::uint32_t>(v);
  if (!ReadHex(text, 10, 4, v))
    return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 15, 4, v))
    return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  static constexpr std::size_t kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kBytePos[i], 2, v))
      return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  guid = g;
  return true;
}

WINBIO_GUID TextToGUID(std::u16string_view text) {
  WINBIO_GUID guid{};
  if (!TryTextToGUID(text, guid)) {
    throw Exception(u"'" + std::u16string(text) + u"' is not a valid GUID value");
  }
  return guid;
}

std::u16string UnitDeviceInstanceId(const WINBIO_UNIT_SCHEMA& unit) {
  return WinBioStringToText(unit.DeviceInstanceId);
}

std::u16string AccountSidToText(const WINBIO_ACCOUNT_SID& sid) {
  // The SID's own header gives its length; Size is not consulted.
  return platform::SidToText(sid.Data, sizeof sid.Data);
}

}  // namespace wyn
