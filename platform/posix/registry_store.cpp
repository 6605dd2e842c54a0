#include "registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <limits>

namespace wyn::platform::posix {

namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 10000;
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kStoreMode = 0644;

constexpr const char* kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  UNIQUE(parent, fold));
INSERT INTO keys(id, parent, name, fold) VALUES(1, NULL, x'', x'');
CREATE TABLE vals(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  fold BLOB NOT NULL,
  seq INTEGER NOT NULL,
  name BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
PRAGMA user_version = 1;
)sql";

const std::uint8_t kNoBytes[1] = {0};

// Binds UTF-16 text as a UTF-16LE blob. The text must outlive the statement's use.
int BindName(sqlite3_stmt* stmt, int index, std::u16string_view text) {
  if (text.empty()) {
    return sqlite3_bind_blob(stmt, index, kNoBytes, 0, SQLITE_STATIC);
  }
  if constexpr (std::endian::native == std::endian::little) {
    return sqlite3_bind_blob(stmt, index, text.data(), static_cast<int>(text.size() * 2),
                             SQLITE_STATIC);
  } else {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    return sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
  }
}

std::u16string ColumnName(sqlite3_stmt* stmt, int column) {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  std::u16string text;
  if (bytes == nullptr) {
    return text;
  }
  text.resize(size / 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return text;
}

// Ends a use of a statement: reset and unbound, whatever way the use is left.
class Use {
 public:
  explicit Use(const Statement& statement) : stmt_(statement.get()) {}
  ~Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* operator*() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::optional<int> UserVersion(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK) {
    return std::nullopt;
  }
  std::optional<int> version;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    version = sqlite3_column_int(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return version;
}

// Settings every connection to the store uses. FULL synchronisation: each write's transaction
// syncs the log once before the call returns, so a written value survives a power cut (with
// NORMAL it was on the disk only after a checkpoint, when the last connection closed).
void Configure(sqlite3* db) {
  int persistWal = 1;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persistWal);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  Exec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
}

// Creates `path` and its missing parents; folders made here get mode 0755 whatever the umask.
bool MakeFolders(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  for (std::size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') {
      continue;
    }
    const std::string prefix = path.substr(0, pos);
    if (::mkdir(prefix.c_str(), kFolderMode) == 0) {
      ::chmod(prefix.c_str(), kFolderMode);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string StoreFile() {
  return ToUtf8(MachineRoot()) + "/registry.db";
}

char16_t FoldUnit(char16_t c) {
  if (c < 0x80) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  }
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c == 0xFF) {
    return 0x178;
  }
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs capital and small letters; which of the two is odd changes twice.
    const bool oddIsSmall = (c <= 0x137 && c != 0x131) || (c >= 0x14A && c <= 0x177);
    const bool evenIsSmall = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((oddIsSmall && (c & 1) != 0) || (evenIsSmall && (c & 1) == 0)) {
      return static_cast<char16_t>(c - 1);
    }
    return c;
  }
  if (c == 0x3C2) {
    return 0x3A3;  // final sigma
  }
  if ((c >= 0x3B1 && c <= 0x3CB) || (c >= 0x430 && c <= 0x44F)) {
    return static_cast<char16_t>(c - 0x20);
  }
  if (c >= 0x450 && c <= 0x45F) {
    return static_cast<char16_t>(c - 0x50);
  }
  return c;
}

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(), FoldUnit);
  return folded;
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

bool Statement::Prepare(sqlite3* db, const char* sql) {
  return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
}

std::unique_ptr<Store> Store::Open(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return nullptr;
  }
  std::unique_ptr<Store> store(new Store);
  // No SQLITE_OPEN_CREATE: a store that vanished in the meantime is not brought back empty.
  // Without write permission SQLite falls back to a read-only connection.
  if (sqlite3_open_v2(file.c_str(), &store->connection_.db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    return nullptr;
  }
  Configure(store->db());
  if (UserVersion(store->db()) != kSchemaVersion || !store->Prepare()) {
    return nullptr;
  }
  store->writable_ = sqlite3_db_readonly(store->db(), "main") == 0;
  store->dev_ = st.st_dev;
  store->ino_ = st.st_ino;
  return store;
}

bool Store::Prepare() {
  return begin_.Prepare(db(), "BEGIN IMMEDIATE") && commit_.Prepare(db(), "COMMIT") &&
         rollback_.Prepare(db(), "ROLLBACK") &&
         keyAlive_.Prepare(db(), "SELECT 1 FROM keys WHERE id = ?1") &&
         findChild_.Prepare(db(), "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2") &&
         insertKey_.Prepare(db(), "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)") &&
         childNames_.Prepare(db(), "SELECT name, fold FROM keys WHERE parent = ?1") &&
         deleteTree_.Prepare(db(),
                             "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
                             "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
                             "DELETE FROM keys WHERE id IN tree") &&
         getValue_.Prepare(db(), "SELECT type, data FROM vals WHERE key = ?1 AND fold = ?2") &&
         valueNames_.Prepare(db(), "SELECT name FROM vals WHERE key = ?1 ORDER BY seq") &&
         putValue_.Prepare(db(),
                           "INSERT INTO vals(key, fold, seq, name, type, data) VALUES(?1, ?3, "
                           "(SELECT IFNULL(MAX(seq), 0) + 1 FROM vals WHERE key = ?1), ?2, ?4, ?5) "
                           "ON CONFLICT(key, fold) DO UPDATE "
                           "SET type = excluded.type, data = excluded.data") &&
         deleteValue_.Prepare(db(), "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
}

bool Store::BeginWrite() {
  Use use(begin_);
  return sqlite3_step(*use) == SQLITE_DONE;
}

bool Store::Commit() {
  Use use(commit_);
  if (sqlite3_step(*use) == SQLITE_DONE) {
    return true;
  }
  Rollback();
  return false;
}

void Store::Rollback() {
  if (sqlite3_get_autocommit(db()) == 0) {
    Use use(rollback_);
    sqlite3_step(*use);
  }
}

bool Store::KeyAlive(KeyId id) {
  Use use(keyAlive_);
  sqlite3_bind_int64(*use, 1, id);
  return sqlite3_step(*use) == SQLITE_ROW;
}

std::optional<KeyId> Store::FindChild(KeyId parent, std::u16string_view fold) {
  Use use(findChild_);
  sqlite3_bind_int64(*use, 1, parent);
  BindName(*use, 2, fold);
  if (sqlite3_step(*use) != SQLITE_ROW) {
    return std::nullopt;
  }
  return sqlite3_column_int64(*use, 0);
}

std::optional<KeyId> Store::InsertKey(KeyId parent, std::u16string_view name,
                                      std::u16string_view fold) {
  Use use(insertKey_);
  sqlite3_bind_int64(*use, 1, parent);
  BindName(*use, 2, name);
  BindName(*use, 3, fold);
  if (sqlite3_step(*use) != SQLITE_DONE) {
    return std::nullopt;
  }
  return sqlite3_last_insert_rowid(db());
}

std::vector<std::u16string> Store::ChildNames(KeyId parent) {
  std::vector<std::pair<std::u16string, std::u16string>> rows;  // fold, name
  {
    Use use(childNames_);
    sqlite3_bind_int64(*use, 1, parent);
    while (sqlite3_step(*use) == SQLITE_ROW) {
      rows.emplace_back(ColumnName(*use, 1), ColumnName(*use, 0));
    }
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::u16string> names;
  names.reserve(rows.size());
  for (auto& row : rows) {
    names.push_back(std::move(row.second));
  }
  return names;
}

bool Store::DeleteTree(KeyId id) {
  Use use(deleteTree_);
  sqlite3_bind_int64(*use, 1, id);
  return sqlite3_step(*use) == SQLITE_DONE;
}

std::optional<RegistryValue> Store::GetValue(KeyId key, std::u16string_view fold) {
  Use use(getValue_);
  sqlite3_bind_int64(*use, 1, key);
  BindName(*use, 2, fold);
  if (sqlite3_step(*use) != SQLITE_ROW) {
    return std::nullopt;
  }
  RegistryValue value;
  value.type = static_cast<std::uint32_t>(sqlite3_column_int64(*use, 0));
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(*use, 1));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(*use, 1));
  if (bytes != nullptr) {
    value.data.assign(bytes, bytes + size);
  }
  return value;
}

std::vector<std::u16string> Store::ValueNames(KeyId key) {
  Use use(valueNames_);
  sqlite3_bind_int64(*use, 1, key);
  std::vector<std::u16string> names;
  while (sqlite3_step(*use) == SQLITE_ROW) {
    names.push_back(ColumnName(*use, 0));
  }
  return names;
}

bool Store::PutValue(KeyId key, std::u16string_view name, std::u16string_view fold,
                     std::uint32_t type, const std::uint8_t* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  Use use(putValue_);
  sqlite3_bind_int64(*use, 1, key);
  BindName(*use, 2, name);
  BindName(*use, 3, fold);
  sqlite3_bind_int64(*use, 4, type);
  sqlite3_bind_blob(*use, 5, size == 0 ? kNoBytes : data, static_cast<int>(size), SQLITE_STATIC);
  return sqlite3_step(*use) == SQLITE_DONE;
}

bool Store::DeleteValue(KeyId key, std::u16string_view fold) {
  Use use(deleteValue_);
  sqlite3_bind_int64(*use, 1, key);
  BindName(*use, 2, fold);
  return sqlite3_step(*use) == SQLITE_DONE && sqlite3_changes(db()) > 0;
}

namespace {

bool CreateStore() {
  const std::string root = ToUtf8(MachineRoot());
  if (!MakeFolders(root)) {
    return false;
  }
  const std::string file = StoreFile();
  // Created here rather than by SQLite so the mode does not depend on the umask; the WAL files
  // SQLite adds later take the mode of this one.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kStoreMode);
  if (fd >= 0) {
    ::fchmod(fd, kStoreMode);
    ::close(fd);
  } else if (errno != EEXIST) {
    return false;
  }

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  if (sqlite3_db_readonly(db, "main") != 0) {
    // Someone else's store: usable as long as it is one.
    sqlite3_close(db);
    return Store::Open(file) != nullptr;
  }
  Configure(db);
  bool ok = Exec(db, "PRAGMA journal_mode = WAL") && Exec(db, "BEGIN IMMEDIATE");
  if (ok) {
    const std::optional<int> version = UserVersion(db);
    if (version == 0) {
      ok = Exec(db, kSchema);
    } else {
      ok = version == kSchemaVersion;
    }
    ok = ok && Exec(db, "COMMIT");
    if (!ok) {
      Exec(db, "ROLLBACK");
    }
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace

}  // namespace wyn::platform::posix

namespace wyn::platform {

bool CreateMachineStore() {
  return posix::CreateStore();
}

}  // namespace wyn::platform
