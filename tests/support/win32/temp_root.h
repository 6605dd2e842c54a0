// The machine state of one test on Windows, where machine-wide configuration has no root of its
// own: the library writes the machine's registry (HKEY_LOCAL_MACHINE) and its system folder. The
// object notes what exists under the few keys and folders the tests may change, and deletes
// whatever was added there when it goes. (tests/support/posix has the POSIX counterpart, a
// temporary machine root.)
//
// Free of <windows.h>, so that it can sit beside the framework's declarations.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace wyn::test {

class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The registry is always there, and this process may write it as far as Windows lets it. (A
// machine this process may not write cannot be had from inside a test: it takes a user without
// administrator rights, and Wine grants them to every process.)
using TempRootWithStore = TempRoot;

// The registry keys that hold everything a test may change, for before/after comparisons (the
// rest of the machine's registry is not the tests' and may change under them).
std::vector<std::u16string> MachineKeys();

}  // namespace wyn::test
