// The contract between the service and its biometric units.
//
// A unit follows the framework's plug-in model: a sensor adapter (captures, finger detection, the
// raw image), an engine adapter (features, templates, matching, enrollment state) and a storage
// adapter (the pool's template database, a TemplateStore the daemon owns and lends per
// operation). The daemon talks to a unit only through BiometricUnit below; sessions, pools,
// identities, access and errors never learn which adapters a unit has.
//
// Some readers capture and match in one device operation (libfprint's identify, verify and
// enroll), so an operation names its purpose when it starts; the daemon starts it for the one
// waiter it serves and cancels it when that waiter no longer wants it.
//
// Everything runs on the thread that owns the context the unit was opened on (the service's main
// thread):
//  - Begin starts one operation; the unit calls `done` exactly once, later, from its loop (never
//    from inside Begin), unless Cancel is called first, after which it never calls it. At most
//    one operation is outstanding per unit. A unit that needs time to wind a cancelled operation
//    down defers the next Begin itself; the daemon never waits.
//  - Results use the framework's codes: S_OK; WINBIO_E_BAD_CAPTURE with a WINBIO_FP_* reject
//    detail; WINBIO_E_UNKNOWN_ID (identify), WINBIO_E_NO_MATCH (verify); WINBIO_I_MORE_DATA (an
//    enrollment stage that is not the last); WINBIO_E_DEVICE_FAILURE when the reader is gone or
//    failed; WINBIO_E_UNSUPPORTED_PURPOSE for a capture the reader cannot give.
//  - Enrollment: one at a time per unit. EnrollBegin opens it against the pool's database,
//    each kEnrollStage operation takes one sample, EnrollCommit stores the template (or refuses a
//    finger the pool already holds under another identity or finger: kDuplicate), EnrollEnd
//    ends it (after a commit, a discard or the end of the session) and stops any device work.
//    SampleHint() touches complete an enrollment.
//  - A unit whose enrollment occupies its reader (EnrollmentHoldsUnit) serves only the enrolling
//    session while the enrollment is open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "template_store.h"
#include "wbio_protocol.h"

namespace wyn::service {

enum class Purpose {
  kLocate,       // any touch will do
  kIdentify,     // against every template of the pool's database
  kVerify,       // against one identity's templates
  kEnrollStage,  // one sample of the open enrollment
  kCapture,      // the sample itself (the image)
};

struct UnitRequest {
  Purpose purpose = Purpose::kLocate;
  TemplateStore* store = nullptr;                           // identify, verify: the pool's database
  WINBIO_IDENTITY identity{};                               // verify
  WINBIO_BIOMETRIC_SUBTYPE subFactor = WINBIO_SUBTYPE_ANY;  // verify
};

struct UnitResult {
  HRESULT result = S_OK;
  WINBIO_REJECT_DETAIL rejectDetail = 0;  // of a bad capture, or of no match
  std::optional<TemplateRecord> match;    // identify, verify: the matched template
  GreyImage image;                        // capture
};

// The optional "touch" capability of a scripted sensor (tests, wbiosensor, the pad). Like a
// reader, it keeps no queue of stale touches: a touch goes to the capture waiting on the unit;
// with none waiting it is held for kTouchHold at most, then refused. A touch sent with `hold` is
// a finger kept on the reader until a capture takes it or its sender goes away.
class TouchSensor {
 public:
  // Told once whether a capture took the touch (false: it expired or was discarded).
  using Answer = std::function<void(bool taken)>;
  // Whether the sender of a held touch is still there; a touch whose sender left is dropped.
  using Present = std::function<bool()>;

  virtual ~TouchSensor() = default;
  // Offers a touch. False when the unit cannot take one now (too many are held already).
  virtual bool Touch(const TouchRequest& touch, bool hold, Answer answer, Present present) = 0;
  // Whether a capture waits for a touch now.
  virtual bool Waiting() const = 0;
  // The touches held now (their senders still there).
  virtual std::size_t Queued() const = 0;
  // Drops the held touches (their senders hear that nothing took them); their count.
  virtual std::size_t Discard() = 0;
};

class BiometricUnit {
 public:
  using Done = std::function<void(UnitResult)>;
  virtual ~BiometricUnit() = default;

  virtual void Begin(const UnitRequest& request, Done done) = 0;
  virtual void Cancel() = 0;

  // Touches an enrollment takes (the sample hint property).
  virtual std::uint32_t SampleHint() const = 0;
  // How complete the open enrollment is, 0..100, when the engine can estimate it better than by
  // counting samples; nullopt otherwise.
  virtual std::optional<std::uint32_t> EnrollPercent() const { return std::nullopt; }
  virtual bool EnrollmentHoldsUnit() const { return false; }
  virtual void EnrollBegin(TemplateStore& store) = 0;
  // Whether the enrollment has all its samples.
  virtual bool EnrollComplete() const = 0;
  virtual TemplateStore::StoreResult EnrollCommit(TemplateStore& store,
                                                  const WINBIO_IDENTITY& identity,
                                                  WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                  std::uint32_t ownerUid) = 0;
  virtual void EnrollEnd() = 0;

  // `store` is the database of a pool this unit is in: a unit that keeps a pool's templates in
  // a layout of its own may start reading them now, off the loop, so its first match does not
  // wait for them. Called once per database when the service opens its units.
  virtual void Prepare(TemplateStore& /*store*/) {}

  // Templates the pool's database no longer holds (the service deleted them): readers that keep
  // prints on the device delete them there too, when the reader is next free.
  virtual void Forget(std::vector<std::vector<std::uint8_t>> /*templates*/) {}

  // Whether the reader is there (false after it was unplugged).
  virtual bool Present() const { return true; }
  // Whether the unit can run an operation of this purpose now (it is there, and, for a capture,
  // gives images). One that cannot answers with an error at once; the daemon gives such a unit a
  // pool-wide operation only when no other unit of the pool could serve it.
  virtual bool Serves(Purpose) const { return Present(); }
  // The scripted-touch capability, when the unit has one.
  virtual TouchSensor* Touch() { return nullptr; }
  // Whether `store` holds a template this unit would match a scripted touch of `fingerKey`
  // against, when the unit can tell without capturing (its features follow from the finger's
  // name); nullopt when it cannot (an image reader must see the finger first).
  virtual std::optional<bool> Holds(TemplateStore& /*store*/, std::string_view /*fingerKey*/) {
    return std::nullopt;
  }
};

// Where a unit's device is: its instance id and, for readers, the driver and device ids that
// the registry keeps beside "SensorBackend".
struct UnitAddress {
  std::u16string instanceId;
  std::string driver;
  std::string device;
};

class UnitBackend {
 public:
  virtual ~UnitBackend() = default;
  // The name a device's "SensorBackend" registry value uses for this backend.
  virtual std::string_view Name() const = 0;
  // Opens the unit of an installed device; nullptr (with a log line) when it cannot.
  virtual std::unique_ptr<BiometricUnit> Open(const UnitAddress& address) = 0;
};

}  // namespace wyn::service
