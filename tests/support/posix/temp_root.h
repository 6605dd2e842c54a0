// A temporary machine root for one test: WYNBIO_ROOT points at a fresh folder that is removed
// afterwards. (tests/support/win32 has the Windows counterpart, on the machine's own registry.)
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "wyn/platform.h"

namespace wyn::test {

class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wynroot-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
    const char* previous = std::getenv("WYNBIO_ROOT");
    if (previous != nullptr) {
      previous_ = previous;
      hadPrevious_ = true;
    }
    setenv("WYNBIO_ROOT", path_.c_str(), 1);
  }
  ~TempRoot() {
    if (hadPrevious_) {
      setenv("WYNBIO_ROOT", previous_.c_str(), 1);
    } else {
      unsetenv("WYNBIO_ROOT");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// The names in a folder, sorted; empty when it does not exist.
inline std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary root with an empty machine store: its owner counts as an administrator.
class TempRootWithStore : public TempRoot {
 public:
  TempRootWithStore() {
    if (!platform::CreateMachineStore()) {
      std::abort();
    }
  }
};

// A temporary root without a store: nobody may write machine-wide configuration there.
using TempRootWithoutStore = TempRoot;

// The registry keys that hold everything a test may change, for before/after comparisons: the
// whole of the temporary store.
inline std::vector<std::u16string> MachineKeys() {
  return {u"\\"};
}

}  // namespace wyn::test
