// The registry object over HKEY_LOCAL_MACHINE, written once over the platform's primitives
// (registry_backend.h). It keeps the behaviour of the class library's registry object: one open
// key at a time, paths relative to it unless they start with "\", and the same exception texts.
#include <limits>
#include <utility>

#include "registry_backend.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace wyn::platform {

namespace {

constexpr char16_t kSeparator = u'\\';
// The WOW64 view bits of an access mask (Windows); kept when the object picks the rights itself.
constexpr std::uint32_t kViewBits = 0x0100 | 0x0200;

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

// The text as the registry keeps strings: UTF-16LE with its terminating NUL.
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
  std::unique_ptr<backend::RawRegistry> raw = backend::OpenRawRegistry();
  std::unique_ptr<backend::RawKey> key;  // null: none open
  std::u16string path;                   // the open key's, from the root

  // A leading "\" starts from the root; otherwise from the open key, or the root with none.
  backend::KeyName Resolve(std::u16string_view given) const {
    backend::KeyName name;
    if ((given.empty() || given.front() != kSeparator) && key) {
      name.base = key.get();
      name.full = path;
    }
    AppendComponents(name.relative, given);
    AppendComponents(name.full, given);
    return name;
  }

  bool Open(std::u16string_view given, std::uint32_t mask, bool create) {
    backend::KeyName name = Resolve(given);
    auto opened = raw->Open(name, mask, create);
    if (!opened) {
      return false;  // a failed open keeps the open key
    }
    key = std::move(opened);
    path = std::move(name.full);
    return true;
  }

  // The value, raising "Failed to get data" when it cannot be read.
  RegistryValue Get(std::u16string_view name) {
    std::optional<RegistryValue> value = key ? key->Get(name) : std::nullopt;
    if (!value) {
      RaiseGet(name);
    }
    return std::move(*value);
  }

  void Put(std::u16string_view name, std::uint32_t type, const std::uint8_t* data,
           std::size_t size) {
    if (!key || (data == nullptr && size != 0) ||
        size > std::numeric_limits<std::uint32_t>::max() ||
        !key->Put(name, type, std::span<const std::uint8_t>(data, size))) {
      RaiseSet(name);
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
  return impl_->Open(key, kKeyRead | (impl_->access & kViewBits), false);
}

void Registry::CreateKey(std::u16string_view key) {
  // Creating asks for full access, as the class library does, even when the key exists.
  if (!impl_->raw->Open(impl_->Resolve(key), kKeyAllAccess | (impl_->access & kViewBits), true)) {
    std::u16string message(u"Failed to create key ");
    message += key;
    throw ERegistryException(std::move(message));
  }
}

bool Registry::KeyExists(std::u16string_view key) {
  return impl_->raw->Exists(impl_->Resolve(key), kKeyRead | (impl_->access & kViewBits));
}

bool Registry::DeleteKey(std::u16string_view key) {
  const backend::KeyName name = impl_->Resolve(key);
  return !name.relative.empty() && impl_->raw->DeleteTree(name);  // never the root itself
}

void Registry::CloseKey() noexcept {
  impl_->key.reset();
  impl_->path.clear();
}

bool Registry::HasCurrentKey() const noexcept {
  return impl_->key != nullptr;
}

std::u16string Registry::CurrentPath() const {
  return impl_->path;
}

bool Registry::ValueExists(std::u16string_view name) {
  return impl_->key && impl_->key->Get(name).has_value();
}

RegDataType Registry::GetDataType(std::u16string_view name) {
  const auto value = impl_->key ? impl_->key->Get(name) : std::nullopt;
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
  return impl_->key ? impl_->key->ValueNames() : std::vector<std::u16string>{};
}

std::vector<std::u16string> Registry::GetKeyNames() {
  return impl_->key ? impl_->key->SubkeyNames() : std::vector<std::u16string>{};
}

std::int32_t Registry::ReadInteger(std::u16string_view name) {
  const RegistryValue value = impl_->Get(name);
  if (value.type != kRegDword || value.data.size() != 4) {
    RaiseType(name);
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
    RaiseType(name);
  }
  return TextOf(value.data);
}

std::optional<RegistryValue> Registry::ReadValue(std::u16string_view name) {
  return impl_->key ? impl_->key->Get(name) : std::nullopt;  // nullopt too when unreadable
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
  return impl_->key && impl_->key->Remove(name);
}

}  // namespace wyn::platform
