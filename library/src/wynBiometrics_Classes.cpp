/*
 * Implements the base classes: exceptions with UTF-16 messages, assignment between objects, and
 * components that own one another. An owner deletes its components, while free notifications let
 * unrelated components drop their references in time. Both relations are kept on both sides, so
 * either side may be destroyed first.
 */
#include "wynBiometrics/wynBiometrics_Classes.h"

#include <algorithm>
#include <typeinfo>

#include "wyn/platform.h"

namespace wyn {

TwynBiometricsException::TwynBiometricsException(std::u16string Msg, std::int32_t aCode)
    : Exception(std::move(Msg)), FCode(aCode) {}
TwynBiometricsException::~TwynBiometricsException() = default;

EConvertError::~EConvertError() = default;

std::u16string ExceptionMessage(const std::exception& E) {
  if (const auto* own = dynamic_cast<const Exception*>(&E)) {
    return own->Message();
  }
  return platform::FromUtf8(E.what());
}

std::int32_t ExceptionCode(const std::exception& E) {
  // An exact type match: a class derived from TwynBiometricsException gives 0, as does any other
  // exception.
  if (typeid(E) == typeid(TwynBiometricsException)) {
    return static_cast<const TwynBiometricsException&>(E).Code();
  }
  return 0;
}

TObject::~TObject() = default;

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent& Source) {
  // The source does the copying, so a class supports new targets by overriding AssignTo; the base
  // version throws.
  Source.AssignTo(*this);
}

void TPersistent::AssignTo(TPersistent& Dest) const {
  throw EConvertError(u"Cannot assign a " + ClassName() + u" to a " + Dest.ClassName());
}

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) {
    AOwner->InsertComponent(this);
  }
}

TComponent::~TComponent() {
  // Tell everyone who holds a reference to us, then free what we own, then leave our owner.
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    // Both entries go before the call, so the other component keeps no link to this one. Derived
    // parts are already gone here, so receivers may compare the pointer but not use the derived
    // object.
    std::erase(other->FFreeNotifies, this);
    other->Notification(this, TOperation::opRemove);
  }
  while (!FComponents.empty()) {
    delete FComponents.back();  // its destructor removes it from the list
  }
  if (FOwner != nullptr) {
    FOwner->RemoveComponent(this);
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) {
    return;
  }
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  // The link is stored once on each side, which lets either destructor find the other.
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end()) {
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) {
    return;
  }
  std::erase(FFreeNotifies, AComponent);
  std::erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* /*AComponent*/, TOperation /*Operation*/) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  std::erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
}

TwynBiometrics_Component::~TwynBiometrics_Component() = default;

std::u16string TwynBiometrics_Component::Version() const {
  return u"1.4.0.0";
}

}  // namespace wyn
