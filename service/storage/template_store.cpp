#include "template_store.h"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "service_log.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

// The kinds of rows: the digest sensor's digests and engines' templates.
constexpr std::uint8_t kDigestRow = 0;
constexpr std::uint8_t kTemplateRow = 1;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS templates("
    "  identity BLOB NOT NULL, subfactor INTEGER NOT NULL, digest BLOB NOT NULL UNIQUE,"
    "  owner INTEGER NOT NULL, kind INTEGER NOT NULL DEFAULT 0, sealed BLOB,"
    "  PRIMARY KEY(identity, subfactor));";

// The columns every statement reading whole rows selects, in this order.
#define WYN_ROW_COLUMNS "rowid, identity, subfactor, owner, kind, sealed"

// RAII reset of a cached statement.
struct Use {
  explicit Use(sqlite3_stmt* s) : stmt(s) {}
  ~Use() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
  sqlite3_stmt* stmt;
};

void BindBlob(sqlite3_stmt* stmt, int index, const void* data, std::size_t size) {
  sqlite3_bind_blob(stmt, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
}

std::size_t IdentityBytes(const WINBIO_IDENTITY& identity) {
  return identity.Type == WINBIO_ID_TYPE_SID ? 8 + identity.Value.AccountSid.Size : 4 + 16;
}

std::span<const std::uint8_t> IdentitySpan(const WINBIO_IDENTITY& canonical) {
  return {reinterpret_cast<const std::uint8_t*>(&canonical), IdentityBytes(canonical)};
}

std::vector<std::uint8_t> BlobColumn(sqlite3_stmt* stmt, int column) {
  const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  return blob != nullptr && size > 0 ? std::vector<std::uint8_t>(blob, blob + size)
                                     : std::vector<std::uint8_t>{};
}

TemplateRecord RecordOf(std::span<const std::uint8_t> identity, int subFactor,
                        sqlite3_int64 owner) {
  TemplateRecord record;
  if (!identity.empty() && identity.size() <= sizeof record.identity) {
    std::memcpy(&record.identity, identity.data(), identity.size());
  }
  record.subFactor = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(subFactor);
  record.ownerUid = static_cast<std::uint32_t>(owner);
  return record;
}

// SQLite's order of BLOBs: bytes first, then the shorter one first.
int CompareBlobs(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? c : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
}

std::string IdentityLogText(const WINBIO_IDENTITY& identity) {
  const std::u16string text = IdentityText(identity);
  return text.empty() ? "a malformed identity" : platform::ToUtf8(text);
}

bool Exec(sqlite3* db, const char* sql, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    error = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
  }
  return true;
}

// A database file (or its log) open to group or others is made private again: templates are
// the service's alone. SQLite gives its log files the database file's mode.
bool MakePrivate(const std::string& path, std::string& error) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      continue;  // no log; a link or worse in its place is SQLite's to refuse
    }
    struct stat st {};
    const bool loose = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0;
    const bool mended = !loose || ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!mended) {
      error =
          file + " is open to group or others and cannot be made private: " + std::strerror(errno);
      return false;
    }
    if (loose) {
      Log(LogLevel::kWarning, file + " was open to group or others; made private (mode 0600)");
    }
  }
  return true;
}

}  // namespace

// One whole row, as the statements selecting WYN_ROW_COLUMNS give it. Its blobs are SQLite's
// own memory (a gallery of 1,000 templates is not copied twice): valid until the statement
// steps again or is reset.
struct TemplateStore::Row {
  explicit Row(sqlite3_stmt* stmt)
      : rowid(sqlite3_column_int64(stmt, 0)),
        identity(BlobSpan(stmt, 1)),
        subFactor(sqlite3_column_int(stmt, 2)),
        owner(sqlite3_column_int64(stmt, 3)),
        kind(sqlite3_column_int(stmt, 4)),
        sealed(BlobSpan(stmt, 5)) {}

  static std::span<const std::uint8_t> BlobSpan(sqlite3_stmt* stmt, int column) {
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);  // after the blob, as SQLite asks
    return blob != nullptr && size > 0 ? std::span(blob, static_cast<std::size_t>(size))
                                       : std::span<const std::uint8_t>{};
  }

  TemplateRecord Record() const { return RecordOf(identity, subFactor, owner); }
  RowBinding Binding() const {
    return {identity, static_cast<WINBIO_BIOMETRIC_SUBTYPE>(subFactor),
            static_cast<std::uint32_t>(owner), static_cast<std::uint8_t>(kind)};
  }

  sqlite3_int64 rowid;
  std::span<const std::uint8_t> identity;
  int subFactor;
  sqlite3_int64 owner;
  int kind;
  std::span<const std::uint8_t> sealed;
};

TemplateStore::TemplateStore(const TemplateKey& key, const WINBIO_GUID& id)
    : id_(id),
      sealer_(key, id),
      keyPath_(key.Path()),
      keyMade_(key.Made()),
      keyCheck_(key.Check()) {}

std::unique_ptr<TemplateStore> TemplateStore::Open(const std::string& path, bool create,
                                                   const TemplateKey& key, const WINBIO_GUID& id,
                                                   std::string& error, bool* keyRefused) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = "not a regular file";
      return nullptr;
    }
    if (!MakePrivate(path, error)) {
      return nullptr;
    }
  } else if (!create) {
    error = "the file does not exist and the database is not created automatically";
    return nullptr;
  } else {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = std::string("cannot create the file: ") + std::strerror(errno);
      return nullptr;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  std::unique_ptr<TemplateStore> store(new TemplateStore(key, id));
  if (sqlite3_open_v2(path.c_str(), &store->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = store->db_ != nullptr ? sqlite3_errmsg(store->db_) : "cannot open the file";
    return nullptr;
  }
  sqlite3_busy_timeout(store->db_, 2000);
  // Write-ahead logging with FULL synchronisation: a commit appends to the log and syncs it once
  // before the service acknowledges it, so an enrollment or deletion it answered survives a
  // power cut, not only a killed service. (The rollback journal cost four syncs per commit;
  // NORMAL synchronisation, none, which let a power cut take back acknowledged commits.)
  std::string problem;
  if (!Exec(store->db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", problem)) {
    error = "cannot set the journal: " + problem;
    return nullptr;
  }
  if (!Exec(store->db_, kSchema, problem)) {
    error = "not a template database: " + problem;
    return nullptr;
  }
  if (!store->Migrate(error) || !store->Prepare(error) || !store->CheckKey(error)) {
    if (keyRefused != nullptr) {
      *keyRefused = store->keyRefused_;
    }
    return nullptr;
  }
  return store;
}

// A file from before rows were sealed has neither the kind nor the sealed column: both are added
// and every row's digest sealed, all in one transaction, so the file is either left as it was
// or fully converted. Rows without a seal are never sealed later: a row slipped into the file
// behind the service's back stays refused.
bool TemplateStore::Migrate(std::string& error) {
  bool sealedColumn = false;
  sqlite3_stmt* info = nullptr;
  sqlite3_prepare_v2(db_, "PRAGMA table_info(templates)", -1, &info, nullptr);
  while (info != nullptr && sqlite3_step(info) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
    sealedColumn = sealedColumn || (name != nullptr && std::strcmp(name, "sealed") == 0);
  }
  sqlite3_finalize(info);
  if (sealedColumn) {
    return true;
  }
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM templates", -1, &count, nullptr);
  const bool hasRows =
      count != nullptr && sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int64(count, 0) > 0;
  sqlite3_finalize(count);
  // A file that recorded a key check was sealed once: its seals were stripped since.
  sqlite3_prepare_v2(db_, "SELECT 1 FROM meta WHERE name='keycheck'", -1, &count, nullptr);
  const bool wasSealed = count != nullptr && sqlite3_step(count) == SQLITE_ROW;
  sqlite3_finalize(count);
  if (hasRows && (!keyMade_ || wasSealed)) {
    error = "it holds templates without seals although the template key " + keyPath_ +
            " already existed, so they were written behind the service's back; restore the "
            "file from a backup, or move it aside and enroll again";
    keyRefused_ = true;
    return false;
  }
  std::string problem;
  if (!Exec(db_, "BEGIN IMMEDIATE", problem)) {
    error = "cannot convert the file: " + problem;
    return false;
  }
  int sealed = 0;
  bool ok = Exec(db_,
                 "ALTER TABLE templates ADD COLUMN kind INTEGER NOT NULL DEFAULT 0;"
                 "ALTER TABLE templates ADD COLUMN sealed BLOB;",
                 problem);
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* update = nullptr;
  ok = ok &&
       sqlite3_prepare_v2(db_, "SELECT " WYN_ROW_COLUMNS ", digest FROM templates", -1, &select,
                          nullptr) == SQLITE_OK &&
       sqlite3_prepare_v2(db_, "UPDATE templates SET sealed=? WHERE rowid=?", -1, &update,
                          nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(select)) == SQLITE_ROW) {
    const Row row(select);
    const std::vector<std::uint8_t> digest = BlobColumn(select, 6);
    const std::vector<std::uint8_t> seal = sealer_.Seal(row.Binding(), digest);
    BindBlob(update, 1, seal.data(), seal.size());
    sqlite3_bind_int64(update, 2, row.rowid);
    ok = sqlite3_step(update) == SQLITE_DONE;
    sqlite3_reset(update);
    ++sealed;
  }
  ok = ok && rc == SQLITE_DONE;
  if (!ok && problem.empty()) {
    problem = sqlite3_errmsg(db_);
  }
  sqlite3_finalize(select);
  sqlite3_finalize(update);
  if (!ok || !Exec(db_, "COMMIT", problem)) {
    std::string ignored;
    Exec(db_, "ROLLBACK", ignored);
    error = "cannot convert the file: " + problem;
    return false;
  }
  Log(LogLevel::kInfo, "database " + platform::ToUtf8(GUIDToText(id_)) + ": " +
                           std::to_string(sealed) + " template(s) sealed with the service key");
  return true;
}

bool TemplateStore::Prepare(std::string& error) {
  // The digest sensor's matching key: made once per database, kept with it.
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE name='key'", -1, &stmt, nullptr);
  bool haveKey = false;
  if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW &&
      sqlite3_column_bytes(stmt, 0) == static_cast<int>(key_.size())) {
    std::memcpy(key_.data(), sqlite3_column_blob(stmt, 0), key_.size());
    haveKey = true;
  }
  sqlite3_finalize(stmt);
  if (!haveKey) {
    if (::getrandom(key_.data(), key_.size(), 0) != static_cast<ssize_t>(key_.size())) {
      error = "no random key can be made";
      return false;
    }
    sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO meta(name, value) VALUES('key', ?)", -1, &stmt,
                       nullptr);
    BindBlob(stmt, 1, key_.data(), key_.size());
    const int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
      error = sqlite3_errmsg(db_);
      return false;
    }
  }
  const struct {
    sqlite3_stmt** stmt;
    const char* sql;
  } statements[] = {
      {&find_, "SELECT " WYN_ROW_COLUMNS " FROM templates WHERE digest=? AND kind=0"},
      {&findAny_, "SELECT identity, subfactor FROM templates WHERE digest=?"},
      {&insert_,
       "INSERT INTO templates(identity, subfactor, digest, owner, kind, sealed)"
       " VALUES(?,?,?,?,?,?)"},
      {&update_,
       "UPDATE templates SET digest=?3, owner=?4, kind=?5, sealed=?6"
       " WHERE identity=?1 AND subfactor=?2"},
      {&records_, "SELECT " WYN_ROW_COLUMNS " FROM templates WHERE identity=? AND subfactor=?"},
      {&recordsAll_,
       "SELECT " WYN_ROW_COLUMNS " FROM templates WHERE identity=? ORDER BY subfactor"},
      {&delete_, "DELETE FROM templates WHERE identity=? AND subfactor=?"},
      {&deleteAll_, "DELETE FROM templates WHERE identity=?"},
      {&gallerySelect_,
       "SELECT " WYN_ROW_COLUMNS " FROM templates WHERE kind=1 ORDER BY identity, subfactor"},
      {&pageSelect_,
       "SELECT " WYN_ROW_COLUMNS " FROM templates WHERE kind=1 AND rowid>? ORDER BY rowid"
       " LIMIT ?"},
  };
  for (const auto& s : statements) {
    if (sqlite3_prepare_v2(db_, s.sql, -1, s.stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

// The keyed check of the key is kept in the meta table. A database without one (made before
// the check existed) gets it once the key opens at least one of its rows, or when it has none.
bool TemplateStore::CheckKey(std::string& error) {
  const auto& check = keyCheck_;
  const std::string refusal =
      "its templates were sealed with another template key than " + keyPath_ +
      " (the key file was lost and made anew, or replaced); put the original key file back "
      "from a backup and start the service again, or, to give these templates up, move the "
      "database file aside";
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_, "SELECT value FROM meta WHERE name='keycheck'", -1, &stmt, nullptr);
  std::optional<bool> same;
  if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    same = sqlite3_column_bytes(stmt, 0) == static_cast<int>(check.size()) &&
           sodium_memcmp(sqlite3_column_blob(stmt, 0), check.data(), check.size()) == 0;
  }
  sqlite3_finalize(stmt);
  if (same) {
    if (!*same) {
      error = refusal;
      keyRefused_ = true;
    }
    return *same;
  }
  bool rows = false;
  bool opens = false;
  sqlite3_prepare_v2(db_, "SELECT " WYN_ROW_COLUMNS " FROM templates", -1, &stmt, nullptr);
  while (!opens && stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    rows = true;
    const Row row(stmt);
    opens = sealer_.Open(row.Binding(), row.sealed).has_value();
  }
  sqlite3_finalize(stmt);
  if (rows && !opens) {
    error = refusal;
    keyRefused_ = true;
    return false;
  }
  sqlite3_prepare_v2(db_, "INSERT INTO meta(name, value) VALUES('keycheck', ?)", -1, &stmt,
                     nullptr);
  BindBlob(stmt, 1, check.data(), check.size());
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    error = std::string("cannot record the key check: ") + sqlite3_errmsg(db_);
    return false;
  }
  return true;
}

TemplateStore::~TemplateStore() {
  for (sqlite3_stmt* stmt : {find_, findAny_, insert_, update_, records_, recordsAll_, delete_,
                             deleteAll_, gallerySelect_, pageSelect_}) {
    sqlite3_finalize(stmt);
  }
  if (db_ != nullptr) {
    sqlite3_close(db_);
  }
  sodium_memzero(key_.data(), key_.size());
  sodium_memzero(keyCheck_.data(), keyCheck_.size());
}

Digest TemplateStore::DigestOf(const Features& features) const {
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, key_.data(), key_.size());
  g_hmac_update(hmac, features.data(), static_cast<gssize>(features.size()));
  Digest digest{};
  gsize size = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &size);
  g_hmac_unref(hmac);
  return digest;
}

// The row's data when its seal holds; otherwise nullopt, and the row is named in the log the
// first time it is seen in this state.
std::optional<std::vector<std::uint8_t>> TemplateStore::Unseal(const Row& row) {
  auto data = sealer_.Open(row.Binding(), row.sealed);
  if (data) {
    return data;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(row.sealed.data()), row.sealed.size());
  if (refused_.emplace(row.rowid, std::hash<std::string_view>{}(bytes)).second) {
    const TemplateRecord record = row.Record();
    Log(LogLevel::kWarning,
        "database " + platform::ToUtf8(GUIDToText(id_)) + ": the template of " +
            IdentityLogText(record.identity) + " finger " + std::to_string(row.subFactor) +
            " does not authenticate (altered, or copied from another identity, finger or "
            "database); it is not used");
  }
  return std::nullopt;
}

std::optional<TemplateRecord> TemplateStore::Find(const Digest& digest) {
  std::lock_guard lock(mutex_);
  Use use(find_);
  BindBlob(find_, 1, digest.data(), digest.size());
  if (sqlite3_step(find_) != SQLITE_ROW) {
    return std::nullopt;
  }
  const Row row(find_);
  const auto data = Unseal(row);
  if (!data || data->size() != digest.size() ||
      sodium_memcmp(data->data(), digest.data(), digest.size()) != 0) {
    return std::nullopt;
  }
  return row.Record();
}

bool TemplateStore::HasRow(const WINBIO_IDENTITY& canonical, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  Use use(records_);
  BindBlob(records_, 1, &canonical, IdentityBytes(canonical));
  sqlite3_bind_int(records_, 2, subFactor);
  return sqlite3_step(records_) == SQLITE_ROW;
}

TemplateStore::StoreResult TemplateStore::Write(const WINBIO_IDENTITY& canonical,
                                                WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                const Digest& digest, std::uint8_t kind,
                                                std::span<const std::uint8_t> data,
                                                std::uint32_t ownerUid) {
  const std::span<const std::uint8_t> identity = IdentitySpan(canonical);
  {
    Use use(findAny_);
    BindBlob(findAny_, 1, digest.data(), digest.size());
    if (sqlite3_step(findAny_) == SQLITE_ROW) {
      const std::vector<std::uint8_t> other = BlobColumn(findAny_, 0);
      if (!std::equal(other.begin(), other.end(), identity.begin(), identity.end()) ||
          sqlite3_column_int(findAny_, 1) != subFactor) {
        return StoreResult::kDuplicate;
      }
    }
  }
  const bool known = HasRow(canonical, subFactor);
  const std::vector<std::uint8_t> sealed =
      sealer_.Seal(RowBinding{identity, subFactor, ownerUid, kind}, data);
  sqlite3_stmt* stmt = known ? update_ : insert_;
  Use use(stmt);
  BindBlob(stmt, 1, identity.data(), identity.size());
  sqlite3_bind_int(stmt, 2, subFactor);
  BindBlob(stmt, 3, digest.data(), digest.size());
  sqlite3_bind_int64(stmt, 4, ownerUid);
  sqlite3_bind_int(stmt, 5, kind);
  BindBlob(stmt, 6, sealed.data(), sealed.size());
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    gallery_.reset();
    return StoreResult::kFailed;
  }
  Amend(RecordOf(identity, subFactor, ownerUid), kind == kTemplateRow ? &data : nullptr);
  return known ? StoreResult::kUpdated : StoreResult::kNew;
}

TemplateStore::StoreResult TemplateStore::Store(const WINBIO_IDENTITY& identity,
                                                WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                const Digest& digest, std::uint32_t ownerUid) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return StoreResult::kFailed;
  }
  std::lock_guard lock(mutex_);
  const StoreResult result = Write(*canonical, subFactor, digest, kDigestRow, digest, ownerUid);
  if (result == StoreResult::kUpdated) {
    // The finger's row may have held an engine template: it holds none now.
    Tell({TemplateChange::Kind::kDeleted, TemplateRecord{*canonical, subFactor, ownerUid}, {}});
  }
  return result;
}

TemplateStore::StoreResult TemplateStore::StoreTemplate(const WINBIO_IDENTITY& identity,
                                                        WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                        std::span<const std::uint8_t> data,
                                                        std::uint32_t ownerUid) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical || data.empty() || data.size() > kMaxTemplateBytes) {
    return StoreResult::kFailed;
  }
  std::lock_guard lock(mutex_);
  const StoreResult result =
      Write(*canonical, subFactor, sealer_.Hash(data), kTemplateRow, data, ownerUid);
  if (result == StoreResult::kNew || result == StoreResult::kUpdated) {
    Tell({TemplateChange::Kind::kStored, TemplateRecord{*canonical, subFactor, ownerUid},
          std::vector<std::uint8_t>(data.begin(), data.end())});
  }
  return result;
}

std::shared_ptr<const std::vector<StoredTemplate>> TemplateStore::Gallery() {
  std::lock_guard lock(mutex_);
  if (gallery_) {
    return gallery_;
  }
  auto gallery = std::make_shared<std::vector<StoredTemplate>>();
  Use use(gallerySelect_);
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(gallerySelect_)) == SQLITE_ROW) {
    const Row row(gallerySelect_);
    if (auto data = Unseal(row)) {
      gallery->push_back({row.Record(), std::move(*data)});
    }
  }
  if (rc != SQLITE_DONE) {
    // Not kept: the next call reads again.
    Log(LogLevel::kWarning, "database " + platform::ToUtf8(GUIDToText(id_)) +
                                ": the templates cannot be read: " + sqlite3_errmsg(db_));
    return gallery;
  }
  gallery_ = gallery;
  return gallery_;
}

std::vector<TemplateRecord> TemplateStore::Records(const WINBIO_IDENTITY& identity,
                                                   WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  std::vector<TemplateRecord> records;
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return records;
  }
  std::lock_guard lock(mutex_);
  const bool all = subFactor == WINBIO_SUBTYPE_ANY;
  sqlite3_stmt* stmt = all ? recordsAll_ : records_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  if (!all) {
    sqlite3_bind_int(stmt, 2, subFactor);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const Row row(stmt);
    if (Unseal(row)) {
      records.push_back(row.Record());
    }
  }
  return records;
}

int TemplateStore::Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return 0;
  }
  std::lock_guard lock(mutex_);
  const bool all = subFactor == WINBIO_SUBTYPE_ANY;
  sqlite3_stmt* stmt = all ? deleteAll_ : delete_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  if (!all) {
    sqlite3_bind_int(stmt, 2, subFactor);
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    gallery_.reset();
    return -1;
  }
  const int deleted = sqlite3_changes(db_);
  if (deleted > 0) {
    Amend(RecordOf(IdentitySpan(*canonical), subFactor, 0), nullptr);
    Tell({TemplateChange::Kind::kDeleted, TemplateRecord{*canonical, subFactor, 0}, {}});
  }
  return deleted;
}

std::size_t TemplateStore::Count() {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM templates", -1, &stmt, nullptr);
  std::size_t count = 0;
  if (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    count = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return count;
}

bool TemplateStore::Execute(const char* sql) {
  std::lock_guard lock(mutex_);
  gallery_.reset();
  const bool done = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  const std::string_view statement(sql);
  if (!statement.starts_with("BEGIN") && statement != "COMMIT") {
    Tell({});
  }
  return done;
}

void TemplateStore::Amend(const TemplateRecord& record, const std::span<const std::uint8_t>* data) {
  // Kept in step with the change rather than read again: copying a large pool's templates costs
  // far less than reading and unsealing them, and a gallery handed out stays as it was.
  if (!gallery_) {
    return;
  }
  const std::span<const std::uint8_t> identity = IdentitySpan(record.identity);
  const bool all = record.subFactor == WINBIO_SUBTYPE_ANY;
  auto gallery = std::make_shared<std::vector<StoredTemplate>>();
  gallery->reserve(gallery_->size() + 1);
  bool placed = data == nullptr;
  for (const StoredTemplate& stored : *gallery_) {
    const int order = CompareBlobs(IdentitySpan(stored.record.identity), identity);
    if (!placed && (order > 0 || (order == 0 && stored.record.subFactor >= record.subFactor))) {
      gallery->push_back({record, std::vector<std::uint8_t>(data->begin(), data->end())});
      placed = true;
    }
    if (order != 0 || (!all && stored.record.subFactor != record.subFactor)) {
      gallery->push_back(stored);
    }
  }
  if (!placed) {
    gallery->push_back({record, std::vector<std::uint8_t>(data->begin(), data->end())});
  }
  gallery_ = std::move(gallery);
}

std::vector<StoredTemplate> TemplateStore::TemplatePage(std::int64_t& after, std::size_t limit) {
  std::vector<StoredTemplate> page;
  std::lock_guard lock(mutex_);
  Use use(pageSelect_);
  sqlite3_bind_int64(pageSelect_, 1, after);
  sqlite3_bind_int64(pageSelect_, 2, static_cast<sqlite3_int64>(limit));
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(pageSelect_)) == SQLITE_ROW) {
    const Row row(pageSelect_);
    after = row.rowid;
    if (auto data = Unseal(row)) {
      page.push_back({row.Record(), std::move(*data)});
    }
  }
  if (rc != SQLITE_DONE) {
    Log(LogLevel::kWarning, "database " + platform::ToUtf8(GUIDToText(id_)) +
                                ": the templates cannot be read: " + sqlite3_errmsg(db_));
  }
  return page;
}

std::uint64_t TemplateStore::Watch(Watcher watcher) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = nextWatcher_++;
  watchers_.emplace(id, std::move(watcher));
  return id;
}

void TemplateStore::Unwatch(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  watchers_.erase(id);
}

void TemplateStore::Tell(const TemplateChange& change) {
  for (const auto& [id, watcher] : watchers_) {
    watcher(change);
  }
}

}  // namespace wyn::service
