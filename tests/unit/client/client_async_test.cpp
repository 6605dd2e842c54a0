// Asynchronous mode: completions delivered from the fake framework's own thread.
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "client_fixture.h"

namespace wyn::test {
namespace {

class AsyncClientTest : public ClientTest {
 protected:
  // Opens an asynchronous session; it counts as open only when the open completion arrives.
  void OpenAsyncSession(WINBIO_SESSION_HANDLE session = 5) { OpenAsyncSession(client, session); }
  // Asynchronous mode is set before InitializeSensors, which picks the way to open. The handle is
  // checked after WaitIdle because the completion stores it. The log and the recorded calls are
  // then emptied, so a test sees just its own. A failed ASSERT leaves this helper but not the test
  // that called it.
  void OpenAsyncSession(TwynWinBioFingerPrint& aClient, WINBIO_SESSION_HANDLE session) {
    aClient.SetAsynchronous(true);
    ScriptUnits(1);
    wynfake::FakeResponse open;
    open.sessionHandle = session;
    wynfake::Script("WinBioAsyncOpenSession", open);
    ASSERT_TRUE(aClient.InitializeSensors());
    ASSERT_TRUE(wynfake::WaitIdle());
    ASSERT_EQ(aClient.Session(), session);
    TakeLog();
    wynfake::ClearCalls();
  }

  WINBIO_ASYNC_RESULT Completion(WINBIO_OPERATION_TYPE operation, HRESULT status,
                                 ULONGLONG sequence = 0) {
    // The record starts zeroed, so a parameter that a test does not set reads as zero. The session
    // is not part of it; the tests name that when they call DeliverCompletion.
    WINBIO_ASYNC_RESULT r{};
    r.Operation = operation;
    r.ApiStatus = status;
    r.SequenceNumber = sequence;
    return r;
  }
};

TEST_F(AsyncClientTest, OpenIsReportedByItsCompletionOnTheFrameworkThread) {
  client.SetAsynchronous(true);
  ScriptUnits(1);
  wynfake::FakeResponse open;
  open.sessionHandle = 5;
  wynfake::Script("WinBioAsyncOpenSession", open);
  // Written on the delivery thread and read by the test after WaitIdle, when the completion has
  // been handled.
  std::thread::id eventThread;
  // This replaces the handler set by the fixture, so it has to write the same log line itself.
  client.SetOnOpenSession([&](TObject*, std::uint32_t s) {
    eventThread = std::this_thread::get_id();
    Log("OpenSession " + std::to_string(s));
  });
  wynfake::SetHook("WinBioAsyncOpenSession", [&](const wynfake::FakeCall&) {
    Log("call");  // the open event must come after the call, from the completion
  });
  ASSERT_TRUE(client.InitializeSensors());
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"EnumBiometricUnit 10 1/1 current 10", "call", "OpenSession 5"}));
  EXPECT_EQ(client.Session(), 5u);
  EXPECT_NE(eventThread, std::this_thread::get_id());
  const auto calls = wynfake::CallsTo("WinBioAsyncOpenSession");
  ASSERT_EQ(calls.size(), 1u);
  // The indexes count the parameters of WinBioAsyncOpenSession from zero: 6 is the notification
  // method and 11 the flag for opening asynchronously.
  EXPECT_EQ(calls[0].args[6], WINBIO_ASYNC_NOTIFY_CALLBACK);
  EXPECT_EQ(calls[0].args[11], 0u) << "asynchronous-open flag false";
  // The user data is a bare pointer that the callback has to cast back to the base class. The
  // inner cast takes the address of that base part first, which need not equal the address of the
  // whole client.
  EXPECT_EQ(calls[0].userData,
            static_cast<void*>(static_cast<TwynBiometrics_WinBio_Client*>(&client)));
}

TEST_F(AsyncClientTest, AsyncOpenOutsideAsynchronousModeStoresTheHandleAtOnce) {
  ScriptUnits(1);
  wynfake::FakeResponse open;
  open.sessionHandle = 8;
  wynfake::Script("WinBioAsyncOpenSession", open);
  // The units are enumerated by hand, since calling DoAsyncOpenSession directly skips
  // InitializeSensors.
  client.EnumBiometricUnits();
  client.DoAsyncOpenSession();
  // Checked before WaitIdle on purpose: the handle has to be there from the call itself, whether
  // or not the completion has arrived.
  EXPECT_EQ(client.Session(), 8u);
  ASSERT_TRUE(wynfake::WaitIdle());  // the open completion reports it a second time
  EXPECT_EQ(TakeLog(),
            (Lines{"EnumBiometricUnit 10 1/1 current 10", "OpenSession 8", "OpenSession 8"}));
}

TEST_F(AsyncClientTest, IdentifyFailureIsOneErrorWithoutAbort) {
  OpenAsyncSession();
  wynfake::FakeResponse fails;
  // The call itself succeeds and the failure travels in the completion. It therefore reaches
  // OnError on the delivery thread, and Identify has nothing to throw to its caller.
  fails.asyncStatus = WINBIO_E_UNKNOWN_ID;
  wynfake::Script("WinBioIdentify", fails);
  EXPECT_NO_THROW(client.Identify());
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(),
            Lines{"Error The biometric sample does not match any known identity. [-2146861053]"});
}

TEST_F(AsyncClientTest, IdentifyVerifyLocateAndDeleteAreDeliveredByCompletions) {
  OpenAsyncSession();
  wynfake::FakeResponse identified;
  identified.unitId = 10;
  identified.identity = GuidIdentity(0x99);
  identified.subFactor = 4;
  wynfake::Script("WinBioIdentify", identified);
  client.Identify();
  // Waiting after each operation gives the log a fixed order and ties each scripted response to
  // the request it was meant for.
  ASSERT_TRUE(wynfake::WaitIdle());

  wynfake::FakeResponse verified;
  verified.unitId = 10;
  verified.match = 1;
  wynfake::Script("WinBioVerify", verified);
  // The response names a unit and a match but no identity or finger, so the 0x55 and 2 in the
  // event are those of the request.
  client.VerifyIdentity(GuidIdentity(0x55), 2);
  ASSERT_TRUE(wynfake::WaitIdle());

  wynfake::FakeResponse located;
  located.unitId = 10;
  wynfake::Script("WinBioLocateSensor", located);
  client.LocateSensor();
  ASSERT_TRUE(wynfake::WaitIdle());

  // Nothing is scripted for the delete; unit 10 in its event is the one enumerated when the
  // session was opened.
  client.DeleteTemplate(GuidIdentity(0x99), 4);
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"Identify 10 guid {00000099-0000-0000-0000-000000000000} 4 0",
                              "Verify guid {00000055-0000-0000-0000-000000000000} 2 10 match 0",
                              "SensorLocated 10",
                              "TemplateDeleted 10 guid {00000099-0000-0000-0000-000000000000} 4"}));
}

TEST_F(AsyncClientTest, EnrollmentChainFollowsTheCaptureCompletions) {
  OpenAsyncSession();
  // The call result keeps its default and only the completion carries the status, as in a capture
  // that was accepted and finished later.
  const auto captureStatus = [](HRESULT status, WINBIO_REJECT_DETAIL detail) {
    wynfake::FakeResponse r;
    r.asyncStatus = status;
    r.rejectDetail = detail;
    return r;
  };
  // The responses are used in the order they are scripted. More data and a bad capture each lead
  // to another capture, and S_OK leads to the commit, so three captures are enough to walk through
  // the three outcomes.
  wynfake::Script("WinBioEnrollCapture", captureStatus(WINBIO_I_MORE_DATA, 0));
  wynfake::Script("WinBioEnrollCapture", captureStatus(WINBIO_E_BAD_CAPTURE, WINBIO_FP_TOO_SHORT));
  wynfake::Script("WinBioEnrollCapture", captureStatus(S_OK, 0));
  wynfake::FakeResponse commit;
  commit.identity = GuidIdentity(0xE1);
  commit.isNewTemplate = 1;
  wynfake::Script("WinBioEnrollCommit", commit);

  client.EnrollBiometric(2);
  // A single wait covers the whole enrollment: the captures and the commit are requested while
  // earlier completions are being handled, and those have to be finished too before the log is
  // read.
  ASSERT_TRUE(wynfake::WaitIdle());
  // The open was completion 1 and the begin 2, so the captures carry 3, 4 and 5.
  EXPECT_EQ(TakeLog(), (Lines{"EnrollBegin", "EnrollCapture 3 0x00090001 0",
                              "EnrollCapture 4 0x80098008 9", "EnrollCapture 5 0x00000000 0",
                              "EnrollCommit guid {000000E1-0000-0000-0000-000000000000} new"}));
  // The rejected capture counts as a call as well, so 3 is one for each scripted status and no
  // spare one after S_OK.
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCapture").size(), 3u);
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCommit").size(), 1u);
}

TEST_F(AsyncClientTest, CaptureCompletionsAtTwoThreeFourQueueCapturesThenTheCommit) {
  OpenAsyncSession();
  // Each completion is delivered by hand and handled before the next one, so the call counts
  // checked in between are stable. The reject detail 3 goes only with a bad capture.
  const auto capture = [&](HRESULT status, ULONGLONG sequence) {
    WINBIO_ASYNC_RESULT r = Completion(WINBIO_OPERATION_ENROLL_CAPTURE, status, sequence);
    r.Parameters.EnrollCapture.RejectDetail = status == WINBIO_E_BAD_CAPTURE ? 3 : 0;
    ASSERT_TRUE(wynfake::DeliverCompletion(5, r));
    ASSERT_TRUE(wynfake::WaitIdle());
  };
  // The captures the chain queues complete with an unknown status of their own, ignored here.
  wynfake::FakeResponse silent;
  // The call must succeed, or the chain would fail at the request instead of in the completion. It
  // is set as a default because two captures are going to use it.
  silent.result = S_OK;
  silent.asyncStatus = WinBioResult(0x8009800A);
  wynfake::SetDefault("WinBioEnrollCapture", silent);
  // Without a handler the failed completions of the queued captures leave no Error lines, and the
  // log shows just the chain.
  client.SetOnError({});

  // No enrollment was begun in this test, so the first capture call comes from this completion.
  // The counts then go 1, 2 and stay at 2, because S_OK asks for the commit instead.
  capture(WINBIO_I_MORE_DATA, 2);
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCapture").size(), 1u);
  capture(WINBIO_E_BAD_CAPTURE, 3);
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCapture").size(), 2u);
  capture(S_OK, 4);
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCapture").size(), 2u);
  EXPECT_EQ(wynfake::CallsTo("WinBioEnrollCommit").size(), 1u);
  EXPECT_EQ(TakeLog(), (Lines{"EnrollCapture 2 0x00090001 0", "EnrollCapture 3 0x80098008 3",
                              "EnrollCapture 4 0x00000000 0", "EnrollCommit type 0 old"}));
}

TEST_F(AsyncClientTest, CaptureSampleIsDeliveredAndItsRejectIsAnError) {
  OpenAsyncSession();
  wynfake::FakeResponse sample;
  // The four pixels are 1, 8, 15 and 22, which gives the sum of 46 expected in the log.
  sample.sample = MakeSample(64, 2, 2);
  wynfake::Script("WinBioCaptureSample", sample);
  client.CaptureSample(0, WINBIO_DATA_FLAG_RAW);
  ASSERT_TRUE(wynfake::WaitIdle());
  wynfake::FakeResponse rejected;
  // In this mode a bad capture arrives as an Error event, not as the CaptureSampleReject event
  // that the synchronous call raises, and the reject detail does not appear in it.
  rejected.asyncStatus = WINBIO_E_BAD_CAPTURE;
  rejected.rejectDetail = WINBIO_FP_TOO_LOW;
  wynfake::Script("WinBioCaptureSample", rejected);
  client.CaptureSample(0, WINBIO_DATA_FLAG_RAW);
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"CaptureSample std@64 2x2 fmt 0x46495200 first 1 sum 46",
                              "Error The captured sample cannot be used for further biometric "
                              "operations. [-2146861048]"}));
  EXPECT_TRUE(wynfake::CallsTo("WinBioOpenSession").empty()) << "no new session in this mode";
}

TEST_F(AsyncClientTest, DiscardAndEnumerationCompletionsAreOnlyReleased) {
  OpenAsyncSession();
  // Even the failed enumeration raises no Error event. Whether the records were released is left
  // to the memory check in the fixture's TearDown.
  ASSERT_TRUE(wynfake::DeliverCompletion(5, Completion(WINBIO_OPERATION_ENROLL_DISCARD, S_OK)));
  ASSERT_TRUE(wynfake::DeliverCompletion(5, Completion(WINBIO_OPERATION_ENUM_ENROLLMENTS, S_OK)));
  ASSERT_TRUE(wynfake::DeliverCompletion(5, Completion(WINBIO_OPERATION_ENUM_ENROLLMENTS, E_FAIL)));
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), Lines{});
}

// The close call and the close completion both tell of the close; the client reports it once,
// whichever comes first: the completion after the call (a close from a handler, on the thread
// that delivers, returns before its completion), or during it (a close from any other thread
// returns once its completion has been delivered).
TEST_F(AsyncClientTest, CloseIsReportedOnceWhetherItsCompletionComesAfterOrDuringTheCall) {
  OpenAsyncSession(5);
  // Replaces the logging handler of the fixture. It runs on the delivery thread, so the close
  // completion cannot be delivered until this handler has returned.
  client.SetOnSensorLocated([this](TObject*, std::int32_t) {
    Log("SensorLocated");
    client.CloseSession();
  });
  ASSERT_TRUE(wynfake::DeliverCompletion(5, Completion(WINBIO_OPERATION_LOCATE_SENSOR, S_OK)));
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"SensorLocated", "CloseSession 5"}));
  EXPECT_EQ(client.Session(), 0u);

  OpenAsyncSession(6);
  // Here the close comes from the test's thread, so its completion is delivered while the call is
  // still running. The same client has been opened again with another handle, which also shows
  // that the first close left it usable.
  client.CloseSession();
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"CloseSession 6"}));
  EXPECT_EQ(client.Session(), 0u);
}

// A client destroyed while its operations are pending cancels and closes its session and waits
// for the close completion; what arrives meanwhile is released without reaching the client.
TEST_F(AsyncClientTest, DestroyingAClientWithPendingOperationsDeliversNothingAfterwards) {
  // A second client on its own session holds the delivery thread, so that the first client's
  // completions are still queued when it is destroyed.
  TwynWinBioFingerPrint holder;
  // The holder's events are not wired to the log, so what the log shows later can come from the
  // doomed client alone.
  holder.SetAsynchronous(true);
  ScriptUnits(1);
  wynfake::FakeResponse openHolder;
  openHolder.sessionHandle = 6;
  wynfake::Script("WinBioAsyncOpenSession", openHolder);
  ASSERT_TRUE(holder.InitializeSensors());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Both the hook and the test release the holder, and setting a promise twice throws, so the
  // release is guarded to happen once.
  std::once_flag releaseOnce;
  const auto releaseHolder = [&] { std::call_once(releaseOnce, [&] { release.set_value(); }); };
  // The handler keeps its own copy of the shared future and blocks the delivery thread until the
  // promise is set.
  holder.SetOnSensorLocated([released](TObject*, std::int32_t) { released.wait(); });

  auto doomed = std::make_unique<TwynWinBioFingerPrint>();
  WireEvents(*doomed);
  // The session must be open before the holder is made to block, because the helper waits for the
  // delivery thread to be idle. That wait covers the holder's own open completion as well.
  OpenAsyncSession(*doomed, 5);

  holder.LocateSensor();  // the delivery thread now waits in the holder's handler
  // Both requests return at once, and their completions line up behind the blocked handler.
  doomed->Identify();
  doomed->LocateSensor();
  // The close lets the holder go on: the queued completions then arrive while the doomed client
  // is in its destructor.
  wynfake::SetHook("WinBioCloseSession", [&](const wynfake::FakeCall&) { releaseHolder(); });
  // The destructor runs here and returns after the close completion. That completion can arrive
  // only because the hook has let the holder go on.
  doomed.reset();
  // If the destructor made no close call, the hook never ran; releasing here keeps the wait below
  // from hanging.
  releaseHolder();
  ASSERT_TRUE(wynfake::WaitIdle());
  // Neither the two results nor the close is reported, although the client was wired to the log.
  EXPECT_EQ(TakeLog(), Lines{});
  const auto cancels = wynfake::CallsTo("WinBioCancel");
  const auto closes = wynfake::CallsTo("WinBioCloseSession");
  ASSERT_EQ(cancels.size(), 1u);
  ASSERT_EQ(closes.size(), 1u);
  // Handle 5 belongs to the doomed client; the holder's session 6 has to be left alone.
  EXPECT_EQ(cancels[0].args[0], 5u);
  EXPECT_EQ(closes[0].args[0], 5u);
  // The hook refers to locals of this test, so it is removed before they go out of scope, and the
  // holder's close runs without it.
  wynfake::SetHook("WinBioCloseSession", {});
  holder.CloseSession();
  ASSERT_TRUE(wynfake::WaitIdle());
}

// A client whose session the application closed already only waits for the close completion:
// it closes nothing twice, and a stray completion arriving later finds no client.
TEST_F(AsyncClientTest, DestroyingAClientAfterItsCloseWaitsForTheCloseCompletionOnly) {
  // The session is opened by hand instead of through the helper, which would have emptied the log;
  // the expected lines therefore include the unit and the open.
  auto doomed = std::make_unique<TwynWinBioFingerPrint>();
  doomed->SetAsynchronous(true);
  WireEvents(*doomed);
  ScriptUnits(1);
  wynfake::FakeResponse open;
  open.sessionHandle = 5;
  wynfake::Script("WinBioAsyncOpenSession", open);
  ASSERT_TRUE(doomed->InitializeSensors());
  ASSERT_TRUE(wynfake::WaitIdle());
  doomed->CloseSession();
  doomed.reset();
  // The record is sent to session 5 after its client is gone. It must not be passed to the address
  // that the client used to have.
  ASSERT_TRUE(wynfake::DeliverCompletion(5, Completion(WINBIO_OPERATION_IDENTIFY, S_OK)));
  ASSERT_TRUE(wynfake::WaitIdle());
  // The one close is the application's own, and nothing was pending that would need a cancel.
  EXPECT_EQ(wynfake::CallsTo("WinBioCloseSession").size(), 1u);
  EXPECT_EQ(wynfake::CallsTo("WinBioCancel").size(), 0u);
  EXPECT_EQ(TakeLog(),
            (Lines{"EnumBiometricUnit 10 1/1 current 10", "OpenSession 5", "CloseSession 5"}));
}

TEST_F(AsyncClientTest, AResultHandlerThatRaisesIsReportedAndDeliveryGoesOn) {
  OpenAsyncSession();
  // The exception leaves a handler running on the delivery thread. It has to be caught there and
  // turned into an Error event with code 0, as it carries no result code.
  client.SetOnSensorLocated(
      [](TObject*, std::int32_t) { throw std::runtime_error("handler bug"); });
  client.LocateSensor();
  ASSERT_TRUE(wynfake::WaitIdle());
  // A second operation shows that the thread survived. Nothing is scripted for it, so the event
  // carries zeros.
  client.Identify();
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"Error handler bug [0]", "Identify 0 type 0 0 0"}));
}

TEST_F(AsyncClientTest, AnOnErrorHandlerThatRaisesNeverReachesTheFrameworkThread) {
  OpenAsyncSession();
  client.SetOnError([this](TObject*, const std::u16string& e, std::int32_t) {
    Log("OnError " + Text(e));
    // OnError is the last place to report to, so this exception is dropped. Reporting it through
    // OnError again would write a second line to the log.
    throw std::runtime_error("error handler bug");
  });
  wynfake::FakeResponse fails;
  fails.asyncStatus = WINBIO_E_UNKNOWN_ID;
  wynfake::Script("WinBioIdentify", fails);
  client.Identify();
  ASSERT_TRUE(wynfake::WaitIdle());
  client.LocateSensor();  // the delivery thread still works
  ASSERT_TRUE(wynfake::WaitIdle());
  EXPECT_EQ(TakeLog(), (Lines{"OnError The biometric sample does not match any known identity.",
                              "SensorLocated 0"}));
}

TEST_F(AsyncClientTest, EveryCompletionRecordIsReleasedExactlyOnce) {
  OpenAsyncSession();
  // There is no wait between the rounds, so completions can pile up while new requests are being
  // made.
  for (int i = 0; i < 50; ++i) {
    client.Identify();
    client.LocateSensor();
  }
  ASSERT_TRUE(wynfake::WaitIdle());
  std::size_t records = 0;
  for (const auto& block : wynfake::Blocks()) {
    // The free count is checked on each recorded block, whatever its origin, so both a leak (0)
    // and a double release (2) fail.
    EXPECT_EQ(block.frees, 1u) << block.origin;
    // The comparison adds 1 for a block whose origin mentions a completion and 0 otherwise. Fifty
    // rounds of two operations and the open make 101; ClearCalls in the opening helper does not
    // remove the open's block.
    records += block.origin.find("completion") != std::string::npos;
  }
  EXPECT_EQ(records, 101u) << "the open and the 100 operations";
}

}  // namespace
}  // namespace wyn::test
