// What clients see when the service is missing or dies, and what the service does with clients
// that die or misbehave.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>

#include "service_harness.h"

namespace wyn::test {
namespace {

// Shared by most tests below. The check is EXPECT_EQ because the ASSERT macros return without a
// value and so don't compile in a function that returns a handle. A failed open is therefore
// reported, but the test goes on with whatever handle was set, 0 at the start.
WINBIO_SESSION_HANDLE OpenSystemSession() {
  WINBIO_SESSION_HANDLE session = 0;
  EXPECT_EQ(WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                     WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &session),
            S_OK);
  return session;
}

// A plain TEST with no fixture, so nothing here starts a service. The out-parameters are valid in
// each call, which leaves the absent service as the only reason to fail.
TEST(NoServiceTest, EveryServedCallSaysTheServerIsUnavailable) {
  TempRootWithStore root;
  WinBioDLLName() = platform::FromUtf8(WINBIO_MODULE);
  auto* dll = WinBioDLL();
  WINBIO_UNIT_SCHEMA* units = nullptr;
  WINBIO_STORAGE_SCHEMA* databases = nullptr;
  WINBIO_BSP_SCHEMA* providers = nullptr;
  SIZE_T count = 0;
  WINBIO_SESSION_HANDLE session = 0;
  EXPECT_EQ(dll->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count),
            RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(dll->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &databases, &count),
            RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(dll->EnumServiceProviders(WINBIO_TYPE_FINGERPRINT, &providers, &count),
            RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(dll->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {},
                             0, nullptr, &session),
            RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(dll->AcquireFocus(), RPC_S_SERVER_UNAVAILABLE_HR);
  WINBIO_FRAMEWORK_HANDLE framework = 0;
  EXPECT_EQ(dll->AsyncOpenFramework(
                WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, [](PWINBIO_ASYNC_RESULT) {}, nullptr, 0,
                &framework),
            RPC_S_SERVER_UNAVAILABLE_HR);
  EXPECT_EQ(dll->AsyncOpenSession(
                WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {}, 0, nullptr,
                WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, [](PWINBIO_ASYNC_RESULT) {}, nullptr, 1,
                &session),
            RPC_S_SERVER_UNAVAILABLE_HR);
  // WinBioFree releases only what the module handed out.
  int notOurs = 0;
  // The address of a local variable is a valid pointer the module never allocated, so it must be
  // refused, while null is accepted as nothing to do.
  EXPECT_EQ(dll->Free(&notOurs), E_INVALIDARG);
  EXPECT_EQ(dll->Free(nullptr), S_OK);
}

// Adds nothing to ServiceTest except its own suite name. The running service and its process id in
// service_ come from the base.
class ReliabilityTest : public ServiceTest {};

TEST_F(ReliabilityTest, AServiceThatDiesEndsAWaitingCallWithServerUnavailable) {
  SetServiceStartType(4);  // the dead service is not started again by the calls below
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  // std::launch::async forces a real thread. With the default policy the call could be deferred
  // until get(), and nothing would be waiting when the service is killed.
  auto identify = std::async(std::launch::async, [session] {
    return WinBioDLL()->Identify(session, nullptr, nullptr, nullptr, nullptr);
  });
  // No signal tells that Identify() has reached the service, so the pause gives it time. Too short
  // a pause would test a call made after the death, not one cut off by it.
  std::this_thread::sleep_for(200ms);
  StopService(service_, SIGKILL);
  service_ = 0;
  // The wait is bounded because get() alone would block for as long as the call does.
  ASSERT_EQ(identify.wait_for(10s), std::future_status::ready) << "the call hangs";
  EXPECT_EQ(identify.get(), RPC_S_SERVER_UNAVAILABLE_HR);
  // The handle was valid before the kill, yet the error is about the service and not E_HANDLE.
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, nullptr), RPC_S_SERVER_UNAVAILABLE_HR);
  WINBIO_UNIT_SCHEMA* units = nullptr;
  SIZE_T count = 0;
  EXPECT_EQ(WinBioDLL()->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count),
            RPC_S_SERVER_UNAVAILABLE_HR);
  // A service started again answers the same process.
  service_ = StartService();
  ASSERT_NE(service_, 0);
  EXPECT_EQ(WinBioDLL()->EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count), S_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(WinBioDLL()->Free(units), S_OK);
  // The first Free() must make the module forget the address, so the second is treated like any
  // pointer it never handed out.
  EXPECT_EQ(WinBioDLL()->Free(units), E_INVALIDARG) << "a block was released twice";
}

TEST_F(ReliabilityTest, AClientThatDiesMidOperationFreesItsSessionAndItsEnrollment) {
  // The child begins an enrollment on unit 1 and dies waiting for a touch.
  const pid_t child = ::fork();
  // The child checks no results, since a failed expectation in it would not reach the parent's
  // test report. No touch is made, so EnrollCapture() is expected to be still blocking when
  // SIGKILL arrives; _exit() keeps the child from ever running the rest of the test.
  if (child == 0) {
    WINBIO_SESSION_HANDLE session = 0;
    WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {},
                             0, nullptr, &session);
    WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_RH_THUMB, 1);
    WinBioDLL()->EnrollCapture(session, nullptr);
    ::_exit(0);
  }
  std::this_thread::sleep_for(300ms);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The system closes the child's descriptors when it dies; the pause lets the service notice and
  // clean up.
  std::this_thread::sleep_for(100ms);
  // Its enrollment no longer holds the unit, and no dead waiter takes the next touch.
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  EXPECT_EQ(WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_RH_THUMB, 1), S_OK);
  Fingers().Touch(1, "alice-right-thumb");
  // 99 is a value the call should not give, so reading 0 afterwards shows that EnrollCapture()
  // wrote the detail.
  WINBIO_REJECT_DETAIL detail = 99;
  EXPECT_EQ(WinBioDLL()->EnrollCapture(session, &detail), WINBIO_I_MORE_DATA);
  EXPECT_EQ(detail, 0u);
}

TEST_F(ReliabilityTest, AMalformedOrOversizedMessageClosesOnlyItsConnection) {
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  // The bytes are whole frames: a four-byte little-endian length of what follows, two bytes of
  // version, two of operation, four more, then the payload. A bare header thus has length 8, and
  // the ping with one payload byte has 9. The first entry claims 0x7FFFFFFF bytes. Each of the
  // others breaks one rule and keeps the rest valid.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"oversized", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 1, 0, 0, 0, 0, 0}},
      {"too short for a header", {2, 0, 0, 0, 1, 0}},
      {"another version", {8, 0, 0, 0, 9, 0, 1, 0, 0, 0, 0, 0}},
      {"unknown request", {8, 0, 0, 0, 1, 0, 0x77, 0, 0, 0, 0, 0}},
      {"a reply sent as a request", {8, 0, 0, 0, 1, 0, 1, 0x80, 0, 0, 0, 0}},
      {"a ping with a payload", {9, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 42}},
      {"a touch with a truncated image", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> bytes = c.bytes;
    // An empty list marks the case that is built here with the real encoder, so that only the
    // pixel count is wrong.
    if (bytes.empty()) {
      service::TouchRequest touch;
      touch.unitId = 1;
      touch.fingerKey = "x";
      touch.image = {4, 4, std::vector<std::uint8_t>(16, 1)};
      service::Writer w;
      service::Encode(w, touch);
      std::vector<std::uint8_t> payload = w.Take();
      // Counted from the end, the payload holds one last byte, 16 pixels and the four-byte pixel
      // count, so size - 21 is the count's low byte. Changing 16 to 20 asks for 20 bytes where 17
      // remain. A change to the fields encoded after the image moves this offset.
      payload[payload.size() - 1 - 16 - 4] = 20;  // claims 20 pixels, holds 16
      bytes = service::EncodeFrame(static_cast<std::uint16_t>(service::Op::kTouch), 1, payload);
    }
    service::Channel channel;
    ASSERT_TRUE(channel.Connect()) << c.what;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(channel.Descriptor(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    std::uint8_t byte = 0;
    // recv() blocks until something happens: 0 means the peer closed, while 1 would mean the
    // service had answered.
    EXPECT_EQ(::recv(channel.Descriptor(), &byte, 1, 0), 0) << c.what << ": not closed";
  }
  // Everyone else is served as before, this session too.
  EXPECT_TRUE(ServiceAnswers());
  Fingers().Touch(1, "anyone");
  WINBIO_UNIT_ID unit = 0;
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, &unit), S_OK);
  EXPECT_EQ(unit, 1u);
}

TEST_F(ReliabilityTest, OneOperationAtATimePerSession) {
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  auto identify = std::async(std::launch::async, [session] {
    return WinBioDLL()->Identify(session, nullptr, nullptr, nullptr, nullptr);
  });
  std::this_thread::sleep_for(200ms);
  // Identify() still holds the session, so a second operation is refused at once and not queued.
  // Cancel() must come before identify.get(), which would otherwise wait for a touch that never
  // comes.
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, nullptr), WINBIO_E_SESSION_BUSY);
  EXPECT_EQ(WinBioDLL()->Cancel(session), S_OK);
  EXPECT_EQ(identify.get(), WINBIO_E_CANCELED);
  EXPECT_EQ(WinBioDLL()->CloseSession(session), S_OK);
  EXPECT_EQ(WinBioDLL()->LocateSensor(session, nullptr), E_HANDLE);
}

TEST_F(ReliabilityTest, RequiredPointersAndBadArgumentsAreRefused) {
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  auto* dll = WinBioDLL();
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  EXPECT_EQ(
      dll->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, {}, 0, nullptr, nullptr),
      E_POINTER);
  EXPECT_EQ(dll->Verify(session, nullptr, 1, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(dll->DeleteTemplate(session, 1, nullptr, 1), E_POINTER);
  // 0 and 11 lie just outside the ten finger positions, 1 to 10. The commit further down then
  // fails with WINBIO_E_INVALID_OPERATION, which also shows that the refused begins left no
  // enrollment open.
  EXPECT_EQ(dll->EnrollBegin(session, 0, 1), WINBIO_E_INVALID_SUBFACTOR);
  EXPECT_EQ(dll->EnrollBegin(session, 11, 1), WINBIO_E_INVALID_SUBFACTOR);
  EXPECT_EQ(dll->EnrollBegin(session, 1, 5), WINBIO_E_INVALID_UNIT);
  EXPECT_EQ(dll->EnrollCommit(session, nullptr, nullptr), WINBIO_E_INVALID_OPERATION);
  EXPECT_EQ(dll->EnrollBegin(session, 1, 1), S_OK);
  EXPECT_EQ(dll->EnrollBegin(session, 2, 1), WINBIO_E_ENROLLMENT_IN_PROGRESS);
  EXPECT_EQ(dll->EnrollDiscard(session), S_OK);
  EXPECT_EQ(dll->DeleteTemplate(session, 1, &identity, 0), WINBIO_E_INVALID_SUBFACTOR);
  // The sub-factor is now a valid 1, so only the unknown identity type can cause the error.
  identity.Type = static_cast<WINBIO_IDENTITY_TYPE>(7);
  EXPECT_EQ(dll->DeleteTemplate(session, 1, &identity, 1), E_INVALIDARG);
  // Both the factor and the pointer are wrong here, and the pointer is reported first. The next
  // call passes a valid pointer to reach the factor check.
  EXPECT_EQ(
      dll->OpenSession(WINBIO_TYPE_FINGERPRINT + 1, WINBIO_POOL_SYSTEM, 0, {}, 0, nullptr, nullptr),
      E_POINTER);
  WINBIO_SESSION_HANDLE other = 0;
  EXPECT_EQ(dll->OpenSession(4, WINBIO_POOL_SYSTEM, 0, {}, 0, nullptr, &other),
            WINBIO_E_UNSUPPORTED_FACTOR);
  // The sample hint, in a block of the module's.
  void* buffer = nullptr;
  SIZE_T size = 0;
  ASSERT_EQ(dll->GetProperty(session, WINBIO_PROPERTY_TYPE_UNIT, WINBIO_PROPERTY_SAMPLE_HINT, 1,
                             nullptr, 0, &buffer, &size),
            S_OK);
  // Stops the test before the buffer is read as a ULONG if its size differs. The hint of 4 matches
  // the four touches used to enroll in the next test.
  ASSERT_EQ(size, sizeof(ULONG));
  EXPECT_EQ(*static_cast<ULONG*>(buffer), 4u);
  EXPECT_EQ(dll->Free(buffer), S_OK);
}

TEST_F(ReliabilityTest, OnlyItsOwnerDeletesAUsersTemplate) {
  // root enrolls; nobody may not delete root's template, nor any other SID's.
  const WINBIO_SESSION_HANDLE session = OpenSystemSession();
  ASSERT_EQ(WinBioDLL()->EnrollBegin(session, WINBIO_ANSI_381_POS_RH_THUMB, 1), S_OK);
  for (int i = 0; i < 4; ++i) {
    Fingers().Touch(1, "root-right-thumb");
    WinBioDLL()->EnrollCapture(session, nullptr);
  }
  WINBIO_IDENTITY owner{};
  ASSERT_EQ(WinBioDLL()->EnrollCommit(session, &owner, nullptr), S_OK);
  // The result comes back as a number, 0 only for E_ACCESSDENIED; if the session failed to open,
  // the delete would give some other code and so 1. The lambda is mutable because DeleteTemplate()
  // takes a non-const pointer to the copied identity.
  const int child = AsNobody([owner]() mutable {
    WINBIO_SESSION_HANDLE mine = 0;
    WinBioDLL()->OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, {},
                             0, nullptr, &mine);
    return WinBioDLL()->DeleteTemplate(mine, 1, &owner, WINBIO_ANSI_381_POS_RH_THUMB) ==
                   E_ACCESSDENIED
               ? 0
               : 1;
  });
  EXPECT_EQ(child, 0);
  // Success here also proves that the refused attempt left the template in place.
  EXPECT_EQ(WinBioDLL()->DeleteTemplate(session, 1, &owner, WINBIO_ANSI_381_POS_RH_THUMB), S_OK);
}

}  // namespace
}  // namespace wyn::test
