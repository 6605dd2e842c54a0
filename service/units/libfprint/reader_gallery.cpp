/*
 * Turns a database's templates into prints libfprint can compare, and keeps the result per
 * database. The constructor skips rows it cannot use and appends print and record together, so one
 * index serves both. The cache compares the snapshot's template pointer, not its contents, to
 * decide whether to build again.
 */
#include "reader_gallery.h"

#include <fprint.h>

#include <utility>

#include "service_log.h"
#include "wyn/engine/engine.h"

namespace wyn::service {

ReaderGallery::ReaderGallery(std::shared_ptr<const std::vector<StoredTemplate>> source,
                             FpDevice* device, const std::string& readerName, bool engine)
    : source_(std::move(source)), prints_(NewObjectArray()) {
  for (const StoredTemplate& stored : *source_) {
    if (!IsLibfprintPrint(stored.data) && (engine || engine::DecodeTemplate(stored.data))) {
      continue;
    }
    ErrorSlot error;
    GObjectPtr<FpPrint> deserialized =
        Adopt(fp_print_deserialize(stored.data.data(), stored.data.size(), error.Out()));
    if (!deserialized) {
      Log(LogLevel::kWarning, readerName + ": a template is not a readable print (" +
                                  (error ? error.Get()->message : "unknown error") +
                                  "); it is not matched");
      continue;
    }
    if (!fp_print_compatible(deserialized.get(), device)) {
      continue;  // another reader's print
    }
    // The array takes over the print's reference here. Print and record must be added as a pair,
    // or later indexes would name the wrong record.
    g_ptr_array_add(prints_.get(), deserialized.release());
    records_.push_back(stored.record);
  }
}

FpPrint* ReaderGallery::Print(std::size_t index) const {
  return static_cast<FpPrint*>(g_ptr_array_index(prints_.get(), index));
}

std::shared_ptr<const ReaderGallery> GalleryCache::For(const GallerySnapshot& snapshot,
                                                       FpDevice* device,
                                                       const std::string& readerName, bool engine) {
  // For a database not seen before, operator[] makes a null entry, which the test below treats as
  // stale.
  std::shared_ptr<const ReaderGallery>& cached = galleries_[snapshot.database];
  if (!cached || !cached->From(snapshot.templates)) {
    cached = std::make_shared<const ReaderGallery>(snapshot.templates, device, readerName, engine);
  }
  return cached;
}

}  // namespace wyn::service
