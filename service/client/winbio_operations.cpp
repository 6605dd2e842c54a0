// libwinbio.so: the operations on a session (verify, identify, locate, enrollment, capture,
// templates, unit locks and control, properties). On an asynchronous session each joins the
// session's queue and completes through its routine; on a synchronous one it is a request on
// the session's own connection, its reply written to the caller's out-values.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "completions.h"

using namespace wyn::service;
using namespace wyn::service::client;

namespace {

HRESULT ControlUnitCall(WINBIO_SESSION_HANDLE handle, bool privileged, WINBIO_UNIT_ID unitId,
                        WINBIO_COMPONENT component, ULONG controlCode, UCHAR* sendBuffer,
                        SIZE_T sendBufferSize, UCHAR* receiveBuffer, SIZE_T receiveBufferSize,
                        SIZE_T* receiveDataSize, ULONG* operationStatus) {
  if ((sendBuffer == nullptr && sendBufferSize != 0) ||
      (receiveBuffer == nullptr && receiveBufferSize != 0)) {
    return E_POINTER;
  }
  if (sendBufferSize > kMaxControlBuffer || receiveBufferSize > kMaxControlReceive) {
    return E_INVALIDARG;
  }
  ControlUnitRequest request;
  request.unitId = unitId;
  request.component = component;
  request.controlCode = controlCode;
  request.privileged = privileged;
  if (sendBufferSize != 0) {
    request.send.assign(sendBuffer, sendBuffer + sendBufferSize);
  }
  request.receiveCapacity = static_cast<std::uint32_t>(receiveBufferSize);
  if (const auto queue = AsyncSession(handle)) {
    auto op =
        NewOp(privileged ? WINBIO_OPERATION_CONTROL_UNIT_PRIVILEGED : WINBIO_OPERATION_CONTROL_UNIT,
              Op::kControlUnit, Payload(request));
    op->unitId = unitId;
    op->first = component;
    op->second = controlCode;
    op->sendBuffer = sendBuffer;
    op->sendBufferSize = sendBufferSize;
    op->receiveBuffer = receiveBuffer;
    op->receiveBufferSize = receiveBufferSize;
    return queue->Submit(std::move(op));
  }
  if (receiveDataSize == nullptr || operationStatus == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(handle, Op::kControlUnit, Payload(request), reply);
  if (result != S_OK) {
    return result;
  }
  SIZE_T written = 0;
  const HRESULT copied = CopyControlReply(reply.bytes, receiveBuffer, receiveBufferSize, written);
  if (copied != S_OK) {
    return copied;
  }
  *receiveDataSize = written;
  *operationStatus = reply.rejectDetail;
  return S_OK;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

WBIO_EXPORT HRESULT WinBioVerify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_IDENTITY* Identity,
                                 WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID* UnitId,
                                 BOOLEAN* Match, WINBIO_REJECT_DETAIL* RejectDetail) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op =
        NewOp(WINBIO_OPERATION_VERIFY, Op::kVerify, Payload(VerifyRequest{*Identity, SubFactor}));
    op->identity = *Identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  const HRESULT result =
      SessionCall(SessionHandle, Op::kVerify, Payload(VerifyRequest{*Identity, SubFactor}), reply);
  if (result == S_OK || result == WINBIO_E_NO_MATCH || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(Match, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioVerifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                             WINBIO_IDENTITY* Identity,
                                             WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                             PWINBIO_VERIFY_CALLBACK VerifyCallback,
                                             PVOID VerifyCallbackContext) {
  if (Identity == nullptr || VerifyCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_VERIFY, Op::kVerify,
      Payload(VerifyRequest{*Identity, SubFactor}),
      [VerifyCallback, VerifyCallbackContext](HRESULT status, const OperationReply& reply) {
        VerifyCallback(VerifyCallbackContext, status, reply.unitId,
                       static_cast<BOOLEAN>(reply.flag ? 1 : 0), reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioIdentify(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID* UnitId,
                                   WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE* SubFactor,
                                   WINBIO_REJECT_DETAIL* RejectDetail) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_IDENTIFY, Op::kIdentify, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kIdentify, Empty(), reply);
  if (result == S_OK) {
    Put(Identity, reply.identity);
    Put(SubFactor, reply.subFactor);
  }
  if (result == S_OK || result == WINBIO_E_UNKNOWN_ID || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioIdentifyWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                               PWINBIO_IDENTIFY_CALLBACK IdentifyCallback,
                                               PVOID IdentifyCallbackContext) {
  if (IdentifyCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_IDENTIFY, Op::kIdentify, Empty(),
      [IdentifyCallback, IdentifyCallbackContext](HRESULT status, const OperationReply& reply) {
        WINBIO_IDENTITY identity = reply.identity;
        IdentifyCallback(IdentifyCallbackContext, status, reply.unitId, &identity, reply.subFactor,
                         reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioLocateSensor(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_UNIT_ID* UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_LOCATE_SENSOR, Op::kLocateSensor, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kLocateSensor, Empty(), reply);
  if (result == S_OK) {
    Put(UnitId, reply.unitId);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioLocateSensorWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                   PWINBIO_LOCATE_SENSOR_CALLBACK LocateCallback,
                                                   PVOID LocateCallbackContext) {
  if (LocateCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_LOCATE_SENSOR, Op::kLocateSensor, Empty(),
      [LocateCallback, LocateCallbackContext](HRESULT status, const OperationReply& reply) {
        LocateCallback(LocateCallbackContext, status, reply.unitId);
      });
}

WBIO_EXPORT HRESULT WinBioEnrollBegin(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_BIOMETRIC_SUBTYPE SubFactor, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENROLL_BEGIN, Op::kEnrollBegin,
                    Payload(EnrollBeginRequest{SubFactor, UnitId}));
    op->subFactor = SubFactor;
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollBegin,
                     Payload(EnrollBeginRequest{SubFactor, UnitId}), reply);
}

WBIO_EXPORT HRESULT WinBioEnrollSelect(WINBIO_SESSION_HANDLE SessionHandle,
                                       ULONGLONG SelectorValue) {
  Writer w;
  w.U64(SelectorValue);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENROLL_SELECT, Op::kEnrollSelect, w.Take());
    op->selector = SelectorValue;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollSelect, w.Data(), reply);
}

WBIO_EXPORT HRESULT WinBioEnrollCapture(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_REJECT_DETAIL* RejectDetail) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_CAPTURE, Op::kEnrollCapture, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCapture, Empty(), reply);
  if (result == S_OK || result == WINBIO_I_MORE_DATA || result == WINBIO_E_BAD_CAPTURE) {
    Put(RejectDetail, reply.rejectDetail);
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollCaptureWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                    PWINBIO_ENROLL_CAPTURE_CALLBACK EnrollCallback,
                                                    PVOID EnrollCallbackContext) {
  if (EnrollCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_ENROLL_CAPTURE, Op::kEnrollCapture, Empty(),
      [EnrollCallback, EnrollCallbackContext](HRESULT status, const OperationReply& reply) {
        EnrollCallback(EnrollCallbackContext, status, reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioEnrollCommit(WINBIO_SESSION_HANDLE SessionHandle,
                                       WINBIO_IDENTITY* Identity, BOOLEAN* IsNewTemplate) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_COMMIT, Op::kEnrollCommit, Empty()));
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnrollCommit, Empty(), reply);
  if (result == S_OK) {
    Put(Identity, reply.identity);
    Put(IsNewTemplate, static_cast<BOOLEAN>(reply.flag ? 1 : 0));
  }
  return result;
}

WBIO_EXPORT HRESULT WinBioEnrollDiscard(WINBIO_SESSION_HANDLE SessionHandle) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    return queue->Submit(NewOp(WINBIO_OPERATION_ENROLL_DISCARD, Op::kEnrollDiscard, Empty()));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kEnrollDiscard, Empty(), reply);
}

WBIO_EXPORT HRESULT WinBioEnumEnrollments(WINBIO_SESSION_HANDLE SessionHandle,
                                          WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                          WINBIO_BIOMETRIC_SUBTYPE** SubFactorArray,
                                          SIZE_T* SubFactorCount) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_ENUM_ENROLLMENTS, Op::kEnumEnrollments,
                    Payload(EnumEnrollmentsRequest{UnitId, *Identity}));
    op->unitId = UnitId;
    op->identity = *Identity;
    return queue->Submit(std::move(op));
  }
  if (SubFactorArray == nullptr || SubFactorCount == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kEnumEnrollments,
                                     Payload(EnumEnrollmentsRequest{UnitId, *Identity}), reply);
  if (result != S_OK) {
    return result;
  }
  WINBIO_BIOMETRIC_SUBTYPE* block = HandOut(reply.bytes);
  if (!reply.bytes.empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *SubFactorArray = block;
  *SubFactorCount = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCaptureSample(WINBIO_SESSION_HANDLE SessionHandle,
                                        WINBIO_BIR_PURPOSE Purpose, WINBIO_BIR_DATA_FLAGS Flags,
                                        WINBIO_UNIT_ID* UnitId, PWINBIO_BIR* Sample,
                                        SIZE_T* SampleSize, WINBIO_REJECT_DETAIL* RejectDetail) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    // The sample arrives with the completion and lives as long as its record.
    return queue->Submit(NewOp(WINBIO_OPERATION_CAPTURE_SAMPLE, Op::kCaptureSample,
                               Payload(CaptureSampleRequest{Purpose, Flags})));
  }
  if (Sample == nullptr || SampleSize == nullptr) {
    return E_POINTER;
  }
  *Sample = nullptr;
  *SampleSize = 0;
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kCaptureSample,
                                     Payload(CaptureSampleRequest{Purpose, Flags}), reply);
  if (result == S_OK || result == WINBIO_E_BAD_CAPTURE) {
    Put(UnitId, reply.unitId);
    Put(RejectDetail, reply.rejectDetail);
  }
  if (result != S_OK) {
    return result;
  }
  if (reply.bytes.size() < sizeof(WINBIO_BIR)) {
    return E_FAIL;
  }
  auto* block =
      static_cast<WINBIO_BIR*>(TheBlocks().Allocate(reply.bytes.data(), reply.bytes.size()));
  if (block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *Sample = block;
  *SampleSize = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioCaptureSampleWithCallback(WINBIO_SESSION_HANDLE SessionHandle,
                                                    WINBIO_BIR_PURPOSE Purpose,
                                                    WINBIO_BIR_DATA_FLAGS Flags,
                                                    PWINBIO_CAPTURE_CALLBACK CaptureCallback,
                                                    PVOID CaptureCallbackContext) {
  if (CaptureCallback == nullptr) {
    return E_POINTER;
  }
  return CallWithCallback(
      SessionHandle, WINBIO_OPERATION_CAPTURE_SAMPLE, Op::kCaptureSample,
      Payload(CaptureSampleRequest{Purpose, Flags}),
      [CaptureCallback, CaptureCallbackContext](HRESULT status, const OperationReply& reply) {
        // The sample is the callback's to release with WinBioFree.
        WINBIO_BIR* sample = nullptr;
        SIZE_T size = 0;
        if (status == S_OK && reply.bytes.size() >= sizeof(WINBIO_BIR)) {
          sample = static_cast<WINBIO_BIR*>(
              TheBlocks().Allocate(reply.bytes.data(), reply.bytes.size()));
          size = sample != nullptr ? reply.bytes.size() : 0;
          if (sample == nullptr) {
            status = E_OUTOFMEMORY;
          }
        }
        CaptureCallback(CaptureCallbackContext, status, reply.unitId, sample, size,
                        reply.rejectDetail);
      });
}

WBIO_EXPORT HRESULT WinBioDeleteTemplate(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                         WINBIO_IDENTITY* Identity,
                                         WINBIO_BIOMETRIC_SUBTYPE SubFactor) {
  if (Identity == nullptr) {
    return E_POINTER;
  }
  const auto payload = Payload(DeleteTemplateRequest{UnitId, *Identity, SubFactor});
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_DELETE_TEMPLATE, Op::kDeleteTemplate, payload);
    op->unitId = UnitId;
    op->identity = *Identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kDeleteTemplate, payload, reply);
}

WBIO_EXPORT HRESULT WinBioLockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_LOCK_UNIT, Op::kLockUnit, U32Payload(UnitId));
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kLockUnit, U32Payload(UnitId), reply);
}

WBIO_EXPORT HRESULT WinBioUnlockUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId) {
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_UNLOCK_UNIT, Op::kUnlockUnit, U32Payload(UnitId));
    op->unitId = UnitId;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kUnlockUnit, U32Payload(UnitId), reply);
}

WBIO_EXPORT HRESULT WinBioControlUnit(WINBIO_SESSION_HANDLE SessionHandle, WINBIO_UNIT_ID UnitId,
                                      WINBIO_COMPONENT Component, ULONG ControlCode,
                                      UCHAR* SendBuffer, SIZE_T SendBufferSize,
                                      UCHAR* ReceiveBuffer, SIZE_T ReceiveBufferSize,
                                      SIZE_T* ReceiveDataSize, ULONG* OperationStatus) {
  return ControlUnitCall(SessionHandle, false, UnitId, Component, ControlCode, SendBuffer,
                         SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
                         OperationStatus);
}

WBIO_EXPORT HRESULT WinBioControlUnitPrivileged(WINBIO_SESSION_HANDLE SessionHandle,
                                                WINBIO_UNIT_ID UnitId, WINBIO_COMPONENT Component,
                                                ULONG ControlCode, UCHAR* SendBuffer,
                                                SIZE_T SendBufferSize, UCHAR* ReceiveBuffer,
                                                SIZE_T ReceiveBufferSize, SIZE_T* ReceiveDataSize,
                                                ULONG* OperationStatus) {
  return ControlUnitCall(SessionHandle, true, UnitId, Component, ControlCode, SendBuffer,
                         SendBufferSize, ReceiveBuffer, ReceiveBufferSize, ReceiveDataSize,
                         OperationStatus);
}

WBIO_EXPORT HRESULT WinBioGetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_PROPERTY_TYPE PropertyType,
                                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                      PVOID* PropertyBuffer, SIZE_T* PropertyBufferSize) {
  const GetPropertyRequest request =
      PropertyRequest(PropertyType, PropertyId, UnitId, Identity, SubFactor);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_GET_PROPERTY, Op::kGetProperty, Payload(request));
    op->unitId = UnitId;
    op->first = PropertyType;
    op->second = PropertyId;
    op->identity = request.identity;
    op->subFactor = SubFactor;
    return queue->Submit(std::move(op));
  }
  if (PropertyBuffer == nullptr || PropertyBufferSize == nullptr) {
    return E_POINTER;
  }
  OperationReply reply;
  const HRESULT result = SessionCall(SessionHandle, Op::kGetProperty, Payload(request), reply);
  if (result != S_OK) {
    return result;
  }
  // An empty property is no block at all, as the completion of an asynchronous call gives it.
  void* block = HandOut(reply.bytes);
  if (!reply.bytes.empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *PropertyBuffer = block;
  *PropertyBufferSize = reply.bytes.size();
  return S_OK;
}

WBIO_EXPORT HRESULT WinBioSetProperty(WINBIO_SESSION_HANDLE SessionHandle,
                                      WINBIO_PROPERTY_TYPE PropertyType,
                                      WINBIO_PROPERTY_ID PropertyId, WINBIO_UNIT_ID UnitId,
                                      WINBIO_IDENTITY* Identity, WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                      PVOID PropertyBuffer, SIZE_T PropertyBufferSize) {
  if (PropertyBuffer == nullptr || PropertyBufferSize == 0) {
    return E_POINTER;
  }
  if (PropertyBufferSize > kMaxControlBuffer) {
    return E_INVALIDARG;
  }
  SetPropertyRequest request;
  request.property = PropertyRequest(PropertyType, PropertyId, UnitId, Identity, SubFactor);
  const auto* bytes = static_cast<const std::uint8_t*>(PropertyBuffer);
  request.value.assign(bytes, bytes + PropertyBufferSize);
  if (const auto queue = AsyncSession(SessionHandle)) {
    auto op = NewOp(WINBIO_OPERATION_SET_PROPERTY, Op::kSetProperty, Payload(request));
    op->unitId = UnitId;
    op->first = PropertyType;
    op->second = PropertyId;
    op->identity = request.property.identity;
    op->subFactor = SubFactor;
    op->propertyBuffer = PropertyBuffer;
    op->propertyBufferSize = PropertyBufferSize;
    return queue->Submit(std::move(op));
  }
  OperationReply reply;
  return SessionCall(SessionHandle, Op::kSetProperty, Payload(request), reply);
}

}  // extern "C"
