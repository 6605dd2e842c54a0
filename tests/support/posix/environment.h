// Environment variables for tests. (tests/support/win32 has the Windows counterpart.)
#pragma once

#include <stdlib.h>

namespace wyn::test {

// Sets `name` to `value`, or removes it when `value` is null.
inline void SetEnv(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace wyn::test
