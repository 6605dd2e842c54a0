// Which sensor a person is to touch: the texts the wizard's log and wbio print, made from the
// units a client saw in its last enumeration. Each caller puts its own verb and capital in front
// ("Touch " in the demo's log, "touch " in wbio's output). Not part of the library's public API.
#pragma once

#include <span>
#include <string>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

// A unit as an enumeration reported it.
struct SensorSeen {
  WINBIO_UNIT_ID UnitId = 0;
  std::u16string DeviceInstanceId;
  bool SystemPool = false;  // its pool type was WINBIO_POOL_SYSTEM
};

// "sensor 2 (ROOT\WBIOVIRTUAL\0001)"; "sensor 2" for a unit that is not among `seen`.
std::u16string SensorText(std::span<const SensorSeen> seen, WINBIO_UNIT_ID unit);

// Where the coming operation waits. `oneUnit` (an enrollment, any operation of a private pool's
// session): "sensor 3 (...)", naming `sessionUnit`. Otherwise an identification or location on
// the system pool waits on each unit of the pool: "any sensor of the system pool: sensor 1
// (...), sensor 2 (...)", every unit seen when none says it serves the system pool (a framework
// that does not report pool types).
std::u16string WhereToTouch(std::span<const SensorSeen> seen, WINBIO_UNIT_ID sessionUnit,
                            bool oneUnit);

}  // namespace wyn
