// The standard text form of a security identifier turned back into its binary form.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace wyn::demo {

// Parses "S-1-<authority>-<sub-authority>..." into the binary SID: revision 1, the count of
// sub-authorities (0 to 15), the 48-bit identifier authority (big-endian) and each 32-bit
// sub-authority (little-endian). The authority is decimal below 2^32 or "0x" with 12 hexadecimal
// digits; sub-authorities are decimal below 2^32. The "S" may be lower case. Anything else
// (blanks, signs, empty or oversized parts, more than 15 sub-authorities) gives nullopt.
std::optional<std::vector<std::uint8_t>> TextToSid(std::u16string_view aText);

}  // namespace wyn::demo
