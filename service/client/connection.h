// The client module's connections to the service and the decoding of its replies: the socket
// reads and writes every thread of the module uses, the process-wide control connection
// (enumerations, cancels of synchronous sessions, account queries; reopened after a fork or when
// the service restarted, the service started on demand when it may be), requests on a
// synchronous session's own connection, the requests' payloads, and what a reply becomes for the
// caller: records and blocks handed out, a control reply copied into the caller's buffer. A reply
// that cannot be decoded is E_FAIL; no service is RPC_S_SERVER_UNAVAILABLE_HR.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "module_state.h"

namespace wyn::service::client {

// ---------------------------------------------------------------------------------------------
// Sockets
// ---------------------------------------------------------------------------------------------

// An eventfd that wakes WaitReadable; -1 when none could be made.
int NewWakeEvent();
void Wake(int fd);
// Waits until `fd` is readable or `wake` fired; false for the latter (or a failure).
bool WaitReadable(int fd, int wake);
// Reads what is there into `buffer`; false when the connection ended.
bool ReadSome(int fd, std::vector<std::uint8_t>& buffer);
bool SendAll(int fd, const std::vector<std::uint8_t>& frame);

// ---------------------------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------------------------

// Connects, starting the service first when it is stopped and starts on demand.
bool ConnectOrStart(Channel& channel);
// One request on the shared connection; a broken connection is reopened once (the service may
// have restarted since the last call). False when no service answers.
bool ControlCall(Op op, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& reply);
// The unload hook: closes the shared connection for good.
void ReleaseControl();
bool ServiceAnswers();

// A request on a synchronous session's own connection, one at a time per session
// (WINBIO_E_SESSION_BUSY otherwise). The reply is decoded into `reply`; its result is returned.
HRESULT SessionCall(WINBIO_SESSION_HANDLE handle, Op op, const std::vector<std::uint8_t>& payload,
                    OperationReply& reply);

std::vector<std::uint8_t> Empty();
template <class Request>
std::vector<std::uint8_t> Payload(const Request& request) {
  Writer w;
  Encode(w, request);
  return w.Take();
}
std::vector<std::uint8_t> U32Payload(std::uint32_t value);

// The open request of both open functions; false for a bad argument (`result` says which).
bool OpenRequest(WINBIO_BIOMETRIC_TYPE factor, WINBIO_POOL_TYPE pool, WINBIO_SESSION_FLAGS flags,
                 WINBIO_UNIT_ID* units, SIZE_T unitCount, WINBIO_GUID* databaseId,
                 OpenSessionRequest& request, HRESULT& result);
// Opens a service session on `channel`; S_OK fills `opened`.
HRESULT OpenOn(Channel& channel, const OpenSessionRequest& request, OpenSessionReply& opened);
// E_NOTIMPL for window messages, E_INVALIDARG for an unknown method, E_POINTER without a routine.
HRESULT CheckNotification(WINBIO_ASYNC_NOTIFICATION_METHOD method,
                          PWINBIO_ASYNC_COMPLETION_CALLBACK routine);
GetPropertyRequest PropertyRequest(WINBIO_PROPERTY_TYPE type, WINBIO_PROPERTY_ID id,
                                   WINBIO_UNIT_ID unitId, const WINBIO_IDENTITY* identity,
                                   WINBIO_BIOMETRIC_SUBTYPE subFactor);

// ---------------------------------------------------------------------------------------------
// Replies
// ---------------------------------------------------------------------------------------------

// A block holding `values`; null for none (and when out of memory).
template <class T>
T* HandOut(const std::vector<T>& values) {
  if (values.empty()) {
    return nullptr;
  }
  return static_cast<T*>(TheBlocks().Allocate(values.data(), values.size() * sizeof(T)));
}

template <class T>
void Put(T* out, const T& value) {
  if (out != nullptr) {
    *out = value;
  }
}

// An enumeration over the control connection, its records handed out as one block.
template <class Record>
HRESULT Enumerate(Op op, WINBIO_BIOMETRIC_TYPE factor, Record** array, SIZE_T* count) {
  if (array == nullptr || count == nullptr) {
    return E_POINTER;
  }
  std::vector<std::uint8_t> reply;
  if (!ControlCall(op, U32Payload(factor), reply)) {
    return RPC_S_SERVER_UNAVAILABLE_HR;
  }
  HRESULT result = S_OK;
  const auto records = DecodeRecords<Record>(reply, result);
  if (!records) {
    return E_FAIL;
  }
  if (result != S_OK) {
    return result;
  }
  Record* block = HandOut(*records);
  if (!records->empty() && block == nullptr) {
    return E_OUTOFMEMORY;
  }
  *array = block;
  *count = records->size();
  return S_OK;
}

// The records of an enumeration's reply as a block owned by the completion record `parent`.
template <class Record>
bool FillRecords(void* parent, std::span<const std::uint8_t> payload, HRESULT& status,
                 SIZE_T& count, Record*& array) {
  HRESULT result = S_OK;
  const auto records = DecodeRecords<Record>(payload, result);
  if (!records) {
    status = E_FAIL;
    return false;
  }
  status = result;
  if (result != S_OK || records->empty()) {
    return true;
  }
  array = static_cast<Record*>(
      TheBlocks().AllocateChild(parent, records->data(), records->size() * sizeof(Record)));
  if (array == nullptr) {
    status = E_OUTOFMEMORY;
    return false;
  }
  count = records->size();
  return true;
}

// Copies the data of a ControlUnit reply into the caller's receive buffer and sets `written`;
// E_NOT_SUFFICIENT_BUFFER, and nothing copied, when it holds more than `capacity` bytes. The
// synchronous call and the completion of an asynchronous one both answer through it.
HRESULT CopyControlReply(const std::vector<std::uint8_t>& data, UCHAR* buffer, SIZE_T capacity,
                         SIZE_T& written) noexcept;

}  // namespace wyn::service::client
