#include "pad_commands.h"

#include "wyn/platform.h"

namespace wyn::demo {

namespace {

constexpr std::size_t kMaxFingerKeyBytes = 256;  // what wbiosensor accepts

}  // namespace

const std::array<TRejectDetailName, 10> kRejectDetails = {{
    {WINBIO_FP_TOO_HIGH, u"WINBIO_FP_TOO_HIGH"},
    {WINBIO_FP_TOO_LOW, u"WINBIO_FP_TOO_LOW"},
    {WINBIO_FP_TOO_LEFT, u"WINBIO_FP_TOO_LEFT"},
    {WINBIO_FP_TOO_RIGHT, u"WINBIO_FP_TOO_RIGHT"},
    {WINBIO_FP_TOO_FAST, u"WINBIO_FP_TOO_FAST"},
    {WINBIO_FP_TOO_SLOW, u"WINBIO_FP_TOO_SLOW"},
    {WINBIO_FP_POOR_QUALITY, u"WINBIO_FP_POOR_QUALITY"},
    {WINBIO_FP_TOO_SKEWED, u"WINBIO_FP_TOO_SKEWED"},
    {WINBIO_FP_TOO_SHORT, u"WINBIO_FP_TOO_SHORT"},
    {WINBIO_FP_MERGE_FAILURE, u"WINBIO_FP_MERGE_FAILURE"},
}};

const std::array<std::u16string_view, 10> kFingerKeys = {
    u"RH_THUMB", u"RH_INDEX_FINGER", u"RH_MIDDLE_FINGER", u"RH_RING_FINGER", u"RH_LITTLE_FINGER",
    u"LH_THUMB", u"LH_INDEX_FINGER", u"LH_MIDDLE_FINGER", u"LH_RING_FINGER", u"LH_LITTLE_FINGER"};

std::u16string QuoteArgument(std::u16string_view aArgument) {
  if (!aArgument.empty() && aArgument.find_first_of(u" \t\"") == std::u16string_view::npos) {
    return std::u16string(aArgument);
  }
  std::u16string quoted = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : aArgument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  return quoted + u"\"";
}

bool IsUsableFingerKey(std::u16string_view aFingerKey) {
  if (aFingerKey.empty() || aFingerKey.front() == u'-' ||
      platform::ToUtf8(aFingerKey).size() > kMaxFingerKeyBytes) {
    return false;
  }
  for (char16_t c : aFingerKey) {
    if (c < u' ' || c == 0x7F) {
      return false;
    }
  }
  return true;
}

std::u16string SensorToolCommand(const std::u16string& aExecutablePath) {
  const std::size_t separator = aExecutablePath.find_last_of(u"/\\");
  std::u16string tool = separator == std::u16string::npos
                            ? std::u16string(u"wbiosensor")
                            : aExecutablePath.substr(0, separator + 1) + u"wbiosensor";
  if (tool.find_first_of(u" \t") != std::u16string::npos) {
    tool = u"\"" + tool + u"\"";
  }
  return tool;
}

namespace {

std::u16string UnitArgument(std::uint32_t aUnit) {
  return aUnit == kWaitingUnit ? std::u16string(u"waiting")
                               : platform::FromUtf8(std::to_string(aUnit));
}

}  // namespace

std::u16string TouchCommandLine(const std::u16string& aTool, std::uint32_t aUnit,
                                std::u16string_view aFingerKey) {
  return aTool + u" touch --unit " + UnitArgument(aUnit) + u" --finger " +
         QuoteArgument(aFingerKey);
}

std::u16string BadTouchCommandLine(const std::u16string& aTool, std::uint32_t aUnit,
                                   WINBIO_REJECT_DETAIL aRejectDetail) {
  return aTool + u" touch --unit " + UnitArgument(aUnit) + u" --bad " +
         platform::FromUtf8(std::to_string(aRejectDetail));
}

std::u16string TouchResultText(bool aStarted, std::uint32_t aExitCode,
                               std::u16string_view aCommandLine, std::u16string_view aOutput) {
  const std::u16string line(aCommandLine);
  if (!aStarted) {
    return u"Cannot run \"" + line + u"\": is wbiosensor installed beside wbiopad?";
  }
  switch (aExitCode) {
    case 0:
      if (!aOutput.empty()) {
        std::u16string text(aOutput);
        text.front() = text.front() >= u'a' && text.front() <= u'z'
                           ? static_cast<char16_t>(text.front() - u'a' + u'A')
                           : text.front();
        return text + u"\n(" + line + u")";
      }
      return u"Sent: " + line;
    case 1:
      return u"The service refused the touch: " + line;
    case 2:
      return u"wbiosensor did not accept the command line: " + line;
    case 3:
      return u"The biometric service is not running (wbiosrvc start): " + line;
    case 4:
      return u"Not allowed: only the machine root's owner may touch the sensors: " + line;
    case 5:
      return u"Nothing waited for a touch on this unit, so the touch did not count (start the "
             u"operation first, and touch the unit the demo names): " +
             line;
    default:
      return u"wbiosensor ended with exit code " + platform::FromUtf8(std::to_string(aExitCode)) +
             u": " + line;
  }
}

}  // namespace wyn::demo
