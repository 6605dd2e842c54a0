// The machine state of one test on Windows: what exists before, and the removal of what was added.
#include "temp_root.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace wyn::test {

namespace {

// The keys under HKEY_LOCAL_MACHINE the tests may change: the administrator probe's, the
// biometric service's and the device instances'.
constexpr const wchar_t* kKeys[] = {
    L"Software\\Wynetic",
    L"SYSTEM\\CurrentControlSet\\Services\\WbioSrvc",
    L"SYSTEM\\CurrentControlSet\\Enum",
};

// The folders the tests may put files in: the template database folder and its "Sysnative"
// twin, as the tests name them.
std::vector<std::filesystem::path> Folders() {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  if (length == 0 || length > MAX_PATH) {
    std::fputs("temp_root: no Windows folder\n", stderr);
    std::abort();
  }
  const std::filesystem::path root(windows);
  return {root / L"System32" / L"WinBioDatabase", root / L"Sysnative"};
}

// The paths of `key` and of every key below it ("A", "A\B", ...); none when it does not exist.
void CollectKeys(const std::wstring& key, std::set<std::wstring>& keys) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
    return;
  }
  keys.insert(key);
  std::vector<std::wstring> children;
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(handle, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      break;
    }
    children.emplace_back(name, size);
  }
  RegCloseKey(handle);
  for (const std::wstring& child : children) {
    CollectKeys(key + L"\\" + child, keys);
  }
}

void CollectFiles(const std::filesystem::path& folder, std::set<std::filesystem::path>& files) {
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    return;
  }
  files.insert(folder);
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    files.insert(it->path());
  }
}

}  // namespace

struct TempRoot::State {
  std::set<std::wstring> keys;
  std::set<std::filesystem::path> files;
};

TempRoot::TempRoot() : state_(std::make_unique<State>()) {
  for (const wchar_t* key : kKeys) {
    CollectKeys(key, state_->keys);
  }
  for (const std::filesystem::path& folder : Folders()) {
    CollectFiles(folder, state_->files);
  }
}

TempRoot::~TempRoot() {
  // Keys: the topmost added ones go with everything below them.
  std::set<std::wstring> now;
  for (const wchar_t* key : kKeys) {
    CollectKeys(key, now);
  }
  for (const std::wstring& key : now) {
    if (state_->keys.count(key) != 0) {
      continue;
    }
    const std::wstring parent = key.substr(0, key.rfind(L'\\'));
    if (now.count(parent) != 0 && state_->keys.count(parent) == 0) {
      continue;  // goes with its parent
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }

  std::set<std::filesystem::path> files;
  for (const std::filesystem::path& folder : Folders()) {
    CollectFiles(folder, files);
  }
  // Deepest first, so a folder is empty by the time its turn comes.
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (state_->files.count(*it) == 0) {
      std::error_code ignored;
      std::filesystem::remove_all(*it, ignored);
    }
  }
}

std::vector<std::u16string> MachineKeys() {
  std::vector<std::u16string> keys;
  for (const wchar_t* key : kKeys) {
    const std::wstring text = std::wstring(L"\\") + key;
    keys.emplace_back(text.begin(), text.end());
  }
  return keys;
}

}  // namespace wyn::test
