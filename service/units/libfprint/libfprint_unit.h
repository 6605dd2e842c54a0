// Readers driven by libfprint. Match-on-chip readers match with libfprint (on the reader); image
// readers capture through libfprint and the project's engine extracts, enrolls and matches
// (engine_matcher.h), unless the unit's registry configuration selects libfprint's matcher:
// "EngineAdapterBinary" = "libfprint" (in any case) in the first of the device's Configurations
// that has the value; any other value (such as the adapter name install-sensor writes) or none
// leaves the engine. Read when the service opens the unit.
//
// With the engine, each identify, verify or enrollment sample is one touch: the reader's
// fp_device_identify against the pool's libfprint prints (the prints libfprint's matcher made
// before, which keep matching as before until the finger is enrolled again, when the engine's
// template replaces the print), then the engine on its worker thread against the pool's gallery
// at the database's thresholds (database_config.h; read when a unit first matches against the
// database, a bad value logged as an error and the default used). The sample hint is then
// kEngineEnrollSamples, and while an enrollment is open the good samples it still needs (the
// engine decides when the finger is covered); a poor touch is a bad capture with the reject
// detail of its verdict (engine_matcher.h). The enrollment stores the engine's template, and
// refuses a finger the pool holds under another identity or finger with kDuplicate.
//
// A unit is one reader, named in the registry by libfprint's driver id and device id. libfprint
// runs on a thread of its own (reader_thread.h), where each reader is a ReaderDevice
// (libfprint_device.h: the operations, enrollment stages and reject details). The unit the
// service holds lives on the service's loop: it hands requests to its reader, takes the gallery
// snapshot of the pool's database with it (templates are read and decrypted by the service,
// deserialized and cached by the reader; with the engine, only the pool's libfprint prints, which
// the engine's worker keeps beside its gallery), and hands answers back in order. With the
// engine, the gallery of each pool the unit is in is loaded on the engine's worker when the
// service opens the unit (Prepare), and a touch waits there, not on the loop, for a load under
// way. So a long libfprint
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

#include <map>

#include "biometric_unit.h"
#include "database_config.h"
#include "unit_backends.h"

typedef struct _FpContext FpContext;
typedef struct _FpDevice FpDevice;

namespace wyn::service {

class EngineMatcher;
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

  // The engine's worker, started on first use (service's loop).
  EngineMatcher& Engine();
  // The thresholds of the database `store` is, read on first use (service's loop).
  const MatchThresholds& Thresholds(const TemplateStore& store);

 private:
  // On the reader thread.
  FpContext* Context();
  static void OnAdded(FpContext* context, FpDevice* device, void* self);
  static void OnRemoved(FpContext* context, FpDevice* device, void* self);

  std::unique_ptr<ReaderThread> thread_;
  std::unique_ptr<EngineMatcher> engine_;
  std::map<const TemplateStore*, MatchThresholds> thresholds_;
  FpContext* context_ = nullptr;        // reader thread
  std::vector<ReaderDevice*> devices_;  // reader thread
};

}  // namespace wyn::service
