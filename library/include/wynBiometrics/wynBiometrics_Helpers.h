// Text replacement and the administrator probe.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <string>
#include <string_view>

namespace wyn {

// Replaces every occurrence of `find` in `text` by `replacement`, comparing letters without
// regard to case (ASCII and Latin-1 letters). An empty `find` leaves the text unchanged.
WYN_API std::u16string ReplaceAllText(std::u16string_view text, std::u16string_view find,
                                      std::u16string_view replacement);

// True when this process may write to the machine-wide registry: it can open, creating it when
// missing, "Software\Wynetic\wynBiometrics\" under HKEY_LOCAL_MACHINE with write access. Never
// raises.
WYN_API bool IsAdministrator() noexcept;

}  // namespace wyn
