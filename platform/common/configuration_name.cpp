#include "wyn/configuration_name.h"

#include <limits>

namespace wyn {

std::optional<std::int32_t> ParseConfigurationName(std::u16string_view name) noexcept {
  std::size_t pos = 0;
  bool negative = false;
  if (!name.empty() && (name[0] == u'-' || name[0] == u'+')) {
    negative = name[0] == u'-';
    pos = 1;
  }
  if (pos == name.size()) {
    return std::nullopt;
  }
  // Accumulated as a magnitude, which may reach 2^31 for the smallest negative value.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t value = 0;
  for (; pos < name.size(); ++pos) {
    const char16_t c = name[pos];
    if (c < u'0' || c > u'9') {
      return std::nullopt;
    }
    value = value * 10 + (c - u'0');
    if (value > kLimit) {
      return std::nullopt;
    }
  }
  if (negative) {
    value = -value;
  }
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace wyn
