// A scripted biometric unit for tests of the daemon's middle (the scheduler, sessions,
// enrollment, dispatch): the unit contract of biometric_unit.h with knobs for what the real units
// differ in, and a record of what the daemon asked of it.
//
// It behaves as the real units do where the contract leaves them a choice:
//  - touches are the virtual sensor's: held by the same HeldTouches rule (a touch goes to the
//    capture waiting on the unit; one sent while none waits is held, and one whose capture is
//    cancelled before it is taken stays for the next), and taken from the loop, never from inside
//    Begin; `done` is called once, from the loop, unless Cancel came first;
//  - the engine is the digest unit's: a finger's features are the digest of its name, identify
//    and verify look the digest up in the request's database, an enrollment takes SampleHint()
//    good touches of one finger (another finger is a merge failure) and its commit stores the
//    digest (the database refuses it under another identity or finger: kDuplicate);
//  - like a libfprint reader, it can hold its unit while enrolling (EnrollmentHoldsUnit), be
//    unplugged (Present false: every operation then fails with WINBIO_E_DEVICE_FAILURE, from the
//    loop) and give no images (Serves(kCapture) false: a capture answers
//    WINBIO_E_UNSUPPORTED_PURPOSE, from the loop).
//
// Nothing here waits: the test drives the loop context (RunLoop below) and reads the record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "biometric_unit.h"
#include "held_touches.h"

namespace wyn::service::fake {

// What the real units differ in.
struct UnitTraits {
  std::uint32_t sampleHint = 4;
  bool enrollmentHoldsUnit = false;  // a libfprint reader: true
  bool images = true;                // captures give the sample image
};

class ScriptedUnit : public BiometricUnit, public TouchSensor {
 public:
  explicit ScriptedUnit(UnitTraits traits = {});
  ~ScriptedUnit() override;

  // --- scripting ---------------------------------------------------------------------------
  // A good touch of `finger`, kept on the reader until a capture takes it (as a held touch).
  void Press(const std::string& finger);
  // A bad touch with this reject detail.
  void PressBad(WINBIO_REJECT_DETAIL detail);
  // Unplugs or plugs the reader back.
  void SetPresent(bool present) { present_ = present; }

  // --- the record --------------------------------------------------------------------------
  // One line per call the daemon made: "begin identify", "cancel", "enroll begin", ...
  const std::vector<std::string>& Calls() const { return calls_; }
  std::string CallText() const;  // the lines joined by ", "
  void ClearCalls() { calls_.clear(); }
  // The operation outstanding now, if any.
  const std::optional<UnitRequest>& Outstanding() const { return outstanding_; }
  // Touches taken by a capture, and touches answered as not taken.
  std::size_t Taken() const { return taken_; }

  // --- BiometricUnit -----------------------------------------------------------------------
  void Begin(const UnitRequest& request, Done done) override;
  void Cancel() override;
  std::uint32_t SampleHint() const override { return traits_.sampleHint; }
  bool EnrollmentHoldsUnit() const override { return traits_.enrollmentHoldsUnit; }
  void EnrollBegin(TemplateStore& store) override;
  bool EnrollComplete() const override { return good_ >= traits_.sampleHint; }
  TemplateStore::StoreResult EnrollCommit(TemplateStore& store, const WINBIO_IDENTITY& identity,
                                          WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                          std::uint32_t ownerUid) override;
  void EnrollEnd() override;
  bool Present() const override { return present_; }
  bool Serves(Purpose purpose) const override {
    return present_ && (purpose != Purpose::kCapture || traits_.images);
  }
  TouchSensor* Touch() override { return this; }
  std::optional<bool> Holds(TemplateStore& store, std::string_view fingerKey) override;

  // --- TouchSensor -------------------------------------------------------------------------
  bool Touch(const TouchRequest& touch, bool hold, Answer answer,
             TouchSensor::Present present) override;
  bool Waiting() const override { return touches_.Waiting(); }
  std::size_t Queued() const override { return touches_.Queued(); }
  std::size_t Discard() override { return touches_.Discard(); }

 private:
  struct Contact {
    bool good = true;
    WINBIO_REJECT_DETAIL rejectDetail = 0;
    std::string finger;
  };
  void Schedule();
  static int OnIdle(void* self);
  void Deliver();
  UnitResult Evaluate(const UnitRequest& request, const Contact& contact);

  UnitTraits traits_;
  bool present_ = true;
  HeldTouches<Contact> touches_;
  std::optional<UnitRequest> outstanding_;
  std::optional<HRESULT> failure_;  // what the outstanding operation fails with, without a touch
  Done done_;
  unsigned idle_ = 0;
  std::vector<std::string> calls_;
  std::size_t taken_ = 0;
  std::uint32_t good_ = 0;
  std::optional<Features> first_;
};

// A unit backend named "scripted" that opens ScriptedUnits with the traits given per device
// (in the order devices are opened) and keeps a pointer to each for the test.
class ScriptedBackend : public UnitBackend {
 public:
  explicit ScriptedBackend(std::vector<UnitTraits> traits = {}) : traits_(std::move(traits)) {}
  std::string_view Name() const override { return "scripted"; }
  std::unique_ptr<BiometricUnit> Open(const UnitAddress& address) override;
  // The units opened, in order (valid while the daemon's state keeps them).
  const std::vector<ScriptedUnit*>& Units() const { return units_; }

 private:
  std::vector<UnitTraits> traits_;
  std::vector<ScriptedUnit*> units_;
};

const char* PurposeName(Purpose purpose);

// Runs the calling thread's loop context until nothing is ready (no waiting).
void RunLoop();

}  // namespace wyn::service::fake
