// Environment variables for tests. (tests/support/posix has the POSIX counterpart.)
#pragma once

#include <stdlib.h>

namespace wyn::test {

// Sets `name` to `value`, or removes it when `value` is null. _putenv_s changes the process's
// environment block as well, which is what GetEnvironmentVariableW reads.
inline void SetEnv(const char* name, const char* value) {
  ::_putenv_s(name, value != nullptr ? value : "");
}

}  // namespace wyn::test
