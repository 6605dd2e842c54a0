// The run-time binding, against the fake framework module.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_winbio.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Classes.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace wyn {
namespace {

std::u16string FakePath() {
  return platform::FromUtf8(WYNFAKE_WINBIO_PATH);
}
std::u16string NoFocusPath() {
  return platform::FromUtf8(WYNFAKE_WINBIO_NOFOCUS_PATH);
}

// Turns the outcome of a call into text, so that a single comparison checks both that it raised
// and what it said. A TwynBiometricsException gets a text of its own, so raising that type where a
// plain Exception is expected fails the comparison. Exceptions of other types pass through to
// googletest.
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const TwynBiometricsException&) {
    return "unexpected TwynBiometricsException";
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

// Resets the fake before each test because the tests count calls from zero and rely on unscripted
// answers. The check afterwards means that a test has to release each block it was handed, or it
// fails in TearDown even if its own checks passed.
class BindingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(wynfake::Reset()); }
  void TearDown() override { EXPECT_EQ(wynfake::MemoryProblems(), ""); }
};

// Follows the loaded state through its one change: creating the binding and naming the library
// leave it unloaded, and the first operation loads it.
TEST_F(BindingTest, NothingIsLoadedBeforeTheFirstOperation) {
  TwynBiometrics_WinBio_DLL dll;
  EXPECT_EQ(dll.DLLName(), u"winbio.dll");
  EXPECT_FALSE(dll.GetLoadedDLL());
  dll.SetDLLName(FakePath());
  EXPECT_FALSE(dll.GetLoadedDLL());
  EXPECT_TRUE(wynfake::Calls().empty());

  // A failure is scripted so the test can tell two things apart: the operation failed, yet loading
  // succeeded and the binding stays loaded.
  wynfake::ScriptResult("WinBioCloseSession", WINBIO_E_INVALID_UNIT);
  EXPECT_EQ(dll.CloseSession(7), WINBIO_E_INVALID_UNIT) << "a failing result comes back unchanged";
  EXPECT_TRUE(dll.GetLoadedDLL()) << "loaded whatever the first operation's result";
}

// Covers methods with quite different parameters, including Free with a null pointer, to show that
// loading comes before anything else they do.
TEST_F(BindingTest, MissingLibraryRaisesOnEveryCallAndIsRetried) {
  TwynBiometrics_WinBio_DLL dll;
  // Not the default name: on Windows the fake module is winbio.dll beside this program.
  dll.SetDLLName(u"wynmissing.dll");
  const std::function<void()> calls[] = {
      [&] { dll.Identify(1, nullptr, nullptr, nullptr, nullptr); },
      [&] {
        dll.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, {}, 0, nullptr, nullptr);
      },
      [&] { dll.Free(nullptr); },
      [&] { dll.GetEnabledSetting(nullptr, nullptr); },
      [&] { dll.AcquireFocus(); },
  };
  // The second round shows that a failed load is not remembered as done: the binding stays
  // unloaded and raises the same error again on each call.
  for (int round = 0; round < 2; ++round) {
    for (const auto& call : calls) {
      EXPECT_EQ(MessageOf(call), "Error loading DLL - \"wynmissing.dll\"");
      EXPECT_FALSE(dll.GetLoadedDLL());
    }
  }
}

TEST_F(BindingTest, SetDLLNameToAMissingFileAndBack) {
  TwynBiometrics_WinBio_DLL dll;
  dll.SetDLLName(u"/nonexistent/folder/nowhere.dll");
  EXPECT_EQ(MessageOf([&] { dll.Cancel(1); }),
            "Error loading DLL - \"/nonexistent/folder/nowhere.dll\"");
  // The failure above left the binding unloaded, so the new name takes effect at the next
  // operation. The same object recovers without being created again.
  dll.SetDLLName(FakePath());
  EXPECT_EQ(dll.Cancel(1), S_OK);
  EXPECT_TRUE(dll.GetLoadedDLL());
  dll.SetDLLName(u"/nonexistent/folder/nowhere.dll");  // no reload once loaded
  EXPECT_EQ(dll.Cancel(2), S_OK);
  // Cancel(1) and Cancel(2) both reached the fake, although the name pointed to a missing file
  // again before the second one. The attempt before loading is not counted, as no module was there
  // to record it.
  EXPECT_EQ(wynfake::CallsTo("WinBioCancel").size(), 2u);
}

TEST_F(BindingTest, AMissingFunctionFailsAloneAndEveryTime) {
  TwynBiometrics_WinBio_DLL dll;
  dll.SetDLLName(NoFocusPath());
  WINBIO_UNIT_ID unit = 0;
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  WINBIO_REJECT_DETAIL reject = 0;
  // Succeeds although this module lacks an export, so a missing function does not spoil loading or
  // the other methods.
  EXPECT_EQ(dll.Identify(1, &unit, &identity, &subFactor, &reject), S_OK);
  // Repeated because a failed lookup must not leave a null pointer behind that the second call
  // would then use.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(MessageOf([&] { dll.AcquireFocus(); }),
              "Entry Point not found - \"WinBioAcquireFocus\"");
  }
  EXPECT_EQ(dll.ReleaseFocus(), S_OK);
}

struct PoolCase {
  // The pool type handed to the binding's method.
  WINBIO_POOL_TYPE given;
  // The number expected in the fake's recorded arguments, where pool types appear as plain
  // integers.
  std::uint64_t passed;
};

// Inherits the reset and the memory check of BindingTest, so each pool value starts with an empty
// call record.
class PoolMappingTest : public BindingTest, public testing::WithParamInterface<PoolCase> {};

// The binding passes the private pool on as it is and turns each other value into the system pool.
// An unknown number such as 77 therefore reaches the framework as 1, not as 77. Both ways of
// opening a session are checked because each is a method of its own.
TEST_P(PoolMappingTest, OnlyPrivateStaysPrivate) {
  TwynBiometrics_WinBio_DLL dll;
  dll.SetDLLName(FakePath());
  WINBIO_SESSION_HANDLE handle = 0;
  ASSERT_EQ(dll.OpenSession(WINBIO_TYPE_FINGERPRINT, GetParam().given, WINBIO_FLAG_BASIC, {}, 0,
                            nullptr, &handle),
            S_OK);
  // Passes two units where the synchronous open above passes none, so the two calls together cover
  // the filled and the empty array.
  ASSERT_EQ(
      dll.AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, GetParam().given, 0, {4, 5}, 2, nullptr,
                           WINBIO_ASYNC_NOTIFY_NONE, nullptr, 0, nullptr, nullptr, 0, &handle),
      S_OK);
  const auto sync = wynfake::CallsTo("WinBioOpenSession");
  const auto async = wynfake::CallsTo("WinBioAsyncOpenSession");
  ASSERT_EQ(sync.size(), 1u);
  ASSERT_EQ(async.size(), 1u);
  // The pool type is the second parameter of both functions, hence index 1 in both records.
  EXPECT_EQ(sync[0].args[1], GetParam().passed);
  EXPECT_EQ(async[0].args[1], GetParam().passed);
  // An empty unit array is passed as a null pointer; a filled one with its count.
  EXPECT_TRUE(sync[0].IsNull(3));
  EXPECT_EQ(sync[0].args[4], 0u);
  EXPECT_EQ(async[0].unitIds, (std::vector<WINBIO_UNIT_ID>{4, 5}));
}

INSTANTIATE_TEST_SUITE_P(Pools, PoolMappingTest,
                         testing::Values(PoolCase{WINBIO_POOL_UNKNOWN, 1},
                                         PoolCase{WINBIO_POOL_SYSTEM, 1},
                                         PoolCase{WINBIO_POOL_PRIVATE, 2},
                                         PoolCase{WINBIO_POOL_UNASSIGNED, 1},
                                         PoolCase{static_cast<WINBIO_POOL_TYPE>(77), 1}));

// Every method reaches the framework function of its row, with its arguments in order.
struct RowCase {
  // The export's name as the fake records it. It also becomes the name of the test instance, so it
  // has to be unique among the rows and made of letters, digits or underscores only.
  const char* function;
  std::function<void(TwynBiometrics_WinBio_DLL&)> call;
  std::vector<std::uint64_t> args;  // leading scalar arguments to check
};

// One instance runs for each row, with a newly reset fake, which is what allows the test to demand
// exactly one recorded call.
class RowTest : public BindingTest, public testing::WithParamInterface<RowCase> {};

TEST_P(RowTest, CallsItsFrameworkFunction) {
  TwynBiometrics_WinBio_DLL dll;
  dll.SetDLLName(FakePath());
  // The framework's result is ignored; the row is about which function was reached and with what.
  GetParam().call(dll);
  const auto calls = wynfake::Calls();
  // Looks at the calls to all functions and not just the expected one, so a method that also
  // called a second function would fail here.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, GetParam().function);
  // Only the leading arguments are compared, as many as the row lists. An empty list checks the
  // function's name alone, as for calls that take an identity by value or no arguments at all.
  const auto& expected = GetParam().args;
  // Has to be fatal, because the loop below indexes the recorded arguments up to the expected
  // count.
  ASSERT_GE(calls[0].args.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(calls[0].args[i], expected[i]) << "argument " << i;
  }
}

using D = TwynBiometrics_WinBio_DLL;
// At namespace scope so that the lambdas in the table can use it without capturing it, and so that
// its address stays valid until the last row has run.
WINBIO_IDENTITY gIdentity{};

// Rows use differing numbers where they can, so that swapped arguments show: {9, 8} would come out
// as {8, 9}. Some methods have shorter names than the function they reach; CaptureWithCallback,
// for instance, leads to WinBioEnrollCaptureWithCallback and SampleWithCallback to
// WinBioCaptureSampleWithCallback. A new method needs a row here to be covered.
INSTANTIATE_TEST_SUITE_P(
    AllRows, RowTest,
    testing::Values(
        RowCase{"WinBioEnumServiceProviders",
                [](D& d) { d.EnumServiceProviders(8, nullptr, nullptr); },
                {8}},
        RowCase{"WinBioEnumBiometricUnits",
                [](D& d) { d.EnumBiometricUnits(8, nullptr, nullptr); },
                {8}},
        RowCase{"WinBioEnumDatabases", [](D& d) { d.EnumDatabases(8, nullptr, nullptr); }, {8}},
        RowCase{"WinBioAsyncOpenFramework",
                [](D& d) {
                  // The two leading zeros are the notification method and the null window handle;
                  // 3 is the message code.
                  d.AsyncOpenFramework(WINBIO_ASYNC_NOTIFY_NONE, nullptr, 3, nullptr, nullptr, 0,
                                       nullptr);
                },
                {0, 0, 3}},
        RowCase{"WinBioCloseFramework", [](D& d) { d.CloseFramework(9); }, {9}},
        RowCase{"WinBioAsyncEnumServiceProviders",
                [](D& d) { d.AsyncEnumServiceProviders(9, 8); },
                {9, 8}},
        RowCase{
            "WinBioAsyncEnumBiometricUnits", [](D& d) { d.AsyncEnumBiometricUnits(9, 8); }, {9, 8}},
        RowCase{"WinBioAsyncEnumDatabases", [](D& d) { d.AsyncEnumDatabases(9, 8); }, {9, 8}},
        RowCase{"WinBioAsyncMonitorFrameworkChanges",
                [](D& d) { d.AsyncMonitorFrameworkChanges(9, 0x30); },
                {9, 0x30}},
        RowCase{"WinBioOpenSession",
                [](D& d) { d.OpenSession(8, WINBIO_POOL_SYSTEM, 1, {}, 0, nullptr, nullptr); },
                {8, 1, 1}},
        RowCase{"WinBioAsyncOpenSession",
                [](D& d) {
                  // The private pool is used because the binding leaves it unchanged, so 2 is
                  // expected as the second argument.
                  d.AsyncOpenSession(8, WINBIO_POOL_PRIVATE, 0x10000, {}, 0, nullptr,
                                     WINBIO_ASYNC_NOTIFY_NONE, nullptr, 0, nullptr, nullptr, 0,
                                     nullptr);
                },
                {8, 2, 0x10000}},
        RowCase{"WinBioCloseSession", [](D& d) { d.CloseSession(5); }, {5}},
        RowCase{"WinBioVerify",
                [](D& d) { d.Verify(5, &gIdentity, 7, nullptr, nullptr, nullptr); },
                {5}},
        RowCase{"WinBioVerifyWithCallback",
                [](D& d) { d.VerifyWithCallback(5, &gIdentity, 7, nullptr, nullptr); },
                {5}},
        RowCase{
            "WinBioIdentify", [](D& d) { d.Identify(5, nullptr, nullptr, nullptr, nullptr); }, {5}},
        RowCase{"WinBioIdentifyWithCallback",
                [](D& d) { d.IdentifyWithCallback(5, nullptr, nullptr); },
                {5}},
        RowCase{"WinBioWait", [](D& d) { d.Wait(5); }, {5}},
        RowCase{"WinBioCancel", [](D& d) { d.Cancel(5); }, {5}},
        RowCase{"WinBioLocateSensor", [](D& d) { d.LocateSensor(5, nullptr); }, {5}},
        RowCase{"WinBioLocateSensorWithCallback",
                [](D& d) { d.LocateSensorWithCallback(5, nullptr, nullptr); },
                {5}},
        RowCase{"WinBioEnrollBegin", [](D& d) { d.EnrollBegin(5, 6, 2); }, {5, 6, 2}},
        RowCase{"WinBioEnrollSelect",
                [](D& d) { d.EnrollSelect(5, 0x1122334455667788ull); },
                {5, 0x1122334455667788ull}},
        RowCase{"WinBioEnrollCapture", [](D& d) { d.EnrollCapture(5, nullptr); }, {5}},
        RowCase{"WinBioEnrollCaptureWithCallback",
                [](D& d) { d.CaptureWithCallback(5, nullptr, nullptr); },
                {5}},
        RowCase{"WinBioEnrollCommit", [](D& d) { d.EnrollCommit(5, nullptr, nullptr); }, {5}},
        RowCase{"WinBioEnrollDiscard", [](D& d) { d.EnrollDiscard(5); }, {5}},
        RowCase{"WinBioEnumEnrollments",
                [](D& d) { d.EnumEnrollments(5, 2, &gIdentity, nullptr, nullptr); },
                {5, 2}},
        RowCase{"WinBioRegisterEventMonitor",
                [](D& d) { d.RegisterEventMonitor(5, 3, nullptr, nullptr); },
                {5, 3}},
        RowCase{"WinBioUnregisterEventMonitor", [](D& d) { d.UnregisterEventMonitor(5); }, {5}},
        RowCase{"WinBioMonitorPresence", [](D& d) { d.MonitorPresence(5, 2); }, {5, 2}},
        RowCase{"WinBioCaptureSample",
                [](D& d) { d.CaptureSample(5, 0, 0x20, nullptr, nullptr, nullptr, nullptr); },
                {5, 0, 0x20}},
        RowCase{"WinBioCaptureSampleWithCallback",
                [](D& d) { d.SampleWithCallback(5, 2, 0x20, nullptr, nullptr); },
                {5, 2, 0x20}},
        RowCase{
            "WinBioDeleteTemplate", [](D& d) { d.DeleteTemplate(5, 2, &gIdentity, 0xFF); }, {5, 2}},
        RowCase{"WinBioLockUnit", [](D& d) { d.LockUnit(5, 2); }, {5, 2}},
        RowCase{"WinBioUnlockUnit", [](D& d) { d.UnlockUnit(5, 2); }, {5, 2}},
        RowCase{"WinBioControlUnit",
                [](D& d) { d.ControlUnit(5, 2, 1, 77, nullptr, 0, nullptr, 0, nullptr, nullptr); },
                {5, 2, 1, 77}},
        RowCase{"WinBioControlUnitPrivileged",
                [](D& d) {
                  d.ControlUnitPrivileged(5, 2, 1, 77, nullptr, 0, nullptr, 0, nullptr, nullptr);
                },
                {5, 2, 1, 77}},
        RowCase{"WinBioGetProperty",
                [](D& d) { d.GetProperty(5, 1, 1, 2, nullptr, 0, nullptr, nullptr); },
                {5, 1, 1, 2}},
        RowCase{"WinBioSetProperty",
                [](D& d) { d.SetProperty(5, 1, 1, 2, nullptr, 0, nullptr, 0); },
                {5, 1, 1, 2}},
        RowCase{"WinBioFree", [](D& d) { d.Free(nullptr); }, {0}},
        RowCase{"WinBioSetCredential", [](D& d) { d.SetCredential(1, nullptr, 0, 2); }, {1}},
        RowCase{"WinBioRemoveCredential", [](D& d) { d.RemoveCredential(gIdentity, 1); }, {}},
        RowCase{"WinBioRemoveAllCredentials", [](D& d) { d.RemoveAllCredentials(); }, {}},
        RowCase{
            "WinBioRemoveAllDomainCredentials", [](D& d) { d.RemoveAllDomainCredentials(); }, {}},
        RowCase{"WinBioGetCredentialState",
                [](D& d) { d.GetCredentialState(gIdentity, 1, nullptr); },
                {}},
        RowCase{"WinBioLogonIdentifiedUser", [](D& d) { d.LogonIdentifiedUser(5); }, {5}},
        RowCase{
            "WinBioGetEnrolledFactors", [](D& d) { d.EnrolledFactors(&gIdentity, nullptr); }, {}},
        RowCase{"WinBioGetEnabledSetting", [](D& d) { d.GetEnabledSetting(nullptr, nullptr); }, {}},
        RowCase{"WinBioGetLogonSetting", [](D& d) { d.GetLogonSetting(nullptr, nullptr); }, {}},
        RowCase{"WinBioGetDomainLogonSetting",
                [](D& d) { d.DomainLogonSetting(nullptr, nullptr); },
                {}},
        RowCase{"WinBioAcquireFocus", [](D& d) { d.AcquireFocus(); }, {}},
        RowCase{"WinBioReleaseFocus", [](D& d) { d.ReleaseFocus(); }, {}}),
    [](const testing::TestParamInfo<RowCase>& p) { return std::string(p.param.function); });

// The identity is passed by value, so the row for this function lists no number to check. This
// test looks at the contents instead: the type and Data1 have to come through the call unharmed,
// which a wrong calling convention or structure layout would spoil.
TEST_F(BindingTest, ByValueIdentityReachesTheFramework) {
  TwynBiometrics_WinBio_DLL dll;
  dll.SetDLLName(FakePath());
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = 0xCAFEBABE;
  ASSERT_EQ(dll.RemoveCredential(identity, 1), S_OK);
  const auto calls = wynfake::CallsTo("WinBioRemoveCredential");
  ASSERT_EQ(calls.size(), 1u);
  // Has to be fatal, since the checks below read through the optional.
  ASSERT_TRUE(calls[0].identity.has_value());
  EXPECT_EQ(calls[0].identity->Type, WINBIO_ID_TYPE_GUID);
  EXPECT_EQ(calls[0].identity->Value.TemplateGuid.Data1, 0xCAFEBABEu);
}

// Uses no fixture, so the fake is not reset here; the checks rely on the binding's own state and
// not on call counts. The name has to be assigned before the first WinBioDLL call, because that
// call creates the binding and gives it the name.
TEST(ProcessWideBindingTest, CreatedOnFirstUseWithTheLibraryNameAndWithoutLoading) {
  WinBioDLLName() = FakePath();
  TwynBiometrics_WinBio_DLL* dll = WinBioDLL();
  // A second call has to return the same object, as the loaded state belongs to it.
  EXPECT_EQ(dll, WinBioDLL());
  EXPECT_EQ(dll->DLLName(), FakePath());
  // No other test of this program touches the process-wide binding.
  EXPECT_FALSE(dll->GetLoadedDLL());
  // The first operation is what loads the library, just as for a binding created directly.
  EXPECT_EQ(dll->ReleaseFocus(), S_OK);
  EXPECT_TRUE(dll->GetLoadedDLL());
}

}  // namespace
}  // namespace wyn
