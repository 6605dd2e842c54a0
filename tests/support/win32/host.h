// What the tests run on. (tests/support/posix has the POSIX counterpart.) Free of <windows.h>.
#pragma once

namespace wyn::test {

// Whether the tests run under Wine rather than on Windows. Where the two differ, a test asserts
// what Windows guarantees only when it runs on Windows.
bool RunsUnderWine();

}  // namespace wyn::test
