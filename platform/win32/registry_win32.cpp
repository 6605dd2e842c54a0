// The registry object over HKEY_LOCAL_MACHINE, on the Windows registry itself.
//
// Every path is resolved to a full path from HKEY_LOCAL_MACHINE before it reaches the system, so
// a relative path means the same whatever rights the open key's handle was granted.
#include "win32_api.h"

#include <limits>
#include <utility>

namespace wyn::platform {

namespace {

constexpr char16_t kSeparator = u'\\';
// The WOW64 view bits of an access mask; kept when the registry object picks the rights itself.
constexpr REGSAM kViewBits = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// Appends the non-empty components of `path` to `full`, "\"-separated.
void AppendComponents(std::u16string& full, std::u16string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(kSeparator, start);
    if (end == std::u16string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      if (!full.empty()) {
        full += kSeparator;
      }
      full.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
}

[[noreturn]] void Raise(std::u16string_view format, std::u16string_view name) {
  std::u16string message(format);
  message += u" '";
  message += name;
  message += u"'";
  throw ERegistryException(std::move(message));
}

[[noreturn]] void RaiseGet(std::u16string_view name) {
  Raise(u"Failed to get data for", name);
}

[[noreturn]] void RaiseType(std::u16string_view name) {
  Raise(u"Invalid data type for", name);
}

[[noreturn]] void RaiseSet(std::u16string_view name) {
  Raise(u"Failed to set data for", name);
}

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;

  HKEY* Receive() noexcept { return &key_; }
  HKEY Release() noexcept { return std::exchange(key_, nullptr); }

 private:
  HKEY key_ = nullptr;
};

// Opens (or, with `create`, creates) a key by its full path from HKEY_LOCAL_MACHINE.
LSTATUS OpenFromRoot(const std::u16string& fullPath, REGSAM access, bool create, ScopedKey& key) {
  const std::wstring path = win32::ToWide(fullPath);
  if (create && !path.empty()) {
    DWORD disposition = 0;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access, nullptr, key.Receive(), &disposition);
  }
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, key.Receive());
}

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

// UTF-16LE bytes up to the first NUL (or the end; an odd last byte is dropped).
std::u16string TextOf(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  text.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    const auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (unit == u'\0') {
      break;
    }
    text.push_back(unit);
  }
  return text;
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

}  // namespace

struct Registry::Impl {
  REGSAM access = KEY_ALL_ACCESS;
  HKEY current = nullptr;
  std::u16string currentPath;  // from HKEY_LOCAL_MACHINE, components "\"-separated

  ~Impl() { Close(); }

  void Close() noexcept {
    if (current != nullptr) {
      RegCloseKey(current);
      current = nullptr;
    }
    currentPath.clear();
  }

  // A leading "\" starts from the root; otherwise from the open key, or the root with none.
  std::u16string Resolve(std::u16string_view path) const {
    std::u16string full;
    if (path.empty() || path.front() != kSeparator) {
      if (current != nullptr) {
        full = currentPath;
      }
    }
    AppendComponents(full, path);
    return full;
  }

  bool Open(std::u16string_view path, REGSAM rights, bool create) {
    std::u16string full = Resolve(path);
    ScopedKey key;
    if (OpenFromRoot(full, rights, create, key) != ERROR_SUCCESS) {
      return false;
    }
    Close();
    current = key.Release();
    currentPath = std::move(full);
    return true;
  }

  void Write(std::u16string_view name, DWORD type, const void* data, std::size_t size) {
    if (current == nullptr || (data == nullptr && size != 0) ||
        size > std::numeric_limits<DWORD>::max()) {
      RaiseSet(name);
    }
    const std::wstring valueName = win32::ToWide(name);
    if (RegSetValueExW(current, valueName.c_str(), 0, type, static_cast<const BYTE*>(data),
                       static_cast<DWORD>(size)) != ERROR_SUCCESS) {
      RaiseSet(name);
    }
  }

  void WriteText(std::u16string_view name, DWORD type, std::u16string_view text) {
    std::u16string stored(text);  // with its terminating NUL, as the registry keeps strings
    Write(name, type, stored.c_str(), (stored.size() + 1) * sizeof(char16_t));
  }

  // The value, raising "Failed to get data" when it cannot be read.
  RegistryValue Read(std::u16string_view name) const {
    RegistryValue value;
    if (current == nullptr || QueryValue(current, win32::ToWide(name), value) != ERROR_SUCCESS) {
      RaiseGet(name);
    }
    return value;
  }
};

Registry::Registry(std::uint32_t access) : impl_(std::make_unique<Impl>()) {
  impl_->access = access;
}

Registry::~Registry() = default;

std::uint32_t Registry::Access() const noexcept {
  return impl_->access;
}

void Registry::SetAccess(std::uint32_t access) noexcept {
  impl_->access = access;
}

bool Registry::OpenKey(std::u16string_view key, bool canCreate) {
  return impl_->Open(key, impl_->access, canCreate);
}

bool Registry::OpenKeyReadOnly(std::u16string_view key) {
  return impl_->Open(key, KEY_READ | (impl_->access & kViewBits), false);
}

void Registry::CreateKey(std::u16string_view key) {
  const std::u16string full = impl_->Resolve(key);
  ScopedKey created;
  if (OpenFromRoot(full, KEY_ALL_ACCESS | (impl_->access & kViewBits), true, created) !=
      ERROR_SUCCESS) {
    std::u16string message(u"Failed to create key ");
    message += key;
    throw ERegistryException(std::move(message));
  }
}

bool Registry::KeyExists(std::u16string_view key) {
  ScopedKey probe;
  const LSTATUS status =
      OpenFromRoot(impl_->Resolve(key), KEY_READ | (impl_->access & kViewBits), false, probe);
  // A key this process may not read is still there.
  return status == ERROR_SUCCESS || status == ERROR_ACCESS_DENIED;
}

bool Registry::DeleteKey(std::u16string_view key) {
  const std::u16string full = impl_->Resolve(key);
  if (full.empty()) {
    return false;  // never the root itself
  }
  const std::wstring path = win32::ToWide(full);
  return RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

void Registry::CloseKey() noexcept {
  impl_->Close();
}

bool Registry::HasCurrentKey() const noexcept {
  return impl_->current != nullptr;
}

std::u16string Registry::CurrentPath() const {
  return impl_->currentPath;
}

bool Registry::ValueExists(std::u16string_view name) {
  if (impl_->current == nullptr) {
    return false;
  }
  const std::wstring valueName = win32::ToWide(name);
  return RegQueryValueExW(impl_->current, valueName.c_str(), nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

RegDataType Registry::GetDataType(std::u16string_view name) {
  if (impl_->current == nullptr) {
    return RegDataType::rdUnknown;
  }
  const std::wstring valueName = win32::ToWide(name);
  DWORD type = REG_NONE;
  if (RegQueryValueExW(impl_->current, valueName.c_str(), nullptr, &type, nullptr, nullptr) !=
      ERROR_SUCCESS) {
    return RegDataType::rdUnknown;
  }
  switch (type) {
    case REG_SZ:
      return RegDataType::rdString;
    case REG_EXPAND_SZ:
      return RegDataType::rdExpandString;
    case REG_DWORD:
      return RegDataType::rdInteger;
    case REG_BINARY:
      return RegDataType::rdBinary;
    default:
      return RegDataType::rdUnknown;
  }
}

std::vector<std::u16string> Registry::GetValueNames() {
  if (impl_->current == nullptr) {
    return {};
  }
  const HKEY key = impl_->current;
  // Value names run to 16383 characters.
  return EnumerateNames(16384, [key](DWORD index, wchar_t* name, DWORD* length) {
    return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::vector<std::u16string> Registry::GetKeyNames() {
  if (impl_->current == nullptr) {
    return {};
  }
  const HKEY key = impl_->current;
  // Key names run to 255 characters.
  return EnumerateNames(256, [key](DWORD index, wchar_t* name, DWORD* length) {
    return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::int32_t Registry::ReadInteger(std::u16string_view name) {
  const RegistryValue value = impl_->Read(name);
  if (value.type != REG_DWORD || value.data.size() != sizeof(std::uint32_t)) {
    RaiseType(name);
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(value.data[0]) |
                             static_cast<std::uint32_t>(value.data[1]) << 8 |
                             static_cast<std::uint32_t>(value.data[2]) << 16 |
                             static_cast<std::uint32_t>(value.data[3]) << 24;
  return static_cast<std::int32_t>(bits);
}

std::u16string Registry::ReadString(std::u16string_view name) {
  const RegistryValue value = impl_->Read(name);
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
    RaiseType(name);
  }
  return TextOf(value.data);
}

std::optional<RegistryValue> Registry::ReadValue(std::u16string_view name) {
  if (impl_->current == nullptr) {
    return std::nullopt;
  }
  RegistryValue value;
  if (QueryValue(impl_->current, win32::ToWide(name), value) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

void Registry::WriteInteger(std::u16string_view name, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  impl_->Write(name, REG_DWORD, data, sizeof(data));
}

void Registry::WriteString(std::u16string_view name, std::u16string_view value) {
  impl_->WriteText(name, REG_SZ, value);
}

void Registry::WriteExpandString(std::u16string_view name, std::u16string_view value) {
  impl_->WriteText(name, REG_EXPAND_SZ, value);
}

void Registry::WriteBinaryData(std::u16string_view name, const void* data, std::size_t size) {
  impl_->Write(name, REG_BINARY, data, size);
}

void Registry::WriteValue(std::u16string_view name, const RegistryValue& value) {
  impl_->Write(name, value.type, value.data.data(), value.data.size());
}

bool Registry::DeleteValue(std::u16string_view name) {
  if (impl_->current == nullptr) {
    return false;
  }
  const std::wstring valueName = win32::ToWide(name);
  return RegDeleteValueW(impl_->current, valueName.c_str()) == ERROR_SUCCESS;
}

bool CreateMachineStore() {
  return true;  // the registry is always there
}

}  // namespace wyn::platform
