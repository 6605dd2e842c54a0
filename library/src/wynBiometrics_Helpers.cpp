/*
 * Provides case-insensitive text replacement and a check for administrative rights.
 */
#include "wynBiometrics/wynBiometrics_Helpers.h"

#include "wyn/platform.h"

namespace wyn {

namespace {

char16_t FoldCase(char16_t c) noexcept {
  // Covers a-z and the Latin-1 letters, for example 0xE9 to 0xC9. 0xF7 is the division sign, not a
  // letter.
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) {
    return static_cast<char16_t>(c - 0x20);
  }
  return c;
}

// The caller must ensure that `at + find.size()` does not exceed the length of `text`.
bool SameTextAt(std::u16string_view text, std::size_t at, std::u16string_view find) noexcept {
  for (std::size_t i = 0; i < find.size(); ++i) {
    if (FoldCase(text[at + i]) != FoldCase(find[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string ReplaceAllText(std::u16string_view text, std::u16string_view find,
                              std::u16string_view replacement) {
  if (find.empty() || find.size() > text.size()) {
    return std::u16string(text);
  }
  std::u16string result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + find.size() <= text.size() && SameTextAt(text, i, find)) {
      // Inserted text is not searched again: replacing "aa" by "b" in "aaa" gives "ba".
      result.append(replacement);
      i += find.size();
    } else {
      result.push_back(text[i]);
      ++i;
    }
  }
  return result;
}

bool IsAdministrator() noexcept {
  // The right to write machine-wide configuration is what counts, not a group membership.
  constexpr std::uint32_t kWriteAccess = 0x20006;
  try {
    platform::Registry registry(kWriteAccess);
    return registry.OpenKey(u"Software\\Wynetic\\wynBiometrics\\", true);
  } catch (...) {
    // Any exception counts as "no"; letting it out of a noexcept function would end the process.
    return false;
  }
}

}  // namespace wyn
