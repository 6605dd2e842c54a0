#include "code_texts.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "wyn/platform.h"

namespace wyn::demo {

std::u16string RejectDetailText(WINBIO_REJECT_DETAIL aRejectDetail) {
  static constexpr std::array<std::u16string_view, 10> kTexts = {
      u"finger too high",     u"finger too low",
      u"finger too far left", u"finger too far right",
      u"swiped too fast",     u"swiped too slow",
      u"poor quality",        u"finger too skewed",
      u"swipe too short",     u"another finger than the earlier swipes"};
  if (aRejectDetail < 1 || aRejectDetail > kTexts.size()) {
    return u"reject detail " + platform::FromUtf8(std::to_string(aRejectDetail));
  }
  return std::u16string(kTexts[aRejectDetail - 1]);
}

std::u16string ErrorCodeText(std::int32_t aCode) {
  if (aCode == 0) {
    return {};
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<std::uint32_t>(aCode));
  std::u16string text = u"Error code " + platform::FromUtf8(hex);
  std::u16string_view hint;
  switch (static_cast<HRESULT>(aCode)) {
    case RPC_S_SERVER_UNAVAILABLE_HR:
      hint =
          u"the biometric service is not running: start it with \"wbiosrvc start\" (or "
          u"scripts/run.sh), then press Next again";
      break;
    case E_ACCESSDENIED:
      hint =
          u"access denied: raw captures, private pools on system sensors and other users' "
          u"templates need the machine root's owner or root";
      break;
    case WINBIO_E_SENSOR_UNAVAILABLE:
    case WINBIO_E_DEVICE_BUSY:
      hint = u"the sensor is held by a private pool or another program";
      break;
    case WINBIO_E_INVALID_UNIT:
      hint =
          u"the unit is not in this session's pool: another program's private session may hold "
          u"it until that program closes its session, or the service lists it only after its "
          u"next start";
      break;
    case WINBIO_E_UNKNOWN_ID:
    case WINBIO_E_NO_MATCH:
      hint =
          u"a finger enrolled on one kind of sensor (virtual sensor, image reader) matches only "
          u"on that kind: touch a sensor of the kind it was enrolled on";
      break;
    default:
      // The library's own numbers: the rights the registry writes need.
      if (aCode == 5000 || aCode == 5005) {
        hint = u"administrator rights are missing: run as the machine root's owner or root";
      }
      break;
  }
  if (!hint.empty()) {
    text += u": " + std::u16string(hint);
  }
  return text;
}

}  // namespace wyn::demo
