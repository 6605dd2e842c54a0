// Small helpers the fingerprint client's source files share: a framework block released when
// its scope ends, and a unit id as the signed number the events carry.
#pragma once

#include <cstdint>

#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn::detail {

// Releases a block the framework handed out, once, when the scope ends.
class FrameworkBlock {
 public:
  explicit FrameworkBlock(const void* block) noexcept : block_(block) {}
  ~FrameworkBlock() {
    if (block_ != nullptr) {
      try {
        WinBioDLL()->Free(const_cast<void*>(block_));
      } catch (...) {
        // The binding served the block, so Free exists; nothing more can be done here anyway.
      }
    }
  }
  FrameworkBlock(const FrameworkBlock&) = delete;
  FrameworkBlock& operator=(const FrameworkBlock&) = delete;

 private:
  const void* block_;
};

inline std::int32_t AsSigned(std::uint32_t value) noexcept {
  return static_cast<std::int32_t>(value);
}

}  // namespace wyn::detail
