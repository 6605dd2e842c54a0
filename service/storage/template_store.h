// A template database: one SQLite file (mode 0600) owned by the service, one row per identity
// and finger. Every row's data is sealed with the service's template key (see template_key.h),
// bound to the database's GUID, the row's identity, finger and owner: a row altered, or copied
// to another identity, finger or database, does not authenticate. Such a row is never returned
// as a match or in the gallery; it is named once in the log (database, identity, finger) and
// the other rows are unaffected.
//
// Two kinds of rows share the table. The digest sensor's: its data is a keyed digest of the
// finger's features (HMAC-SHA256 under a random key kept in the file), looked up by Find. An
// engine's (StoreTemplate): its data is the engine's template, handed out decrypted by Gallery.
// The digest column is unique over both; for engine templates it holds a keyed hash of the data.
//
// Files made before rows were sealed (digests only, in the clear) are sealed in place when they
// are first opened, in one transaction, and only by the start that made the template key: once a
// key exists, rows without seals can only have been written behind the service's back.
// A database remembers a keyed check of the key that sealed it; opened with another key (the key
// file lost and made anew, or replaced) it is refused with an error naming the key file and the
// fix, rather than served with every template silently unusable.
//
// The store may be used from several threads; its calls are serialised.
//
// Whoever keeps the engine templates elsewhere (a matcher's gallery in its own layout) reads them
// once, a page at a time (TemplatePage), and is then told of every change to them (Watch): each
// StoreTemplate and Delete (and a digest that replaces a finger's row, as its deletion), in the
// order they happen, from the thread that made it, while the
// store's calls are held (a watcher must only note the change, never call the store). Execute
// may change anything, so it tells a reset (except for BEGIN and COMMIT, which change no row).
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "finger_features.h"
#include "identity.h"
#include "template_key.h"

namespace wyn::service {

struct TemplateRecord {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint32_t ownerUid = 0;
};

// An engine's template as Gallery hands it out: whose it is, and its data in the clear.
struct StoredTemplate {
  TemplateRecord record;
  std::vector<std::uint8_t> data;
};

// A change to a database's rows, as watchers hear of it.
struct TemplateChange {
  enum class Kind {
    kStored,   // `record`'s finger now holds `data` (an engine template, in the clear)
    kDeleted,  // `record`'s finger (WINBIO_SUBTYPE_ANY: every finger of the identity) is gone
    kReset,    // anything may have changed: read the templates again
  };
  Kind kind = Kind::kReset;
  TemplateRecord record;
  std::vector<std::uint8_t> data;
};

class TemplateStore {
 public:
  using StoredTemplate = wyn::service::StoredTemplate;

  // The largest engine template StoreTemplate takes.
  static constexpr std::size_t kMaxTemplateBytes = 1u << 20;

  // Opens the database file at `path` (native) for the database `id`, sealing with `key`. When
  // it is missing and `create` is set, creates it with mode 0600. Refuses symbolic links and
  // anything that is not a regular file. nullptr with `error` set when it cannot; `keyRefused`
  // (when given) tells whether it was refused for its key or its seals (see above), which the
  // service does not start without mending.
  static std::unique_ptr<TemplateStore> Open(const std::string& path, bool create,
                                             const TemplateKey& key, const WINBIO_GUID& id,
                                             std::string& error, bool* keyRefused = nullptr);
  ~TemplateStore();
  TemplateStore(const TemplateStore&) = delete;
  TemplateStore& operator=(const TemplateStore&) = delete;

  // The database this file is.
  const WINBIO_GUID& Id() const noexcept { return id_; }

  Digest DigestOf(const Features& features) const;

  // The digest sensor's row holding `digest`, when it authenticates.
  std::optional<TemplateRecord> Find(const Digest& digest);

  enum class StoreResult { kNew, kUpdated, kDuplicate, kFailed };
  // Stores the digest of one finger of an identity. The same identity and finger again
  // replaces it (kUpdated); the same digest under another identity or finger is kDuplicate.
  StoreResult Store(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                    const Digest& digest, std::uint32_t ownerUid);
  // Stores an engine's template for one finger of an identity; the same identity and finger
  // again replaces it. kNew / kUpdated / kFailed (also for empty data or data over
  // kMaxTemplateBytes); kDuplicate only for data byte for byte equal to another finger's.
  StoreResult StoreTemplate(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                            std::span<const std::uint8_t> data, std::uint32_t ownerUid);

  // Every engine template that authenticates, decrypted, ordered by identity and finger; cached
  // and kept in step with Store/StoreTemplate/Delete (a change makes a new gallery; one handed
  // out stays as it was), read again only after Execute, so an identify does not re-read.
  std::shared_ptr<const std::vector<StoredTemplate>> Gallery();

  // Up to `limit` engine templates that authenticate, in row order, from the row after `after`
  // (0 at first); `after` is moved past the rows read, those that do not authenticate too, so
  // the end is reached when it does not move. Unlike Gallery, nothing is cached and the store is
  // held for one page only.
  std::vector<StoredTemplate> TemplatePage(std::int64_t& after, std::size_t limit);

  using Watcher = std::function<void(const TemplateChange&)>;
  // `watcher` hears of every change from now on (see the top), until Unwatch(its id).
  std::uint64_t Watch(Watcher watcher);
  void Unwatch(std::uint64_t id);

  // The records of an identity: one finger, or all of them for WINBIO_SUBTYPE_ANY; a row whose
  // seal does not hold is not listed (it is nobody's enrollment).
  std::vector<TemplateRecord> Records(const WINBIO_IDENTITY& identity,
                                      WINBIO_BIOMETRIC_SUBTYPE subFactor);
  // Deletes what Records returns; the number deleted, -1 on failure.
  int Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor);
  std::size_t Count();

  // Runs statements of a bulk load (BEGIN / COMMIT) without any result.
  bool Execute(const char* sql);

 private:
  struct Row;

  TemplateStore(const TemplateKey& key, const WINBIO_GUID& id);
  bool Migrate(std::string& error);
  bool CheckKey(std::string& error);
  bool Prepare(std::string& error);
  StoreResult Write(const WINBIO_IDENTITY& canonical, WINBIO_BIOMETRIC_SUBTYPE subFactor,
                    const Digest& digest, std::uint8_t kind, std::span<const std::uint8_t> data,
                    std::uint32_t ownerUid);
  std::optional<std::vector<std::uint8_t>> Unseal(const Row& row);
  bool HasRow(const WINBIO_IDENTITY& canonical, WINBIO_BIOMETRIC_SUBTYPE subFactor);
  void Tell(const TemplateChange& change);  // with the store held
  // The cached gallery after `record`'s finger (every finger for WINBIO_SUBTYPE_ANY) now holds
  // `data`, or no engine template (null).
  void Amend(const TemplateRecord& record, const std::span<const std::uint8_t>* data);

  mutable std::mutex mutex_;
  sqlite3* db_ = nullptr;
  WINBIO_GUID id_{};
  RowSealer sealer_;
  std::string keyPath_;
  bool keyMade_ = false;
  bool keyRefused_ = false;
  std::array<std::uint8_t, 32> keyCheck_{};
  std::array<std::uint8_t, 32> key_{};  // the digest sensor's HMAC key, kept in the file
  std::shared_ptr<const std::vector<StoredTemplate>> gallery_;
  // Rows already reported as not authenticating (row id, hash of the sealed bytes).
  std::set<std::pair<std::int64_t, std::size_t>> refused_;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* findAny_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  sqlite3_stmt* records_ = nullptr;
  sqlite3_stmt* recordsAll_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* deleteAll_ = nullptr;
  sqlite3_stmt* gallerySelect_ = nullptr;
  sqlite3_stmt* pageSelect_ = nullptr;
  std::map<std::uint64_t, Watcher> watchers_;
  std::uint64_t nextWatcher_ = 1;
};

}  // namespace wyn::service
