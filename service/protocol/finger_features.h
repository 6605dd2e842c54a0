// What a template database keeps of a finger that a digest sensor captured: the features the
// capture carries (a digest of the finger, never its own data) and the keyed digest the store
// looks them up by. On the lowest floor, beside the grey image (wbio_protocol.h), so that the
// store, the units' sensor contract and the image code all reach them without reaching up.
#pragma once

#include <array>
#include <cstdint>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::service {

using Features = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

}  // namespace wyn::service
