// The registry's primitives on Windows (registry_backend.h): the Windows registry itself, every
// key opened by its full path from HKEY_LOCAL_MACHINE, so a relative path means the same
// whatever rights the open key's handle was granted.
#include <limits>
#include <utility>

#include "registry_backend.h"
#include "win32_api.h"

namespace wyn::platform::backend {

namespace {

// The whole of a value: its type and bytes. The value may change between asking for its size
// and reading it, so a read that finds it grown starts over.
LSTATUS QueryValue(HKEY key, const std::wstring& name, RegistryValue& value) {
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
      return status;
    }
    // Never pass a null buffer here: a null buffer succeeds whatever the value's size.
    std::vector<std::uint8_t> data(size == 0 ? 1 : size);
    DWORD got = static_cast<DWORD>(data.size());
    status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_MORE_DATA) {
      continue;
    }
    if (status != ERROR_SUCCESS) {
      return status;
    }
    data.resize(got);
    value.type = type;
    value.data = std::move(data);
    return ERROR_SUCCESS;
  }
}

// Enumerates names by index until the system says there are no more. `fetch` is RegEnumKeyExW or
// RegEnumValueW with everything but the name left out.
template <typename Fetch>
std::vector<std::u16string> EnumerateNames(DWORD initialLength, Fetch fetch) {
  std::vector<std::u16string> names;
  std::wstring buffer(initialLength, L'\0');
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LSTATUS status = fetch(index, buffer.data(), &length);
    if (status == ERROR_MORE_DATA && buffer.size() < 0x10000) {
      buffer.assign(buffer.size() * 2, L'\0');
      continue;
    }
    if (status != ERROR_SUCCESS) {
      break;  // ERROR_NO_MORE_ITEMS, or a key that cannot be enumerated
    }
    names.push_back(win32::FromWide(buffer.data(), length));
    ++index;
  }
  return names;
}

// Opens (or, with `create`, creates) a key by its full path from HKEY_LOCAL_MACHINE.
LSTATUS OpenFromRoot(const std::u16string& fullPath, REGSAM access, bool create, HKEY& key) {
  const std::wstring path = win32::ToWide(fullPath);
  if (create && !path.empty()) {
    DWORD disposition = 0;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access, nullptr, &key, &disposition);
  }
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &key);
}

class Win32Key : public RawKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}
  ~Win32Key() override { RegCloseKey(key_); }
  Win32Key(const Win32Key&) = delete;
  Win32Key& operator=(const Win32Key&) = delete;

  std::optional<RegistryValue> Get(std::u16string_view name) override {
    RegistryValue value;
    if (QueryValue(key_, win32::ToWide(name), value) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return value;
  }

  bool Put(std::u16string_view name, std::uint32_t type,
           std::span<const std::uint8_t> data) override {
    if (data.size() > std::numeric_limits<DWORD>::max()) {
      return false;
    }
    const std::wstring valueName = win32::ToWide(name);
    return RegSetValueExW(key_, valueName.c_str(), 0, type, data.data(),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
  }

  bool Remove(std::u16string_view name) override {
    const std::wstring valueName = win32::ToWide(name);
    return RegDeleteValueW(key_, valueName.c_str()) == ERROR_SUCCESS;
  }

  std::vector<std::u16string> ValueNames() override {
    const HKEY key = key_;
    // Value names run to 16383 characters.
    return EnumerateNames(16384, [key](DWORD index, wchar_t* name, DWORD* length) {
      return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

  std::vector<std::u16string> SubkeyNames() override {
    const HKEY key = key_;
    // Key names run to 255 characters.
    return EnumerateNames(256, [key](DWORD index, wchar_t* name, DWORD* length) {
      return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
  }

 private:
  HKEY key_;
};

class Win32Registry : public RawRegistry {
 public:
  std::unique_ptr<RawKey> Open(const KeyName& name, std::uint32_t access, bool create) override {
    HKEY key = nullptr;
    if (OpenFromRoot(name.full, access, create, key) != ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<Win32Key>(key);
  }

  bool Exists(const KeyName& name, std::uint32_t access) override {
    HKEY key = nullptr;
    const LSTATUS status = OpenFromRoot(name.full, access, false, key);
    if (status == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    // A key this process may not read is still there.
    return status == ERROR_SUCCESS || status == ERROR_ACCESS_DENIED;
  }

  bool DeleteTree(const KeyName& name) override {
    const std::wstring wide = win32::ToWide(name.full);
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide.c_str()) == ERROR_SUCCESS;
  }
};

}  // namespace

std::unique_ptr<RawRegistry> OpenRawRegistry() {
  return std::make_unique<Win32Registry>();
}

}  // namespace wyn::platform::backend

bool wyn::platform::CreateMachineStore() {
  return true;  // the registry is always there
}
