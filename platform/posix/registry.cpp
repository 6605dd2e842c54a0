// The registry's primitives on POSIX (registry_backend.h), over the machine-wide store
// (registry_store.h): keys found by name without regard to case, access checked against the
// mask a key was opened with as Windows checks it, every write one transaction, and the
// connection reopened when the store file was replaced or the machine root changed.
#include <sys/stat.h>

#include "registry_backend.h"
#include "registry_store.h"

namespace wyn::platform::backend {

namespace {

using posix::KeyId;
using posix::kRootKey;

constexpr std::size_t kMaxKeyNameLength = 255;
constexpr std::size_t kMaxValueNameLength = 16383;
constexpr std::uint32_t kWriteAccess = kKeySetValue | kKeyCreateSubKey;

// The components of a full path; nullopt when one is longer than a key name may be.
std::optional<std::vector<std::u16string_view>> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find(u'\\', pos);
    if (end == std::u16string_view::npos) {
      end = path.size();
    }
    if (end - pos > kMaxKeyNameLength) {
      return std::nullopt;
    }
    if (end > pos) {
      parts.push_back(path.substr(pos, end - pos));
    }
    pos = end + 1;
  }
  return parts;
}

class PosixKey : public RawKey {
 public:
  PosixKey(std::shared_ptr<posix::Store> store, KeyId id, std::uint32_t access)
      : store_(std::move(store)), id_(id), access_(access) {}

  std::optional<RegistryValue> Get(std::u16string_view name) override {
    if (!CanRead()) {
      return std::nullopt;
    }
    return store_->GetValue(id_, posix::FoldName(name));
  }

  bool Put(std::u16string_view name, std::uint32_t type,
           std::span<const std::uint8_t> data) override {
    if (!CanWrite() || name.size() > kMaxValueNameLength || !store_->BeginWrite()) {
      return false;
    }
    if (!store_->PutValue(id_, name, posix::FoldName(name), type, data.data(), data.size())) {
      store_->Rollback();  // among others: the key was removed by someone else
      return false;
    }
    return store_->Commit();
  }

  bool Remove(std::u16string_view name) override {
    if (!CanWrite() || !store_->BeginWrite()) {
      return false;
    }
    if (!store_->DeleteValue(id_, posix::FoldName(name))) {
      store_->Rollback();
      return false;
    }
    return store_->Commit();
  }

  std::vector<std::u16string> ValueNames() override {
    return CanRead() ? store_->ValueNames(id_) : std::vector<std::u16string>{};
  }

  const posix::Store* Store() const { return store_.get(); }
  KeyId Id() const { return id_; }

  std::vector<std::u16string> SubkeyNames() override {
    return (access_ & kKeyEnumerateSubKeys) != 0 ? store_->ChildNames(id_)
                                                 : std::vector<std::u16string>{};
  }

 private:
  bool CanRead() const { return (access_ & kKeyQueryValue) != 0; }
  bool CanWrite() const { return (access_ & kKeySetValue) != 0 && store_->Writable(); }

  std::shared_ptr<posix::Store> store_;
  KeyId id_;
  std::uint32_t access_;
};

class PosixRegistry : public RawRegistry {
 public:
  std::unique_ptr<RawKey> Open(const KeyName& name, std::uint32_t access, bool create) override {
    if (!Connect()) {
      return nullptr;
    }
    if ((access & kWriteAccess) != 0 && !store_->Writable()) {
      return nullptr;  // as an unprivileged user asking HKEY_LOCAL_MACHINE for write access
    }
    const auto parts = Components(name.relative);
    if (!parts) {
      return nullptr;
    }
    const KeyId start = Start(name);
    const std::optional<KeyId> id = create && (access & kKeyCreateSubKey) != 0
                                        ? FindOrCreate(start, *parts)
                                        : Find(start, *parts);
    if (!id) {
      return nullptr;
    }
    return std::make_unique<PosixKey>(store_, *id, access);
  }

  bool Exists(const KeyName& name, std::uint32_t) override {
    const auto parts = Components(name.relative);
    return parts && Connect() && Find(Start(name), *parts).has_value();
  }

  bool DeleteTree(const KeyName& name) override {
    const auto parts = Components(name.relative);
    if (!parts || parts->empty() || !Connect() || !store_->Writable() || !store_->BeginWrite()) {
      return false;
    }
    const std::optional<KeyId> id = Find(Start(name), *parts);
    if (!id || !store_->DeleteTree(*id)) {
      store_->Rollback();
      return false;
    }
    return store_->Commit();
  }

 private:
  // The connection to the current machine's store, reopened when the file was replaced or the
  // machine root changed; nullptr when there is no store.
  posix::Store* Connect() {
    const std::string file = posix::StoreFile();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      store_.reset();
      return nullptr;
    }
    if (store_ && store_->IsFile(st.st_dev, st.st_ino)) {
      return store_.get();
    }
    store_ = posix::Store::Open(file);
    return store_.get();
  }

  // Where a relative path starts: the base key in this connection's store, else the root (a
  // base in a store since replaced counts as none).
  KeyId Start(const KeyName& name) const {
    const auto* base = static_cast<const PosixKey*>(name.base);
    return base != nullptr && base->Store() == store_.get() ? base->Id() : kRootKey;
  }

  // The key at the end of the path, without creating anything.
  std::optional<KeyId> Find(KeyId start, const std::vector<std::u16string_view>& parts) {
    if (start != kRootKey && !store_->KeyAlive(start)) {
      return std::nullopt;  // removed by someone else while open
    }
    KeyId id = start;
    for (std::u16string_view part : parts) {
      auto child = store_->FindChild(id, posix::FoldName(part));
      if (!child) {
        return std::nullopt;
      }
      id = *child;
    }
    return id;
  }

  // The key at the end of the path, creating the missing ones in one transaction.
  std::optional<KeyId> FindOrCreate(KeyId start, const std::vector<std::u16string_view>& parts) {
    if (auto found = Find(start, parts)) {
      return found;
    }
    if (!store_->Writable() || !store_->BeginWrite()) {
      return std::nullopt;
    }
    KeyId id = start;
    for (std::u16string_view part : parts) {
      const std::u16string fold = posix::FoldName(part);
      auto child = store_->FindChild(id, fold);
      if (!child) {
        child = store_->InsertKey(id, part, fold);  // fails when `id` has been removed
      }
      if (!child) {
        store_->Rollback();
        return std::nullopt;
      }
      id = *child;
    }
    if (!store_->Commit()) {
      return std::nullopt;
    }
    return id;
  }

  std::shared_ptr<posix::Store> store_;
};

}  // namespace

std::unique_ptr<RawRegistry> OpenRawRegistry() {
  return std::make_unique<PosixRegistry>();
}

}  // namespace wyn::platform::backend
