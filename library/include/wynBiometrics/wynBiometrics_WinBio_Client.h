// The biometric client: owns at most one framework session, runs the biometric operations
// synchronously or asynchronously, and turns every result into one of seventeen events and every
// failure into a catalogued message.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "wynBiometrics/wynBiometrics_Client.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn {

class TwynBiometrics_WinBio_Storage;

// Event types. Records are valid only while the handler runs.
using TwynWinBioOpenSessionEvent = TEvent<TObject* /*Sender*/, std::uint32_t /*aSession*/>;
using TwynWinBioCloseSessionEvent = TEvent<TObject* /*Sender*/, std::uint32_t /*aSession*/>;
using TwynWinBioCancelEvent = TEvent<TObject* /*Sender*/, std::uint32_t /*aSession*/>;
using TwynWinBioLocateSensorEvent = TEvent<TObject* /*Sender*/, std::int32_t /*aUnitId*/>;
using TwynWinBioIdentifyEvent =
    TEvent<TObject* /*Sender*/, std::int32_t /*aUnitId*/, const WINBIO_IDENTITY& /*aIdentity*/,
           WINBIO_BIOMETRIC_SUBTYPE /*aSubFactor*/, WINBIO_REJECT_DETAIL /*aRejectDetail*/>;
using TwynWinBioVerifyEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_IDENTITY& /*aIdentity*/,
           WINBIO_BIOMETRIC_SUBTYPE /*aSubFactor*/, std::int32_t /*aUnitId*/, bool /*aMatch*/,
           WINBIO_REJECT_DETAIL /*aRejectDetail*/>;
// aFirstPixel points at HorizontalLineLength x VerticalLineLength one-byte pixels of the first
// view, all of them inside the sample.
using TwynWinBioCaptureSampleEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_BIR& /*aSample*/, const WINBIO_BIR_HEADER& /*aHeader*/,
           const WINBIO_BDB_ANSI_381_HEADER& /*aAnsiBdbHeader*/,
           const WINBIO_BDB_ANSI_381_RECORD& /*aAnsiBdbRecord*/,
           const std::uint8_t* /*aFirstPixel*/>;
using TwynWinBioCaptureSampleRejectEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_BIR& /*aSample*/,
           WINBIO_REJECT_DETAIL /*aRejectDetail*/>;
using TwynWinBioEnumBiometricUnitEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_UNIT_SCHEMA& /*aUnit*/, std::int32_t /*aNum*/,
           std::int32_t /*aCount*/>;
using TwynWinBioEnumDatabaseEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_STORAGE_SCHEMA& /*aStorage*/, std::int32_t /*aNum*/,
           std::int32_t /*aCount*/>;
using TwynWinBioEnrollBeginEvent = TEvent<TObject* /*Sender*/>;
using TwynWinBioEnrollCaptureEvent =
    TEvent<TObject* /*Sender*/, std::int32_t /*aSwipes*/, HRESULT /*aResult*/,
           WINBIO_REJECT_DETAIL /*aRejectDetail*/>;
using TwynWinBioEnrollCommitEvent =
    TEvent<TObject* /*Sender*/, const WINBIO_IDENTITY& /*aIdentity*/, bool /*aIsNewTemplate*/>;
using TwynWinBioBeforeInitializeStorage =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/>;
using TwynWinBioAfterInitializeStorage =
    TEvent<TObject* /*Sender*/, const WINBIO_GUID& /*aDatabaseId*/>;
using TwynWinBioTemplateDeleted =
    TEvent<TObject* /*Sender*/, std::int32_t /*aUnitId*/, const WINBIO_IDENTITY& /*aIdentity*/,
           WINBIO_BIOMETRIC_SUBTYPE /*aSubFactor*/>;
using TwynWinBioErrorEvent =
    TEvent<TObject* /*Sender*/, const std::u16string& /*aError*/, std::int32_t /*aCode*/>;

// A users component learns of enrollments, identifications and deletions before the client's
// events are raised. The library has no implementation of it.
class WYN_API TwynBiometrics_WinBio_Users : public TwynBiometrics_Component {
 public:
  using TwynBiometrics_Component::TwynBiometrics_Component;
  ~TwynBiometrics_WinBio_Users() override;

  virtual void NotifyEnrollCommit(const WINBIO_IDENTITY& aIdentity, bool aIsNewTemplate) = 0;
  virtual void NotifyIdentify(std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                              WINBIO_BIOMETRIC_SUBTYPE aSubFactor,
                              WINBIO_REJECT_DETAIL aRejectDetail) = 0;
  virtual void NotifyTemplateDeleted(std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                                     WINBIO_BIOMETRIC_SUBTYPE aSubFactor) = 0;
};

// The framework's completion routine for asynchronous sessions; reaches the client through
// UserData and releases every record it is given.
WYN_API void AsyncCompletionCallback(PWINBIO_ASYNC_RESULT AsyncResult);

// Destroying a client ends its asynchronous session: it cancels what is pending, closes the
// session and waits (a few seconds at most) for the framework's last completion; completions that
// arrive from the start of the destruction on are released without raising any event, so no
// handler runs once the destructor has begun. A client should not be destroyed from one of its
// own handlers: it cannot wait for the delivery it runs in.
class WYN_API TwynBiometrics_WinBio_Client : public TwynBiometrics_Client {
 public:
  explicit TwynBiometrics_WinBio_Client(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_Client() override;

  bool Asynchronous() const noexcept { return FAsynchronous.load(); }
  void SetAsynchronous(bool Value) noexcept { FAsynchronous.store(Value); }

  TwynBiometrics_WinBio_Storage* Storage() const noexcept { return FStorage; }
  TwynBiometrics_WinBio_Users* Users() const noexcept { return FUsers; }
  WINBIO_SESSION_HANDLE Session() const noexcept { return FSession.load(); }
  // The unit enrollments, a private pool's session and the per-unit calls use: the last unit
  // enumerated, or the preferred one when it is set (0: none) and the framework lists it.
  WINBIO_UNIT_ID UnitId() const noexcept { return FUnitId.load(); }
  WINBIO_UNIT_ID PreferredUnitId() const noexcept { return FPreferredUnitId; }
  // The unit that read the finger for the last identify, verify, locate or sample capture, also
  // when it did not match or the capture was bad; 0 when the framework named none. Set before
  // the operation's event or OnError is raised, so their handlers can name the sensor.
  WINBIO_UNIT_ID ReadingUnitId() const noexcept { return FReadingUnitId.load(); }
  void SetPreferredUnitId(WINBIO_UNIT_ID Value) noexcept { FPreferredUnitId = Value; }
  WINBIO_BIOMETRIC_TYPE BiometricType() const noexcept { return FBiometricType; }

  // Session lifecycle.
  void DoSyncOpenSession();
  void DoAsyncOpenSession();
  bool SessionIsOpen() const noexcept { return FSession.load() != 0; }
  void Cancel();
  void CloseSession();
  // Enumerates the units and opens the session, or registers the private pool when the service
  // does not list it. Traps every failure: OnError then a silent abort, or false without OnError.
  bool InitializeSensors();
  void EnumBiometricUnits();

  // Operations on the open session.
  void Identify();
  void LocateSensor();
  void EnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  void VerifyIdentity(const WINBIO_IDENTITY& aIdentity, WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  void CaptureSample(WINBIO_BIR_PURPOSE aPurpose, WINBIO_BIR_DATA_FLAGS aFlags);
  void DeleteTemplate(const WINBIO_IDENTITY& aIdentity, WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  void RebuildStorage();

  // The current unit's sample hint (WINBIO_PROPERTY_SAMPLE_HINT): the good samples an enrollment
  // needs. 0 when no session is open, the session is asynchronous (its answer would arrive as a
  // completion), or the framework does not say. Raises nothing.
  ULONG SampleHint() const noexcept;
  // The current unit's status of this session's enrollment in progress
  // (WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS): its percent complete and the last capture's
  // reject detail. False when no session is open, the session is asynchronous, or the framework
  // does not say (TemplateStatus WINBIO_E_INVALID_OPERATION, with no enrollment, is an answer).
  // Raises nothing.
  bool EnrollmentStatus(WINBIO_EXTENDED_ENROLLMENT_STATUS& aStatus) const noexcept;

#define WYN_EVENT_PROPERTY(Type, Name) \
  const Type& Name() const {           \
    return F##Name;                    \
  }                                    \
  void Set##Name(Type Value) {         \
    F##Name = std::move(Value);        \
  }
  WYN_EVENT_PROPERTY(TwynWinBioEnrollBeginEvent, OnEnrollBegin)
  WYN_EVENT_PROPERTY(TwynWinBioEnrollCaptureEvent, OnEnrollCapture)
  WYN_EVENT_PROPERTY(TwynWinBioEnrollCommitEvent, OnEnrollCommit)
  WYN_EVENT_PROPERTY(TwynWinBioEnumBiometricUnitEvent, OnEnumBiometricUnit)
  WYN_EVENT_PROPERTY(TwynWinBioEnumDatabaseEvent, OnEnumDatabase)
  WYN_EVENT_PROPERTY(TwynWinBioErrorEvent, OnError)
  WYN_EVENT_PROPERTY(TwynWinBioOpenSessionEvent, OnOpenSession)
  WYN_EVENT_PROPERTY(TwynWinBioCloseSessionEvent, OnCloseSession)
  WYN_EVENT_PROPERTY(TwynWinBioCancelEvent, OnCancel)
  WYN_EVENT_PROPERTY(TwynWinBioAfterInitializeStorage, OnAfterInitializeStorage)
  WYN_EVENT_PROPERTY(TwynWinBioBeforeInitializeStorage, OnBeforeInitializeStorage)
  WYN_EVENT_PROPERTY(TwynWinBioIdentifyEvent, OnIdentify)
  WYN_EVENT_PROPERTY(TwynWinBioLocateSensorEvent, OnSensorLocated)
  WYN_EVENT_PROPERTY(TwynWinBioVerifyEvent, OnVerify)
  WYN_EVENT_PROPERTY(TwynWinBioCaptureSampleEvent, OnCaptureSample)
  WYN_EVENT_PROPERTY(TwynWinBioCaptureSampleRejectEvent, OnCaptureSampleReject)
  WYN_EVENT_PROPERTY(TwynWinBioTemplateDeleted, OnTemplateDeleted)
#undef WYN_EVENT_PROPERTY

 protected:
  // Virtual operations, in their slot order.
  [[noreturn]] virtual void RaiseWinBioError(HRESULT aCode);
  virtual void ClearSession();
  virtual void DoOpenSession();
  virtual void DoCancel();
  virtual void DoCloseSession();
  virtual void DoIdentify();
  virtual void DoLocateSensor();
  virtual void DoEnrollBegin(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  virtual void DoEnrollCapture();
  virtual void DoEnrollCommit();
  virtual void DoEnrollDiscard();
  virtual void DoSyncEnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  virtual void DoAsyncEnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  virtual void DoVerifyIdentity(const WINBIO_IDENTITY& aIdentity,
                                WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  virtual void DoCaptureSample(WINBIO_BIR_PURPOSE aPurpose, WINBIO_BIR_DATA_FLAGS aFlags);
  virtual void DoEnumBiometricUnits();
  virtual void DoDeleteTemplate(const WINBIO_IDENTITY& aIdentity,
                                WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  virtual bool PoolDatabaseExists();
  virtual void DoEnumDatabases();
  virtual void RegisterDatabase();
  virtual void UnregisterDatabase();
  virtual void RegisterUnit();
  virtual void UnregisterUnit();
  virtual void DoInitializeStorage(const WINBIO_GUID& aDatabaseId);
  virtual void DoInitializeSensors();
  virtual void DoBeforeInitializeStorage(const WINBIO_GUID& aDatabaseId);
  virtual void DoAfterInitializeStorage(const WINBIO_GUID& aDatabaseId);
  virtual void DeliverTemplateDeleted(std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                                      WINBIO_BIOMETRIC_SUBTYPE aSubFactor);

  // Error reporting.
  [[noreturn]] void RaiseError(const std::u16string& aMessage, std::int32_t aCode);
  // Reports a trapped exception through OnError (code: that of a TwynBiometricsException, else
  // 0), then raises the silent abort when `aAbort`. Without OnError it returns at once.
  void HandleException(const std::exception& E, bool aAbort);

  // Delivery steps, shared by the synchronous path and the completion routine.
  void DeliverIdentify(std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                       WINBIO_BIOMETRIC_SUBTYPE aSubFactor, WINBIO_REJECT_DETAIL aRejectDetail);
  void DeliverEnrollCommit(const WINBIO_IDENTITY& aIdentity, bool aIsNewTemplate);
  // Splits a captured sample into its views and raises OnCaptureSample, after checking that
  // every view lies within the `aSampleSize` bytes the framework returned; a sample that does
  // not is reported as WINBIO_E_BAD_CAPTURE.
  void DeliverCaptureSample(HRESULT aStatus, const WINBIO_BIR* aSample, SIZE_T aSampleSize,
                            WINBIO_REJECT_DETAIL aRejectDetail);

  // Ends the asynchronous session and stops completions (see the class comment). Every
  // destructor of the library's clients calls it first, while the object is still whole; it
  // does its work once.
  void StopCompletions() noexcept;

  // Event raisers: each does nothing when its handler is unassigned.
  void DoOpenSessionEvent(std::uint32_t aSession);
  void DoCloseSessionEvent(std::uint32_t aSession);
  void DoCancelEvent(std::uint32_t aSession);
  void DoSensorLocatedEvent(std::int32_t aUnitId);
  void DoVerifyEvent(const WINBIO_IDENTITY& aIdentity, WINBIO_BIOMETRIC_SUBTYPE aSubFactor,
                     std::int32_t aUnitId, bool aMatch, WINBIO_REJECT_DETAIL aRejectDetail);
  void DoEnrollBeginEvent();
  void DoEnrollCaptureEvent(std::int32_t aSwipes, HRESULT aResult,
                            WINBIO_REJECT_DETAIL aRejectDetail);
  void DoErrorEvent(const std::u16string& aError, std::int32_t aCode);

  // The storage's database id text as StorageOptions().DatabaseId() gives it; empty without a
  // storage.
  std::u16string GetDatabaseIdText() const;
  // Parses GetDatabaseIdText into FDatabaseUUID and returns it.
  WINBIO_GUID GetDatabaseGuid();
  // Runs the registration: enumerate, remove when listed, add the database, add the unit.
  void RegisterPool();

  void SetStorageReference(TwynBiometrics_WinBio_Storage* Value) noexcept {
    FStorage = Value;
  }
  void SetUsersReference(TwynBiometrics_WinBio_Users* Value) noexcept {
    FUsers = Value;
  }
  void SetBiometricTypeValue(WINBIO_BIOMETRIC_TYPE Value) noexcept {
    FBiometricType = Value;
  }

 private:
  friend void AsyncCompletionCallback(PWINBIO_ASYNC_RESULT AsyncResult);
  void DispatchCompletion(const WINBIO_ASYNC_RESULT& aResult);

  struct OpenArguments;
  OpenArguments ComputeOpenArguments();
  // Raises OnCloseSession for `aSession` unless it was raised for it already: the close call and
  // the close completion of an asynchronous session both report it, in either order.
  void ReportClosed(WINBIO_SESSION_HANDLE aSession);

  // Written on the completion thread and read on the caller's, hence atomic.
  std::atomic<WINBIO_SESSION_HANDLE> FSession{0};
  std::atomic<WINBIO_UNIT_ID> FUnitId{0};
  std::atomic<WINBIO_UNIT_ID> FReadingUnitId{0};
  // An asynchronous session's sample hint, as its property completion brings it.
  mutable std::atomic<ULONG> FAsyncSampleHint{0};
  mutable std::atomic<bool> FAsyncSampleHintAnswered{false};
  WINBIO_UNIT_ID FPreferredUnitId = 0;
  std::atomic<bool> FAsynchronous{false};
  // The asynchronous session whose close completion is still to come, and the one whose close
  // this client asked for.
  std::atomic<WINBIO_SESSION_HANDLE> FAsyncSession{0};
  std::atomic<WINBIO_SESSION_HANDLE> FAsyncClosing{0};
  std::atomic<WINBIO_SESSION_HANDLE> FCloseReported{0};
  std::unique_ptr<WINBIO_GUID> FDatabaseId;
  TWinBioUnitIdArray FUnitArray;
  WINBIO_GUID FDatabaseGuid{};
  WINBIO_BIOMETRIC_TYPE FBiometricType = WINBIO_TYPE_FINGERPRINT;
  WINBIO_IDENTITY FAsyncIdentity{};
  WINBIO_BIOMETRIC_SUBTYPE FAsyncSubFactor = 0;
  bool FRaw = false;
  WINBIO_GUID FDatabaseUUID{};
  TwynBiometrics_WinBio_Storage* FStorage = nullptr;
  TwynBiometrics_WinBio_Users* FUsers = nullptr;
  TwynWinBioEnrollBeginEvent FOnEnrollBegin;
  TwynWinBioEnrollCaptureEvent FOnEnrollCapture;
  TwynWinBioEnrollCommitEvent FOnEnrollCommit;
  TwynWinBioEnumBiometricUnitEvent FOnEnumBiometricUnit;
  TwynWinBioEnumDatabaseEvent FOnEnumDatabase;
  TwynWinBioErrorEvent FOnError;
  TwynWinBioOpenSessionEvent FOnOpenSession;
  TwynWinBioCloseSessionEvent FOnCloseSession;
  TwynWinBioCancelEvent FOnCancel;
  TwynWinBioAfterInitializeStorage FOnAfterInitializeStorage;
  TwynWinBioBeforeInitializeStorage FOnBeforeInitializeStorage;
  TwynWinBioIdentifyEvent FOnIdentify;
  TwynWinBioLocateSensorEvent FOnSensorLocated;
  TwynWinBioVerifyEvent FOnVerify;
  TwynWinBioCaptureSampleEvent FOnCaptureSample;
  TwynWinBioCaptureSampleRejectEvent FOnCaptureSampleReject;
  TwynWinBioTemplateDeleted FOnTemplateDeleted;
};

}  // namespace wyn
