#include "digest_unit.h"

#include <utility>

#include "finger_image.h"

namespace wyn::service {

DigestUnit::DigestUnit() : sensor_(std::make_unique<VirtualSensorDevice>()) {}

DigestUnit::~DigestUnit() = default;

void DigestUnit::Begin(const UnitRequest& request, Done done) {
  sensor_->BeginCapture([this, request, done = std::move(done)](SensorCapture capture) {
    done(Evaluate(request, capture));
  });
}

void DigestUnit::Cancel() {
  sensor_->CancelCapture();
}

std::optional<bool> DigestUnit::Holds(TemplateStore& store, std::string_view fingerKey) {
  return store.Find(store.DigestOf(FingerFeatures(fingerKey))).has_value();
}

UnitResult MatchDigest(const UnitRequest& request, const Features& features) {
  UnitResult r;
  const std::optional<TemplateRecord> record =
      request.store != nullptr ? request.store->Find(request.store->DigestOf(features))
                               : std::nullopt;
  if (request.purpose == Purpose::kIdentify) {
    r.match = record;
    r.result = record ? S_OK : WINBIO_E_UNKNOWN_ID;
    return r;
  }
  const bool same =
      record && SameIdentity(record->identity, request.identity) &&
      (request.subFactor == WINBIO_SUBTYPE_ANY || request.subFactor == record->subFactor);
  if (same) {
    r.match = record;
  }
  r.result = same ? S_OK : WINBIO_E_NO_MATCH;
  return r;
}

UnitResult DigestUnit::Evaluate(const UnitRequest& request, const SensorCapture& capture) {
  UnitResult r;
  if (!capture.good) {
    r.result = WINBIO_E_BAD_CAPTURE;
    r.rejectDetail = capture.rejectDetail;
    return r;
  }
  switch (request.purpose) {
    case Purpose::kLocate:
      break;
    case Purpose::kIdentify:
    case Purpose::kVerify:
      r = MatchDigest(request, capture.features);
      break;
    case Purpose::kEnrollStage:
      if (haveFirst_ && capture.features != first_) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = WINBIO_FP_MERGE_FAILURE;
        break;
      }
      haveFirst_ = true;
      first_ = capture.features;
      ++good_;
      r.result = good_ >= kDigestSampleHint ? S_OK : WINBIO_I_MORE_DATA;
      r.image = capture.image.Empty() ? FingerImage(capture.features) : capture.image;
      break;
    case Purpose::kCapture:
      r.image = capture.image.Empty() ? FingerImage(capture.features) : capture.image;
      break;
  }
  return r;
}

void DigestUnit::EnrollBegin(TemplateStore&) {
  EnrollEnd();
}

TemplateStore::StoreResult DigestUnit::EnrollCommit(TemplateStore& store,
                                                    const WINBIO_IDENTITY& identity,
                                                    WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                    std::uint32_t ownerUid) {
  return store.Store(identity, subFactor, store.DigestOf(first_), ownerUid);
}

void DigestUnit::EnrollEnd() {
  good_ = 0;
  haveFirst_ = false;
  first_ = {};
}

std::unique_ptr<BiometricUnit> DigestUnitBackend::Open(const UnitAddress&) {
  return std::make_unique<DigestUnit>();
}

}  // namespace wyn::service
