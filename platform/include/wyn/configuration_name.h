// The names of a sensor's configurations, as the library writes them and the service reads them:
// the subkeys of "...\Device Parameters\WinBio\Configurations". A configuration name is an
// integer: an optional sign ('+' or '-'), then one or more decimal digits, the value within 32
// signed bits. Anything else ("", "+", "1a", " 1", "2147483648") is not a configuration name,
// and the configurations of a device end at the first subkey (in enumeration order) that is not.
// One definition, so that a name the library writes or skips is read or skipped alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wyn {

std::optional<std::int32_t> ParseConfigurationName(std::u16string_view name) noexcept;

}  // namespace wyn
