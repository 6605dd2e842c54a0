#include "identity.h"

#include <cstring>

namespace wyn {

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

WINBIO_IDENTITY SidBytesIdentity(const std::vector<std::uint8_t>& sid) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_SID;
  identity.Value.AccountSid.Size = static_cast<ULONG>(sid.size());
  std::memcpy(identity.Value.AccountSid.Data, sid.data(), sid.size());
  return identity;
}

}  // namespace

WINBIO_IDENTITY UserSidIdentity(std::uint32_t uid) {
  // Revision 1, two sub-authorities, authority 22; then 1 and the uid.
  std::vector<std::uint8_t> sid = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
  for (int shift = 0; shift < 32; shift += 8) {
    sid.push_back(static_cast<std::uint8_t>(uid >> shift));
  }
  return SidBytesIdentity(sid);
}

std::optional<std::vector<std::uint8_t>> TextToSid(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'-') {
      parts.push_back(text.substr(start, i - start));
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

std::optional<WINBIO_IDENTITY> SidTextToIdentity(std::u16string_view text) {
  const auto sid = TextToSid(text);
  if (!sid) {
    return std::nullopt;
  }
  return SidBytesIdentity(*sid);
}

std::optional<WINBIO_IDENTITY> TextToIdentity(std::u16string_view text) {
  WINBIO_GUID guid{};
  if (TryTextToGUID(text, guid)) {
    WINBIO_IDENTITY identity{};
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid = guid;
    return identity;
  }
  return SidTextToIdentity(text);
}

std::optional<WINBIO_IDENTITY> CanonicalIdentity(const WINBIO_IDENTITY& identity) {
  WINBIO_IDENTITY out{};
  out.Type = identity.Type;
  if (identity.Type == WINBIO_ID_TYPE_GUID) {
    out.Value.TemplateGuid = identity.Value.TemplateGuid;
    return out;
  }
  if (identity.Type == WINBIO_ID_TYPE_SID && identity.Value.AccountSid.Size >= 8 &&
      identity.Value.AccountSid.Size <= SECURITY_MAX_SID_SIZE) {
    out.Value.AccountSid.Size = identity.Value.AccountSid.Size;
    std::memcpy(out.Value.AccountSid.Data, identity.Value.AccountSid.Data,
                identity.Value.AccountSid.Size);
    return out;
  }
  return std::nullopt;
}

bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  const auto ca = CanonicalIdentity(a);
  const auto cb = CanonicalIdentity(b);
  return ca && cb && std::memcmp(&*ca, &*cb, sizeof *ca) == 0;
}

std::u16string IdentityText(const WINBIO_IDENTITY& identity) {
  switch (identity.Type) {
    case WINBIO_ID_TYPE_GUID:
      return GUIDToText(identity.Value.TemplateGuid);
    case WINBIO_ID_TYPE_SID:
      return AccountSidToText(identity.Value.AccountSid);
    default:
      return {};
  }
}

}  // namespace wyn
