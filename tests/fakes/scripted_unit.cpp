#include "scripted_unit.h"

#include <glib.h>

#include <utility>

#include "digest_unit.h"
#include "finger_image.h"
#include "grey_image.h"
#include "loop_context.h"
#include "virtual_sensor.h"

namespace wyn::service::fake {

const char* PurposeName(Purpose purpose) {
  switch (purpose) {
    case Purpose::kLocate:
      return "locate";
    case Purpose::kIdentify:
      return "identify";
    case Purpose::kVerify:
      return "verify";
    case Purpose::kEnrollStage:
      return "enroll stage";
    case Purpose::kCapture:
      return "capture";
  }
  return "?";
}

void RunLoop() {
  GMainContext* context = CurrentContext();
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_unref(context);
}

ScriptedUnit::ScriptedUnit(UnitTraits traits) : traits_(traits) {}

ScriptedUnit::~ScriptedUnit() {
  if (idle_ != 0) {
    RemoveSource(idle_);
  }
}

std::string ScriptedUnit::CallText() const {
  std::string text;
  for (const std::string& call : calls_) {
    text += (text.empty() ? "" : ", ") + call;
  }
  return text;
}

void ScriptedUnit::Press(const std::string& finger) {
  touches_.Hold(Contact{true, 0, finger}, true, nullptr, nullptr);
  Schedule();
}

void ScriptedUnit::PressBad(WINBIO_REJECT_DETAIL detail) {
  touches_.Hold(Contact{false, detail, {}}, true, nullptr, nullptr);
  Schedule();
}

bool ScriptedUnit::Touch(const TouchRequest& touch, bool hold, Answer answer,
                         TouchSensor::Present present) {
  Contact contact{!touch.bad, touch.bad ? touch.rejectDetail : 0, touch.fingerKey};
  if (!touches_.Hold(std::move(contact), hold, std::move(answer), std::move(present))) {
    return false;
  }
  Schedule();
  return true;
}

void ScriptedUnit::Begin(const UnitRequest& request, Done done) {
  calls_.push_back(std::string("begin ") + PurposeName(request.purpose));
  outstanding_ = request;
  done_ = std::move(done);
  failure_.reset();
  if (!present_) {
    failure_ = WINBIO_E_DEVICE_FAILURE;
  } else if (!Serves(request.purpose)) {
    failure_ = WINBIO_E_UNSUPPORTED_PURPOSE;
  } else {
    touches_.SetWaiting(true);
  }
  Schedule();
}

void ScriptedUnit::Cancel() {
  calls_.push_back("cancel");
  outstanding_.reset();
  failure_.reset();
  done_ = nullptr;
  touches_.SetWaiting(false);
  if (idle_ != 0) {
    RemoveSource(idle_);
    idle_ = 0;
  }
}

void ScriptedUnit::Schedule() {
  if (done_ && idle_ == 0 && (failure_ || touches_.Queued() != 0)) {
    idle_ = AddIdle(&ScriptedUnit::OnIdle, this);
  }
}

int ScriptedUnit::OnIdle(void* self) {
  auto* unit = static_cast<ScriptedUnit*>(self);
  unit->idle_ = 0;
  unit->Deliver();
  return G_SOURCE_REMOVE;
}

void ScriptedUnit::Deliver() {
  if (!done_ || !outstanding_) {
    return;
  }
  UnitResult result;
  if (failure_) {
    result.result = *failure_;
  } else {
    // The touch leaves the reader only now: one whose capture was cancelled stays for the next.
    auto taken = touches_.Take();
    if (!taken) {
      return;
    }
    ++taken_;
    if (taken->answer) {
      taken->answer(true);
    }
    result = Evaluate(*outstanding_, taken->payload);
  }
  const UnitRequest request = *std::exchange(outstanding_, std::nullopt);
  failure_.reset();
  Done done = std::exchange(done_, nullptr);
  calls_.push_back(std::string("done ") + PurposeName(request.purpose));
  done(std::move(result));
}

std::optional<bool> ScriptedUnit::Holds(TemplateStore& store, std::string_view fingerKey) {
  return store.Find(store.DigestOf(FingerFeatures(fingerKey))).has_value();
}

UnitResult ScriptedUnit::Evaluate(const UnitRequest& request, const Contact& contact) {
  UnitResult r;
  if (!contact.good) {
    r.result = WINBIO_E_BAD_CAPTURE;
    r.rejectDetail = contact.rejectDetail;
    return r;
  }
  const Features features = FingerFeatures(contact.finger);
  switch (request.purpose) {
    case Purpose::kLocate:
      break;
    case Purpose::kIdentify:
    case Purpose::kVerify:
      r = MatchDigest(request, features);
      break;
    case Purpose::kEnrollStage:
      if (first_ && features != *first_) {
        r.result = WINBIO_E_BAD_CAPTURE;
        r.rejectDetail = WINBIO_FP_MERGE_FAILURE;
        break;
      }
      first_ = features;
      ++good_;
      r.result = good_ >= traits_.sampleHint ? S_OK : WINBIO_I_MORE_DATA;
      if (traits_.images) {
        r.image = FingerImage(features);  // as the digest unit and image readers give it
      }
      break;
    case Purpose::kCapture:
      r.image = FingerImage(features);
      break;
  }
  return r;
}

void ScriptedUnit::EnrollBegin(TemplateStore&) {
  calls_.push_back("enroll begin");
  good_ = 0;
  first_.reset();
}

TemplateStore::StoreResult ScriptedUnit::EnrollCommit(TemplateStore& store,
                                                      const WINBIO_IDENTITY& identity,
                                                      WINBIO_BIOMETRIC_SUBTYPE subFactor,
                                                      std::uint32_t ownerUid) {
  calls_.push_back("enroll commit");
  if (!first_) {
    return TemplateStore::StoreResult::kFailed;
  }
  return store.Store(identity, subFactor, store.DigestOf(*first_), ownerUid);
}

void ScriptedUnit::EnrollEnd() {
  calls_.push_back("enroll end");
  good_ = 0;
  first_.reset();
}

std::unique_ptr<BiometricUnit> ScriptedBackend::Open(const UnitAddress&) {
  const UnitTraits traits = units_.size() < traits_.size() ? traits_[units_.size()] : UnitTraits{};
  auto unit = std::make_unique<ScriptedUnit>(traits);
  units_.push_back(unit.get());
  return unit;
}

}  // namespace wyn::service::fake
