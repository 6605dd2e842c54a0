#include "wynBiometrics/wynBiometrics_WinBio_Client.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "client_blocks.h"
#include "completion_gate.h"

#include "wynBiometrics/wynBiometrics_Helpers.h"
#include "wynBiometrics/wynBiometrics_WinBio_Err.h"
#include "wynBiometrics/wynBiometrics_WinBio_Storage.h"

namespace wyn {

namespace {

using detail::AsSigned;
using detail::FrameworkBlock;

constexpr char16_t kSensorNotFound[] = u"Sensor not found!.";

}  // namespace

struct TwynBiometrics_WinBio_Client::OpenArguments {
  WINBIO_SESSION_FLAGS flags = WINBIO_FLAG_DEFAULT;
  SIZE_T unitCount = 0;
  WINBIO_GUID* databaseId = nullptr;
  WINBIO_POOL_TYPE pool = WINBIO_POOL_SYSTEM;
};

TwynBiometrics_WinBio_Users::~TwynBiometrics_WinBio_Users() = default;

TwynBiometrics_WinBio_Client::TwynBiometrics_WinBio_Client(TComponent* aOwner)
    : TwynBiometrics_Client(aOwner) {
  detail::CompletionGate::Register(this);
}

TwynBiometrics_WinBio_Client::~TwynBiometrics_WinBio_Client() {
  StopCompletions();
}

void TwynBiometrics_WinBio_Client::StopCompletions() noexcept {
  // The framework answers a close with a completion after every other one of the session: once
  // it has arrived nothing more is on its way.
  constexpr std::chrono::seconds kCloseWait{5};
  if (!detail::CompletionGate::Close(this)) {
    return;
  }
  // No delivery runs any more, so the handles below stay as they are.
  const WINBIO_SESSION_HANDLE session = FAsyncSession.load();
  if (session != 0) {
    bool closing = FAsyncClosing.load() == session;
    if (!closing) {
      try {
        WinBioDLL()->Cancel(session);
        closing = WinBioDLL()->CloseSession(session) == S_OK;
      } catch (...) {
        closing = false;  // nothing loaded: nothing can complete either
      }
    }
    if (closing) {
      detail::CompletionGate::AwaitClose(this, session, kCloseWait);
    }
  }
  detail::CompletionGate::Unregister(this);
}

// ---------------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Client::RaiseWinBioError(HRESULT aCode) {
  RaiseError(WinBioErrorMessage(aCode), aCode);
}

void TwynBiometrics_WinBio_Client::RaiseError(const std::u16string& aMessage, std::int32_t aCode) {
  throw TwynBiometricsException(aMessage, aCode);
}

void TwynBiometrics_WinBio_Client::HandleException(const std::exception& E, bool aAbort) {
  if (!FOnError) {
    return;
  }
  FOnError(this, ExceptionMessage(E), ExceptionCode(E));
  if (aAbort) {
    throw EAbort();
  }
}

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

std::u16string TwynBiometrics_WinBio_Client::GetDatabaseIdText() const {
  if (FStorage == nullptr) {
    return {};
  }
  return FStorage->StorageOptions().DatabaseId();
}

WINBIO_GUID TwynBiometrics_WinBio_Client::GetDatabaseGuid() {
  FDatabaseUUID = TextToGUID(GetDatabaseIdText());
  return FDatabaseUUID;
}

TwynBiometrics_WinBio_Client::OpenArguments TwynBiometrics_WinBio_Client::ComputeOpenArguments() {
  OpenArguments args;
  // The storage decides the pool and flags; the database-id text decides units and database.
  if (FStorage != nullptr) {
    args.flags = WINBIO_FLAG_BASIC;
  } else if (FRaw) {
    args.flags = WINBIO_FLAG_RAW;
  }
  const std::u16string text = GetDatabaseIdText();
  if (!text.empty()) {
    FUnitArray.assign(1, FUnitId.load());
    args.unitCount = 1;
    FDatabaseId = std::make_unique<WINBIO_GUID>();
    FDatabaseGuid = TextToGUID(text);
    *FDatabaseId = FDatabaseGuid;
    args.databaseId = FDatabaseId.get();
  } else {
    FUnitArray.clear();
  }
  args.pool = FStorage != nullptr ? WINBIO_POOL_PRIVATE : WINBIO_POOL_SYSTEM;
  return args;
}

void TwynBiometrics_WinBio_Client::DoSyncOpenSession() {
  const OpenArguments args = ComputeOpenArguments();
  WINBIO_SESSION_HANDLE handle = 0;
  const HRESULT hr = WinBioDLL()->OpenSession(FBiometricType, args.pool, args.flags, FUnitArray,
                                              args.unitCount, args.databaseId, &handle);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  FCloseReported.store(0);
  FSession.store(handle);
  DoOpenSessionEvent(handle);
}

void TwynBiometrics_WinBio_Client::DoAsyncOpenSession() {
  const OpenArguments args = ComputeOpenArguments();
  WINBIO_SESSION_HANDLE handle = 0;
  const HRESULT hr = WinBioDLL()->AsyncOpenSession(
      FBiometricType, args.pool, args.flags, FUnitArray, args.unitCount, args.databaseId,
      WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, &AsyncCompletionCallback,
      static_cast<TwynBiometrics_WinBio_Client*>(this), 0, &handle);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  FAsyncSession.store(handle);
  if (!Asynchronous()) {
    FCloseReported.store(0);
    FSession.store(handle);
    DoOpenSessionEvent(handle);
  }
  // Asynchronous: the session counts as open when the open completion arrives.
}

void TwynBiometrics_WinBio_Client::DoOpenSession() {
  if (Asynchronous()) {
    DoAsyncOpenSession();
  } else {
    DoSyncOpenSession();
  }
}

void TwynBiometrics_WinBio_Client::Cancel() {
  if (SessionIsOpen()) {
    DoCancel();
  }
}

void TwynBiometrics_WinBio_Client::DoCancel() {
  const WINBIO_SESSION_HANDLE session = FSession.load();
  const HRESULT hr = WinBioDLL()->Cancel(session);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  DoCancelEvent(session);
}

void TwynBiometrics_WinBio_Client::CloseSession() {
  if (SessionIsOpen()) {
    DoCloseSession();
  }
}

void TwynBiometrics_WinBio_Client::DoCloseSession() {
  const WINBIO_SESSION_HANDLE session = FSession.load();
  const bool async = session == FAsyncSession.load();
  if (async) {
    FAsyncClosing.store(session);
  }
  const HRESULT hr = WinBioDLL()->CloseSession(session);
  if (hr != S_OK) {
    if (async) {
      FAsyncClosing.store(0);
    }
    RaiseWinBioError(hr);
  }
  ReportClosed(session);
}

void TwynBiometrics_WinBio_Client::ReportClosed(WINBIO_SESSION_HANDLE aSession) {
  if (FCloseReported.exchange(aSession) == aSession) {
    return;
  }
  DoCloseSessionEvent(aSession);
  // A handler may have opened the next session already: only this one is forgotten.
  WINBIO_SESSION_HANDLE expected = aSession;
  if (FSession.compare_exchange_strong(expected, 0)) {
    FUnitId.store(0);
  }
}

void TwynBiometrics_WinBio_Client::ClearSession() {
  FSession.store(0);
  FUnitId.store(0);
}

bool TwynBiometrics_WinBio_Client::InitializeSensors() {
  bool result = false;
  try {
    ClearSession();
    DoInitializeSensors();
    result = true;
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
  return result;
}

void TwynBiometrics_WinBio_Client::DoInitializeSensors() {
  DoEnumBiometricUnits();
  const std::u16string text = GetDatabaseIdText();
  if (!text.empty()) {
    if (PoolDatabaseExists()) {
      DoOpenSession();
    } else {
      DoInitializeStorage(GetDatabaseGuid());
    }
  } else {
    DoOpenSession();
  }
}

void TwynBiometrics_WinBio_Client::EnumBiometricUnits() {
  DoEnumBiometricUnits();
}

void TwynBiometrics_WinBio_Client::DoEnumBiometricUnits() {
  WINBIO_UNIT_SCHEMA* units = nullptr;
  SIZE_T count = 0;
  const HRESULT hr = WinBioDLL()->EnumBiometricUnits(FBiometricType, &units, &count);
  const FrameworkBlock release(units);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (count == 0 || units == nullptr) {
    RaiseError(kSensorNotFound, 0);
  }
  bool preferredListed = false;
  for (SIZE_T i = 0; i < count; ++i) {
    FUnitId.store(units[i].UnitId);
    preferredListed = preferredListed || units[i].UnitId == FPreferredUnitId;
    if (FOnEnumBiometricUnit) {
      FOnEnumBiometricUnit(this, units[i], static_cast<std::int32_t>(i + 1),
                           static_cast<std::int32_t>(count));
    }
  }
  if (FPreferredUnitId != 0) {
    if (!preferredListed) {
      RaiseWinBioError(WINBIO_E_INVALID_UNIT);
    }
    FUnitId.store(FPreferredUnitId);
  }
}

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Client::Identify() {
  try {
    DoIdentify();
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoIdentify() {
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  const HRESULT hr =
      WinBioDLL()->Identify(FSession.load(), &unitId, &identity, &subFactor, &rejectDetail);
  FReadingUnitId.store(unitId);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DeliverIdentify(AsSigned(unitId), identity, subFactor, rejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::LocateSensor() {
  try {
    DoLocateSensor();
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoLocateSensor() {
  WINBIO_UNIT_ID unitId = 0;
  const HRESULT hr = WinBioDLL()->LocateSensor(FSession.load(), &unitId);
  FReadingUnitId.store(unitId);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DoSensorLocatedEvent(AsSigned(unitId));
  }
}

void TwynBiometrics_WinBio_Client::VerifyIdentity(const WINBIO_IDENTITY& aIdentity,
                                                  WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  try {
    DoVerifyIdentity(aIdentity, aSubFactor);
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoVerifyIdentity(const WINBIO_IDENTITY& aIdentity,
                                                    WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  // A verification's completion carries no identity: remember the request's.
  FAsyncIdentity = aIdentity;
  FAsyncSubFactor = aSubFactor;
  WINBIO_IDENTITY identity = aIdentity;
  WINBIO_UNIT_ID unitId = 0;
  BOOLEAN match = 0;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  const HRESULT hr =
      WinBioDLL()->Verify(FSession.load(), &identity, aSubFactor, &unitId, &match, &rejectDetail);
  FReadingUnitId.store(unitId);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DoVerifyEvent(aIdentity, aSubFactor, AsSigned(unitId), match != 0, rejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::EnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  if (Asynchronous()) {
    DoAsyncEnrollBiometric(aSubFactor);
  } else {
    DoSyncEnrollBiometric(aSubFactor);
  }
}

void TwynBiometrics_WinBio_Client::DoSyncEnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  try {
    DoEnrollBegin(aSubFactor);
    DoEnrollCapture();
    DoEnrollCommit();
  } catch (const TwynBiometricsException& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoAsyncEnrollBiometric(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  // The completion of a successful capture queues the commit.
  try {
    DoEnrollBegin(aSubFactor);
    DoEnrollCapture();
  } catch (const TwynBiometricsException& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollBegin(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  const HRESULT hr = WinBioDLL()->EnrollBegin(FSession.load(), aSubFactor, FUnitId.load());
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DoEnrollBeginEvent();
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollCapture() {
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  std::int32_t swipes = 1;
  HRESULT last = E_FAIL;
  while (last != S_OK) {
    last = WinBioDLL()->EnrollCapture(FSession.load(), &rejectDetail);
    if (!Asynchronous()) {
      if (last == S_OK || last == WINBIO_I_MORE_DATA || last == WINBIO_E_BAD_CAPTURE) {
        DoEnrollCaptureEvent(swipes, last, rejectDetail);
      } else {
        RaiseWinBioError(last);
      }
    } else if (last != S_OK) {
      RaiseWinBioError(last);
    }
    ++swipes;
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollCommit() {
  WINBIO_IDENTITY identity{};
  BOOLEAN isNewTemplate = 0;
  const HRESULT hr = WinBioDLL()->EnrollCommit(FSession.load(), &identity, &isNewTemplate);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DeliverEnrollCommit(identity, isNewTemplate != 0);
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollDiscard() {
  const HRESULT hr = WinBioDLL()->EnrollDiscard(FSession.load());
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
}

void TwynBiometrics_WinBio_Client::CaptureSample(WINBIO_BIR_PURPOSE aPurpose,
                                                 WINBIO_BIR_DATA_FLAGS aFlags) {
  struct RawScope {
    bool& raw;
    explicit RawScope(bool& r) : raw(r) { raw = true; }
    ~RawScope() { raw = false; }
  } rawScope(FRaw);
  try {
    if (Asynchronous()) {
      DoCaptureSample(aPurpose, aFlags);
    } else if (InitializeSensors()) {
      DoCaptureSample(aPurpose, aFlags);
    }
  } catch (const std::exception& e) {
    HandleException(e, true);
  }
}

void TwynBiometrics_WinBio_Client::DoCaptureSample(WINBIO_BIR_PURPOSE aPurpose,
                                                   WINBIO_BIR_DATA_FLAGS aFlags) {
  WINBIO_UNIT_ID unitId = 0;
  PWINBIO_BIR sample = nullptr;
  SIZE_T sampleSize = 0;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  const HRESULT hr = WinBioDLL()->CaptureSample(FSession.load(), aPurpose, aFlags, &unitId, &sample,
                                                &sampleSize, &rejectDetail);
  FReadingUnitId.store(unitId);
  const FrameworkBlock release(sample);
  if (!Asynchronous()) {
    DeliverCaptureSample(hr, sample, sampleSize, rejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::DeleteTemplate(const WINBIO_IDENTITY& aIdentity,
                                                  WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  DoDeleteTemplate(aIdentity, aSubFactor);
}

void TwynBiometrics_WinBio_Client::DoDeleteTemplate(const WINBIO_IDENTITY& aIdentity,
                                                    WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  WINBIO_IDENTITY identity = aIdentity;
  const WINBIO_UNIT_ID unitId = FUnitId.load();
  const HRESULT hr = WinBioDLL()->DeleteTemplate(FSession.load(), unitId, &identity, aSubFactor);
  if (hr != S_OK) {
    RaiseWinBioError(hr);
  }
  if (!Asynchronous()) {
    DeliverTemplateDeleted(AsSigned(unitId), aIdentity, aSubFactor);
  }
}

// ---------------------------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Client::DeliverIdentify(std::int32_t aUnitId,
                                                   const WINBIO_IDENTITY& aIdentity,
                                                   WINBIO_BIOMETRIC_SUBTYPE aSubFactor,
                                                   WINBIO_REJECT_DETAIL aRejectDetail) {
  if (FUsers != nullptr) {
    FUsers->NotifyIdentify(aUnitId, aIdentity, aSubFactor, aRejectDetail);
  }
  if (FOnIdentify) {
    FOnIdentify(this, aUnitId, aIdentity, aSubFactor, aRejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::DeliverEnrollCommit(const WINBIO_IDENTITY& aIdentity,
                                                       bool aIsNewTemplate) {
  if (FUsers != nullptr) {
    FUsers->NotifyEnrollCommit(aIdentity, aIsNewTemplate);
  }
  if (FOnEnrollCommit) {
    FOnEnrollCommit(this, aIdentity, aIsNewTemplate);
  }
}

void TwynBiometrics_WinBio_Client::DeliverTemplateDeleted(std::int32_t aUnitId,
                                                          const WINBIO_IDENTITY& aIdentity,
                                                          WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  if (FUsers != nullptr) {
    FUsers->NotifyTemplateDeleted(aUnitId, aIdentity, aSubFactor);
  }
  if (FOnTemplateDeleted) {
    FOnTemplateDeleted(this, aUnitId, aIdentity, aSubFactor);
  }
}

void TwynBiometrics_WinBio_Client::DeliverCaptureSample(HRESULT aStatus, const WINBIO_BIR* aSample,
                                                        SIZE_T aSampleSize,
                                                        WINBIO_REJECT_DETAIL aRejectDetail) {
  if (aStatus == WINBIO_E_BAD_CAPTURE) {
    const WINBIO_BIR empty{};
    if (FOnCaptureSampleReject) {
      FOnCaptureSampleReject(this, empty, aRejectDetail);
    }
    return;
  }
  if (aStatus != S_OK) {
    RaiseWinBioError(aStatus);
  }
  // The framework's offsets are checked against the size it returned before anything is read:
  // a sample whose views do not fit is unusable, and is reported as such.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(aSample);
  const std::uint64_t size = aSampleSize;
  const auto fits = [size](std::uint64_t offset, std::uint64_t length) {
    return offset <= size && length <= size - offset;
  };
  if (aSample == nullptr || !fits(0, sizeof(WINBIO_BIR))) {
    RaiseWinBioError(WINBIO_E_BAD_CAPTURE);
  }
  WINBIO_BIR bir;
  std::memcpy(&bir, bytes, sizeof bir);
  const std::uint64_t headerAt = bir.HeaderBlock.Offset;
  const std::uint64_t ansiHeaderAt = bir.StandardDataBlock.Offset;
  const std::uint64_t recordAt = ansiHeaderAt + sizeof(WINBIO_BDB_ANSI_381_HEADER);
  const std::uint64_t pixelsAt = recordAt + sizeof(WINBIO_BDB_ANSI_381_RECORD);
  if (!fits(headerAt, sizeof(WINBIO_BIR_HEADER)) ||
      !fits(ansiHeaderAt,
            sizeof(WINBIO_BDB_ANSI_381_HEADER) + sizeof(WINBIO_BDB_ANSI_381_RECORD))) {
    RaiseWinBioError(WINBIO_E_BAD_CAPTURE);
  }
  WINBIO_BIR_HEADER header;
  WINBIO_BDB_ANSI_381_HEADER ansiHeader;
  WINBIO_BDB_ANSI_381_RECORD ansiRecord;
  std::memcpy(&header, bytes + headerAt, sizeof header);
  std::memcpy(&ansiHeader, bytes + ansiHeaderAt, sizeof ansiHeader);
  std::memcpy(&ansiRecord, bytes + recordAt, sizeof ansiRecord);
  const std::uint64_t pixelCount =
      std::uint64_t{ansiRecord.HorizontalLineLength} * ansiRecord.VerticalLineLength;
  if (!fits(pixelsAt, pixelCount)) {
    RaiseWinBioError(WINBIO_E_BAD_CAPTURE);
  }
  if (FOnCaptureSample) {
    FOnCaptureSample(this, bir, header, ansiHeader, ansiRecord, bytes + pixelsAt);
  }
}

// ---------------------------------------------------------------------------------------------
// Event raisers
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Client::DoOpenSessionEvent(std::uint32_t aSession) {
  if (FOnOpenSession) {
    FOnOpenSession(this, aSession);
  }
}

void TwynBiometrics_WinBio_Client::DoCloseSessionEvent(std::uint32_t aSession) {
  if (FOnCloseSession) {
    FOnCloseSession(this, aSession);
  }
}

void TwynBiometrics_WinBio_Client::DoCancelEvent(std::uint32_t aSession) {
  if (FOnCancel) {
    FOnCancel(this, aSession);
  }
}

void TwynBiometrics_WinBio_Client::DoSensorLocatedEvent(std::int32_t aUnitId) {
  if (FOnSensorLocated) {
    FOnSensorLocated(this, aUnitId);
  }
}

void TwynBiometrics_WinBio_Client::DoVerifyEvent(const WINBIO_IDENTITY& aIdentity,
                                                 WINBIO_BIOMETRIC_SUBTYPE aSubFactor,
                                                 std::int32_t aUnitId, bool aMatch,
                                                 WINBIO_REJECT_DETAIL aRejectDetail) {
  if (FOnVerify) {
    FOnVerify(this, aIdentity, aSubFactor, aUnitId, aMatch, aRejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollBeginEvent() {
  if (FOnEnrollBegin) {
    FOnEnrollBegin(this);
  }
}

void TwynBiometrics_WinBio_Client::DoEnrollCaptureEvent(std::int32_t aSwipes, HRESULT aResult,
                                                        WINBIO_REJECT_DETAIL aRejectDetail) {
  if (FOnEnrollCapture) {
    FOnEnrollCapture(this, aSwipes, aResult, aRejectDetail);
  }
}

void TwynBiometrics_WinBio_Client::DoErrorEvent(const std::u16string& aError, std::int32_t aCode) {
  if (FOnError) {
    FOnError(this, aError, aCode);
  }
}

// ---------------------------------------------------------------------------------------------
// Completions
// ---------------------------------------------------------------------------------------------

void TwynBiometrics_WinBio_Client::DispatchCompletion(const WINBIO_ASYNC_RESULT& aResult) {
  const HRESULT status = aResult.ApiStatus;
  const auto swipes = static_cast<std::int32_t>(aResult.SequenceNumber & 0xFFFFFFFFu);
  switch (static_cast<std::uint8_t>(aResult.Operation)) {
    case WINBIO_OPERATION_IDENTIFY:
    case WINBIO_OPERATION_VERIFY:
    case WINBIO_OPERATION_LOCATE_SENSOR:
    case WINBIO_OPERATION_CAPTURE_SAMPLE:
      FReadingUnitId.store(aResult.UnitId);
      break;
    default:
      break;
  }
  switch (static_cast<std::uint8_t>(aResult.Operation)) {
    case WINBIO_OPERATION_OPEN:
      if (status != S_OK)
        RaiseWinBioError(status);
      FAsyncSession.store(aResult.SessionHandle);
      FCloseReported.store(0);
      FSession.store(aResult.SessionHandle);
      DoOpenSessionEvent(aResult.SessionHandle);
      break;
    case WINBIO_OPERATION_CLOSE: {
      // The session's last completion: nothing of it is outstanding any more.
      WINBIO_SESSION_HANDLE expected = aResult.SessionHandle;
      FAsyncSession.compare_exchange_strong(expected, 0);
      expected = aResult.SessionHandle;
      FAsyncClosing.compare_exchange_strong(expected, 0);
      if (status != S_OK)
        RaiseWinBioError(status);
      ReportClosed(aResult.SessionHandle);
      break;
    }
    case WINBIO_OPERATION_VERIFY:
      if (status != S_OK)
        RaiseWinBioError(status);
      DoVerifyEvent(FAsyncIdentity, FAsyncSubFactor, AsSigned(aResult.UnitId),
                    aResult.Parameters.Verify.Match != 0, aResult.Parameters.Verify.RejectDetail);
      break;
    case WINBIO_OPERATION_IDENTIFY:
      if (status != S_OK)
        RaiseWinBioError(status);
      DeliverIdentify(AsSigned(aResult.UnitId), aResult.Parameters.Identify.Identity,
                      aResult.Parameters.Identify.SubFactor,
                      aResult.Parameters.Identify.RejectDetail);
      break;
    case WINBIO_OPERATION_LOCATE_SENSOR:
      if (status != S_OK)
        RaiseWinBioError(status);
      DoSensorLocatedEvent(AsSigned(aResult.UnitId));
      break;
    case WINBIO_OPERATION_ENROLL_BEGIN:
      if (status != S_OK)
        RaiseWinBioError(status);
      DoEnrollBeginEvent();
      break;
    case WINBIO_OPERATION_ENROLL_CAPTURE:
      if (status == S_OK) {
        DoEnrollCaptureEvent(swipes, S_OK, aResult.Parameters.EnrollCapture.RejectDetail);
        DoEnrollCommit();
      } else if (status == WINBIO_E_BAD_CAPTURE || status == WINBIO_I_MORE_DATA) {
        DoEnrollCaptureEvent(swipes, status, aResult.Parameters.EnrollCapture.RejectDetail);
        DoEnrollCapture();
      } else {
        RaiseWinBioError(status);
      }
      break;
    case WINBIO_OPERATION_ENROLL_COMMIT:
      if (status != S_OK)
        RaiseWinBioError(status);
      DeliverEnrollCommit(aResult.Parameters.EnrollCommit.Identity,
                          aResult.Parameters.EnrollCommit.IsNewTemplate != 0);
      break;
    case WINBIO_OPERATION_DELETE_TEMPLATE:
      if (status != S_OK)
        RaiseWinBioError(status);
      DeliverTemplateDeleted(AsSigned(aResult.UnitId), aResult.Parameters.DeleteTemplate.Identity,
                             aResult.Parameters.DeleteTemplate.SubFactor);
      break;
    case WINBIO_OPERATION_CAPTURE_SAMPLE:
      if (status != S_OK)
        RaiseWinBioError(status);
      DeliverCaptureSample(S_OK, aResult.Parameters.CaptureSample.Sample,
                           aResult.Parameters.CaptureSample.SampleSize,
                           aResult.Parameters.CaptureSample.RejectDetail);
      break;
    case WINBIO_OPERATION_GET_PROPERTY: {
      // Asked for by SampleHint, which waits for it.
      const auto& property = aResult.Parameters.GetProperty;
      ULONG hint = 0;
      if (status == S_OK && property.PropertyId == WINBIO_PROPERTY_SAMPLE_HINT &&
          property.PropertyBuffer != nullptr && property.PropertyBufferSize >= sizeof hint) {
        std::memcpy(&hint, property.PropertyBuffer, sizeof hint);
      }
      FAsyncSampleHint.store(hint);
      FAsyncSampleHintAnswered.store(true);
      break;
    }
    default:
      break;  // enroll discard, enumerations and the rest carry nothing the client reports
  }
}

void AsyncCompletionCallback(PWINBIO_ASYNC_RESULT AsyncResult) {
  if (AsyncResult == nullptr) {
    return;
  }
  auto* client = static_cast<TwynBiometrics_WinBio_Client*>(AsyncResult->UserData);
  // A client being destroyed gets nothing more; its memory may be gone already.
  if (client != nullptr && detail::CompletionGate::BeginDelivery(client, *AsyncResult)) {
    try {
      client->DispatchCompletion(*AsyncResult);
    } catch (const std::exception& e) {
      try {
        client->HandleException(e, false);
      } catch (...) {
        // An OnError handler that raises must not unwind into the framework's thread.
      }
    } catch (...) {
      // Nothing that is not an exception of ours can be reported; it must not escape either.
    }
    detail::CompletionGate::EndDelivery(client);
  }
  try {
    WinBioDLL()->Free(AsyncResult);
  } catch (...) {
    // Free exists whenever a session could be opened; nothing else is possible here.
  }
}

ULONG TwynBiometrics_WinBio_Client::SampleHint() const noexcept {
  if (!SessionIsOpen()) {
    return 0;
  }
  if (Asynchronous()) {
    // The property comes with a completion: wait a moment for it (a completion never waits on
    // the caller's thread), else there is no hint.
    FAsyncSampleHint.store(0);
    FAsyncSampleHintAnswered.store(false);
    try {
      if (WinBioDLL()->GetProperty(Session(), WINBIO_PROPERTY_TYPE_UNIT,
                                   WINBIO_PROPERTY_SAMPLE_HINT, UnitId(), nullptr, 0, nullptr,
                                   nullptr) != S_OK) {
        return 0;
      }
    } catch (...) {
      return 0;
    }
    constexpr auto kSlice = std::chrono::milliseconds(5);
    for (auto waited = std::chrono::milliseconds(0);
         !FAsyncSampleHintAnswered.load() && waited < std::chrono::milliseconds(2000);
         waited += kSlice) {
      std::this_thread::sleep_for(kSlice);
    }
    return FAsyncSampleHint.load();
  }
  PVOID buffer = nullptr;
  SIZE_T size = 0;
  ULONG hint = 0;
  try {
    const HRESULT hr =
        WinBioDLL()->GetProperty(Session(), WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT,
                                 UnitId(), nullptr, 0, &buffer, &size);
    if (hr == S_OK && buffer != nullptr && size >= sizeof hint) {
      std::memcpy(&hint, buffer, sizeof hint);
    }
    if (buffer != nullptr) {
      WinBioDLL()->Free(buffer);
    }
  } catch (...) {
    return 0;  // the module or the function is missing: no hint
  }
  return hint;
}

bool TwynBiometrics_WinBio_Client::EnrollmentStatus(
    WINBIO_EXTENDED_ENROLLMENT_STATUS& aStatus) const noexcept {
  if (!SessionIsOpen() || Asynchronous()) {
    return false;  // an asynchronous answer would come as a completion nobody waits for
  }
  PVOID buffer = nullptr;
  SIZE_T size = 0;
  bool answered = false;
  try {
    const HRESULT hr = WinBioDLL()->GetProperty(Session(), WINBIO_PROPERTY_TYPE_UNIT,
                                                WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS,
                                                UnitId(), nullptr, 0, &buffer, &size);
    // A framework that says less than the whole record says nothing usable.
    if (hr == S_OK && buffer != nullptr && size >= sizeof aStatus) {
      std::memcpy(&aStatus, buffer, sizeof aStatus);
      answered = true;
    }
    if (buffer != nullptr) {
      WinBioDLL()->Free(buffer);
    }
  } catch (...) {
    return false;  // the module or the function is missing
  }
  return answered;
}

}  // namespace wyn
