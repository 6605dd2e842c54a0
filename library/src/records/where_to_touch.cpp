/*
 * Builds the phrase that tells a person which sensor to touch. WhereToTouch picks the units,
 * SensorText words each one, and an unlisted unit is shown by number alone.
 */
#include "where_to_touch.h"

namespace wyn {

namespace {

std::u16string Number(WINBIO_UNIT_ID unit) {
  const std::string digits = std::to_string(unit);
  // Decimal digits are ASCII, so each char widens to one UTF-16 unit.
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string SensorText(std::span<const SensorSeen> seen, WINBIO_UNIT_ID unit) {
  for (const SensorSeen& sensor : seen) {
    if (sensor.UnitId == unit) {
      return u"sensor " + Number(unit) + u" (" + sensor.DeviceInstanceId + u")";
    }
  }
  return u"sensor " + Number(unit);
}

std::u16string WhereToTouch(std::span<const SensorSeen> seen, WINBIO_UNIT_ID sessionUnit,
                            bool oneUnit) {
  if (oneUnit) {
    return SensorText(seen, sessionUnit);
  }
  std::u16string list;
  for (const SensorSeen& sensor : seen) {
    if (sensor.SystemPool) {
      list += (list.empty() ? u"" : u", ") + SensorText(seen, sensor.UnitId);
    }
  }
  // No unit is marked as system pool, so every seen unit is named. An empty `seen` leaves nothing
  // after the colon.
  if (list.empty()) {
    for (const SensorSeen& sensor : seen) {
      list += (list.empty() ? u"" : u", ") + SensorText(seen, sensor.UnitId);
    }
  }
  return u"any sensor of the system pool: " + list;
}

}  // namespace wyn
