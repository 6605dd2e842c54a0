// Control interface of the fake framework module (libwinbio_fake.so; on Windows winbio.dll).
//
// The module exports the framework's 52 functions under their own names, so the library's binding
// loads it like the real framework. A test links the module as well and scripts it through the
// functions below: what each framework function returns and writes, which calls were made, which
// blocks the module handed out and how often each was released, and the completions of
// asynchronous sessions. A test that loads the module by the same absolute path that it links
// shares one instance, and one state, with the binding.
//
// Behaviour of every exported framework function, in this order:
//   1. The call is recorded (FakeCall) and the hook of its name, if any, runs on the calling
//      thread, without any lock of the module held.
//   2. The next scripted response of its name is taken; with none left, its default response
//      (initially S_OK and zero everywhere).
//   3. Synchronous use: the out-values are written from the response into every out pointer that
//      is not null, and the function returns `result`. When `result` is a failure (negative)
//      only the capture report is written (UnitId, RejectDetail, Match), so that a rejected
//      capture (WINBIO_E_BAD_CAPTURE) or a failed match can still say why; no handle, identity or
//      block is handed out then and the other out pointers are left untouched. An empty list
//      (units, databases, providers, sample, sub-factors, property) hands out a null pointer and
//      a count of 0 rather than an empty block.
//   4. Asynchronous use (a session opened by WinBioAsyncOpenSession, a framework handle opened by
//      WinBioAsyncOpenFramework, each with a completion routine): the function writes no
//      out-value and returns `result` at once; when that is a success it queues one completion
//      (see DeliverCompletion for its fields). The completion carries `asyncStatus` as ApiStatus,
//      `unitId` as UnitId and the operation's parameters: values the request supplied are echoed
//      (the sub-factor of EnrollBegin, the identity and sub-factor of DeleteTemplate, the property
//      type, id, identity and sub-factor of GetProperty/SetProperty, the identity of
//      EnumEnrollments, the selector of EnrollSelect, the unit id of EnrollBegin, DeleteTemplate,
//      EnumEnrollments, Lock/UnlockUnit and the property calls), values the framework produces
//      come from the response. Blocks referenced by a completion (sample, arrays, property
//      buffer) are tracked blocks of their own, as is the completion record itself; as with the
//      framework, releasing the record releases them too (a later WinBioFree of one of them is a
//      double release).
//   Operations that complete: CloseSession, Verify, Identify, LocateSensor, EnrollBegin,
//   EnrollSelect, EnrollCapture, EnrollCommit, EnrollDiscard, EnumEnrollments, MonitorPresence,
//   CaptureSample, DeleteTemplate, LockUnit, UnlockUnit, ControlUnit, ControlUnitPrivileged,
//   GetProperty, SetProperty; on a framework handle CloseFramework and the three AsyncEnum
//   functions. Wait, Cancel, the event monitor and LogonIdentifiedUser never complete.
//
// Particular functions:
//   - OpenSession, AsyncOpenSession and AsyncOpenFramework hand out `sessionHandle`
//     (`frameworkHandle`) or, when that is 0, the next number of a counter starting at 1. A
//     successful AsyncOpenSession queues the OPEN completion (sequence number 1), whatever its
//     AsynchronousOpen flag; AsyncOpenFramework likewise queues OPEN_FRAMEWORK. Without a
//     completion routine the handle is an ordinary synchronous one.
//   - As with the service's module, a successful CloseSession of an asynchronous session returns
//     once its close completion (queued behind the session's others) has been delivered, at once
//     when called from a completion routine; and a closed session handle is refused: every later
//     call on it returns E_HANDLE (recorded, its hook run, no script taken, nothing completed)
//     until an open hands the number out again. DeliverCompletion still reaches the closed
//     session's routine.
//   - The *WithCallback functions, RegisterEventMonitor and AsyncMonitorFrameworkChanges record
//     the call and return `result`; they never call their callback.
//   - WinBioWait and WinBioCancel return `result` and do not touch queued completions; a test
//     that needs a blocking operation to end on cancel uses a hook (see SetHook).
//   - WinBioFree ignores scripts: it returns S_OK for nullptr (a recorded no-op) and for the first
//     release of a block, and E_INVALIDARG for a second release or an address the module never
//     handed out. Released blocks are overwritten and (in an AddressSanitizer build) poisoned, but
//     stay allocated until Reset, so a double release is told apart from a reused address.
//   - GetEnabledSetting, GetLogonSetting and GetDomainLogonSetting write `settingValue` and
//     `settingSource`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

#if defined(_WIN32)
#if defined(WYNFAKE_BUILDING)
#define WYNFAKE_API __declspec(dllexport)
#else
#define WYNFAKE_API __declspec(dllimport)
#endif
#else
#define WYNFAKE_API __attribute__((visibility("default")))
#endif

namespace wynfake {

// The default for every wait of this interface.
inline constexpr std::chrono::milliseconds kWaitTimeout{5000};

// What one call of a framework function returns and writes.
struct FakeResponse {
  HRESULT result = S_OK;       // the function's return value
  HRESULT asyncStatus = S_OK;  // ApiStatus of the completion in an asynchronous session

  WINBIO_SESSION_HANDLE sessionHandle = 0;      // OpenSession, AsyncOpenSession; 0: next number
  WINBIO_FRAMEWORK_HANDLE frameworkHandle = 0;  // AsyncOpenFramework; 0: next number
  WINBIO_UNIT_ID unitId = 0;
  WINBIO_IDENTITY identity{};  // Identify, EnrollCommit
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  WINBIO_REJECT_DETAIL rejectDetail = 0;
  BOOLEAN match = 0;
  BOOLEAN isNewTemplate = 0;

  std::vector<WINBIO_UNIT_SCHEMA> units;         // EnumBiometricUnits
  std::vector<WINBIO_STORAGE_SCHEMA> databases;  // EnumDatabases
  std::vector<WINBIO_BSP_SCHEMA> providers;      // EnumServiceProviders
  std::vector<std::uint8_t> sample;              // CaptureSample: the BIR, copied into a block
  std::optional<SIZE_T> sampleSize;              // the SampleSize reported; unset: sample.size()
  std::vector<WINBIO_BIOMETRIC_SUBTYPE> subFactors;  // EnumEnrollments
  std::vector<std::uint8_t> property;                // GetProperty: the property buffer

  std::vector<std::uint8_t> receiveData;        // ControlUnit: copied into the receive buffer
                                                // (E_NOT_SUFFICIENT_BUFFER when larger)
  ULONG operationStatus = 0;                    // ControlUnit
  WINBIO_CREDENTIAL_STATE credentialState = 0;  // GetCredentialState
  WINBIO_BIOMETRIC_TYPE enrolledFactors = 0;    // GetEnrolledFactors
  BOOLEAN settingValue = 0;                     // Get(Enabled|Logon|DomainLogon)Setting
  WINBIO_SETTING_SOURCE_TYPE settingSource = WINBIO_SETTING_SOURCE_INVALID;
};

// One recorded call of a framework function.
struct FakeCall {
  std::string function;  // "WinBioIdentify"
  std::thread::id thread;
  // Every parameter in prototype order: numbers by value, pointers as their address (0 for a
  // null pointer), a record passed by value (an identity) as 0.
  std::vector<std::uint64_t> args;
  // Copies of what input pointers point at, taken during the call.
  std::optional<WINBIO_IDENTITY> identity;  // an identity passed in (by pointer or by value)
  std::optional<WINBIO_GUID> databaseId;    // a database id that is a real pointer (not 1, 2, 3)
  std::vector<WINBIO_UNIT_ID> unitIds;      // UnitArray[0 .. UnitCount) when not null
  std::vector<std::uint8_t> bytes;          // SetProperty's buffer, SetCredential's credential,
                                            // ControlUnit's send buffer
  std::uintptr_t callback = 0;              // completion routine or callback, as an address
  void* userData = nullptr;                 // user data or callback context

  bool IsNull(std::size_t index) const { return args.at(index) == 0; }
};

// A block that the module handed out.
struct BlockInfo {
  const void* address = nullptr;
  std::size_t size = 0;
  std::string origin;  // the function that handed it out; "... completion" for a record
  unsigned frees = 0;  // WinBioFree calls that released it
};

// Runs during a call of the function it was set for (step 1 above).
using Hook = std::function<void(const FakeCall&)>;

// Every function taking a framework function's name ("WinBioIdentify") throws
// std::invalid_argument for a name that is not one of the 52.

// Queues a response for the next call of `function`.
WYNFAKE_API void Script(std::string_view function, FakeResponse response);
// Queues a response that only sets the result.
WYNFAKE_API void ScriptResult(std::string_view function, HRESULT result);
// Sets the response used while no script of `function` is queued.
WYNFAKE_API void SetDefault(std::string_view function, FakeResponse response);
// Scripted responses of `function` not yet taken.
WYNFAKE_API std::size_t PendingScripts(std::string_view function);

// Sets (or, with an empty hook, removes) the hook of `function`. A hook may call framework
// functions of the module and may block, e.g. until another call arrives:
//   SetHook("WinBioIdentify", [](const FakeCall&) { WaitForCalls("WinBioCancel", 1); });
// An exception thrown by a hook leaves the framework function.
WYNFAKE_API void SetHook(std::string_view function, Hook hook);

WYNFAKE_API std::vector<FakeCall> Calls();
WYNFAKE_API std::vector<FakeCall> CallsTo(std::string_view function);
WYNFAKE_API void ClearCalls();
// Blocks until `function` has been called at least `count` times since the last ClearCalls or
// Reset; false on timeout.
WYNFAKE_API bool WaitForCalls(std::string_view function, std::size_t count,
                              std::chrono::milliseconds timeout = kWaitTimeout);

// Every block handed out since the last Reset, in address order.
WYNFAKE_API std::vector<BlockInfo> Blocks();
// The blocks never released.
WYNFAKE_API std::vector<BlockInfo> OutstandingBlocks();
// How often `block` was released; -1 when the module never handed it out.
WYNFAKE_API int FreeCount(const void* block);
// Blocks released more than once, once each.
WYNFAKE_API std::vector<const void*> DoubleFrees();
// Addresses passed to WinBioFree that the module never handed out, in call order.
WYNFAKE_API std::vector<const void*> UnknownFrees();
// Empty when every block was released exactly once and no unknown address was released;
// otherwise one line per fault, for a test's failure message.
WYNFAKE_API std::string MemoryProblems();

// Queues a completion for an asynchronous session opened with a completion routine; false for
// any other handle. The record delivered is a tracked copy of `fields` in which a zero
// SessionHandle becomes `session`, a null UserData the session's user data, a zero
// SequenceNumber the session's next number, a zero TimeStamp the current time; with `sample`,
// Parameters.CaptureSample.Sample points at a tracked copy of it and a zero SampleSize becomes
// its length. Every completion, this one too, advances the session's sequence counter.
WYNFAKE_API bool DeliverCompletion(WINBIO_SESSION_HANDLE session, const WINBIO_ASYNC_RESULT& fields,
                                   std::optional<std::vector<std::uint8_t>> sample = std::nullopt);
// Completions are delivered one at a time, in the order queued, on the module's own thread
// (started with the first completion), each as a fresh record that the receiver releases with
// WinBioFree. The routine is called with no lock of the module held.
//
// Blocks until no completion is queued and no routine is running; false on timeout, and at once
// when called from a completion routine.
WYNFAKE_API bool WaitIdle(std::chrono::milliseconds timeout = kWaitTimeout);
// The thread that delivers completions; the default id while none runs.
WYNFAKE_API std::thread::id CompletionThread();

// Waits for idle (WaitIdle), stops the delivering thread, then forgets scripts, defaults, hooks,
// calls, sessions, counters and blocks, and drops completions still queued. False when the wait
// timed out; blocks are then kept alive (not reported) until the module is unloaded, since a
// running routine may still use them.
WYNFAKE_API bool Reset();

}  // namespace wynfake
