// Readers driven by libfprint, with libfprint's own matching (match on chip, or its host
// matcher for image readers).
//
// A unit is one reader, named in the registry by libfprint's driver id and device id. Each
// operation is one libfprint operation on the service's main context (libfprint is not
// thread-safe): identify runs fp_device_identify against the pool's gallery (every whole
// template of the database, deserialized once per change of the database), verify the same
// against the identity's prints only, locate an identify against no print (any touch), capture
// fp_device_capture on readers that give images (others answer WINBIO_E_UNSUPPORTED_PURPOSE).
// Cancelling cancels the operation's GCancellable; the next operation waits until libfprint has
// wound the cancelled one down.
//
// Enrollment: EnrollBegin starts fp_device_enroll; every enrollment sample completes one stage
// (WINBIO_I_MORE_DATA until the last, S_OK then). Stages that complete while no sample is asked
// for are kept for the next ask. libfprint's retry results become WINBIO_E_BAD_CAPTURE with a
// WINBIO_FP_* reject detail and lose no stage. A finger the pool already holds is refused at
// commit with kDuplicate: readers that check duplicates themselves refuse it during the enroll
// (FP_DEVICE_ERROR_DATA_DUPLICATE); for the others the enrollment's first sample is an identify
// against the pool's gallery before the stages start, so their sample hint is the reader's stage
// count plus one. The template stored is fp_print_serialize's output.
//
// Readers plugged in or removed while the service runs are logged; an operation on a reader that
// is gone fails with WINBIO_E_DEVICE_FAILURE, and the unit works again when the reader returns.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "biometric_unit.h"
#include "unit_backends.h"

typedef struct _FpContext FpContext;
typedef struct _FpDevice FpDevice;

namespace wyn::service {

class LibfprintUnit;

class LibfprintBackend : public UnitBackend {
 public:
  LibfprintBackend();
  ~LibfprintBackend() override;
  LibfprintBackend(const LibfprintBackend&) = delete;
  LibfprintBackend& operator=(const LibfprintBackend&) = delete;

  std::string_view Name() const override { return "libfprint"; }
  std::unique_ptr<BiometricUnit> Open(const UnitAddress& address) override;

  // The readers libfprint finds now (FP_VIRTUAL_* devices included).
  std::vector<ReaderInfo> Readers();

  // Units tell the backend when they go away (hot-plug bookkeeping).
  void Forget(LibfprintUnit* unit);

 private:
  FpContext* Context();
  static void OnAdded(FpContext* context, FpDevice* device, void* self);
  static void OnRemoved(FpContext* context, FpDevice* device, void* self);

  FpContext* context_ = nullptr;
  std::vector<LibfprintUnit*> units_;
};

}  // namespace wyn::service
