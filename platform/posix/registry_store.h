// The machine-wide registry store: one SQLite database, "<machine root>/registry.db", shared by
// the service and every application on the machine.
//
// Layout (schema version 1):
//   keys(id, parent, name, fold)          one row per key; the root is id 1 with no parent
//   vals(key, fold, seq, name, type, data) one row per value; seq gives the creation order
// Names are stored as UTF-16LE blobs, once as given and once folded to upper case; lookups and
// uniqueness go by the folded form. Values live in one b-tree keyed by (key, folded name), so a
// value write changes one page in the common case. Both parent links cascade on delete, so removing
// a key row removes its values, and writing under a key that another process removed fails on the
// foreign key instead of leaving orphans. Key ids are never reused (AUTOINCREMENT), so a handle
// to a removed key cannot reach a newer one.
//
// The database runs in WAL mode with the WAL kept between connections, so readers that cannot
// write the folder still find the files they need; every change is one IMMEDIATE transaction,
// and a busy store is waited for (10 s) rather than failed.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wyn/platform.h"

namespace wyn::platform::posix {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKey = 1;

// The store's file name (UTF-8) under the current machine root.
std::string StoreFile();

// Case folding of registry names: UTF-16 units to upper case (ASCII, Latin-1, Latin
// Extended-A, basic Greek and Cyrillic); everything else compares as is.
char16_t FoldUnit(char16_t c);
std::u16string FoldName(std::u16string_view name);

// A prepared statement that is reset and unbound whenever a use of it ends.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Prepare(sqlite3* db, const char* sql);
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One connection to an existing store, with its statements prepared once.
class Store {
 public:
  // Opens the store at `file`; nullptr when the file is missing or is not a store. Never
  // creates anything. The connection is read-only when the file is not writable by this process.
  static std::unique_ptr<Store> Open(const std::string& file);
  ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool Writable() const { return writable_; }
  // Whether the store's file is still the one this connection was opened on.
  bool IsFile(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }

  bool BeginWrite();
  bool Commit();
  void Rollback();

  bool KeyAlive(KeyId id);
  std::optional<KeyId> FindChild(KeyId parent, std::u16string_view fold);
  std::optional<KeyId> InsertKey(KeyId parent, std::u16string_view name, std::u16string_view fold);
  // Names of the subkeys, sorted by their folded form.
  std::vector<std::u16string> ChildNames(KeyId parent);
  bool DeleteTree(KeyId id);

  std::optional<RegistryValue> GetValue(KeyId key, std::u16string_view fold);
  std::vector<std::u16string> ValueNames(KeyId key);
  // Inserts or overwrites (keeping the value's place and first-given name); false on failure,
  // including a key that no longer exists.
  bool PutValue(KeyId key, std::u16string_view name, std::u16string_view fold, std::uint32_t type,
                const std::uint8_t* data, std::size_t size);
  // True when a value was removed.
  bool DeleteValue(KeyId key, std::u16string_view fold);

 private:
  // Closed after every statement has been finalized (members end in reverse order).
  struct Connection {
    ~Connection() { sqlite3_close(db); }
    sqlite3* db = nullptr;
  };

  Store() = default;
  bool Prepare();
  sqlite3* db() const { return connection_.db; }

  Connection connection_;
  bool writable_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;

  Statement begin_, commit_, rollback_;
  Statement keyAlive_, findChild_, insertKey_, childNames_, deleteTree_;
  Statement getValue_, valueNames_, putValue_, deleteValue_;
};

}  // namespace wyn::platform::posix
