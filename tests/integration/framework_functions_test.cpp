// The framework's functions beyond the library's own use, called through the binding against the
// real service: framework handles, asynchronous sessions driven by hand, the ...WithCallback
// forms and WinBioWait, unit locks, properties, unit control, the event monitor, and the
// functions this system answers with a fixed, documented result.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "service_harness.h"
#include "winbio_api.h"

namespace wyn::test {
namespace {

// A completion as the routine saw it, with what its nested blocks held.
struct Completion {
  WINBIO_ASYNC_RESULT record{};
  std::size_t nestedCount = 0;
  std::uint32_t firstUnit = 0;
  ULONG propertyValue = 0;
  HRESULT nestedFree = S_OK;  // releasing a nested block on its own
  std::thread::id thread;
};

class Completions {
 public:
  static void Routine(PWINBIO_ASYNC_RESULT result) {
    auto* self = static_cast<Completions*>(result->UserData);
    Completion c;
    c.record = *result;
    c.thread = std::this_thread::get_id();
    switch (result->Operation) {
      case WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS:
        c.nestedCount = result->Parameters.EnumBiometricUnits.UnitCount;
        if (c.nestedCount != 0) {
          c.firstUnit = result->Parameters.EnumBiometricUnits.UnitSchemaArray[0].UnitId;
          c.nestedFree = WinBioDLL()->Free(result->Parameters.EnumBiometricUnits.UnitSchemaArray);
        }
        break;
      case WINBIO_OPERATION_ENUM_DATABASES:
        c.nestedCount = result->Parameters.EnumDatabases.StorageCount;
        break;
      case WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS:
        c.nestedCount = result->Parameters.EnumServiceProviders.BspCount;
        break;
      case WINBIO_OPERATION_GET_PROPERTY:
        if (result->Parameters.GetProperty.PropertyBufferSize == sizeof(ULONG)) {
          std::memcpy(&c.propertyValue, result->Parameters.GetProperty.PropertyBuffer,
                      sizeof(ULONG));
        }
        break;
      case WINBIO_OPERATION_ENUM_ENROLLMENTS:
        c.nestedCount = result->Parameters.EnumEnrollments.SubFactorCount;
        break;
      default:
        break;
    }
    const HRESULT freed = WinBioDLL()->Free(result);
    std::lock_guard lock(self->mutex_);
    if (freed != S_OK) {
      ++self->failedFrees_;
    }
    self->list_.push_back(c);
    self->changed_.notify_all();
  }

  // Waits for `count` completions and takes them.
  std::vector<Completion> Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return list_.size() >= count; });
    EXPECT_EQ(failedFrees_, 0) << "a completion record could not be released";
    return std::exchange(list_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Completion> list_;
  int failedFrees_ = 0;
};

// One value reported to a callback, and the wait for it.
template <class T>
class Reported {
 public:
  void Set(T value) {
    std::lock_guard lock(mutex_);
    value_ = value;
    set_ = true;
    ++count_;
    changed_.notify_all();
  }
  std::optional<T> Wait() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return set_; })) {
      return std::nullopt;
    }
    set_ = false;
    return value_;
  }
  int Count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_{};
  bool set_ = false;
  int count_ = 0;
};

WINBIO_SESSION_HANDLE OpenSystem(WINBIO_SESSION_FLAGS flags = WINBIO_FLAG_DEFAULT) {
  WINBIO_SESSION_HANDLE session = 0;
  EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, flags, {}, 0,
                                     nullptr, &session),
            S_OK);
  return session;
}

// The caller's own identity, as the system pool enrolls it.
WINBIO_IDENTITY Me() {
  return UserSidIdentity(static_cast<std::uint32_t>(::getuid()));
}

// Enrolls `key` as the caller's right index finger on a session of its own.
void EnrollMe(const std::string& key) {
  const WINBIO_SESSION_HANDLE session = OpenSystem();
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, key);
  }
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1), S_OK);
  HRESULT captured = WINBIO_I_MORE_DATA;
  while (captured == WINBIO_I_MORE_DATA) {
    captured = WinBioDLL()->EnrollCapture(session, nullptr);
  }
  ASSERT_EQ(captured, S_OK);
  WINBIO_IDENTITY identity{};
  BOOLEAN isNew = 0;
  ASSERT_EQ(WinBioDLL()->EnrollCommit(session, &identity, &isNew), S_OK);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

class FrameworkFunctionsTest : public ServiceTest {};

// The touches held on `unit` now, as the sensor's control code tells.
std::optional<ULONG> QueuedTouches(WINBIO_SESSION_HANDLE session, WINBIO_UNIT_ID unit) {
  UCHAR receive[4] = {};
  SIZE_T size = 0;
  ULONG status = 0;
  if (WinBioDLL()->ControlUnit(session, unit, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_QUEUED_TOUCHES,
                               nullptr, 0, receive, sizeof receive, &size, &status) != S_OK) {
    return std::nullopt;
  }
  ULONG count = 0;
  std::memcpy(&count, receive, sizeof count);
  return count;
}

// Waits until `count` touches are held on `unit` (touches sent from other connections arrive in
// their own time); false when they never are.
bool WaitQueued(WINBIO_SESSION_HANDLE session, WINBIO_UNIT_ID unit, ULONG count) {
  for (int i = 0; i < 1000; ++i) {
    if (QueuedTouches(session, unit) == count) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(FrameworkFunctionsTest, AFrameworkHandleEnumeratesThroughCompletions) {
  Completions completions;
  WINBIO_FRAMEWORK_HANDLE framework = 0;
  ASSERT_EQ(WinBioDLL()->AsyncOpenFramework(WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                                            &Completions::Routine, &completions, 1, &framework),
            S_OK);
  EXPECT_EQ(WinBioDLL()->AsyncEnumBiometricUnits(framework, WINBIO_TYPE_FINGERPRINT), S_OK);
  EXPECT_EQ(WinBioDLL()->AsyncEnumDatabases(framework, WINBIO_TYPE_FINGERPRINT), S_OK);
  EXPECT_EQ(WinBioDLL()->AsyncEnumServiceProviders(framework, WINBIO_TYPE_FINGERPRINT), S_OK);
  EXPECT_EQ(WinBioDLL()->AsyncEnumBiometricUnits(framework, 0x10), S_OK);  // not fingerprints
  EXPECT_EQ(WinBioDLL()->AsyncMonitorFrameworkChanges(framework, WINBIO_FRAMEWORK_CHANGE_UNIT),
            S_OK);
  EXPECT_EQ(WinBioDLL()->AsyncMonitorFrameworkChanges(framework, 0x80), E_INVALIDARG);
  const std::vector<Completion> got = completions.Take(5);
  ASSERT_EQ(got.size(), 5u);
  const WINBIO_OPERATION_TYPE operations[] = {
      WINBIO_OPERATION_OPEN_FRAMEWORK, WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS,
      WINBIO_OPERATION_ENUM_DATABASES, WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS,
      WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record.Operation, operations[i]) << i;
    EXPECT_EQ(got[i].record.SequenceNumber, i);
    EXPECT_EQ(got[i].record.SessionHandle, framework);
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(got[1].record.ApiStatus, S_OK);
  EXPECT_EQ(got[1].nestedCount, 1u);
  EXPECT_EQ(got[1].firstUnit, 1u);
  EXPECT_EQ(got[1].nestedFree, E_INVALIDARG) << "a nested block is released with its record only";
  EXPECT_EQ(got[2].nestedCount, 1u);
  EXPECT_EQ(got[3].nestedCount, 1u);
  EXPECT_EQ(got[4].record.ApiStatus, WINBIO_E_UNSUPPORTED_FACTOR);

  EXPECT_EQ(WinBioDLL()->CloseSession(framework), E_HANDLE) << "a framework is not a session";
  EXPECT_EQ(WinBioDLL()->CloseFramework(framework), S_OK);
  const std::vector<Completion> closed = completions.Take(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].record.Operation, WINBIO_OPERATION_CLOSE_FRAMEWORK);
  EXPECT_EQ(WinBioDLL()->AsyncEnumDatabases(framework, WINBIO_TYPE_FINGERPRINT), E_HANDLE);
  EXPECT_EQ(WinBioDLL()->CloseFramework(framework), E_HANDLE);
}

TEST_F(FrameworkFunctionsTest, AnAsynchronousSessionNumbersItsOperationsInOrder) {
  Completions completions;
  WINBIO_SESSION_HANDLE session = 0;
  // Opened by the completion thread: the open's outcome arrives as its completion.
  ASSERT_EQ(WinBioDLL()->AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                          WINBIO_FLAG_DEFAULT, {}, 0, nullptr,
                                          WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                                          &Completions::Routine, &completions, 1, &session),
            S_OK);
  PVOID buffer = nullptr;
  SIZE_T size = 0;
  UCHAR receive[8] = {};
  WINBIO_IDENTITY me = Me();
  Fingers().Touch(1, "frank-left-thumb");
  EXPECT_EQ(WinBioDLL()->GetProperty(session, WINBIO_PROPERTY_TYPE_UNIT,
                                     WINBIO_PROPERTY_SAMPLE_HINT, 1, nullptr, 0, &buffer, &size),
            S_OK);
  EXPECT_EQ(buffer, nullptr) << "an asynchronous call leaves its out-values alone";
  EXPECT_EQ(WinBioDLL()->LockUnit(session, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->ControlUnit(session, 1, WINBIO_COMPONENT_SENSOR, 0x7777, nullptr, 0,
                                     receive, sizeof receive, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(WinBioDLL()->EnrollSelect(session, 42), S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, nullptr), S_OK);
  EXPECT_EQ(WinBioDLL()->UnlockUnit(session, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->EnumEnrollments(session, 1, &me, nullptr, nullptr), S_OK);
  const std::vector<Completion> got = completions.Take(8);
  ASSERT_EQ(got.size(), 8u);
  const struct {
    WINBIO_OPERATION_TYPE operation;
    HRESULT status;
  } expected[] = {
      {WINBIO_OPERATION_OPEN, S_OK},
      {WINBIO_OPERATION_GET_PROPERTY, S_OK},
      {WINBIO_OPERATION_LOCK_UNIT, S_OK},
      {WINBIO_OPERATION_CONTROL_UNIT, WINBIO_E_INVALID_CONTROL_CODE},
      {WINBIO_OPERATION_ENROLL_SELECT, WINBIO_E_INVALID_OPERATION},  // no enrollment
      {WINBIO_OPERATION_LOCATE_SENSOR, S_OK},
      {WINBIO_OPERATION_UNLOCK_UNIT, S_OK},
      {WINBIO_OPERATION_ENUM_ENROLLMENTS, WINBIO_E_UNKNOWN_ID},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].record.Operation, expected[i].operation) << i;
    EXPECT_EQ(got[i].record.ApiStatus, expected[i].status) << i;
    EXPECT_EQ(got[i].record.SequenceNumber, i);
    EXPECT_EQ(got[i].record.UserData, &completions);
    EXPECT_GT(got[i].record.TimeStamp, 0);
  }
  EXPECT_EQ(got[1].propertyValue, 4u);
  EXPECT_EQ(got[3].record.Parameters.ControlUnit.ControlCode, 0x7777u);
  EXPECT_EQ(got[4].record.Parameters.EnrollSelect.SelectorValue, 42u);
  EXPECT_EQ(got[5].record.UnitId, 1u);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
  const std::vector<Completion> closed = completions.Take(1);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].record.Operation, WINBIO_OPERATION_CLOSE);
  EXPECT_EQ(closed[0].record.SequenceNumber, 8u);
}

TEST_F(FrameworkFunctionsTest, AnAsynchronousOpenThatFailsFailsWhatFollowsIt) {
  Completions completions;
  WINBIO_SESSION_HANDLE session = 0;
  ASSERT_EQ(
      WinBioDLL()->AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE, WINBIO_FLAG_BASIC,
                                    {}, 0, nullptr, WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                                    &Completions::Routine, &completions, 1, &session),
      S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, nullptr), S_OK);
  const std::vector<Completion> got = completions.Take(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].record.ApiStatus, WINBIO_E_CONFIGURATION_FAILURE);
  EXPECT_EQ(got[1].record.ApiStatus, E_HANDLE);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
  EXPECT_EQ(completions.Take(1).size(), 1u);
  // Notification by window message has no windows to go to; a routine is required.
  const struct {
    WINBIO_ASYNC_NOTIFICATION_METHOD method;
    PWINBIO_ASYNC_COMPLETION_CALLBACK routine;
    HRESULT result;
  } cases[] = {{WINBIO_ASYNC_NOTIFY_MESSAGE, &Completions::Routine, E_NOTIMPL},
               {WINBIO_ASYNC_NOTIFY_NONE, &Completions::Routine, E_INVALIDARG},
               {WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, E_POINTER}};
  for (const auto& c : cases) {
    EXPECT_EQ(WinBioDLL()->AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                            WINBIO_FLAG_DEFAULT, {}, 0, nullptr, c.method, nullptr,
                                            0, c.routine, nullptr, 0, &session),
              c.result);
  }
}

TEST_F(FrameworkFunctionsTest, CallbackFormsReportOnAnotherThreadAndWaitWaitsForThem) {
  EnrollMe("grace-right-index");
  const WINBIO_SESSION_HANDLE session = OpenSystem();
  const std::thread::id caller = std::this_thread::get_id();

  struct Identified {
    HRESULT status;
    WINBIO_UNIT_ID unit;
    WINBIO_BIOMETRIC_SUBTYPE finger;
    bool otherThread;
    HRESULT waitInside;  // a callback that waits for its own session
  };
  static Reported<Identified> identified;
  static std::thread::id callerThread;
  callerThread = caller;
  WINBIO_SESSION_HANDLE context = session;
  Fingers().Touch(1, "grace-right-index");
  ASSERT_EQ(WinBioDLL()->IdentifyWithCallback(
                context,
                [](PVOID self, HRESULT status, WINBIO_UNIT_ID unit, WINBIO_IDENTITY*,
                   WINBIO_BIOMETRIC_SUBTYPE finger, WINBIO_REJECT_DETAIL) {
                  const HRESULT waited =
                      WinBioDLL()->Wait(*static_cast<WINBIO_SESSION_HANDLE*>(self));
                  identified.Set(
                      {status, unit, finger, std::this_thread::get_id() != callerThread, waited});
                },
                &context),
            S_OK);
  EXPECT_EQ(WinBioDLL()->Wait(session), S_OK);
  const auto id = identified.Wait();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->status, S_OK);
  EXPECT_EQ(id->unit, 1u);
  EXPECT_EQ(id->finger, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_TRUE(id->otherThread);
  EXPECT_EQ(id->waitInside, WINBIO_E_INVALID_OPERATION);

  static Reported<std::pair<HRESULT, BOOLEAN>> verified;
  WINBIO_IDENTITY me = Me();
  Fingers().Touch(1, "grace-right-index");
  ASSERT_EQ(WinBioDLL()->VerifyWithCallback(
                session, &me, WINBIO_ANSI_381_POS_RH_INDEX_FINGER,
                [](PVOID, HRESULT status, WINBIO_UNIT_ID, BOOLEAN match, WINBIO_REJECT_DETAIL) {
                  verified.Set({status, match});
                },
                nullptr),
            S_OK);
  EXPECT_EQ(verified.Wait(), (std::optional<std::pair<HRESULT, BOOLEAN>>({S_OK, 1})));

  // While a callback's operation waits, the session is busy; a cancel ends the wait.
  static Reported<HRESULT> located;
  ASSERT_EQ(
      WinBioDLL()->LocateSensorWithCallback(
          session, [](PVOID, HRESULT status, WINBIO_UNIT_ID) { located.Set(status); }, nullptr),
      S_OK);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(WinBioDLL()->Identify(session, nullptr, nullptr, nullptr, nullptr),
            WINBIO_E_SESSION_BUSY);
  EXPECT_EQ(WinBioDLL()->Cancel(session), S_OK);
  EXPECT_EQ(located.Wait(), std::optional<HRESULT>(WINBIO_E_CANCELED));

  static Reported<std::pair<HRESULT, WINBIO_REJECT_DETAIL>> captured;
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_LH_THUMB, 1), S_OK);
  Fingers().Bad(1, WINBIO_FP_TOO_SKEWED);
  ASSERT_EQ(WinBioDLL()->CaptureWithCallback(
                session,
                [](PVOID, HRESULT status, WINBIO_REJECT_DETAIL detail) {
                  captured.Set({status, detail});
                },
                nullptr),
            S_OK);
  EXPECT_EQ(captured.Wait(), (std::optional<std::pair<HRESULT, WINBIO_REJECT_DETAIL>>(
                                 {WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_SKEWED})));
  EXPECT_EQ(WinBioDLL()->EnrollDiscard(session), S_OK);
  EXPECT_EQ(WinBioDLL()->IdentifyWithCallback(session, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
  EXPECT_EQ(WinBioDLL()->Wait(session), E_HANDLE);
}

TEST_F(FrameworkFunctionsTest, ARawSessionCapturesWithACallbackThatOwnsTheSample) {
  const WINBIO_SESSION_HANDLE session = OpenSystem(WINBIO_FLAG_RAW);
  static Reported<std::pair<HRESULT, HRESULT>> done;  // status, result of releasing the sample
  Fingers().Touch(1, "heidi-left-index");
  ASSERT_EQ(WinBioDLL()->SampleWithCallback(
                session, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW,
                [](PVOID, HRESULT status, WINBIO_UNIT_ID, WINBIO_BIR* sample, SIZE_T size,
                   WINBIO_REJECT_DETAIL) {
                  const bool whole = sample != nullptr && size > sizeof(WINBIO_BIR) &&
                                     sample->StandardDataBlock.Offset < size;
                  done.Set({whole ? status : E_FAIL, WinBioDLL()->Free(sample)});
                },
                nullptr),
            S_OK);
  EXPECT_EQ(done.Wait(), (std::optional<std::pair<HRESULT, HRESULT>>({S_OK, S_OK})));
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

class TwoSensorFunctionsTest : public ServiceTest {
 protected:
  TwoSensorFunctionsTest() : ServiceTest(2) {}
};

TEST_F(TwoSensorFunctionsTest, ALockedUnitServesOnlyTheSessionThatLockedIt) {
  const WINBIO_SESSION_HANDLE holder = OpenSystem();
  const WINBIO_SESSION_HANDLE other = OpenSystem();
  ASSERT_EQ(WinBioDLL()->LockUnit(holder, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->LockUnit(other, 1), WINBIO_E_LOCK_VIOLATION);
  EXPECT_EQ(WinBioDLL()->UnlockUnit(other, 1), WINBIO_E_INVALID_OPERATION);
  EXPECT_EQ(WinBioDLL()->LockUnit(holder, 9), WINBIO_E_INVALID_UNIT);
  // A touch on the locked unit waits; the other session takes the one on unit 2.
  Fingers().Touch(1, "ivan");
  Fingers().Touch(2, "ivan");
  WINBIO_UNIT_ID unit = 0;
  EXPECT_EQ(WinBioDLL()->LocateSensor(other, &unit), S_OK);
  EXPECT_EQ(unit, 2u);
  // Unlocked, unit 1's touch reaches it.
  ASSERT_EQ(WinBioDLL()->UnlockUnit(holder, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(other, &unit), S_OK);
  EXPECT_EQ(unit, 1u);
  // A session that closes gives its lock back.
  ASSERT_EQ(WinBioDLL()->LockUnit(holder, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->CloseSession(holder), S_OK);
  EXPECT_EQ(WinBioDLL()->LockUnit(other, 1), S_OK);
  EXPECT_EQ(WinBioDLL()->CloseSession(other), S_OK);
}

TEST_F(FrameworkFunctionsTest, PropertiesAndUnitControlAnswerWithDocumentedResults) {
  const WINBIO_SESSION_HANDLE session = OpenSystem();
  const WINBIO_SESSION_HANDLE raw = OpenSystem(WINBIO_FLAG_RAW);
  ULONG value = 4;
  const struct {
    const char* what;
    WINBIO_PROPERTY_TYPE type;
    WINBIO_PROPERTY_ID id;
    HRESULT result;
  } properties[] = {
      {"the read-only sample hint", WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT,
       E_ACCESSDENIED},
      {"an unknown property", WINBIO_PROPERTY_TYPE_UNIT, 99, WINBIO_E_INVALID_PROPERTY_ID},
      {"an unknown property type", 7, WINBIO_PROPERTY_SAMPLE_HINT, WINBIO_E_INVALID_PROPERTY_TYPE},
  };
  for (const auto& p : properties) {
    EXPECT_EQ(WinBioDLL()->SetProperty(session, p.type, p.id, 1, nullptr, 0, &value, sizeof value),
              p.result)
        << p.what;
  }

  // Two fingers held on unit 1 by their senders (a touch sent with a wait stays until taken).
  service::Channel holders[2];
  for (service::Channel& holder : holders) {
    service::TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = "judy";
    touch.wait = true;
    service::Writer w;
    service::Encode(w, touch);
    ASSERT_TRUE(holder.Connect());
    ASSERT_TRUE(holder.Send(service::Op::kTouch, holder.NextRequestId(), w.Data()));
  }
  ASSERT_TRUE(WaitQueued(session, 1, 2));
  const struct {
    const char* what;
    WINBIO_SESSION_HANDLE session;
    bool privileged;
    WINBIO_COMPONENT component;
    ULONG code;
    SIZE_T receiveSize;
    HRESULT result;
    ULONG received;
  } controls[] = {
      {"queued touches", session, false, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_QUEUED_TOUCHES, 4,
       S_OK, 2},
      {"an unknown code", session, false, WINBIO_COMPONENT_SENSOR, 0x1234, 4,
       WINBIO_E_INVALID_CONTROL_CODE, 0},
      {"a code of another component", session, false, WINBIO_COMPONENT_ENGINE,
       WBIO_CONTROL_QUEUED_TOUCHES, 4, WINBIO_E_INVALID_CONTROL_CODE, 0},
      {"no such component", session, false, 9, WBIO_CONTROL_QUEUED_TOUCHES, 4, E_INVALIDARG, 0},
      {"a receive buffer too small", session, false, WINBIO_COMPONENT_SENSOR,
       WBIO_CONTROL_QUEUED_TOUCHES, 2, E_INVALIDARG, 0},
      {"a privileged code on a plain session", session, true, WINBIO_COMPONENT_SENSOR,
       WBIO_CONTROL_DISCARD_TOUCHES, 4, E_ACCESSDENIED, 0},
      {"a plain code as a privileged one", raw, true, WINBIO_COMPONENT_SENSOR,
       WBIO_CONTROL_QUEUED_TOUCHES, 4, WINBIO_E_INVALID_CONTROL_CODE, 0},
      {"discarding the touches", raw, true, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_DISCARD_TOUCHES,
       4, S_OK, 2},
      {"none left", session, false, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_QUEUED_TOUCHES, 4, S_OK,
       0},
      {"an enrollment's sample with no enrollment", session, false, WINBIO_COMPONENT_SENSOR,
       WBIO_CONTROL_LAST_ENROLL_SAMPLE, 4, WINBIO_E_NO_CAPTURE_DATA, 0},
      {"an enrollment's sample as a privileged code", raw, true, WINBIO_COMPONENT_SENSOR,
       WBIO_CONTROL_LAST_ENROLL_SAMPLE, 4, WINBIO_E_INVALID_CONTROL_CODE, 0},
  };
  for (const auto& c : controls) {
    UCHAR receive[4] = {};
    SIZE_T size = 0;
    ULONG status = 0xFFFFFFFF;
    const HRESULT result =
        c.privileged
            ? WinBioDLL()->ControlUnitPrivileged(c.session, 1, c.component, c.code, nullptr, 0,
                                                 receive, c.receiveSize, &size, &status)
            : WinBioDLL()->ControlUnit(c.session, 1, c.component, c.code, nullptr, 0, receive,
                                       c.receiveSize, &size, &status);
    EXPECT_EQ(result, c.result) << c.what;
    if (result == S_OK) {
      ULONG received = 0;
      std::memcpy(&received, receive, sizeof received);
      EXPECT_EQ(size, sizeof(ULONG)) << c.what;
      EXPECT_EQ(received, c.received) << c.what;
      EXPECT_EQ(status, 0u) << c.what;
    }
  }
  // Their senders hear that nothing took them.
  for (service::Channel& holder : holders) {
    service::Frame reply;
    ASSERT_TRUE(holder.Receive(reply));
    EXPECT_EQ(service::ReplyResult(reply.payload), WINBIO_E_NO_CAPTURE_DATA);
  }
  EXPECT_EQ(WinBioDLL()->CloseSession(raw), S_OK);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

// A finger held on the sensor by a sender that goes away is lifted with it: the next operation
// takes the next finger, not the one nobody holds any more.
TEST_F(FrameworkFunctionsTest, AFingerWhoseSenderLeftIsNotTaken) {
  EnrollMe("lena-right-index");
  const WINBIO_SESSION_HANDLE session = OpenSystem();
  {
    service::TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = "stranger";
    touch.wait = true;
    service::Writer w;
    service::Encode(w, touch);
    service::Channel holder;
    ASSERT_TRUE(holder.Connect());
    ASSERT_TRUE(holder.Send(service::Op::kTouch, holder.NextRequestId(), w.Data()));
    ASSERT_TRUE(WaitQueued(session, 1, 1));
  }  // the sender closes its connection
  EXPECT_TRUE(WaitQueued(session, 1, 0));
  Fingers().Touch(1, "lena-right-index");
  WINBIO_IDENTITY identity{};
  EXPECT_EQ(WinBioDLL()->Identify(session, nullptr, &identity, nullptr, nullptr), S_OK);
  EXPECT_EQ(IdentityText(identity), UserSidText(::getuid()));
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

TEST_F(FrameworkFunctionsTest, TheEventMonitorReportsTouchesNoOperationClaimed) {
  EnrollMe("karl-right-index");
  const WINBIO_SESSION_HANDLE session = OpenSystem();
  static Reported<WINBIO_EVENT> events;
  static Reported<HRESULT> freed;
  const auto callback = [](PVOID, HRESULT, WINBIO_EVENT* event) {
    events.Set(*event);
    freed.Set(WinBioDLL()->Free(event));
  };
  ASSERT_EQ(WinBioDLL()->RegisterEventMonitor(
                session, WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY, callback,
                nullptr),
            S_OK);
  EXPECT_EQ(
      WinBioDLL()->RegisterEventMonitor(session, WINBIO_EVENT_FP_UNCLAIMED, callback, nullptr),
      WINBIO_E_EVENT_MONITOR_ACTIVE);

  Fingers().Touch(1, "karl-right-index");
  auto event = events.Wait();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Type, WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY);
  EXPECT_EQ(event->Parameters.UnclaimedIdentify.UnitId, 1u);
  EXPECT_EQ(IdentityText(event->Parameters.UnclaimedIdentify.Identity), UserSidText(::getuid()));
  EXPECT_EQ(event->Parameters.UnclaimedIdentify.SubFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(freed.Wait(), std::optional<HRESULT>(S_OK));

  Fingers().Bad(1, WINBIO_FP_TOO_SLOW);
  event = events.Wait();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->Type, WINBIO_EVENT_FP_UNCLAIMED);
  EXPECT_EQ(event->Parameters.Unclaimed.RejectDetail, WINBIO_FP_TOO_SLOW);
  freed.Wait();

  // A touch an operation asks for is claimed: it is no event.
  static Reported<HRESULT> located;
  ASSERT_EQ(
      WinBioDLL()->LocateSensorWithCallback(
          session, [](PVOID, HRESULT status, WINBIO_UNIT_ID) { located.Set(status); }, nullptr),
      S_OK);
  std::this_thread::sleep_for(100ms);
  Fingers().Touch(1, "karl-right-index");
  EXPECT_EQ(located.Wait(), std::optional<HRESULT>(S_OK));
  EXPECT_EQ(events.Count(), 2);

  // Unregistered, touches wait for an operation again.
  EXPECT_EQ(WinBioDLL()->UnregisterEventMonitor(session), S_OK);
  Fingers().Touch(1, "karl-right-index");
  EXPECT_TRUE(WaitQueued(session, 1, 1));
  EXPECT_EQ(events.Count(), 2);
  EXPECT_EQ(Fingers().Lift().size(), 1u) << "the finger stayed on the sensor, untaken";
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

TEST_F(FrameworkFunctionsTest, AProcessEndsCleanlyWhileTheModulesThreadsStillWait) {
  // A child leaves an asynchronous identify, a ...WithCallback locate and an event monitor
  // waiting, and ends: the module's unload hook stops and joins their threads.
  const pid_t child = ::fork();
  if (child == 0) {
    WINBIO_SESSION_HANDLE async = 0;
    WINBIO_SESSION_HANDLE sync = 0;
    const auto routine = [](PWINBIO_ASYNC_RESULT result) { WinBioDLL()->Free(result); };
    bool ok = WinBioDLL()->AsyncOpenSession(
                  WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {}, 0, nullptr,
                  WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, routine, nullptr, 0, &async) == S_OK;
    ok = ok && WinBioDLL()->Identify(async, nullptr, nullptr, nullptr, nullptr) == S_OK;
    ok = ok && WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                        WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &sync) == S_OK;
    ok = ok && WinBioDLL()->LocateSensorWithCallback(
                   sync, [](PVOID, HRESULT, WINBIO_UNIT_ID) {}, nullptr) == S_OK;
    ok = ok && WinBioDLL()->RegisterEventMonitor(
                   async, WINBIO_EVENT_FP_UNCLAIMED, [](PVOID, HRESULT, WINBIO_EVENT*) {},
                   nullptr) == S_OK;
    std::this_thread::sleep_for(200ms);
    std::exit(ok ? 0 : 10);  // static destructors run: the binding releases the module
  }
  int status = 0;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended) {
      std::this_thread::sleep_for(10ms);
    }
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the process did not end: a thread of the module was not stopped";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FrameworkFunctionsTest, AccountsSettingsFocusAndPresenceHaveFixedAnswers) {
  WINBIO_IDENTITY me = Me();
  WINBIO_BIOMETRIC_TYPE factors = 0xFFFF;
  ASSERT_EQ(WinBioDLL()->EnrolledFactors(&me, &factors), S_OK);
  EXPECT_EQ(factors, 0u);
  EnrollMe("leo-right-index");
  ASSERT_EQ(WinBioDLL()->EnrolledFactors(&me, &factors), S_OK);
  EXPECT_EQ(factors, WINBIO_TYPE_FINGERPRINT);
  // Whose fingers are enrolled is nobody else's business.
  EXPECT_EQ(AsNobody([me]() mutable {
              WINBIO_BIOMETRIC_TYPE f = 0;
              return WinBioDLL()->EnrolledFactors(&me, &f) == E_ACCESSDENIED ? 0 : 1;
            }),
            0);

  const WINBIO_SESSION_HANDLE session = OpenSystem();
  UCHAR password[] = "secret";
  WINBIO_CREDENTIAL_STATE state = 0;
  const struct {
    const char* what;
    HRESULT got;
    HRESULT expected;
  } answers[] = {
      {"SetCredential",
       WinBioDLL()->SetCredential(WINBIO_CREDENTIAL_PASSWORD, password, sizeof password,
                                  WINBIO_PASSWORD_GENERIC),
       WINBIO_E_CRED_PROV_DISABLED},
      {"RemoveCredential", WinBioDLL()->RemoveCredential(me, WINBIO_CREDENTIAL_ALL),
       WINBIO_E_CRED_PROV_DISABLED},
      {"RemoveAllCredentials", WinBioDLL()->RemoveAllCredentials(), WINBIO_E_CRED_PROV_DISABLED},
      {"RemoveAllDomainCredentials", WinBioDLL()->RemoveAllDomainCredentials(),
       WINBIO_E_CRED_PROV_DISABLED},
      {"GetCredentialState",
       WinBioDLL()->GetCredentialState(me, WINBIO_CREDENTIAL_PASSWORD, &state), S_OK},
      {"LogonIdentifiedUser", WinBioDLL()->LogonIdentifiedUser(session),
       WINBIO_E_CRED_PROV_DISABLED},
      {"MonitorPresence", WinBioDLL()->MonitorPresence(session, 1), WINBIO_E_UNSUPPORTED_FACTOR},
      {"MonitorPresence without a session", WinBioDLL()->MonitorPresence(999, 1), E_HANDLE},
      {"AcquireFocus", WinBioDLL()->AcquireFocus(), S_OK},
      {"ReleaseFocus", WinBioDLL()->ReleaseFocus(), S_OK},
      {"SetCredential without a credential",
       WinBioDLL()->SetCredential(WINBIO_CREDENTIAL_PASSWORD, nullptr, 0, WINBIO_PASSWORD_GENERIC),
       E_POINTER},
  };
  for (const auto& a : answers) {
    EXPECT_EQ(a.got, a.expected) << a.what;
  }
  EXPECT_EQ(state, WINBIO_CREDENTIAL_NOT_SET);
  BOOLEAN value = 7;
  WINBIO_SETTING_SOURCE_TYPE source = WINBIO_SETTING_SOURCE_INVALID;
  WinBioDLL()->GetEnabledSetting(&value, &source);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(source, WINBIO_SETTING_SOURCE_DEFAULT);
  WinBioDLL()->GetLogonSetting(&value, &source);
  EXPECT_EQ(value, 0);
  WinBioDLL()->DomainLogonSetting(&value, &source);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(source, WINBIO_SETTING_SOURCE_DEFAULT);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
}

}  // namespace
}  // namespace wyn::test
