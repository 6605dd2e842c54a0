// The identities the framework's records carry, as this system makes, reads, compares and prints
// them. One vocabulary for the service, the tools, the demo and the tests (not part of the
// library's public API).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

// S-1-22-1-<uid>: the SID a POSIX user has (the form Unix users take on Windows file shares),
// the identity the system pool enrolls a user as.
WINBIO_IDENTITY UserSidIdentity(std::uint32_t uid);

// The one SID text grammar: "S-1-<authority>-<sub-authority>..." into the binary SID (revision
// 1, the count of sub-authorities (0 to 15), the 48-bit identifier authority big-endian, each
// 32-bit sub-authority little-endian). The authority is decimal below 2^32 or "0x" with 12
// hexadecimal digits; sub-authorities are decimal below 2^32. The "S" may be lower case.
// Anything else (blanks, signs, empty or oversized parts, more than 15 sub-authorities) gives
// nullopt.
std::optional<std::vector<std::uint8_t>> TextToSid(std::u16string_view text);

// A SID identity from SID text; nullopt when TextToSid refuses it.
std::optional<WINBIO_IDENTITY> SidTextToIdentity(std::u16string_view text);

// A braced template GUID or SID text; nullopt for anything else.
std::optional<WINBIO_IDENTITY> TextToIdentity(std::u16string_view text);

// The identity with its unused bytes cleared, so that two equal identities compare equal byte
// for byte: a GUID, or a SID of 8 to SECURITY_MAX_SID_SIZE bytes as Size states. nullopt for any
// other type or size.
std::optional<WINBIO_IDENTITY> CanonicalIdentity(const WINBIO_IDENTITY& identity);

// Both canonical and equal.
bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b);

// A GUID as braced text, a SID as its text (its header gives the length); empty for any other
// type or a malformed SID, where each caller says what it shows instead.
std::u16string IdentityText(const WINBIO_IDENTITY& identity);

}  // namespace wyn
