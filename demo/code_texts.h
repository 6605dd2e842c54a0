// What the window adds to its log for a framework code a person cannot read as it is: a reject
// detail in words, an error code in hexadecimal with a hint of what to do. The window's own
// texts stay in FFingerPrint; these lines come next to them.
#pragma once

#include <cstdint>
#include <string>

#include "wynBiometrics/wynBiometrics.h"

namespace wyn::demo {

// A reject detail in words ("swiped too fast"), "reject detail N" for one outside 1..10.
std::u16string RejectDetailText(WINBIO_REJECT_DETAIL aRejectDetail);
// The log line added under an error: "Error code 0x800706BA" and, where one helps, what to do
// ("...: the biometric service is not running: start it with ..."); empty for code 0.
std::u16string ErrorCodeText(std::int32_t aCode);

}  // namespace wyn::demo
