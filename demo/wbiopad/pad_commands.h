// The command lines of the virtual-sensor pad: touches sent to the service's virtual sensor with
// the wbiosensor tool that stands beside the pad's executable.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::demo {

// Quotes one argument so that the Windows command-line rules (platform::SplitCommandLine) give
// it back unchanged: as it is when it has no blank, tab or quote and is not empty; otherwise in
// quotes, with a quote and the backslashes before a quote or the closing quote escaped.
std::u16string QuoteArgument(std::u16string_view aArgument);

// "<folder of aExecutablePath>/wbiosensor", in quotes when the path holds a blank or a tab.
std::u16string SensorToolCommand(const std::u16string& aExecutablePath);

// Whether a finger key can be sent: not empty, at most 256 bytes in UTF-8, not starting with '-'
// (it would read as an option), no control characters.
bool IsUsableFingerKey(std::u16string_view aFingerKey);

// The unit number that stands for "the unit an operation waits on now" (--unit waiting).
inline constexpr std::uint32_t kWaitingUnit = 0;

// "<tool> touch --unit <aUnit> --finger <aFingerKey>"; units count from 1, kWaitingUnit gives
// "--unit waiting". The key names a physical finger; the same key always matches the same
// template.
std::u16string TouchCommandLine(const std::u16string& aTool, std::uint32_t aUnit,
                                std::u16string_view aFingerKey);
// "<tool> touch --unit <aUnit> --bad <aRejectDetail>": a capture the sensor rejects.
std::u16string BadTouchCommandLine(const std::u16string& aTool, std::uint32_t aUnit,
                                   WINBIO_REJECT_DETAIL aRejectDetail);

// What the pad shows after running a command line: what wbiosensor printed when the touch was
// taken (the unit that took it: "unit 2 took the touch"), the reason by its exit code (1 refused,
// 2 bad usage, 3 service not running, 4 not allowed, 5 nothing waited for the touch), or the
// tool missing; the command line follows.
std::u16string TouchResultText(bool aStarted, std::uint32_t aExitCode,
                               std::u16string_view aCommandLine, std::u16string_view aOutput = {});

struct TRejectDetailName {
  WINBIO_REJECT_DETAIL Detail;
  std::u16string_view Name;
};
// The fingerprint reject details a bad touch may carry, 1 to 10.
extern const std::array<TRejectDetailName, 10> kRejectDetails;

// The finger keys the pad offers (the user may type any other).
extern const std::array<std::u16string_view, 10> kFingerKeys;

}  // namespace wyn::demo
