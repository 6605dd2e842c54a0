// The client module against a scripted service: replies the real service never sends, and
// application code that throws on the module's threads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "scripted_service.h"
#include "temp_root.h"
#include "winbio_api.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn::test {
namespace {

using namespace std::chrono_literals;
using service::Op;

// Completions as the routine saw them; the routine throws for the operations it is told to.
class Completions {
 public:
  static void Routine(PWINBIO_ASYNC_RESULT result) {
    auto* self = static_cast<Completions*>(result->UserData);
    WINBIO_ASYNC_RESULT copy = *result;
    const bool propertyNull = result->Parameters.GetProperty.PropertyBuffer == nullptr;
    WinBioDLL()->Free(result);
    bool raise = false;
    {
      std::lock_guard lock(self->mutex_);
      self->list_.push_back({copy, propertyNull});
      self->changed_.notify_all();
      raise = copy.Operation == self->raiseOn_;
    }
    if (raise) {
      throw std::runtime_error("application bug");
    }
  }

  struct Seen {
    WINBIO_ASYNC_RESULT record;
    bool propertyNull;
  };

  std::vector<Seen> Take(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return list_.size() >= count; });
    return std::exchange(list_, {});
  }

  void RaiseOn(WINBIO_OPERATION_TYPE operation) {
    std::lock_guard lock(mutex_);
    raiseOn_ = operation;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> list_;
  WINBIO_OPERATION_TYPE raiseOn_ = WINBIO_OPERATION_NONE;
};

class ClientModuleTest : public testing::Test {
 protected:
  void SetUp() override { WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE); }

  WINBIO_SESSION_HANDLE OpenSync() {
    WINBIO_SESSION_HANDLE session = 0;
    EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                       WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &session),
              S_OK);
    return session;
  }

  WINBIO_SESSION_HANDLE OpenAsync() {
    WINBIO_SESSION_HANDLE session = 0;
    EXPECT_EQ(WinBioDLL()->AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                            WINBIO_FLAG_DEFAULT, {}, 0, nullptr,
                                            WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                                            &Completions::Routine, &completions_, 0, &session),
              S_OK);
    EXPECT_EQ(completions_.Take(1).size(), 1u) << "the open completes";
    return session;
  }

  void Close(WINBIO_SESSION_HANDLE session) { EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK); }

  TempRootWithStore root_;
  Completions completions_;
};

// A component that answers more than the receive buffer takes: the synchronous call and the
// completion both report the buffer error, and nothing is written past (or into) the buffer.
TEST_F(ClientModuleTest, AControlReplyLargerThanTheBufferIsABufferErrorBothWays) {
  ScriptedService service([](Op op, const std::vector<std::uint8_t>&) {
    return op == Op::kControlUnit ? ScriptedService::Reply(S_OK, std::vector<std::uint8_t>(8, 0xAB))
                                  : ScriptedService::Reply(S_OK);
  });
  ASSERT_TRUE(service.ok());
  UCHAR receive[6] = {};
  SIZE_T size = 99;
  ULONG status = 0;

  const WINBIO_SESSION_HANDLE sync = OpenSync();
  EXPECT_EQ(WinBioDLL()->ControlUnit(sync, 1, WINBIO_COMPONENT_SENSOR, 1, nullptr, 0, receive, 4,
                                     &size, &status),
            E_NOT_SUFFICIENT_BUFFER);
  Close(sync);

  const WINBIO_SESSION_HANDLE async = OpenAsync();
  EXPECT_EQ(WinBioDLL()->ControlUnit(async, 1, WINBIO_COMPONENT_SENSOR, 1, nullptr, 0, receive, 4,
                                     nullptr, nullptr),
            S_OK);
  const auto seen = completions_.Take(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].record.Operation, WINBIO_OPERATION_CONTROL_UNIT);
  EXPECT_EQ(seen[0].record.ApiStatus, E_NOT_SUFFICIENT_BUFFER);
  EXPECT_EQ(seen[0].record.Parameters.ControlUnit.ReceiveDataSize, 0u);
  Close(async);
  EXPECT_EQ(completions_.Take(1).size(), 1u) << "the close completes";
  for (const UCHAR byte : receive) {
    EXPECT_EQ(byte, 0) << "the buffer is left untouched";
  }
}

// An empty property is a success with no buffer, synchronously as in the completion.
TEST_F(ClientModuleTest, AnEmptyPropertyIsASuccessWithoutABuffer) {
  ScriptedService service(
      [](Op, const std::vector<std::uint8_t>&) { return ScriptedService::Reply(S_OK); });
  ASSERT_TRUE(service.ok());

  const WINBIO_SESSION_HANDLE sync = OpenSync();
  PVOID buffer = reinterpret_cast<PVOID>(1);
  SIZE_T size = 99;
  EXPECT_EQ(WinBioDLL()->GetProperty(sync, WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT,
                                     1, nullptr, 0, &buffer, &size),
            S_OK);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0u);
  Close(sync);

  const WINBIO_SESSION_HANDLE async = OpenAsync();
  EXPECT_EQ(WinBioDLL()->GetProperty(async, WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT,
                                     1, nullptr, 0, nullptr, nullptr),
            S_OK);
  const auto seen = completions_.Take(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].record.ApiStatus, S_OK);
  EXPECT_TRUE(seen[0].propertyNull);
  EXPECT_EQ(seen[0].record.Parameters.GetProperty.PropertyBufferSize, 0u);
  Close(async);
  EXPECT_EQ(completions_.Take(1).size(), 1u);
}

// A completion routine that throws stays the application's fault: the module's thread goes on
// and the next operation still completes (before, the exception ended the process).
TEST_F(ClientModuleTest, ACompletionRoutineThatThrowsDoesNotEndTheModulesThread) {
  ScriptedService service(
      [](Op, const std::vector<std::uint8_t>&) { return ScriptedService::Reply(S_OK); });
  ASSERT_TRUE(service.ok());
  const WINBIO_SESSION_HANDLE async = OpenAsync();
  completions_.RaiseOn(WINBIO_OPERATION_LOCATE_SENSOR);
  EXPECT_EQ(WinBioDLL()->LocateSensor(async, nullptr), S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(async, nullptr), S_OK);
  const auto seen = completions_.Take(2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].record.Operation, WINBIO_OPERATION_LOCATE_SENSOR);
  Close(async);
  EXPECT_EQ(completions_.Take(1).size(), 1u);
}

}  // namespace
}  // namespace wyn::test
