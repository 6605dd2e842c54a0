// Readers driven by libfprint, with libfprint's own matching (match on chip, or its host
// matcher for image readers).
//
// A unit is one reader, named in the registry by libfprint's driver id and device id. libfprint
// runs on a thread of its own (reader_thread.h), where each reader is a ReaderDevice
// (libfprint_device.h: the operations, enrollment stages and reject details). The unit the
// service holds lives on the service's loop: it hands requests to its reader, takes the gallery
// snapshot of the pool's database with it (templates are read and decrypted by the service,
// deserialized and cached by the reader), and hands answers back in order. So a long libfprint
// operation (an identify against a large gallery) holds up neither other units nor clients.
//
// Enrollment: the sample hint is the reader's stage count, plus one for readers that do not
// check duplicates themselves (the first sample is then an identify against the pool's
// gallery). EnrollCommit stores fp_print_serialize's output, or refuses a finger the pool
// already holds with kDuplicate.
//
// Readers plugged in or removed while the service runs are logged; an operation on a reader that
// is gone fails with WINBIO_E_DEVICE_FAILURE, and the unit works again when the reader returns.
// libfprint's virtual image reader (FP_VIRTUAL_IMAGE) takes scripted touches (TouchSensor).
//
// Units must be opened on a thread that runs its own context (the service's ServiceContext):
// the global default context belongs to the reader thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "biometric_unit.h"
#include "unit_backends.h"

typedef struct _FpContext FpContext;
typedef struct _FpDevice FpDevice;

namespace wyn::service {

class ReaderDevice;
class ReaderThread;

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

  // The reader thread, started on first use.
  ReaderThread& Thread();
  // A unit's reader goes away (on the reader thread).
  void Close(ReaderDevice* device);

 private:
  // On the reader thread.
  FpContext* Context();
  static void OnAdded(FpContext* context, FpDevice* device, void* self);
  static void OnRemoved(FpContext* context, FpDevice* device, void* self);

  std::unique_ptr<ReaderThread> thread_;
  FpContext* context_ = nullptr;        // reader thread
  std::vector<ReaderDevice*> devices_;  // reader thread
};

}  // namespace wyn::service
