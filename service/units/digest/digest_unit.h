// The digest unit: the virtual sensor (scripted touches) as its sensor adapter and the digest
// engine: a finger's features are a digest of its name, its template a keyed digest of those
// features in the pool's database, and matching is equality. Fast and deterministic, for tests
// and the pad. An enrollment takes kDigestSampleHint good touches of one finger; a touch of
// another finger is a merge failure. The database itself refuses a finger enrolled under another
// identity or finger (its digest is unique).
#pragma once

#include <memory>

#include "biometric_unit.h"
#include "virtual_sensor.h"

namespace wyn::service {

inline constexpr std::uint32_t kDigestSampleHint = 4;

// The digest engine's answer to an identify or a verify for a good touch's features: the pool's
// row of that digest, when there is one and (for a verify) it is the identity and finger asked.
UnitResult MatchDigest(const UnitRequest& request, const Features& features);

class DigestUnit : public BiometricUnit {
 public:
  DigestUnit();
  ~DigestUnit() override;

  void Begin(const UnitRequest& request, Done done) override;
  void Cancel() override;

  std::uint32_t SampleHint() const override { return kDigestSampleHint; }
  void EnrollBegin(TemplateStore& store) override;
  bool EnrollComplete() const override { return good_ >= kDigestSampleHint; }
  TemplateStore::StoreResult EnrollCommit(TemplateStore& store, const WINBIO_IDENTITY& identity,
                                          WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                          std::uint32_t ownerUid) override;
  void EnrollEnd() override;

  TouchSensor* Touch() override { return sensor_.get(); }
  std::optional<bool> Holds(TemplateStore& store, std::string_view fingerKey) override;

 private:
  UnitResult Evaluate(const UnitRequest& request, const SensorCapture& capture);

  std::unique_ptr<VirtualSensorDevice> sensor_;
  std::uint32_t good_ = 0;
  bool haveFirst_ = false;
  Features first_{};
};

class DigestUnitBackend : public UnitBackend {
 public:
  std::string_view Name() const override { return "virtual"; }
  std::unique_ptr<BiometricUnit> Open(const UnitAddress& address) override;
};

}  // namespace wyn::service
