// A template database: one SQLite file (mode 0600) owned by the service. It keeps, per identity
// and finger, only a keyed digest of the finger's features (HMAC-SHA256 under a random key kept
// in the same file), so neither finger keys nor matchable data can be read back out of it.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sensor_backend.h"

namespace wyn::service {

using Digest = std::array<std::uint8_t, 32>;

struct TemplateRecord {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint32_t ownerUid = 0;
};

// A template an engine keeps whole (a reader's serialized print), with its record.
struct StoredTemplate {
  TemplateRecord record;
  std::vector<std::uint8_t> data;
};

// The identity with every byte its type does not use cleared, so equal identities compare equal
// byte for byte. Nullopt for a type other than GUID or SID, or a SID size over 68.
std::optional<WINBIO_IDENTITY> CanonicalIdentity(const WINBIO_IDENTITY& identity);
bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b);

class TemplateStore {
 public:
  // Opens the database file at `path` (native). When it is missing and `create` is set, creates
  // it with mode 0600. Refuses symbolic links and anything that is not a regular file. nullptr
  // with `error` set when it cannot.
  static std::unique_ptr<TemplateStore> Open(const std::string& path, bool create,
                                             std::string& error);
  ~TemplateStore();
  TemplateStore(const TemplateStore&) = delete;
  TemplateStore& operator=(const TemplateStore&) = delete;

  Digest DigestOf(const Features& features) const;

  std::optional<TemplateRecord> Find(const Digest& digest);

  enum class StoreResult { kNew, kUpdated, kDuplicate, kFailed };
  // Stores the template of one finger of an identity. The same identity and finger again
  // replaces it (kUpdated); the same finger under another identity or finger is kDuplicate.
  StoreResult Store(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                    const Digest& digest, std::uint32_t ownerUid);
  // Stores a whole template (an engine's own format) for one finger of an identity; the same
  // identity and finger again replaces it. Engines that keep whole templates judge duplicates
  // themselves (by matching), so this never answers kDuplicate.
  StoreResult StoreTemplate(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                            std::span<const std::uint8_t> data, std::uint32_t ownerUid);
  // Every whole template, read once and kept until the database changes.
  std::shared_ptr<const std::vector<StoredTemplate>> Gallery();

  // The records of an identity: one finger, or all of them for WINBIO_SUBTYPE_ANY.
  std::vector<TemplateRecord> Records(const WINBIO_IDENTITY& identity,
                                      WINBIO_BIOMETRIC_SUBTYPE subFactor);
  // Deletes what Records returns; the number deleted, -1 on failure.
  int Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);
  std::size_t Count();

  // Runs statements of a bulk load (BEGIN / COMMIT) without any result.
  bool Execute(const char* sql);

 private:
  TemplateStore() = default;
  bool Prepare(std::string& error);

  sqlite3* db_ = nullptr;
  std::array<std::uint8_t, 32> key_{};
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* records_ = nullptr;
  sqlite3_stmt* recordsAll_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* deleteAll_ = nullptr;
  sqlite3_stmt* insertData_ = nullptr;
  sqlite3_stmt* updateData_ = nullptr;
  sqlite3_stmt* gallery_ = nullptr;
  std::shared_ptr<const std::vector<StoredTemplate>> galleryCache_;
};

}  // namespace wyn::service
