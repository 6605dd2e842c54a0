// The registry's primitives, which each platform supplies (posix/registry.cpp,
// win32/registry_win32.cpp). The registry object (common/registry.cpp) is written once over
// them: paths relative to the open key, typed reads and writes, data types and the exception
// texts. Every entry is mandatory and none raises.
//
// A key is named to a backend twice: by `base`, the open key a relative path starts at (null for
// the root), with `relative`, the path from there; and by `full`, the same key's path from
// HKEY_LOCAL_MACHINE. Paths are components "\"-separated, none of them empty; the empty path is
// the base (or the root) itself. Windows opens by the full path, so a relative path means the
// same whatever rights the open key's handle was granted; POSIX starts at the base key itself,
// so nothing is found (or made) under a key that was removed while open. A backend keeps the
// registry's own
// semantics for them: names compare without regard to case, a handle's access decides what it
// may do (one opened for writing only cannot read values), subkeys enumerate sorted by name
// without regard to case and values in creation order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wyn/platform.h"

namespace wyn::platform::backend {

// An open key, closed when destroyed.
class RawKey {
 public:
  virtual ~RawKey() = default;
  // The value as stored; nullopt when it is missing or this handle may not read values.
  virtual std::optional<RegistryValue> Get(std::u16string_view name) = 0;
  // Creates or replaces the value; false when this handle may not write it, the name or data
  // is too long, or the key is gone.
  virtual bool Put(std::u16string_view name, std::uint32_t type,
                   std::span<const std::uint8_t> data) = 0;
  // Deletes the value; false when it is missing or this handle may not write.
  virtual bool Remove(std::u16string_view name) = 0;
  // Empty when this handle may not read values or enumerate subkeys.
  virtual std::vector<std::u16string> ValueNames() = 0;
  virtual std::vector<std::u16string> SubkeyNames() = 0;
};

// A key as the registry object names it (see above).
struct KeyName {
  RawKey* base = nullptr;
  std::u16string relative;
  std::u16string full;
};

// The machine's keys as one registry object reaches them (POSIX: its connection to the store).
class RawRegistry {
 public:
  virtual ~RawRegistry() = default;
  // Opens the key with `access`; with `create`, creates the missing keys of the path first (as
  // far as `access` allows). nullptr when it cannot.
  virtual std::unique_ptr<RawKey> Open(const KeyName& key, std::uint32_t access, bool create) = 0;
  // Whether the key exists; a key this process may not read still does.
  virtual bool Exists(const KeyName& key, std::uint32_t access) = 0;
  // Deletes the key (never the root) with its whole subtree; false when it is missing or cannot
  // be deleted.
  virtual bool DeleteTree(const KeyName& key) = 0;
};

std::unique_ptr<RawRegistry> OpenRawRegistry();

}  // namespace wyn::platform::backend
