// The module's life on POSIX: at process end the static objects are destroyed while every thread
// still runs, so the module always stops its own.
#include "fake_internal.h"

namespace wynfake::detail {

bool ProcessEnding() noexcept {
  return false;
}

}  // namespace wynfake::detail
