// The error catalogue: fixed English messages for the framework's result codes.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <cstdint>
#include <optional>
#include <string>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

// The catalogue's message for a result code, or nullopt when the catalogue does not know it.
WYN_API std::optional<std::u16string> WinBioCatalogueMessage(HRESULT code);

// The message reported for a result code: the catalogue's, else the system's message text with
// every trailing character <= 32 and every trailing full stop removed; empty when neither knows
// the code.
WYN_API std::u16string WinBioErrorMessage(HRESULT code);

}  // namespace wyn
