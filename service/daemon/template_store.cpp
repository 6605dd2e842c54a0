#include "template_store.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace wyn::service {

namespace {

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS templates("
    "  identity BLOB NOT NULL, subfactor INTEGER NOT NULL, digest BLOB NOT NULL UNIQUE,"
    "  owner INTEGER NOT NULL, PRIMARY KEY(identity, subfactor));";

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

TemplateRecord ReadRecord(sqlite3_stmt* stmt) {
  TemplateRecord record;
  const void* blob = sqlite3_column_blob(stmt, 0);
  const int size = sqlite3_column_bytes(stmt, 0);
  if (blob != nullptr && size > 0 && static_cast<std::size_t>(size) <= sizeof record.identity) {
    std::memcpy(&record.identity, blob, static_cast<std::size_t>(size));
  }
  record.subFactor = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(sqlite3_column_int(stmt, 1));
  record.ownerUid = static_cast<std::uint32_t>(sqlite3_column_int64(stmt, 2));
  return record;
}

}  // namespace

std::optional<WINBIO_IDENTITY> CanonicalIdentity(const WINBIO_IDENTITY& identity) {
  WINBIO_IDENTITY out{};
  out.Type = identity.Type;
  if (identity.Type == WINBIO_ID_TYPE_GUID) {
    out.Value.TemplateGuid = identity.Value.TemplateGuid;
    return out;
  }
  if (identity.Type == WINBIO_ID_TYPE_SID && identity.Value.AccountSid.Size >= 8 &&
      identity.Value.AccountSid.Size <= SECURITY_MAX_SID_SIZE) {
    out.Value.AccountSid.Size = identity.Value.AccountSid.Size;
    std::memcpy(out.Value.AccountSid.Data, identity.Value.AccountSid.Data,
                identity.Value.AccountSid.Size);
    return out;
  }
  return std::nullopt;
}

bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  const auto ca = CanonicalIdentity(a);
  const auto cb = CanonicalIdentity(b);
  return ca && cb && std::memcmp(&*ca, &*cb, sizeof *ca) == 0;
}

std::unique_ptr<TemplateStore> TemplateStore::Open(const std::string& path, bool create,
                                                   std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      error = "not a regular file";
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
  std::unique_ptr<TemplateStore> store(new TemplateStore());
  if (sqlite3_open_v2(path.c_str(), &store->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = store->db_ != nullptr ? sqlite3_errmsg(store->db_) : "cannot open the file";
    return nullptr;
  }
  sqlite3_busy_timeout(store->db_, 2000);
  // Write-ahead logging with NORMAL synchronisation: a commit appends to the log without waiting
  // for the disk, and a killed service loses no committed template (the log is in the file
  // system's cache, replayed at the next open); only a crash of the machine itself may take
  // back the last commits, never corrupting the file. The rollback journal before cost four
  // fdatasyncs per commit.
  char* message = nullptr;
  if (sqlite3_exec(store->db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                   nullptr, &message) != SQLITE_OK) {
    error = std::string("cannot set the journal: ") + (message != nullptr ? message : "");
    sqlite3_free(message);
    return nullptr;
  }
  if (sqlite3_exec(store->db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("not a template database: ") + (message != nullptr ? message : "");
    sqlite3_free(message);
    return nullptr;
  }
  // Whole templates came after the digests: older files get their column here.
  sqlite3_exec(store->db_, "ALTER TABLE templates ADD COLUMN data BLOB", nullptr, nullptr, nullptr);
  if (!store->Prepare(error)) {
    return nullptr;
  }
  return store;
}

bool TemplateStore::Prepare(std::string& error) {
  // The matching key: made once per database, kept with it.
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
      {&find_, "SELECT identity, subfactor, owner FROM templates WHERE digest=?"},
      {&insert_, "INSERT INTO templates(identity, subfactor, digest, owner) VALUES(?,?,?,?)"},
      {&update_, "UPDATE templates SET digest=?3, owner=?4 WHERE identity=?1 AND subfactor=?2"},
      {&records_,
       "SELECT identity, subfactor, owner FROM templates WHERE identity=? AND subfactor=?"},
      {&recordsAll_,
       "SELECT identity, subfactor, owner FROM templates WHERE identity=? ORDER BY subfactor"},
      {&delete_, "DELETE FROM templates WHERE identity=? AND subfactor=?"},
      {&deleteAll_, "DELETE FROM templates WHERE identity=?"},
      {&insertData_,
       "INSERT INTO templates(identity, subfactor, digest, owner, data) VALUES(?,?,?,?,?)"},
      {&updateData_,
       "UPDATE templates SET digest=?3, owner=?4, data=?5 WHERE identity=?1 AND subfactor=?2"},
      {&gallery_, "SELECT identity, subfactor, owner, data FROM templates WHERE data IS NOT NULL"},
  };
  for (const auto& s : statements) {
    if (sqlite3_prepare_v2(db_, s.sql, -1, s.stmt, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(db_);
      return false;
    }
  }
  return true;
}

TemplateStore::~TemplateStore() {
  for (sqlite3_stmt* stmt : {find_, insert_, update_, records_, recordsAll_, delete_, deleteAll_,
                             insertData_, updateData_, gallery_}) {
    sqlite3_finalize(stmt);
  }
  if (db_ != nullptr) {
    sqlite3_close(db_);
  }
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

std::optional<TemplateRecord> TemplateStore::Find(const Digest& digest) {
  Use use(find_);
  BindBlob(find_, 1, digest.data(), digest.size());
  if (sqlite3_step(find_) != SQLITE_ROW) {
    return std::nullopt;
  }
  return ReadRecord(find_);
}

TemplateStore::StoreResult TemplateStore::Store(const WINBIO_IDENTITY& identity,
                                                WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                const Digest& digest, std::uint32_t ownerUid) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return StoreResult::kFailed;
  }
  if (const auto existing = Find(digest)) {
    if (!SameIdentity(existing->identity, *canonical) || existing->subFactor != subFactor) {
      return StoreResult::kDuplicate;
    }
  }
  const bool known = !Records(*canonical, subFactor).empty();
  sqlite3_stmt* stmt = known ? update_ : insert_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  sqlite3_bind_int(stmt, 2, subFactor);
  BindBlob(stmt, 3, digest.data(), digest.size());
  sqlite3_bind_int64(stmt, 4, ownerUid);
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    return StoreResult::kFailed;
  }
  galleryCache_.reset();
  return known ? StoreResult::kUpdated : StoreResult::kNew;
}

TemplateStore::StoreResult TemplateStore::StoreTemplate(const WINBIO_IDENTITY& identity,
                                                        WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                        std::span<const std::uint8_t> data,
                                                        std::uint32_t ownerUid) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical || data.empty()) {
    return StoreResult::kFailed;
  }
  // The digest column stays unique: a keyed digest of the template itself.
  GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, key_.data(), key_.size());
  g_hmac_update(hmac, data.data(), static_cast<gssize>(data.size()));
  Digest digest{};
  gsize size = digest.size();
  g_hmac_get_digest(hmac, digest.data(), &size);
  g_hmac_unref(hmac);
  const bool known = !Records(*canonical, subFactor).empty();
  sqlite3_stmt* stmt = known ? updateData_ : insertData_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  sqlite3_bind_int(stmt, 2, subFactor);
  BindBlob(stmt, 3, digest.data(), digest.size());
  sqlite3_bind_int64(stmt, 4, ownerUid);
  BindBlob(stmt, 5, data.data(), data.size());
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    return StoreResult::kFailed;
  }
  galleryCache_.reset();
  return known ? StoreResult::kUpdated : StoreResult::kNew;
}

std::shared_ptr<const std::vector<StoredTemplate>> TemplateStore::Gallery() {
  if (galleryCache_) {
    return galleryCache_;
  }
  auto gallery = std::make_shared<std::vector<StoredTemplate>>();
  Use use(gallery_);
  while (sqlite3_step(gallery_) == SQLITE_ROW) {
    StoredTemplate stored;
    stored.record = ReadRecord(gallery_);
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(gallery_, 3));
    stored.data.assign(blob, blob + sqlite3_column_bytes(gallery_, 3));
    gallery->push_back(std::move(stored));
  }
  galleryCache_ = std::move(gallery);
  return galleryCache_;
}

std::vector<TemplateRecord> TemplateStore::Records(const WINBIO_IDENTITY& identity,
                                                   WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  std::vector<TemplateRecord> records;
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return records;
  }
  const bool all = subFactor == WINBIO_SUBTYPE_ANY;
  sqlite3_stmt* stmt = all ? recordsAll_ : records_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  if (!all) {
    sqlite3_bind_int(stmt, 2, subFactor);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    records.push_back(ReadRecord(stmt));
  }
  return records;
}

int TemplateStore::Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  const auto canonical = CanonicalIdentity(identity);
  if (!canonical) {
    return 0;
  }
  const bool all = subFactor == WINBIO_SUBTYPE_ANY;
  sqlite3_stmt* stmt = all ? deleteAll_ : delete_;
  Use use(stmt);
  BindBlob(stmt, 1, &*canonical, IdentityBytes(*canonical));
  if (!all) {
    sqlite3_bind_int(stmt, 2, subFactor);
  }
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    return -1;
  }
  galleryCache_.reset();
  return sqlite3_changes(db_);
}

std::size_t TemplateStore::Count() {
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
  galleryCache_.reset();
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace wyn::service
