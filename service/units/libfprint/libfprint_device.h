// One libfprint reader, on the reader thread (reader_thread.h): everything here runs there.
//
// The reader does one thing at a time, its current action: opening, matching (identify, verify,
// locate, an enrollment's duplicate check), capturing, enrolling or deleting a print; what the
// daemon asks for meanwhile waits for it to end. Each operation is one libfprint operation:
// identify runs fp_device_identify against the pool's gallery (reader_gallery.h),
// verify the same against the identity's prints only, locate an identify against no print (any
// touch), capture fp_device_capture on readers that give images (others answer
// WINBIO_E_UNSUPPORTED_PURPOSE). Cancelling cancels the operation's GCancellable; the next
// operation waits until libfprint has wound the cancelled one down. Begin's `done` is called
// once, from the loop, unless Cancel comes first.
//
// Enrollment moves through ordered phases (duplicate check, waiting for the reader, stages, ended
// or failed): EnrollBegin starts fp_device_enroll; every enrollment sample completes one stage
// (WINBIO_I_MORE_DATA until the last, S_OK then). Stages that complete while no sample is asked
// for are kept for the next ask. libfprint's retry results become WINBIO_E_BAD_CAPTURE with a
// WINBIO_FP_* reject detail and lose no stage. Readers that check duplicates themselves refuse a
// finger the pool holds during the enroll (FP_DEVICE_ERROR_DATA_DUPLICATE); for the others the
// enrollment's first sample is an identify against the pool's gallery before the stages start.
// What the enrollment comes to (the serialized print, a duplicate, a failure) is told through
// ReaderEvents::enrolled before the sample that completes it is answered.
//
// Prints the pool deleted are deleted from readers that keep prints themselves, between
// operations (a failure is logged; the pool's deletion stands).
//
// For the engine (ReaderRequest::engine) every sample is such an identify, whose scanned print
// carries the touch's image (libfprint's image readers keep it there).
//
// A reader that goes away fails its operation with WINBIO_E_DEVICE_FAILURE; Attach brings it
// back. ReaderEvents::state tells every change of presence and abilities.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "biometric_unit.h"
#include "reader_gallery.h"

typedef struct _FpDevice FpDevice;

namespace wyn::service {

struct ReaderRequest {
  Purpose purpose = Purpose::kLocate;
  GallerySnapshot gallery;  // identify, verify; an enrollment sample for the engine
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = WINBIO_SUBTYPE_ANY;
  // The engine matches (engine_matcher.h): the reader takes one touch with fp_device_identify
  // against the gallery's libfprint prints only, and answers S_OK with the touch's image and the
  // print it matched, if any; an enrollment sample is such a touch too, outside libfprint's
  // enroll.
  bool engine = false;
};

struct ReaderState {
  bool present = false;
  int stages = 1;
  bool hostDuplicateCheck = true;  // the first enrollment sample is the duplicate check
  bool capture = false;            // gives images
  bool images = false;             // an image reader: gives images and keeps no prints itself
};

struct EnrollOutcome {
  std::uint64_t enrollment = 0;
  bool duplicate = false;
  bool failed = false;
  std::vector<std::uint8_t> print;  // fp_print_serialize's output
};

struct ReaderEvents {
  std::function<void(const ReaderState&)> state;
  std::function<void(bool needed)> fingerNeeded;
  std::function<void(const EnrollOutcome&)> enrolled;
};

class ReaderDevice {
 public:
  using Done = std::function<void(UnitResult)>;

  ReaderDevice(UnitAddress address, FpDevice* device, ReaderEvents events);
  ~ReaderDevice();
  ReaderDevice(const ReaderDevice&) = delete;
  ReaderDevice& operator=(const ReaderDevice&) = delete;

  const UnitAddress& Address() const;
  bool Uses(FpDevice* device) const;
  ReaderState State() const;

  // A reader that appeared (at start, or plugged in later), and one that went away.
  void Attach(FpDevice* device, bool atStart);
  void Detach();

  void Begin(const ReaderRequest& request, Done done);
  void Cancel();
  void EnrollBegin(std::uint64_t enrollment, GallerySnapshot gallery);
  void EnrollEnd();
  // Deletes these prints from a reader that keeps prints (match on chip), once it is free.
  void Forget(std::vector<std::vector<std::uint8_t>> templates);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wyn::service
