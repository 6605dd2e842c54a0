// The fake framework module, loaded by path and called through its exports as the binding does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fake_winbio.h"

#if defined(_WIN32)
// Declared here rather than taken from the system headers, whose HRESULT clashes with ours.
extern "C" __declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
extern "C" __declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
extern "C" __declspec(dllimport) int __stdcall FreeLibrary(void* module);
#else
#include <dlfcn.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace wynfake {
namespace {

// Owns one loaded library for the lifetime of the object. Copying is deleted because two owners of
// one handle would each unload it. Function pointers taken from a Module are usable only while it
// lives, so whatever keeps such pointers must not outlast it.
class Module {
 public:
  explicit Module(const char* path) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path);
#else
    // RTLD_NOW resolves the library's undefined functions during loading, so an unresolved one
    // makes this call fail instead of surfacing at a later call in the middle of a test.
    handle_ = dlopen(path, RTLD_NOW);
#endif
    if (handle_ == nullptr) {
      // Throwing from the constructor means the destructor never runs, so a null handle never
      // reaches the unloading call.
      throw std::runtime_error(std::string("cannot load ") + path);
    }
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }

  // Prototype has to be the function pointer type of the export; the cast takes the caller's word
  // for it and nothing checks the signature. A name the library does not export gives null, which
  // the export test uses to tell the two builds apart.
  template <class Prototype>
  Prototype Get(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<Prototype>(GetProcAddress(handle_, name));
#else
    return reinterpret_cast<Prototype>(dlsym(handle_, name));
#endif
  }

 private:
  void* handle_ = nullptr;
};

constexpr const char* kFunctionNames[] = {"WinBioEnumServiceProviders",
                                          "WinBioEnumBiometricUnits",
                                          "WinBioEnumDatabases",
                                          "WinBioAsyncOpenFramework",
                                          "WinBioCloseFramework",
                                          "WinBioAsyncEnumServiceProviders",
                                          "WinBioAsyncEnumBiometricUnits",
                                          "WinBioAsyncEnumDatabases",
                                          "WinBioAsyncMonitorFrameworkChanges",
                                          "WinBioOpenSession",
                                          "WinBioAsyncOpenSession",
                                          "WinBioCloseSession",
                                          "WinBioVerify",
                                          "WinBioVerifyWithCallback",
                                          "WinBioIdentify",
                                          "WinBioIdentifyWithCallback",
                                          "WinBioWait",
                                          "WinBioCancel",
                                          "WinBioLocateSensor",
                                          "WinBioLocateSensorWithCallback",
                                          "WinBioEnrollBegin",
                                          "WinBioEnrollSelect",
                                          "WinBioEnrollCapture",
                                          "WinBioEnrollCaptureWithCallback",
                                          "WinBioEnrollCommit",
                                          "WinBioEnrollDiscard",
                                          "WinBioEnumEnrollments",
                                          "WinBioRegisterEventMonitor",
                                          "WinBioUnregisterEventMonitor",
                                          "WinBioMonitorPresence",
                                          "WinBioCaptureSample",
                                          "WinBioCaptureSampleWithCallback",
                                          "WinBioDeleteTemplate",
                                          "WinBioLockUnit",
                                          "WinBioUnlockUnit",
                                          "WinBioControlUnit",
                                          "WinBioControlUnitPrivileged",
                                          "WinBioGetProperty",
                                          "WinBioSetProperty",
                                          "WinBioFree",
                                          "WinBioSetCredential",
                                          "WinBioRemoveCredential",
                                          "WinBioRemoveAllCredentials",
                                          "WinBioRemoveAllDomainCredentials",
                                          "WinBioGetCredentialState",
                                          "WinBioLogonIdentifiedUser",
                                          "WinBioGetEnrolledFactors",
                                          "WinBioGetEnabledSetting",
                                          "WinBioGetLogonSetting",
                                          "WinBioGetDomainLogonSetting",
                                          "WinBioAcquireFocus",
                                          "WinBioReleaseFocus"};
// The count catches a line dropped from the list. It also catches a forgotten comma, which would
// join two adjacent literals into one name that no module exports.
static_assert(std::size(kFunctionNames) == 52);

// Zeroes the whole structure first, so that bytes not set here, such as the rest of the value
// union, are the same in each identity built this way. SameIdentity depends on that. The mark in
// the last byte of Data4 makes a comparison cover the tail of the GUID as well as Data1, which
// alone varies between the identities of these tests.
WINBIO_IDENTITY GuidIdentity(std::uint32_t data1) {
  WINBIO_IDENTITY identity;
  std::memset(&identity, 0, sizeof identity);
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = data1;
  identity.Value.TemplateGuid.Data4[7] = 0x5A;
  return identity;
}

// Compares raw bytes, including those the identity's type does not use. Both sides therefore need
// equal unused bytes, which holds for copies of what GuidIdentity builds but not for a structure
// that was only partly filled.
bool SameIdentity(const WINBIO_IDENTITY& a, const WINBIO_IDENTITY& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the completion routine saw of one record, taken before it released the record.
struct Seen {
  // A shallow copy: pointers inside it still refer to the framework's memory, which has been
  // released by the time a test reads them. Tests may compare such a pointer or pass it to the
  // fake's bookkeeping, but must not read through it.
  WINBIO_ASYNC_RESULT record;
  std::thread::id thread;
  // The sample's bytes, copied while the record was still alive, because the pointer in the record
  // copy is dead afterwards. It stays empty for other operations and for captures without a
  // sample.
  std::vector<std::uint8_t> sample;
  // What the free function answered when the routine released the record.
  HRESULT freed;
};

// Collects completions; the routine is a plain function, as the framework requires.
struct Completions {
  std::mutex mutex;
  std::vector<Seen> seen;
  // Has to come from the module that delivers the completions, since each module keeps its own
  // account of blocks. The unloading test swaps it for the second module's function and puts it
  // back afterwards.
  TWinBioFree free = nullptr;
  // Runs on the delivering thread after the record was copied, before it is released.
  std::function<void(const WINBIO_ASYNC_RESULT&)> react;

  // Returns a copy made under the lock, so a test can walk through it while the delivering thread
  // appends further entries.
  std::vector<Seen> Snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// The routine is a plain function without captures, and the user data is itself under test, so the
// routine finds its collector through this global. SetUp sets it and TearDown clears it; the
// routine dereferences it without a check, so it has to be set whenever a completion can arrive.
Completions* gCompletions = nullptr;

// Runs on the delivering thread in a fixed order: copy the record, let react look at it, release
// it, then publish the copy. An entry visible in seen therefore means that its record has already
// been released and that freed holds the answer. The mutex is taken only for publishing, so react
// and the free function run without it.
void CompletionRoutine(PWINBIO_ASYNC_RESULT result) {
  Seen seen{*result, std::this_thread::get_id(), {}, S_OK};
  // The operation is tested before the sample because Parameters is a union: for another operation
  // the same bytes mean something else and could pass for a sample pointer. A rejected capture has
  // a null sample and is skipped.
  if (result->Operation == WINBIO_OPERATION_CAPTURE_SAMPLE &&
      result->Parameters.CaptureSample.Sample != nullptr) {
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(result->Parameters.CaptureSample.Sample);
    // The block holds sample.size() bytes; SampleSize may claim otherwise.
    seen.sample.assign(bytes, bytes + result->Parameters.CaptureSample.SampleSize);
  }
  // An empty std::function throws when called, and many tests leave react unset. It is read here
  // without the lock, so a test has to assign it before it opens the session that can cause a
  // completion.
  if (gCompletions->react) {
    gCompletions->react(*result);
  }
  seen.freed = gCompletions->free(result);
  std::lock_guard lock(gCompletions->mutex);
  gCompletions->seen.push_back(seen);
}

// Googletest builds a new fixture object for each test, so the module handle, the function
// pointers and the collector belong to one test alone. TearDown checks only that the reset
// succeeds and not the memory account, which lets tests here release blocks wrongly on purpose.
class FakeWinBioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a fake that
    // could not be reset.
    ASSERT_TRUE(Reset());
    completions_.free = free_;
    gCompletions = &completions_;
  }
  void TearDown() override {
    // The reset comes before the global is cleared because CompletionRoutine would dereference a
    // null pointer if it ran after the clearing.
    EXPECT_TRUE(Reset());
    gCompletions = nullptr;
  }

  // Opens a session that reports through CompletionRoutine. The open itself is completed too, so
  // seen starts with an open record of sequence number 1 and the first command on the session gets
  // number 2. The check is an EXPECT because the fatal ASSERT macros need a function returning
  // void; if the open fails, the caller gets whatever the handle then holds, initially 0.
  WINBIO_SESSION_HANDLE OpenAsync(void* userData) {
    WINBIO_SESSION_HANDLE session = 0;
    EXPECT_EQ(asyncOpenSession_(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT,
                                nullptr, 0, WINBIO_DB_DEFAULT, WINBIO_ASYNC_NOTIFY_CALLBACK,
                                nullptr, 0, CompletionRoutine, userData, 0, &session),
              S_OK);
    return session;
  }

  // Has to stay the first member: members are initialized in the order of their declaration, and
  // the pointers below are looked up through it. For the same reason it is destroyed last, after
  // the collector.
  Module module_{WYNFAKE_WINBIO_PATH};
  const TWinBioOpenSession openSession_ = module_.Get<TWinBioOpenSession>("WinBioOpenSession");
  const TWinBioAsyncOpenSession asyncOpenSession_ =
      module_.Get<TWinBioAsyncOpenSession>("WinBioAsyncOpenSession");
  const TWinBioIdentify identify_ = module_.Get<TWinBioIdentify>("WinBioIdentify");
  const TWinBioCancel cancel_ = module_.Get<TWinBioCancel>("WinBioCancel");
  const TWinBioEnrollCapture enrollCapture_ =
      module_.Get<TWinBioEnrollCapture>("WinBioEnrollCapture");
  const TWinBioCaptureSample captureSample_ =
      module_.Get<TWinBioCaptureSample>("WinBioCaptureSample");
  const TWinBioEnumBiometricUnits enumUnits_ =
      module_.Get<TWinBioEnumBiometricUnits>("WinBioEnumBiometricUnits");
  const TWinBioFree free_ = module_.Get<TWinBioFree>("WinBioFree");
  Completions completions_;
};

TEST_F(FakeWinBioTest, ExportsAllFunctionsAndTheSecondBuildLacksOnlyAcquireFocus) {
  Module nofocus(WYNFAKE_WINBIO_NOFOCUS_PATH);
  for (const char* name : kFunctionNames) {
    // The prototype serves only to ask whether the export exists; nothing is called through it.
    EXPECT_NE(module_.Get<void (*)()>(name), nullptr) << name;
    const bool focus = std::strcmp(name, "WinBioAcquireFocus") == 0;
    // Both sides are truth values. For WinBioAcquireFocus focus is true, so the pointer has to be
    // null; for each other name it must not be null.
    EXPECT_EQ(nofocus.Get<void (*)()>(name) != nullptr, !focus) << name;
  }
  // The second build is a module of its own: its calls leave this one's record alone.
  const auto identify = nofocus.Get<TWinBioIdentify>("WinBioIdentify");
  // Were both paths to give the same loaded module, the check of the call record below would prove
  // nothing, so the test stops here.
  ASSERT_NE(identify, identify_);
  EXPECT_EQ(identify(1, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Calls().empty());
}

// Walks one function through its sources of answers: two scripts used up in the order they were
// queued, then the default, which can be used any number of times.
TEST_F(FakeWinBioTest, ScriptsAreTakenInOrderThenTheDefault) {
  FakeResponse matched;
  matched.unitId = 3;
  matched.identity = GuidIdentity(0x1234);
  matched.subFactor = WINBIO_ANSI_381_POS_RH_INDEX_FINGER;
  Script("WinBioIdentify", matched);
  FakeResponse rejected;
  rejected.result = WINBIO_E_BAD_CAPTURE;
  rejected.unitId = 4;
  rejected.rejectDetail = WINBIO_FP_TOO_FAST;
  rejected.identity = GuidIdentity(0x9999);  // not handed out on failure
  Script("WinBioIdentify", rejected);
  EXPECT_EQ(PendingScripts("WinBioIdentify"), 2u);

  WINBIO_UNIT_ID unit = 0;
  WINBIO_IDENTITY identity = GuidIdentity(0);
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  // A value no response here uses, so the 0 expected below shows that a successful call writes the
  // reject detail too.
  WINBIO_REJECT_DETAIL reject = 77;
  EXPECT_EQ(identify_(1, &unit, &identity, &subFactor, &reject), S_OK);
  EXPECT_EQ(unit, 3u);
  EXPECT_TRUE(SameIdentity(identity, GuidIdentity(0x1234)));
  EXPECT_EQ(subFactor, WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  EXPECT_EQ(reject, 0u);

  EXPECT_EQ(identify_(1, &unit, &identity, &subFactor, &reject), WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(unit, 4u);
  EXPECT_EQ(reject, WINBIO_FP_TOO_FAST);
  // Still the identity from the first call: the failing call wrote the unit and the reject detail
  // but left the identity alone, although its script carried 0x9999.
  EXPECT_TRUE(SameIdentity(identity, GuidIdentity(0x1234)));

  // Without scripts: the initial default (S_OK, zeros), then one that was set.
  EXPECT_EQ(identify_(1, &unit, &identity, &subFactor, &reject), S_OK);
  EXPECT_EQ(unit, 0u);
  // The type was GUID after the earlier calls, so a null type here shows that the default answer
  // overwrote the identity instead of skipping it.
  EXPECT_EQ(identity.Type, WINBIO_ID_TYPE_NULL);
  FakeResponse fallback;
  fallback.result = WINBIO_E_NO_MATCH;
  SetDefault("WinBioIdentify", fallback);
  // Called twice because a default is not used up: the second call gets the same answer, while a
  // script would have answered only once. Null output pointers are accepted.
  EXPECT_EQ(identify_(1, nullptr, nullptr, nullptr, nullptr), WINBIO_E_NO_MATCH);
  EXPECT_EQ(identify_(1, nullptr, nullptr, nullptr, nullptr), WINBIO_E_NO_MATCH);
  EXPECT_EQ(PendingScripts("WinBioIdentify"), 0u);

  // The name is misspelled on purpose. An unknown function name throws at once, so a typing error
  // in a test cannot leave a script queued that no call will ever take.
  EXPECT_THROW(ScriptResult("WinBioIdentity", S_OK), std::invalid_argument);
}

TEST_F(FakeWinBioTest, RecordsArgumentsAndWhatTheyPointAt) {
  WINBIO_UNIT_ID units[] = {7, 9};
  WINBIO_GUID database{0xA1B2C3D4, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  WINBIO_SESSION_HANDLE first = 0;
  WINBIO_SESSION_HANDLE second = 0;
  FakeResponse scripted;
  scripted.sessionHandle = 40;
  // The first response names no handle, so the fake hands out its own, which is 1 after a reset.
  // The second carries 40 and that value is handed out instead.
  Script("WinBioOpenSession", FakeResponse{});
  Script("WinBioOpenSession", scripted);
  ASSERT_EQ(openSession_(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_PRIVATE, WINBIO_FLAG_RAW, units, 2,
                         &database, &first),
            S_OK);
  ASSERT_EQ(openSession_(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, nullptr,
                         0, WINBIO_DB_DEFAULT, &second),
            S_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 40u);

  const std::vector<FakeCall> calls = CallsTo("WinBioOpenSession");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  // Arguments are recorded as numbers in the order of the parameters: type 8, pool 2, flags 1, the
  // unit array's address, its count 2, the address of the database GUID and the address of the
  // output handle.
  EXPECT_THAT(calls[0].args,
              ::testing::ElementsAre(8u, 2u, 1u, reinterpret_cast<std::uintptr_t>(units), 2u,
                                     reinterpret_cast<std::uintptr_t>(&database),
                                     reinterpret_cast<std::uintptr_t>(&first)));
  // The array's contents are recorded beside its address, and so is the GUID below, so a test can
  // check the values passed and not only the pointers.
  EXPECT_THAT(calls[0].unitIds, ::testing::ElementsAre(7u, 9u));
  ASSERT_TRUE(calls[0].databaseId.has_value());
  EXPECT_EQ(std::memcmp(&*calls[0].databaseId, &database, sizeof database), 0);
  // The pseudo-pointer of the default database is recorded as a number, never read.
  EXPECT_TRUE(calls[1].IsNull(3));
  EXPECT_TRUE(calls[1].unitIds.empty());
  // The default database is the number 1 in pointer form. Reading through it as if it were a GUID
  // would crash, which is why databaseId has to be empty here.
  EXPECT_EQ(calls[1].args[5], 1u);
  EXPECT_FALSE(calls[1].databaseId.has_value());

  ClearCalls();
  EXPECT_TRUE(Calls().empty());
}

// Follows one block from allocation to a second release. FreeCount gives 0 for a block still held,
// then 1 and 2 for each release, and -1 for an address the fake never handed out.
TEST_F(FakeWinBioTest, TracksEveryBlockAndEveryRelease) {
  FakeResponse listed;
  listed.units.resize(2);
  listed.units[0].UnitId = 5;
  listed.units[1].UnitId = 6;
  Script("WinBioEnumBiometricUnits", listed);
  WINBIO_UNIT_SCHEMA* array = nullptr;
  SIZE_T count = 0;
  ASSERT_EQ(enumUnits_(WINBIO_TYPE_FINGERPRINT, &array, &count), S_OK);
  ASSERT_EQ(count, 2u);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0].UnitId, 5u);
  EXPECT_EQ(array[1].UnitId, 6u);
  ASSERT_EQ(OutstandingBlocks().size(), 1u);
  EXPECT_EQ(OutstandingBlocks()[0].origin, "WinBioEnumBiometricUnits");
  EXPECT_EQ(FreeCount(array), 0);
  EXPECT_THAT(MemoryProblems(), ::testing::HasSubstr("never released"));

  EXPECT_EQ(free_(array), S_OK);
  EXPECT_EQ(FreeCount(array), 1);
  EXPECT_TRUE(OutstandingBlocks().empty());
  EXPECT_EQ(MemoryProblems(), "");

  EXPECT_EQ(free_(nullptr), S_OK);  // recorded, harmless
  EXPECT_EQ(MemoryProblems(), "");
  // Two calls so far: the release of the array and the release of null. Both are recorded, but
  // only the first concerns a block.
  EXPECT_EQ(CallsTo("WinBioFree").size(), 2u);

  // The pointer is now dead, yet passing it is fine here: the fake looks the address up in its
  // account, refuses the release and still counts it, which takes the count from 1 to 2.
  EXPECT_EQ(free_(array), E_INVALIDARG);
  EXPECT_EQ(FreeCount(array), 2);
  EXPECT_THAT(DoubleFrees(), ::testing::ElementsAre(array));
  int local = 0;
  // A stack address stands for memory from elsewhere. It is refused with the same result as a
  // second release but listed separately, under UnknownFrees.
  EXPECT_EQ(free_(&local), E_INVALIDARG);
  EXPECT_EQ(FreeCount(&local), -1);
  EXPECT_THAT(UnknownFrees(), ::testing::ElementsAre(&local));
  EXPECT_THAT(MemoryProblems(), ::testing::HasSubstr("released 2 times"));
  EXPECT_THAT(MemoryProblems(), ::testing::HasSubstr("never handed out"));
}

TEST_F(FakeWinBioTest, SampleIsCopiedAndItsReportedSizeMayLie) {
  FakeResponse captured;
  captured.sample = {1, 2, 3, 4};
  // Larger than the sample on purpose: the call reports 100 bytes while the block holds only 4.
  // That is why the comparison below reads exactly 4 bytes and not the reported size.
  captured.sampleSize = 100;
  Script("WinBioCaptureSample", captured);
  PWINBIO_BIR sample = nullptr;
  SIZE_T size = 0;
  ASSERT_EQ(captureSample_(1, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW, nullptr, &sample,
                           &size, nullptr),
            S_OK);
  EXPECT_EQ(size, 100u);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(std::memcmp(sample, captured.sample.data(), 4), 0);
  ASSERT_EQ(Blocks().size(), 1u);
  EXPECT_EQ(Blocks()[0].size, 4u);
  EXPECT_EQ(free_(sample), S_OK);

  // A rejected capture reports why and hands out no sample.
  FakeResponse rejected;
  rejected.result = WINBIO_E_BAD_CAPTURE;
  rejected.rejectDetail = WINBIO_FP_TOO_SHORT;
  // Set although the call fails, so that the null pointer expected below shows the fake
  // withholding a sample it was given.
  rejected.sample = {9};
  Script("WinBioCaptureSample", rejected);
  // Cleared because it still holds the released pointer of the first capture, which would hide
  // whether the second call wrote anything.
  sample = nullptr;
  WINBIO_REJECT_DETAIL reject = 0;
  EXPECT_EQ(captureSample_(1, WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW, nullptr, &sample,
                           &size, &reject),
            WINBIO_E_BAD_CAPTURE);
  EXPECT_EQ(reject, WINBIO_FP_TOO_SHORT);
  EXPECT_EQ(sample, nullptr);
  // Blocks also lists released blocks, so the first sample still counts. A size of 1 means the
  // rejected capture allocated nothing.
  EXPECT_EQ(Blocks().size(), 1u);
}

TEST_F(FakeWinBioTest, AsynchronousSessionCompletesOnItsOwnThread) {
  int client = 0;
  const WINBIO_SESSION_HANDLE session = OpenAsync(&client);
  EXPECT_EQ(session, 1u);
  FakeResponse identified;
  // The two statuses are separate. The call itself returns the response's result, left at S_OK
  // here, while asyncStatus travels in the ApiStatus of the completion record.
  identified.asyncStatus = WINBIO_E_UNKNOWN_ID;
  identified.unitId = 2;
  identified.identity = GuidIdentity(0xBEEF);
  identified.subFactor = 3;
  identified.rejectDetail = WINBIO_FP_TOO_LOW;
  Script("WinBioIdentify", identified);
  // A marker that shows whether the call writes to the output pointer. On an asynchronous session
  // it must not; the scripted unit 2 arrives in the record instead.
  WINBIO_UNIT_ID unit = 55;
  EXPECT_EQ(identify_(session, &unit, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(unit, 55u);  // results come with the completion only
  // The completions arrive on another thread, so the collector may be read for its final contents
  // only after the fake reports itself idle.
  ASSERT_TRUE(WaitIdle());

  const std::vector<Seen> seen = completions_.Snapshot();
  // One record for the open and one for the identification.
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& each : seen) {
    EXPECT_NE(each.thread, std::this_thread::get_id());
    EXPECT_EQ(each.thread, CompletionThread());
    EXPECT_EQ(each.record.SessionHandle, session);
    EXPECT_EQ(each.record.UserData, &client);
    EXPECT_NE(each.record.TimeStamp, 0);
    EXPECT_EQ(each.freed, S_OK);
  }
  EXPECT_EQ(seen[0].record.Operation, WINBIO_OPERATION_OPEN);
  EXPECT_EQ(seen[0].record.SequenceNumber, 1u);
  EXPECT_EQ(seen[0].record.ApiStatus, S_OK);
  const WINBIO_ASYNC_RESULT& record = seen[1].record;
  EXPECT_EQ(record.Operation, WINBIO_OPERATION_IDENTIFY);
  EXPECT_EQ(record.SequenceNumber, 2u);
  EXPECT_EQ(record.ApiStatus, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(record.UnitId, 2u);
  EXPECT_TRUE(SameIdentity(record.Parameters.Identify.Identity, GuidIdentity(0xBEEF)));
  EXPECT_EQ(record.Parameters.Identify.SubFactor, 3);
  EXPECT_EQ(record.Parameters.Identify.RejectDetail, WINBIO_FP_TOO_LOW);
  EXPECT_EQ(MemoryProblems(), "");

  // A failed call queues nothing; neither does a failed open, which hands out no handle.
  ScriptResult("WinBioIdentify", WINBIO_E_SESSION_BUSY);
  EXPECT_EQ(identify_(session, nullptr, nullptr, nullptr, nullptr), WINBIO_E_SESSION_BUSY);
  ScriptResult("WinBioAsyncOpenSession", E_ACCESSDENIED);
  // A marker: the refused open must leave the caller's variable as it was.
  WINBIO_SESSION_HANDLE refused = 99;
  EXPECT_EQ(asyncOpenSession_(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, nullptr, 0,
                              WINBIO_DB_DEFAULT, WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                              CompletionRoutine, &client, 0, &refused),
            E_ACCESSDENIED);
  EXPECT_EQ(refused, 99u);
  ASSERT_TRUE(WaitIdle());
  // Still the two records from before, so neither failing call has produced a completion.
  EXPECT_EQ(completions_.Snapshot().size(), 2u);
}

// The enrollment chain: each capture completion asks for the next capture from the delivering
// thread, until one succeeds.
TEST_F(FakeWinBioTest, CompletionRoutineMayCallBackIntoTheModule) {
  for (const HRESULT status : {WINBIO_I_MORE_DATA, WINBIO_E_BAD_CAPTURE, S_OK}) {
    FakeResponse capture;
    capture.asyncStatus = status;
    capture.rejectDetail = status == WINBIO_E_BAD_CAPTURE ? WINBIO_FP_TOO_HIGH : 0;
    Script("WinBioEnrollCapture", capture);
  }
  // Assigned before the session is opened because the delivering thread reads it without a lock.
  // The first two completions each start another capture; the third has S_OK and ends the chain,
  // so one call from the test leads to three in total.
  completions_.react = [&](const WINBIO_ASYNC_RESULT& record) {
    if (record.Operation == WINBIO_OPERATION_ENROLL_CAPTURE && record.ApiStatus != S_OK) {
      EXPECT_EQ(enrollCapture_(record.SessionHandle, nullptr), S_OK);
    }
  };
  const WINBIO_SESSION_HANDLE session = OpenAsync(nullptr);
  ASSERT_EQ(enrollCapture_(session, nullptr), S_OK);
  // Two of the three calls are made by the routine, so the test waits for them to arrive first and
  // then for the last completion to be delivered.
  ASSERT_TRUE(WaitForCalls("WinBioEnrollCapture", 3));
  ASSERT_TRUE(WaitIdle());

  const std::vector<Seen> seen = completions_.Snapshot();
  // One open record and three captures.
  ASSERT_EQ(seen.size(), 4u);
  const HRESULT statuses[] = {WINBIO_I_MORE_DATA, WINBIO_E_BAD_CAPTURE, S_OK};
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].record.Operation, WINBIO_OPERATION_ENROLL_CAPTURE);
    // The open took number 1, so the capture at index 1 has number 2 and the last one, at index 3,
    // has number 4.
    EXPECT_EQ(seen[i].record.SequenceNumber, i + 1);
    EXPECT_EQ(seen[i].record.ApiStatus, statuses[i - 1]);
  }
  EXPECT_EQ(seen[2].record.Parameters.EnrollCapture.RejectDetail, WINBIO_FP_TOO_HIGH);
  const std::vector<FakeCall> captures = CallsTo("WinBioEnrollCapture");
  EXPECT_EQ(captures[0].thread, std::this_thread::get_id());
  EXPECT_EQ(captures[1].thread, CompletionThread());
  EXPECT_EQ(MemoryProblems(), "");
}

TEST_F(FakeWinBioTest, DeliversAnArbitraryCompletion) {
  int client = 0;
  const WINBIO_SESSION_HANDLE session = OpenAsync(&client);
  WINBIO_ASYNC_RESULT fields;
  // The fields left at zero matter: a zero session handle lets the fake fill in the real session,
  // while the 5 set further down is delivered as given.
  std::memset(&fields, 0, sizeof fields);
  fields.Operation = WINBIO_OPERATION_ENROLL_DISCARD;
  ASSERT_TRUE(DeliverCompletion(session, fields));
  fields.Operation = WINBIO_OPERATION_CAPTURE_SAMPLE;
  fields.ApiStatus = WINBIO_E_BAD_CAPTURE;
  fields.SessionHandle = 5;
  ASSERT_TRUE(DeliverCompletion(session, fields, std::vector<std::uint8_t>{8, 6, 4}));
  // No session was opened under this handle, so the delivery is refused and adds nothing to the
  // three records counted below.
  EXPECT_FALSE(DeliverCompletion(session + 1, fields));
  ASSERT_TRUE(WaitIdle());

  const std::vector<Seen> seen = completions_.Snapshot();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].record.Operation, WINBIO_OPERATION_ENROLL_DISCARD);
  EXPECT_EQ(seen[1].record.SessionHandle, session);
  EXPECT_EQ(seen[1].record.SequenceNumber, 2u);
  EXPECT_EQ(seen[1].record.UserData, &client);
  EXPECT_EQ(seen[2].record.SessionHandle, 5u);
  EXPECT_EQ(seen[2].record.SequenceNumber, 3u);
  EXPECT_EQ(seen[2].record.ApiStatus, WINBIO_E_BAD_CAPTURE);
  // The size comes from the three bytes passed to DeliverCompletion, as fields left it at zero.
  EXPECT_EQ(seen[2].record.Parameters.CaptureSample.SampleSize, 3u);
  EXPECT_THAT(seen[2].sample, ::testing::ElementsAre(8, 6, 4));
  // Releasing the record released the sample it refers to, as the framework does.
  EXPECT_TRUE(OutstandingBlocks().empty());
  EXPECT_EQ(FreeCount(seen[2].record.Parameters.CaptureSample.Sample), 1);
  // The sample went with its record, so releasing it by itself is a second release and is refused.
  // A routine that frees a captured sample as well as the record would be caught this way.
  EXPECT_EQ(free_(seen[2].record.Parameters.CaptureSample.Sample), E_INVALIDARG);
  EXPECT_EQ(DoubleFrees().size(), 1u);
}

TEST_F(FakeWinBioTest, HookHoldsACallUntilAnotherArrives) {
  // The hook only delays the call; the result comes from this script. The cancellation unblocks
  // the call but does not itself produce the canceled status.
  ScriptResult("WinBioIdentify", WINBIO_E_CANCELED);
  SetHook("WinBioIdentify", [](const FakeCall&) { WaitForCalls("WinBioCancel", 1); });
  // Atomic because the test reads it while the caller is still running. The plain result is read
  // only after join, which orders the write before the read.
  std::atomic<bool> returned{false};
  HRESULT result = S_OK;
  std::thread caller([&] {
    result = identify_(1, nullptr, nullptr, nullptr, nullptr);
    returned = true;
  });
  // The call is recorded before its hook runs, so this wait ends while the caller is still held
  // inside the hook.
  ASSERT_TRUE(WaitForCalls("WinBioIdentify", 1));
  // Gives a call that was wrongly let through the time to return, so that the next check can
  // notice it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);
  EXPECT_EQ(cancel_(1), S_OK);
  caller.join();
  EXPECT_EQ(result, WINBIO_E_CANCELED);
}

#if defined(__linux__)
// Unloading a module whose delivering thread runs stops that thread first.
TEST_F(FakeWinBioTest, UnloadingJoinsTheDeliveringThread) {
  // The kernel's number for the thread, because the entries under /proc/self/task are named by it;
  // a std::thread::id cannot be matched with them.
  std::atomic<long> deliverer{0};
  completions_.react = [&](const WINBIO_ASYNC_RESULT&) { deliverer = syscall(SYS_gettid); };
  {
    Module other(WYNFAKE_WINBIO_NOFOCUS_PATH);
    // The records now come from the second module, so they have to go back to its own free
    // function.
    completions_.free = other.Get<TWinBioFree>("WinBioFree");
    const auto open = other.Get<TWinBioAsyncOpenSession>("WinBioAsyncOpenSession");
    WINBIO_SESSION_HANDLE session = 0;
    ASSERT_EQ(
        open(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, nullptr, 0, WINBIO_DB_DEFAULT,
             WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0, CompletionRoutine, nullptr, 0, &session),
        S_OK);
    // The deadline keeps a lost completion from hanging the test: the loop ends and the size check
    // below fails instead.
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while (completions_.Snapshot().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(completions_.Snapshot().size(), 1u);
    EXPECT_EQ(completions_.Snapshot()[0].freed, S_OK);
  }
  // The second module is unloaded at this point, so its free function must not be called any more.
  completions_.free = free_;
  // The thread has ended once unloading returns; the kernel may take a moment to forget it.
  const std::filesystem::path task = "/proc/self/task/" + std::to_string(deliverer.load());
  // Zero would mean that react never ran. No task has that number, so without this check the test
  // would pass without having watched any thread.
  ASSERT_NE(deliverer.load(), 0);
  // Polls up to 1000 times with a pause of at least a millisecond, so it waits about a second or
  // somewhat more before giving up.
  for (int i = 0; i < 1000 && std::filesystem::exists(task); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(std::filesystem::exists(task));
}
#endif

}  // namespace
}  // namespace wynfake
