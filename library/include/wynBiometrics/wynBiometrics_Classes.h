// The library's exception type and the base of its components.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wyn/exception.h"

namespace wyn {

// An error of the library that carries a code (the framework's result, or one of the library's
// own codes 5000..5005).
class TwynBiometricsException : public Exception {
 public:
  // The message is taken as it is; nothing is formatted.
  TwynBiometricsException(std::u16string Msg, std::int32_t aCode);
  ~TwynBiometricsException() override;

  std::int32_t Code() const noexcept { return FCode; }

 private:
  std::int32_t FCode;
};

// An event: a handler bound to its target. The first argument is always the raising component.
// Raisers do nothing when no handler is assigned.
template <typename... Args>
using TEvent = std::function<void(Args...)>;

enum class TOperation { opInsert, opRemove };

// The component model the library's components stand on: an owner that destroys what it owns,
// a name, and free notification so that a component holding a reference to another learns when
// that one goes away.
class TComponent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const noexcept { return FOwner; }
  const std::u16string& Name() const noexcept { return FName; }
  void SetName(std::u16string aName) { FName = std::move(aName); }
  std::size_t ComponentCount() const noexcept { return FComponents.size(); }
  TComponent* Components(std::size_t index) const { return FComponents.at(index); }

  // Asks `AComponent` to call Notification(this, opRemove) on us when it is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::u16string FName;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// Base of every component of the library.
class TwynBiometrics_Component : public TComponent {
 public:
  using TComponent::TComponent;
  ~TwynBiometrics_Component() override;

  // Always "1.4.0.0".
  std::u16string Version() const;
};

}  // namespace wyn
