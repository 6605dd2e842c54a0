// The library's exception type and the base of its components.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wyn/exception.h"

namespace wyn {

// Raised when one object cannot be copied into another.
class WYN_API EConvertError : public Exception {
 public:
  using Exception::Exception;
  ~EConvertError() override;
};

// An error of the library that carries a code (the framework's result, or one of the library's
// own codes 5000..5005).
class WYN_API TwynBiometricsException : public Exception {
 public:
  // The message is taken as it is; nothing is formatted.
  TwynBiometricsException(std::u16string Msg, std::int32_t aCode);
  ~TwynBiometricsException() override;

  std::int32_t Code() const noexcept { return FCode; }

 private:
  std::int32_t FCode;
};

// The message of any exception: Message() of the library's exceptions, what() of others.
WYN_API std::u16string ExceptionMessage(const std::exception& E);
// The code a trapped exception is reported with: Code() when its class is exactly
// TwynBiometricsException, otherwise 0.
WYN_API std::int32_t ExceptionCode(const std::exception& E);

// An event: a handler bound to its target. The first argument is always the raising component.
// Raisers do nothing when no handler is assigned.
template <typename... Args>
using TEvent = std::function<void(Args...)>;

// Root of the class library's objects; Sender of every event.
class WYN_API TObject {
 public:
  virtual ~TObject();
  // The class's name, as messages about it show it.
  virtual std::u16string ClassName() const { return u"TObject"; }
};

// An object whose state can be copied from another with Assign.
class WYN_API TPersistent : public TObject {
 public:
  ~TPersistent() override;
  std::u16string ClassName() const override { return u"TPersistent"; }
  // Copies `Source` into this object. The base asks the source to copy itself into us and, when
  // it cannot, raises Exception "Cannot assign a <source class> to a <our class>".
  virtual void Assign(const TPersistent& Source);

 protected:
  virtual void AssignTo(TPersistent& Dest) const;
};

enum class TOperation { opInsert, opRemove };

// The component model the library's components stand on: an owner that destroys what it owns,
// a name, and free notification so that a component holding a reference to another learns when
// that one goes away.
class WYN_API TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;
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
class WYN_API TwynBiometrics_Component : public TComponent {
 public:
  using TComponent::TComponent;
  ~TwynBiometrics_Component() override;

  // Always "1.4.0.0".
  std::u16string Version() const;
};

}  // namespace wyn
