// The registry object over the machine-wide store (registry_store.h). It keeps the behaviour of
// the class library's registry object on HKEY_LOCAL_MACHINE: one open key at a time, paths
// relative to it unless they start with "\", access checked against the mask the key was opened
// with, and the same exception texts.
#include <sys/stat.h>

#include "registry_store.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::platform {

namespace {

using posix::KeyId;
using posix::kRootKey;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::uint32_t kWriteAccess = kKeySetValue | kKeyCreateSubKey;

struct KeyPath {
  bool absolute = false;
  std::vector<std::u16string_view> parts;  // empty components dropped
  bool valid = true;                       // false when a component is too long
};

KeyPath ParsePath(std::u16string_view path) {
  KeyPath parsed;
  parsed.absolute = !path.empty() && path.front() == u'\\';
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) {
      end = path.size();
    }
    if (end > pos) {
      parsed.parts.push_back(path.substr(pos, end - pos));
      parsed.valid = parsed.valid && end - pos <= kMaxKeyNameLength;
    }
    pos = end + 1;
  }
  return parsed;
}

[[noreturn]] void Raise(const char16_t* prefix, std::u16string_view name, const char16_t* suffix) {
  std::u16string message(prefix);
  message += name;
  message += suffix;
  throw ERegistryException(std::move(message));
}

[[noreturn]] void RaiseGetFailed(std::u16string_view name) {
  Raise(u"Failed to get data for '", name, u"'");
}
[[noreturn]] void RaiseInvalidType(std::u16string_view name) {
  Raise(u"Invalid data type for '", name, u"'");
}
[[noreturn]] void RaiseSetFailed(std::u16string_view name) {
  Raise(u"Failed to set data for '", name, u"'");
}

std::vector<std::uint8_t> StringBytes(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2 + 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

}  // namespace

struct Registry::Impl {
  std::uint32_t access = kKeyAllAccess;

  std::unique_ptr<posix::Store> store;
  KeyId key = 0;  // 0: none open
  std::uint32_t keyAccess = 0;
  std::u16string path;

  // The connection to the current machine's store, reopened when the file was replaced or the
  // machine root changed; nullptr when there is no store.
  posix::Store* Connect() {
    const std::string file = posix::StoreFile();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      Drop();
      return nullptr;
    }
    if (store && store->IsFile(st.st_dev, st.st_ino)) {
      return store.get();
    }
    Drop();
    store = posix::Store::Open(file);
    return store.get();
  }

  void Drop() {
    key = 0;
    path.clear();
    store.reset();
  }

  KeyId Start(const KeyPath& parsed) const { return parsed.absolute || key == 0 ? kRootKey : key; }

  // The key at the end of the path, without creating anything.
  std::optional<KeyId> Find(KeyId start, const KeyPath& parsed) {
    if (!parsed.valid) {
      return std::nullopt;
    }
    if (start != kRootKey && !store->KeyAlive(start)) {
      return std::nullopt;  // removed by someone else while open
    }
    KeyId id = start;
    for (std::u16string_view part : parsed.parts) {
      auto child = store->FindChild(id, posix::FoldName(part));
      if (!child) {
        return std::nullopt;
      }
      id = *child;
    }
    return id;
  }

  // The key at the end of the path, creating the missing ones in one transaction.
  std::optional<KeyId> FindOrCreate(KeyId start, const KeyPath& parsed) {
    if (auto found = Find(start, parsed)) {
      return found;
    }
    if (!parsed.valid || !store->Writable() || !store->BeginWrite()) {
      return std::nullopt;
    }
    KeyId id = start;
    for (std::u16string_view part : parsed.parts) {
      const std::u16string fold = posix::FoldName(part);
      auto child = store->FindChild(id, fold);
      if (!child) {
        child = store->InsertKey(id, part, fold);  // fails when `id` has been removed
      }
      if (!child) {
        store->Rollback();
        return std::nullopt;
      }
      id = *child;
    }
    if (!store->Commit()) {
      return std::nullopt;
    }
    return id;
  }

  // The full path of the key `parsed` leads to, components "\"-separated.
  std::u16string PathAfterOpening(const KeyPath& parsed) const {
    std::u16string full = parsed.absolute || key == 0 ? std::u16string() : path;
    for (std::u16string_view part : parsed.parts) {
      if (!full.empty()) {
        full += u'\\';
      }
      full += part;
    }
    return full;
  }

  bool Open(std::u16string_view given, std::uint32_t mask, bool canCreate) {
    if (!Connect()) {
      return false;
    }
    if ((mask & kWriteAccess) != 0 && !store->Writable()) {
      return false;  // as an unprivileged user asking HKEY_LOCAL_MACHINE for write access
    }
    const KeyPath parsed = ParsePath(given);
    const KeyId start = Start(parsed);
    const std::optional<KeyId> id = canCreate && (mask & kKeyCreateSubKey) != 0
                                        ? FindOrCreate(start, parsed)
                                        : Find(start, parsed);
    if (!id) {
      return false;
    }
    path = PathAfterOpening(parsed);
    key = *id;
    keyAccess = mask;
    return true;
  }

  bool CanRead() const { return key != 0 && (keyAccess & kKeyQueryValue) != 0; }
  bool CanWrite() const {
    return key != 0 && (keyAccess & kKeySetValue) != 0 && store && store->Writable();
  }

  // The value, raising when the key cannot be read or the value is missing.
  RegistryValue Get(std::u16string_view name) {
    if (!CanRead()) {
      RaiseGetFailed(name);
    }
    auto value = store->GetValue(key, posix::FoldName(name));
    if (!value) {
      RaiseGetFailed(name);
    }
    return std::move(*value);
  }

  void Put(std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
           std::size_t size) {
    if (!CanWrite() || name.size() > kMaxValueNameLength || (data == nullptr && size != 0) ||
        !store->BeginWrite()) {
      RaiseSetFailed(name);
    }
    if (!store->PutValue(key, name, posix::FoldName(name), type, data, size)) {
      store->Rollback();  // among others: the key was removed by someone else
      RaiseSetFailed(name);
    }
    if (!store->Commit()) {
      RaiseSetFailed(name);
    }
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
  return impl_->Open(key, kKeyRead, false);
}

void Registry::CreateKey(std::u16string_view key) {
  Impl& d = *impl_;
  const KeyPath parsed = ParsePath(key);
  // Creating asks for full access, as the class library does, even when the key exists.
  if (!d.Connect() || !d.store->Writable() || !d.FindOrCreate(d.Start(parsed), parsed)) {
    Raise(u"Failed to create key ", key, u"");
  }
}

bool Registry::KeyExists(std::u16string_view key) {
  Impl& d = *impl_;
  const KeyPath parsed = ParsePath(key);
  return d.Connect() != nullptr && d.Find(d.Start(parsed), parsed).has_value();
}

bool Registry::DeleteKey(std::u16string_view key) {
  Impl& d = *impl_;
  const KeyPath parsed = ParsePath(key);
  if (parsed.parts.empty() || !d.Connect() || !d.store->Writable()) {
    return false;
  }
  if (!d.store->BeginWrite()) {
    return false;
  }
  const std::optional<KeyId> id = d.Find(d.Start(parsed), parsed);
  if (!id || !d.store->DeleteTree(*id)) {
    d.store->Rollback();
    return false;
  }
  return d.store->Commit();
}

void Registry::CloseKey() noexcept {
  impl_->key = 0;
  impl_->keyAccess = 0;
  impl_->path.clear();
}

bool Registry::HasCurrentKey() const noexcept {
  return impl_->key != 0;
}

std::u16string Registry::CurrentPath() const {
  return impl_->path;
}

bool Registry::ValueExists(std::u16string_view name) {
  return impl_->CanRead() && impl_->store->GetValue(impl_->key, posix::FoldName(name)).has_value();
}

RegDataType Registry::GetDataType(std::u16string_view name) {
  if (!impl_->CanRead()) {
    return RegDataType::rdUnknown;
  }
  const auto value = impl_->store->GetValue(impl_->key, posix::FoldName(name));
  switch (value ? value->type : kRegNone) {
    case kRegSz:
      return RegDataType::rdString;
    case kRegExpandSz:
      return RegDataType::rdExpandString;
    case kRegDword:
      return RegDataType::rdInteger;
    case kRegBinary:
      return RegDataType::rdBinary;
    default:
      return RegDataType::rdUnknown;
  }
}

std::vector<std::u16string> Registry::GetValueNames() {
  if (!impl_->CanRead()) {
    return {};
  }
  return impl_->store->ValueNames(impl_->key);
}

std::vector<std::u16string> Registry::GetKeyNames() {
  if (impl_->key == 0 || (impl_->keyAccess & kKeyEnumerateSubKeys) == 0) {
    return {};
  }
  return impl_->store->ChildNames(impl_->key);
}

std::int32_t Registry::ReadInteger(std::u16string_view name) {
  const RegistryValue value = impl_->Get(name);
  if (value.type != kRegDword || value.data.size() != 4) {
    RaiseInvalidType(name);
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(value.data[0]) |
                             (static_cast<std::uint32_t>(value.data[1]) << 8) |
                             (static_cast<std::uint32_t>(value.data[2]) << 16) |
                             (static_cast<std::uint32_t>(value.data[3]) << 24);
  return static_cast<std::int32_t>(bits);
}

std::u16string Registry::ReadString(std::u16string_view name) {
  const RegistryValue value = impl_->Get(name);
  if (value.type != kRegSz && value.type != kRegExpandSz) {
    RaiseInvalidType(name);
  }
  std::u16string text;
  text.reserve(value.data.size() / 2);
  for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
    const auto c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
    if (c == u'\0') {
      break;
    }
    text.push_back(c);
  }
  return text;
}

std::optional<RegistryValue> Registry::ReadValue(std::u16string_view name) {
  if (!impl_->CanRead()) {
    return std::nullopt;  // as a value this handle cannot see
  }
  return impl_->store->GetValue(impl_->key, posix::FoldName(name));
}

void Registry::WriteInteger(std::u16string_view name, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  const std::uint8_t bytes[4] = {
      static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
  impl_->Put(name, kRegDword, bytes, sizeof bytes);
}

void Registry::WriteString(std::u16string_view name, std::u16string_view value) {
  const std::vector<std::uint8_t> bytes = StringBytes(value);
  impl_->Put(name, kRegSz, bytes.data(), bytes.size());
}

void Registry::WriteExpandString(std::u16string_view name, std::u16string_view value) {
  const std::vector<std::uint8_t> bytes = StringBytes(value);
  impl_->Put(name, kRegExpandSz, bytes.data(), bytes.size());
}

void Registry::WriteBinaryData(std::u16string_view name, const void* data, std::size_t size) {
  impl_->Put(name, kRegBinary, static_cast<const std::uint8_t*>(data), size);
}

void Registry::WriteValue(std::u16string_view name, const RegistryValue& value) {
  impl_->Put(name, value.type, value.data.data(), value.data.size());
}

bool Registry::DeleteValue(std::u16string_view name) {
  Impl& d = *impl_;
  if (!d.CanWrite() || !d.store->BeginWrite()) {
    return false;
  }
  if (!d.store->DeleteValue(d.key, posix::FoldName(name))) {
    d.store->Rollback();
    return false;
  }
  return d.store->Commit();
}

}  // namespace wyn::platform
