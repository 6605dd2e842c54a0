// A pool's gallery as one libfprint reader matches it: the database's whole templates
// deserialized into prints, keeping only those the reader can match (another reader's prints and
// the engine's templates are left out), index-aligned with their records. A row that is neither
// is logged as unreadable, unless the engine matches for this reader (it logs damaged rows).
// Deserializing a large gallery is costly, so the cache makes a database's gallery again only when
// its templates changed (the service hands out a new snapshot on every change). Everything runs on
// the reader thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "biometric_unit.h"
#include "glib_owners.h"

typedef struct _FpDevice FpDevice;
typedef struct _FpPrint FpPrint;

namespace wyn::service {

// Whether a template is libfprint's serialized print ("FP" and a format digit), as opposed to the
// engine's.
inline bool IsLibfprintPrint(const std::vector<std::uint8_t>& data) {
  return data.size() > 3 && data[0] == 'F' && data[1] == 'P' && data[2] >= '0' && data[2] <= '9';
}

// A database's whole templates as the service read them, and which database they are.
struct GallerySnapshot {
  const void* database = nullptr;
  std::shared_ptr<const std::vector<StoredTemplate>> templates;
};

class ReaderGallery {
 public:
  ReaderGallery(std::shared_ptr<const std::vector<StoredTemplate>> source, FpDevice* device,
                const std::string& readerName, bool engine);

  std::size_t Size() const noexcept { return records_.size(); }
  FpPrint* Print(std::size_t index) const;
  const TemplateRecord& Record(std::size_t index) const { return records_[index]; }
  bool From(const std::shared_ptr<const std::vector<StoredTemplate>>& source) const noexcept {
    return source_ == source;
  }

 private:
  std::shared_ptr<const std::vector<StoredTemplate>> source_;
  PtrArrayPtr prints_;
  std::vector<TemplateRecord> records_;
};

class GalleryCache {
 public:
  // The gallery of `snapshot` for `device`, made again only when the database's templates
  // changed. `readerName` names the reader in warnings about unreadable templates; `engine`: the
  // engine matches for this reader (only libfprint's prints count here).
  std::shared_ptr<const ReaderGallery> For(const GallerySnapshot& snapshot, FpDevice* device,
                                           const std::string& readerName, bool engine);
  // Another reader (or the same one back): its prints may differ.
  void Clear() noexcept { galleries_.clear(); }

 private:
  std::map<const void*, std::shared_ptr<const ReaderGallery>> galleries_;
};

}  // namespace wyn::service
