// What a template database keeps of a finger that a digest sensor captured: the features the
// capture carries (a digest of the finger, never its own data) and the keyed digest the store
// looks them up by. The store owns them; the units' sensor contract and the digest unit, on the
// floors above, reach them here.
#pragma once

#include <array>
#include <cstdint>

namespace wyn::service {

using Features = std::array<std::uint8_t, 32>;
using Digest = std::array<std::uint8_t, 32>;

}  // namespace wyn::service
