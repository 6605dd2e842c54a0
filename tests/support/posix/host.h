// What the tests run on. (tests/support/win32 has the Windows counterpart.)
#pragma once

namespace wyn::test {

// Whether the tests run under Wine rather than on the system they were built for.
inline bool RunsUnderWine() {
  return false;
}

}  // namespace wyn::test
