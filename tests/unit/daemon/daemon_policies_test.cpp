// The daemon's policies, tested on its middle built directly (daemon_middle.h), one table per
// policy. The loop is driven by the test: RunLoop() runs what is ready, and only the lock
// time-out rows let the loop wait, for its own timer.
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon_middle.h"
#include "service_limits.h"

namespace wyn::service {
namespace {

using namespace std::chrono_literals;
using namespace fake;

// Rows are named by their place in the table; PrintTo gives their text.
constexpr auto RowName = [](const auto& param) { return "row" + std::to_string(param.index); };

// Which clients (by letter) had a reply, in order, and with what result.
struct Heard {
  char who;
  HRESULT result;
  bool operator==(const Heard&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Heard& heard) {
  return out << heard.who << ":0x" << std::hex << static_cast<std::uint32_t>(heard.result);
}

// ---------------------------------------------------------------------------------------------
// Waiters: the oldest waiter the unit may serve goes first
// ---------------------------------------------------------------------------------------------

struct WaiterCase {
  const char* what;
  const char* waiters;  // clients (A, B, C: one user each) that identify, in this order
  char lockHolder;      // the client that locks the unit first (an administrator), or 0
  int touches;          // of an enrolled finger, one at a time
  std::vector<Heard> heard;
};

void PrintTo(const WaiterCase& row, std::ostream* out) {
  *out << row.what;
}

class WaiterOrderTest : public ::testing::TestWithParam<WaiterCase> {};

TEST_P(WaiterOrderTest, TouchesGoToTheOldestWaiterTheUnitMayServe) {
  const WaiterCase& c = GetParam();
  Middle m({UnitSpec{}});
  std::map<char, Middle::Client> clients;
  for (const char who : std::string("ABC")) {
    clients.emplace(who, m.Connect(who == c.lockHolder ? kAdmin : Caller{1000u + who, false}));
    ASSERT_EQ(clients.at(who).Open(WINBIO_POOL_SYSTEM), S_OK);
  }
  if (c.lockHolder != 0) {
    ASSERT_EQ(clients.at(c.lockHolder).Lock(1), S_OK);
  }
  for (const char* who = c.waiters; *who != '\0'; ++who) {
    ASSERT_TRUE(clients.at(*who).Send(Op::kIdentify));
  }
  std::vector<Heard> heard;
  for (int i = 0; i < c.touches; ++i) {
    m.Unit(1).Press("someone-right-index");
    RunLoop();
    for (auto& [who, client] : clients) {
      if (const auto reply = client.Reply()) {
        heard.push_back({who, reply->result});
      }
    }
  }
  EXPECT_EQ(heard, c.heard);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WaiterOrderTest,
    ::testing::Values(
        WaiterCase{"two identifies: one touch each, the first to ask first",
                   "AB",
                   0,
                   2,
                   {{'A', WINBIO_E_UNKNOWN_ID}, {'B', WINBIO_E_UNKNOWN_ID}}},
        WaiterCase{"asked the other way round",
                   "BA",
                   0,
                   2,
                   {{'B', WINBIO_E_UNKNOWN_ID}, {'A', WINBIO_E_UNKNOWN_ID}}},
        WaiterCase{
            "one touch for three: the oldest only", "CAB", 0, 1, {{'C', WINBIO_E_UNKNOWN_ID}}},
        WaiterCase{"a lock serves its holder ahead of older waiters",
                   "ABC",
                   'C',
                   1,
                   {{'C', WINBIO_E_UNKNOWN_ID}}},
        WaiterCase{"a lock whose holder waits for nothing serves nobody", "AB", 'C', 1, {}}),
    RowName);

// ---------------------------------------------------------------------------------------------
// Locks: an administrator's holds; anyone else's ends once another session waited past the
// lock time-out
// ---------------------------------------------------------------------------------------------

struct LockCase {
  const char* what;
  bool holderAdmin;
  bool holderWaits;  // the holder identifies too, after the other session
  bool pastTimeOut;  // the other session has waited past the time-out when the finger comes
  char served;       // 'H' the holder, 'W' the other waiter, '-' nobody
};

void PrintTo(const LockCase& row, std::ostream* out) {
  *out << row.what;
}

class BreakableLockTest : public ::testing::TestWithParam<LockCase> {};

TEST_P(BreakableLockTest, TheTouchGoesWhereTheLockSays) {
  const LockCase& c = GetParam();
  constexpr auto kTimeOut = 30ms;
  Middle m({UnitSpec{}}, kTimeOut);
  Middle::Client holder = m.Connect(c.holderAdmin ? kAdmin : kUser);
  Middle::Client waiter = m.Connect(kOtherUser);
  ASSERT_EQ(holder.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(waiter.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(holder.Lock(1), S_OK);
  ASSERT_TRUE(waiter.Send(Op::kIdentify));
  if (c.holderWaits) {
    ASSERT_TRUE(holder.Send(Op::kIdentify));
  }
  RunLoop();
  if (c.pastTimeOut) {
    // The loop runs its own lock timer; the row is settled once the time-out has passed.
    m.RunUntil([] { return false; }, kTimeOut * 3);
  }
  m.Unit(1).Press("someone-left-thumb");
  RunLoop();
  const bool holderServed = holder.Reply().has_value();
  const bool waiterServed = waiter.Reply().has_value();
  EXPECT_EQ(holderServed ? 'H' : waiterServed ? 'W' : '-', c.served);
  EXPECT_FALSE(holderServed && waiterServed) << "one touch, one capture";
  // The lock itself: broken only for a user's lock past the time-out.
  const bool broken = !c.holderAdmin && c.pastTimeOut;
  EXPECT_EQ(m.State().FindUnit(1)->lockedBy, broken ? 0u : holder.SessionId());
  if (broken && !c.holderWaits) {
    // Not taken straight back (every other user would wait the whole time-out again): refused
    // while someone else waits (and for a time-out after the break, which a clock this coarse
    // cannot pin down here), then granted again.
    ASSERT_TRUE(waiter.Send(Op::kIdentify));
    RunLoop();
    EXPECT_EQ(holder.Lock(1), WINBIO_E_LOCK_VIOLATION) << "someone waits";
    waiter.Cancel(waiter.SessionId(), waiter.Token());  // its identify ends canceled
    m.RunUntil([] { return false; }, kTimeOut * 2);
    EXPECT_EQ(holder.Lock(1), S_OK) << "after the cool-down, with nobody waiting";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BreakableLockTest,
    ::testing::Values(
        LockCase{"a user's lock, within the time-out: the holder", false, true, false, 'H'},
        LockCase{"a user's lock, past the time-out: the older waiter", false, true, true, 'W'},
        LockCase{"a user's lock, past the time-out, holder idle: the waiter", false, false, true,
                 'W'},
        LockCase{"an administrator's lock, past the time-out: still the holder", true, true, true,
                 'H'},
        LockCase{"an administrator's lock, holder idle: nobody however long", true, false, true,
                 '-'}),
    RowName);

// Lock calls: what each answers.
TEST(LockCallsTest, EachCallAnswersAsTheLockStands) {
  Middle m({UnitSpec{}, {.system = false}});
  Middle::Client a = m.Connect(kUser);
  Middle::Client b = m.Connect(kOtherUser);
  ASSERT_EQ(a.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(b.Open(WINBIO_POOL_SYSTEM), S_OK);
  const struct {
    const char* what;
    Middle::Client* who;
    WINBIO_UNIT_ID unit;
    bool lock;
    HRESULT expected;
  } rows[] = {
      {"a locks", &a, 1, true, S_OK},
      {"a locks again", &a, 1, true, S_OK},
      {"b locks what a holds", &b, 1, true, WINBIO_E_LOCK_VIOLATION},
      {"b unlocks what a holds", &b, 1, false, WINBIO_E_INVALID_OPERATION},
      {"a unit outside the pool", &a, 2, true, WINBIO_E_INVALID_UNIT},
      {"no such unit", &a, 9, true, WINBIO_E_INVALID_UNIT},
      {"a unlocks", &a, 1, false, S_OK},
      {"b locks it now", &b, 1, true, S_OK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.who->Lock(row.unit, row.lock), row.expected);
  }
  // A lock ends with its session.
  m.Disconnect(b.Id());
  EXPECT_EQ(m.State().FindUnit(1)->lockedBy, 0u);
}

// ---------------------------------------------------------------------------------------------
// A private pool takes a unit: those who waited on it go on waiting elsewhere, or hear
// WINBIO_E_SENSOR_UNAVAILABLE
// ---------------------------------------------------------------------------------------------

struct TakeCase {
  const char* what;
  int units;  // unit 1 is taken; with two, the waiter may go on on unit 2
  Caller taker;
  WINBIO_UNIT_ID alreadyHeldBy;  // another private pool holds unit 1 first (its taker: admin)
  HRESULT opened;                // the taker's open
  HRESULT waiterHears;           // at once (S_FALSE: nothing yet)
  HRESULT afterTouch2;           // after a touch on unit 2 (S_FALSE: none, or nothing heard)
};

void PrintTo(const TakeCase& row, std::ostream* out) {
  *out << row.what;
}

class PrivatePoolTakesTest : public ::testing::TestWithParam<TakeCase> {};

TEST_P(PrivatePoolTakesTest, WaitersOfTheTakenUnitAreServedElsewhereOrAnswered) {
  const TakeCase& c = GetParam();
  std::vector<UnitSpec> units{{.system = true, .privateConfig = true}};
  if (c.units == 2) {
    units.push_back({});
  }
  Middle m(units);
  std::optional<Middle::Client> first;
  if (c.alreadyHeldBy != 0) {
    first = m.Connect(kAdmin);
    ASSERT_EQ(first->Open(WINBIO_POOL_PRIVATE, {1}), S_OK);
  }
  Middle::Client waiter = m.Connect(kOtherUser);
  ASSERT_EQ(waiter.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_TRUE(waiter.Send(Op::kIdentify));
  RunLoop();
  Middle::Client taker = m.Connect(c.taker);
  EXPECT_EQ(taker.Open(WINBIO_POOL_PRIVATE, {1}), c.opened);
  RunLoop();
  const auto now = waiter.Reply();
  EXPECT_EQ(now ? now->result : S_FALSE, c.waiterHears);
  if (c.units == 2) {
    m.Unit(2).Press("someone-left-index");
    RunLoop();
    const auto later = waiter.Reply();
    EXPECT_EQ(later ? later->result : S_FALSE, c.afterTouch2);
    if (later) {
      EXPECT_EQ(later->unitId, 2u);
    }
  }
  // Whoever holds unit 1 now, it serves the system pool again once that pool closes: the
  // waiter's operation (the identify, or a new locate) takes a touch there.
  m.Disconnect(taker.Id());
  if (first) {
    m.Disconnect(first->Id());
  }
  const bool stillWaiting = m.State().SessionOn(waiter.Id())->pending != Pending::kNone;
  if (!stillWaiting) {
    ASSERT_TRUE(waiter.Send(Op::kLocateSensor));
  }
  m.Unit(1).Press("someone-left-index");
  RunLoop();
  const auto served = waiter.Reply();
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->result, stillWaiting ? WINBIO_E_UNKNOWN_ID : S_OK);
  EXPECT_EQ(served->unitId, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PrivatePoolTakesTest,
    ::testing::Values(TakeCase{"no other unit: an error at once", 1, kAdmin, 0, S_OK,
                               WINBIO_E_SENSOR_UNAVAILABLE, S_FALSE},
                      TakeCase{"another unit: the operation goes on there", 2, kAdmin, 0, S_OK,
                               S_FALSE, WINBIO_E_UNKNOWN_ID},
                      TakeCase{"a user may not take the system sensor: nothing changes", 1, kUser,
                               0, E_ACCESSDENIED, S_FALSE, S_FALSE},
                      TakeCase{"a unit another private pool holds: busy", 2, kAdmin, 1,
                               WINBIO_E_DEVICE_BUSY, S_FALSE, WINBIO_E_UNKNOWN_ID}),
    RowName);

// A reader whose enrollment holds it, taken into a private pool mid-enrollment of a system
// session: the pool gets the reader, and the enrollment there ends (its capture hears the unit
// is gone, and the image of its last capture is dropped).
TEST(PrivatePoolTakesAnEnrollingReaderTest, ThePoolIsServedAndTheEnrollmentLosesTheReader) {
  Middle m({{.system = true, .privateConfig = true, .traits = {.enrollmentHoldsUnit = true}}});
  Middle::Client enroller = m.Connect(kUser);
  ASSERT_EQ(enroller.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_TRUE(
      enroller.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1}));
  ASSERT_EQ(enroller.Reply()->result, S_OK);
  // A first sample, whose image the enrollment shows its session while it has the reader.
  const ControlUnitRequest lastSample{
      1, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_LAST_ENROLL_SAMPLE, false, {}, kMaxControlReceive};
  m.Unit(1).Press("enroller-right-index");
  ASSERT_TRUE(enroller.Send(Op::kEnrollCapture));
  RunLoop();
  ASSERT_EQ(enroller.Reply()->result, WINBIO_I_MORE_DATA);
  ASSERT_TRUE(enroller.Send(Op::kControlUnit, lastSample));
  EXPECT_EQ(enroller.Reply()->result, S_OK);
  Middle::Client taker = m.Connect(kAdmin);
  ASSERT_EQ(taker.Open(WINBIO_POOL_PRIVATE, {1}), S_OK);
  ASSERT_TRUE(taker.Send(Op::kIdentify));
  m.Unit(1).Press("taker-right-index");
  RunLoop();
  const auto identified = taker.Reply();
  ASSERT_TRUE(identified.has_value()) << "the pool's own reader never served it";
  EXPECT_EQ(identified->result, WINBIO_E_UNKNOWN_ID);
  EXPECT_EQ(identified->unitId, 1u);
  // The pool may enroll on its reader, and the system session's enrollment cannot go on.
  ASSERT_TRUE(
      taker.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_RH_INDEX_FINGER, 1}));
  EXPECT_EQ(taker.Reply()->result, S_OK);
  ASSERT_TRUE(enroller.Send(Op::kEnrollCapture));
  EXPECT_EQ(enroller.Reply()->result, WINBIO_E_SENSOR_UNAVAILABLE);
  ASSERT_TRUE(enroller.Send(Op::kControlUnit, lastSample));
  EXPECT_EQ(enroller.Reply()->result, WINBIO_E_INVALID_UNIT) << "the reader left the pool";
  EXPECT_TRUE(m.State().SessionOn(enroller.Id())->enroll.lastImage.Empty())
      << "what the reader saw for the system session stays with it";
  ASSERT_TRUE(enroller.Send(Op::kEnrollCommit));
  EXPECT_EQ(enroller.Reply()->result, WINBIO_E_INVALID_OPERATION);
  ASSERT_TRUE(enroller.Send(Op::kEnrollDiscard));
  EXPECT_EQ(enroller.Reply()->result, S_OK);
  EXPECT_EQ(m.State().FindUnit(1)->enrollingSession, taker.SessionId());
}

// ---------------------------------------------------------------------------------------------
// Event monitors: a unit nobody waits on captures for a monitor
// ---------------------------------------------------------------------------------------------

struct MonitorCase {
  const char* what;
  WINBIO_EVENT_TYPE mask;
  bool operationWaits;      // another session identifies on the unit
  bool present;             // the reader is there
  bool goodTouch;           // of the enrolled finger; else a bad touch
  const char* calls;        // what the unit was asked
  WINBIO_EVENT_TYPE event;  // the event the monitor got, 0: none
};

void PrintTo(const MonitorCase& row, std::ostream* out) {
  *out << row.what;
}

class MonitorFallbackTest : public ::testing::TestWithParam<MonitorCase> {};

TEST_P(MonitorFallbackTest, TheMonitorHearsOfTouchesNoOperationTook) {
  const MonitorCase& c = GetParam();
  Middle m({UnitSpec{}});
  Middle::Client owner = m.Connect(kUser);
  ASSERT_EQ(owner.Open(WINBIO_POOL_SYSTEM), S_OK);
  Enroll(m, owner, 1, "owner-right-index");
  m.Unit(1).ClearCalls();
  m.Unit(1).SetPresent(c.present);
  Middle::Client events = m.Connect(kUser);
  ASSERT_TRUE(events.Send(Op::kRegisterMonitor,
                          RegisterMonitorRequest{owner.SessionId(), owner.Token(), c.mask}));
  ASSERT_EQ(events.Result(), S_OK);
  std::optional<Middle::Client> other;
  if (c.operationWaits) {
    m.SetSeat({true, {kOtherUser.uid}});  // so the other user may learn whose finger it was
    other = m.Connect(kOtherUser);
    ASSERT_EQ(other->Open(WINBIO_POOL_SYSTEM), S_OK);
    ASSERT_TRUE(other->Send(Op::kIdentify));
  }
  RunLoop();
  if (c.goodTouch) {
    m.Unit(1).Press("owner-right-index");
  } else {
    m.Unit(1).PressBad(WINBIO_FP_TOO_FAST);
  }
  RunLoop();
  EXPECT_EQ(m.Unit(1).CallText(), c.calls);
  const auto sent = events.Next();
  const auto event = sent ? DecodeEvent(sent->payload) : std::nullopt;
  EXPECT_EQ(event ? event->event.Type : 0u, c.event);
  if (event && c.event == WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY) {
    EXPECT_TRUE(SameIdentity(event->event.Parameters.UnclaimedIdentify.Identity,
                             UserSidIdentity(kUser.uid)));
  }
  if (other) {
    const auto reply = other->Reply();
    ASSERT_TRUE(reply.has_value()) << "the waiting operation took the touch";
    EXPECT_EQ(reply->result, S_OK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MonitorFallbackTest,
    ::testing::Values(
        MonitorCase{"nobody waits: a locate for the monitor", WINBIO_EVENT_FP_UNCLAIMED, false,
                    true, true, "begin locate, done locate, begin locate",
                    WINBIO_EVENT_FP_UNCLAIMED},
        MonitorCase{"identities asked for: an identify, the event names the finger's owner",
                    WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY, false, true, true,
                    "begin identify, done identify, begin identify",
                    WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY},
        MonitorCase{"a bad touch, only identities asked for: no event",
                    WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY, false, true, false,
                    "begin identify, done identify, begin identify", 0},
        MonitorCase{"a bad touch with both asked for: unclaimed, with its reject detail",
                    WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY, false, true,
                    false, "begin identify, done identify, begin identify",
                    WINBIO_EVENT_FP_UNCLAIMED},
        MonitorCase{"an operation waits: it comes first, the monitor after it",
                    WINBIO_EVENT_FP_UNCLAIMED, true, true, true,
                    "begin locate, cancel, begin identify, done identify, begin locate", 0},
        MonitorCase{"a reader that is gone: the monitor does not capture",
                    WINBIO_EVENT_FP_UNCLAIMED | WINBIO_EVENT_ERROR, false, false, true, "", 0}),
    RowName);

// ---------------------------------------------------------------------------------------------
// Cancel and retarget
// ---------------------------------------------------------------------------------------------

struct CancelCase {
  const char* what;
  enum class How { kCancel, kWrongToken, kOtherUser, kClose, kGoAway } how;
  bool touchBefore;     // a touch is on the reader (not yet taken) when A's operation ends
  HRESULT aHears;       // S_FALSE: nothing
  HRESULT howAnswered;  // the cancel or close itself (S_FALSE: not asked)
  const char* calls;    // what the unit was asked after both waited
  HRESULT bHears;       // after one more touch (or the one already there)
};

void PrintTo(const CancelCase& row, std::ostream* out) {
  *out << row.what;
}

class CancelTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelTest, TheUnitTurnsToTheNextWaiter) {
  using How = CancelCase::How;
  const CancelCase& c = GetParam();
  Middle m({UnitSpec{}});
  Middle::Client a = m.Connect(kUser);
  Middle::Client b = m.Connect(kOtherUser);
  ASSERT_EQ(a.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(b.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_TRUE(a.Send(Op::kIdentify));
  ASSERT_TRUE(b.Send(Op::kLocateSensor));
  RunLoop();
  m.Unit(1).ClearCalls();
  if (c.touchBefore) {
    m.Unit(1).Press("someone-right-ring");  // not taken before the loop runs
  }
  HRESULT answered = S_FALSE;
  // A cancel comes on a connection of its own, as the client module sends it.
  Middle::Client side = m.Connect(c.how == How::kOtherUser ? kOtherUser : kUser);
  switch (c.how) {
    case How::kCancel:
    case How::kOtherUser:
      answered = side.Cancel(a.SessionId(), a.Token());
      break;
    case How::kWrongToken: {
      CancelToken wrong = a.Token();
      wrong[0] ^= 1;
      answered = side.Cancel(a.SessionId(), wrong);
      break;
    }
    case How::kClose:
      ASSERT_TRUE(a.Send(Op::kCloseSession));
      break;
    case How::kGoAway:
      m.Disconnect(a.Id());
      break;
  }
  const auto aReply = c.how == How::kGoAway ? std::nullopt : a.Next();
  EXPECT_EQ(ResultOf(aReply), c.aHears);
  if (c.how == How::kClose) {
    answered = a.Result();  // the close's own reply comes after the operation's
  }
  EXPECT_EQ(answered, c.howAnswered);
  if (!c.touchBefore) {
    m.Unit(1).Press("someone-right-ring");
  }
  RunLoop();
  EXPECT_EQ(m.Unit(1).CallText(), c.calls);
  const auto bReply = b.Reply();
  EXPECT_EQ(bReply ? bReply->result : S_FALSE, c.bHears);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CancelTest,
    ::testing::Values(CancelCase{"cancel: the unit turns to the next waiter's purpose",
                                 CancelCase::How::kCancel, false, WINBIO_E_CANCELED, S_OK,
                                 "cancel, begin locate, done locate", S_OK},
                      CancelCase{"a touch on the reader is not lost to the cancel",
                                 CancelCase::How::kCancel, true, WINBIO_E_CANCELED, S_OK,
                                 "cancel, begin locate, done locate", S_OK},
                      CancelCase{"a wrong token: E_HANDLE, the identify takes the touch",
                                 CancelCase::How::kWrongToken, false, S_FALSE, E_HANDLE,
                                 "done identify, begin locate", S_FALSE},
                      CancelCase{"another user's cancel: E_HANDLE", CancelCase::How::kOtherUser,
                                 false, S_FALSE, E_HANDLE, "done identify, begin locate", S_FALSE},
                      CancelCase{"closing the session: its operation hears WINBIO_E_CANCELED first",
                                 CancelCase::How::kClose, false, WINBIO_E_CANCELED, S_OK,
                                 "cancel, begin locate, done locate", S_OK},
                      CancelCase{"the client goes away: nobody to answer, the unit turns",
                                 CancelCase::How::kGoAway, false, S_FALSE, S_FALSE,
                                 "cancel, begin locate, done locate", S_OK}),
    RowName);

// ---------------------------------------------------------------------------------------------
// An enrollment that keeps its unit from others ends, unless an administrator's
// ---------------------------------------------------------------------------------------------

struct EnrollEndCase {
  const char* what;
  bool enrollerAdmin;
  bool holds;  // a reader its enrollment holds, and the enroller waits for a finger; else a
               // virtual unit and an enroller who does nothing
  bool ends;
};

void PrintTo(const EnrollEndCase& row, std::ostream* out) {
  *out << row.what;
}

class EnrollmentEndsTest : public ::testing::TestWithParam<EnrollEndCase> {};

TEST_P(EnrollmentEndsTest, AnEnrollmentKeepingItsUnitTooLongIsDiscarded) {
  const EnrollEndCase& c = GetParam();
  constexpr auto kTimeOut = 30ms;
  Middle m({{.traits = {.sampleHint = 2, .enrollmentHoldsUnit = c.holds}}}, kTimeOut, kTimeOut);
  Middle::Client enroller = m.Connect(c.enrollerAdmin ? kAdmin : kUser);
  Middle::Client other = m.Connect(kOtherUser);
  ASSERT_EQ(enroller.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(other.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_TRUE(
      enroller.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_LH_INDEX_FINGER, 1}));
  ASSERT_EQ(enroller.Reply()->result, S_OK);
  if (c.holds) {
    ASSERT_TRUE(enroller.Send(Op::kEnrollCapture));
    ASSERT_TRUE(other.Send(Op::kIdentify));
  }
  RunLoop();
  m.RunUntil([] { return false; }, kTimeOut * 3);
  EXPECT_EQ(m.State().FindUnit(1)->enrollingSession == 0, c.ends);
  if (c.holds) {
    // The enroller's capture is answered; the next touch goes to the one who waited.
    const auto heard = enroller.Reply();
    EXPECT_EQ(heard ? heard->result : S_FALSE, c.ends ? WINBIO_E_CANCELED : S_FALSE);
    m.Unit(1).Press("someone-left-thumb");
    RunLoop();
    EXPECT_EQ(other.Reply().has_value(), c.ends);
  } else {
    ASSERT_TRUE(
        other.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_LH_INDEX_FINGER, 1}));
    EXPECT_EQ(other.Reply()->result, c.ends ? S_OK : WINBIO_E_ENROLLMENT_IN_PROGRESS);
  }
  if (c.ends) {
    ASSERT_TRUE(enroller.Send(Op::kEnrollCapture));
    EXPECT_EQ(enroller.Reply()->result, WINBIO_E_INVALID_OPERATION) << "nothing left to go on";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EnrollmentEndsTest,
    ::testing::Values(
        EnrollEndCase{"a user's enrollment holding a reader, another waited past the time-out",
                      false, true, true},
        EnrollEndCase{"an administrator's enrollment holding a reader: kept", true, true, false},
        EnrollEndCase{"a user's enrollment without a capture past the idle time-out", false, false,
                      true},
        EnrollEndCase{"an administrator's idle enrollment: kept", true, false, false}),
    RowName);

// ---------------------------------------------------------------------------------------------
// The focus rule: who takes a touch, and what they learn of whose finger it was
// ---------------------------------------------------------------------------------------------

// The callers: A and C users, B the user at the seat in most rows, R an administrator, F an
// administrator's process that may take focus.
Caller FocusCaller(char who) {
  switch (who) {
    case 'A':
      return {1000, false, 100};
    case 'B':
      return {1001, false, 101};
    case 'C':
      return {1002, false, 102};
    case 'R':
      return {0, true, 103};
    default:
      return {0, true, 104};  // F
  }
}

struct FocusCase {
  const char* what;
  SeatState seat;
  const char* focus;    // callers that ask for focus first; '-' releases the last one's, '/'
                        // closes its connection
  HRESULT focusAnswer;  // what the (last) focus request hears
  char owner;           // whose finger is touched (enrolled as that caller's account)
  Op op;                // what everyone waits with: identify, or verify of the owner's account
  const char* waiters;  // in the order they ask
  char taker;           // who hears of the touch ('-': nobody)
  HRESULT heard;        // what the taker hears
};

void PrintTo(const FocusCase& row, std::ostream* out) {
  *out << row.what;
}

class FocusRuleTest : public ::testing::TestWithParam<FocusCase> {};

TEST_P(FocusRuleTest, TheTouchGoesToTheForegroundAndOnlyItLearnsWhoseItWas) {
  const FocusCase& c = GetParam();
  Middle m({UnitSpec{}});
  {
    Middle::Client owner = m.Connect(FocusCaller(c.owner));
    ASSERT_EQ(owner.Open(WINBIO_POOL_SYSTEM), S_OK);
    Enroll(m, owner, 1, "the-finger");
  }
  m.SetSeat(c.seat);
  std::map<char, Middle::Client> focus;
  char last = 0;
  for (const char* f = c.focus; *f != '\0'; ++f) {
    if (*f == '-' || *f == '/') {
      Middle::Client& holder = focus.at(last);
      if (*f == '-') {
        ASSERT_TRUE(holder.Send(Op::kReleaseFocus));
        EXPECT_EQ(holder.Result(), S_OK);
      } else {
        m.Disconnect(holder.Id());
      }
      continue;
    }
    last = *f;
    Middle::Client& taker = focus.emplace(*f, m.Connect(FocusCaller(*f))).first->second;
    ASSERT_TRUE(taker.Send(Op::kAcquireFocus));
    EXPECT_EQ(taker.Result(), c.focusAnswer);
  }
  std::map<char, Middle::Client> clients;
  for (const char* w = c.waiters; *w != '\0'; ++w) {
    Middle::Client& client = clients.emplace(*w, m.Connect(FocusCaller(*w))).first->second;
    ASSERT_EQ(client.Open(WINBIO_POOL_SYSTEM), S_OK);
    if (c.op == Op::kVerify) {
      ASSERT_TRUE(client.Send(Op::kVerify, VerifyRequest{UserSidIdentity(FocusCaller(c.owner).uid),
                                                         WINBIO_ANSI_381_POS_RH_INDEX_FINGER}));
    } else {
      ASSERT_TRUE(client.Send(Op::kIdentify));
    }
  }
  RunLoop();
  m.Unit(1).Press("the-finger");
  RunLoop();
  char taker = '-';
  for (auto& [who, client] : clients) {
    if (const auto reply = client.Reply()) {
      EXPECT_EQ(taker, '-') << "two took the touch";
      taker = who;
      EXPECT_EQ(reply->result, c.heard) << who;
      if (c.op == Op::kIdentify) {
        EXPECT_EQ(SameIdentity(reply->identity, UserSidIdentity(FocusCaller(c.owner).uid)),
                  c.heard == S_OK);
      } else {
        EXPECT_EQ(reply->flag != 0, c.heard == S_OK);
      }
    }
  }
  EXPECT_EQ(taker, c.taker);
}

const SeatState kBAtSeat{true, {1001}};
const SeatState kNobodyAtSeat{true, {}};
const SeatState kNoSeatManager{false, {}};
const SeatState kElsewhere{true, {4242}};
constexpr Op kIdentify = Op::kIdentify;
constexpr Op kVerify = Op::kVerify;

INSTANTIATE_TEST_SUITE_P(
    Rows, FocusRuleTest,
    ::testing::Values(FocusCase{"B at the seat asks after A: B takes it", kBAtSeat, "", S_OK, 'B',
                                kIdentify, "AB", 'B', S_OK},
                      FocusCase{"A alone, B's finger: A hears no match", kBAtSeat, "", S_OK, 'B',
                                kIdentify, "A", 'A', WINBIO_E_UNKNOWN_ID},
                      FocusCase{"A alone, its own finger: A learns it", kBAtSeat, "", S_OK, 'A',
                                kIdentify, "A", 'A', S_OK},
                      FocusCase{"A verifying B's account with B's finger: no match", kBAtSeat, "",
                                S_OK, 'B', kVerify, "A", 'A', WINBIO_E_NO_MATCH},
                      FocusCase{"B verifying its account at the seat: a match", kBAtSeat, "", S_OK,
                                'B', kVerify, "AB", 'B', S_OK},
                      FocusCase{"someone else at the seat, two outsiders: the older", kElsewhere,
                                "", S_OK, 'A', kIdentify, "AC", 'A', S_OK},
                      FocusCase{"no seat manager, two users wait: nobody takes it", kNoSeatManager,
                                "", S_OK, 'A', kIdentify, "AC", '-', S_OK},
                      FocusCase{"nobody at a seat, two users wait: nobody takes it", kNobodyAtSeat,
                                "", S_OK, 'A', kIdentify, "CA", '-', S_OK},
                      FocusCase{"no seat manager, one user waits: it takes its own finger",
                                kNoSeatManager, "", S_OK, 'A', kIdentify, "A", 'A', S_OK},
                      FocusCase{"no seat manager, an administrator waits too: it takes it",
                                kNoSeatManager, "", S_OK, 'B', kIdentify, "AR", 'R', S_OK},
                      FocusCase{"focus beats the seat", kBAtSeat, "F", S_OK, 'B', kIdentify, "BF",
                                'F', S_OK},
                      FocusCase{"focus released: the seat's user again", kBAtSeat, "F-", S_OK, 'B',
                                kIdentify, "BF", 'B', S_OK},
                      FocusCase{"focus ends with its connection", kBAtSeat, "F/", S_OK, 'B',
                                kIdentify, "BF", 'B', S_OK},
                      FocusCase{"a user may not take focus", kElsewhere, "A", E_ACCESSDENIED, 'B',
                                kIdentify, "CA", 'C', WINBIO_E_UNKNOWN_ID}),
    RowName);

TEST(FocusRuleTest, AnOutsidersMonitorLearnsNoOneElsesFinger) {
  for (const bool ownFinger : {false, true}) {
    SCOPED_TRACE(ownFinger ? "its own finger" : "B's finger");
    Middle m({UnitSpec{}});
    const Caller a = FocusCaller('A');
    {
      Middle::Client owner = m.Connect(ownFinger ? a : FocusCaller('B'));
      ASSERT_EQ(owner.Open(WINBIO_POOL_SYSTEM), S_OK);
      Enroll(m, owner, 1, "the-finger");
    }
    m.SetSeat(kBAtSeat);
    Middle::Client session = m.Connect(a);
    ASSERT_EQ(session.Open(WINBIO_POOL_SYSTEM), S_OK);
    Middle::Client events = m.Connect(a);
    ASSERT_TRUE(events.Send(Op::kRegisterMonitor,
                            RegisterMonitorRequest{session.SessionId(), session.Token(),
                                                   WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY}));
    ASSERT_EQ(events.Result(), S_OK);
    RunLoop();
    m.Unit(1).Press("the-finger");
    RunLoop();
    const auto sent = events.Next();
    const auto event = sent ? DecodeEvent(sent->payload) : std::nullopt;
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->event.Type,
              static_cast<WINBIO_EVENT_TYPE>(WINBIO_EVENT_FP_UNCLAIMED_IDENTIFY));
    EXPECT_EQ(SameIdentity(event->event.Parameters.UnclaimedIdentify.Identity,
                           UserSidIdentity(ownFinger ? a.uid : 1001)),
              ownFinger);
  }
}

// ---------------------------------------------------------------------------------------------
// Enrollment holding a unit
// ---------------------------------------------------------------------------------------------

struct EnrollHoldCase {
  const char* what;
  bool holds;  // the unit's enrollment occupies its reader (a libfprint reader)
  enum class End { kNone, kDiscard, kCommit, kClose } end;
  HRESULT otherHears;        // the other session's identify, after one touch
  HRESULT secondEnrollment;  // the other session's EnrollBegin on the unit, meanwhile
};

void PrintTo(const EnrollHoldCase& row, std::ostream* out) {
  *out << row.what;
}

class EnrollmentHoldTest : public ::testing::TestWithParam<EnrollHoldCase> {};

TEST_P(EnrollmentHoldTest, AnEnrollmentKeepsItsUnitAsTheUnitSays) {
  using End = EnrollHoldCase::End;
  const EnrollHoldCase& c = GetParam();
  Middle m({{.traits = {.sampleHint = 2, .enrollmentHoldsUnit = c.holds}}});
  m.SetSeat({true, {kOtherUser.uid}});  // so the other user may learn whose finger it was
  Middle::Client enroller = m.Connect(kUser);
  Middle::Client other = m.Connect(kOtherUser);
  ASSERT_EQ(enroller.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_EQ(other.Open(WINBIO_POOL_SYSTEM), S_OK);
  ASSERT_TRUE(
      enroller.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_LH_INDEX_FINGER, 1}));
  ASSERT_EQ(enroller.Reply()->result, S_OK);
  ASSERT_TRUE(
      other.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_LH_INDEX_FINGER, 1}));
  EXPECT_EQ(other.Reply()->result, c.secondEnrollment);
  for (int stage = 0; stage < 2; ++stage) {
    ASSERT_TRUE(enroller.Send(Op::kEnrollCapture));
    m.Unit(1).Press("enroller-left-index");
    RunLoop();
    ASSERT_TRUE(enroller.Reply().has_value());
  }
  ASSERT_TRUE(other.Send(Op::kIdentify));
  switch (c.end) {
    case End::kNone:
      break;
    case End::kDiscard:
      ASSERT_TRUE(enroller.Send(Op::kEnrollDiscard));
      EXPECT_EQ(enroller.Reply()->result, S_OK);
      break;
    case End::kCommit:
      ASSERT_TRUE(enroller.Send(Op::kEnrollCommit));
      EXPECT_EQ(enroller.Reply()->result, S_OK);
      break;
    case End::kClose:
      ASSERT_TRUE(enroller.Send(Op::kCloseSession));
      EXPECT_EQ(enroller.Result(), S_OK);
      break;
  }
  m.Unit(1).Press("enroller-left-index");
  RunLoop();
  const auto reply = other.Reply();
  EXPECT_EQ(reply ? reply->result : S_FALSE, c.otherHears);
  if (reply && c.end == End::kCommit) {
    EXPECT_TRUE(SameIdentity(reply->identity, UserSidIdentity(kUser.uid)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EnrollmentHoldTest,
    ::testing::Values(EnrollHoldCase{"a reader that holds: others wait while it enrolls", true,
                                     EnrollHoldCase::End::kNone, S_FALSE,
                                     WINBIO_E_ENROLLMENT_IN_PROGRESS},
                      EnrollHoldCase{"a reader that holds: others are served once it is discarded",
                                     true, EnrollHoldCase::End::kDiscard, WINBIO_E_UNKNOWN_ID,
                                     WINBIO_E_ENROLLMENT_IN_PROGRESS},
                      EnrollHoldCase{"a reader that holds: after the commit the finger is known",
                                     true, EnrollHoldCase::End::kCommit, S_OK,
                                     WINBIO_E_ENROLLMENT_IN_PROGRESS},
                      EnrollHoldCase{"a reader that holds: the enrollment ends with its session",
                                     true, EnrollHoldCase::End::kClose, WINBIO_E_UNKNOWN_ID,
                                     WINBIO_E_ENROLLMENT_IN_PROGRESS},
                      EnrollHoldCase{"a virtual unit: others are served while it enrolls", false,
                                     EnrollHoldCase::End::kNone, WINBIO_E_UNKNOWN_ID,
                                     WINBIO_E_ENROLLMENT_IN_PROGRESS}),
    RowName);

// ---------------------------------------------------------------------------------------------
// Limits from their settings
// ---------------------------------------------------------------------------------------------

struct LimitCase {
  const char* what;
  const char* variable;  // set for the row, or null
  const char* value;
  std::size_t descriptors;
  std::size_t ServiceLimits::*field;  // a count, or null for the lock time-out
  std::size_t expected;               // the count, or the lock time-out in ms
};

void PrintTo(const LimitCase& row, std::ostream* out) {
  *out << row.what;
}

class LimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitsTest, EachLimitComesFromItsSettingOrItsDefault) {
  const LimitCase& c = GetParam();
  for (const char* name :
       {"WBIOSRVC_MAX_CONNECTIONS", "WBIOSRVC_MAX_USER_CONNECTIONS",
        "WBIOSRVC_MAX_CONNECTION_BUFFER", "WBIOSRVC_MAX_USER_BUFFER", "WBIOSRVC_MAX_TOTAL_BUFFER",
        "WBIOSRVC_LOCK_TIMEOUT_MS", "WBIOSRVC_REQUEST_RATE", "WBIOSRVC_REQUEST_BURST"}) {
    ::unsetenv(name);
  }
  if (c.variable != nullptr) {
    ::setenv(c.variable, c.value, 1);
  }
  const ServiceLimits limits = ServiceLimits::FromEnvironment(c.descriptors);
  if (c.variable != nullptr) {
    ::unsetenv(c.variable);
  }
  if (c.field != nullptr) {
    EXPECT_EQ(limits.*c.field, c.expected);
  } else {
    EXPECT_EQ(static_cast<std::size_t>(limits.lockTimeout.count()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LimitsTest,
    ::testing::Values(
        LimitCase{"connections: the descriptors less the service's own", nullptr, nullptr, 1024,
                  &ServiceLimits::maxConnections, 992},
        LimitCase{"connections: set", "WBIOSRVC_MAX_CONNECTIONS", "40", 1024,
                  &ServiceLimits::maxConnections, 40},
        LimitCase{"connections: few descriptors still leave 8", nullptr, nullptr, 20,
                  &ServiceLimits::maxConnections, 8},
        LimitCase{"per user: an eighth", nullptr, nullptr, 1024, &ServiceLimits::maxUserConnections,
                  124},
        LimitCase{"per user: at least 4", "WBIOSRVC_MAX_CONNECTIONS", "16", 1024,
                  &ServiceLimits::maxUserConnections, 4},
        LimitCase{"the administrators' share follows the connections", "WBIOSRVC_MAX_CONNECTIONS",
                  "80", 1024, &ServiceLimits::adminReserve, 10},
        LimitCase{"a connection's buffer: the largest message and its header", nullptr, nullptr,
                  1024, &ServiceLimits::maxConnectionBuffer, kMaxBody + kHeaderSize},
        LimitCase{"a small connection buffer halves the output pause",
                  "WBIOSRVC_MAX_CONNECTION_BUFFER", "1000", 1024, &ServiceLimits::outputPause, 500},
        LimitCase{"a user's buffer: set", "WBIOSRVC_MAX_USER_BUFFER", "4096", 1024,
                  &ServiceLimits::maxUserBuffer, 4096},
        LimitCase{"zero keeps the default", "WBIOSRVC_MAX_TOTAL_BUFFER", "0", 1024,
                  &ServiceLimits::maxTotalBuffer, 64u << 20},
        LimitCase{"a negative number keeps the default", "WBIOSRVC_MAX_USER_BUFFER", "-5", 1024,
                  &ServiceLimits::maxUserBuffer, 16u << 20},
        LimitCase{"text keeps the default", "WBIOSRVC_MAX_CONNECTIONS", "many", 1024,
                  &ServiceLimits::maxConnections, 992},
        LimitCase{"the lock time-out: its default", nullptr, nullptr, 1024, nullptr, 10000},
        LimitCase{"the lock time-out: set", "WBIOSRVC_LOCK_TIMEOUT_MS", "300", 1024, nullptr, 300},
        LimitCase{"a user's request rate: its default", nullptr, nullptr, 1024,
                  &ServiceLimits::requestRate, 2000},
        LimitCase{"a user's request rate: set", "WBIOSRVC_REQUEST_RATE", "50", 1024,
                  &ServiceLimits::requestRate, 50},
        LimitCase{"a user's burst: set", "WBIOSRVC_REQUEST_BURST", "100", 1024,
                  &ServiceLimits::requestBurst, 100},
        LimitCase{"a user's burst: text keeps the default", "WBIOSRVC_REQUEST_BURST", "lots", 1024,
                  &ServiceLimits::requestBurst, 4000}),
    RowName);

// ---------------------------------------------------------------------------------------------
// Dispatch: each row of the table decodes its payload once; what does not decode, or is not a
// request, closes the connection; operations on a session need one, idle
// ---------------------------------------------------------------------------------------------

TEST(DispatchTableTest, MalformedRequestsAreRefusedAndSessionOperationsNeedAnIdleSession) {
  Middle m({UnitSpec{}});
  Middle::Client client = m.Connect(kUser);
  const struct {
    const char* what;
    std::uint16_t opcode;
    std::vector<std::uint8_t> payload;
    bool accepted;
    HRESULT answer;  // S_FALSE: nothing sent
  } rows[] = {
      {"a ping with a payload", static_cast<std::uint16_t>(Op::kPing), {1}, false, S_FALSE},
      {"an identify with a payload",
       static_cast<std::uint16_t>(Op::kIdentify),
       {0},
       false,
       S_FALSE},
      {"a lock with half a unit id",
       static_cast<std::uint16_t>(Op::kLockUnit),
       {1, 0},
       false,
       S_FALSE},
      {"an event sent to the service", static_cast<std::uint16_t>(Op::kEvent), {}, false, S_FALSE},
      {"an opcode nobody knows", 999, {}, false, S_FALSE},
      {"an identify without a session",
       static_cast<std::uint16_t>(Op::kIdentify),
       {},
       true,
       E_HANDLE},
      {"a close without a session",
       static_cast<std::uint16_t>(Op::kCloseSession),
       {},
       true,
       E_HANDLE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(m.Dispatch().OnRequest(client.Id(), kUser, Frame{row.opcode, 7, row.payload}),
              row.accepted);
    const auto sent = client.Next();
    EXPECT_EQ(ResultOf(sent), row.answer);
    if (sent) {
      EXPECT_EQ(sent->opcode, row.opcode | kReplyBit);
      EXPECT_EQ(sent->requestId, 7u);
    }
  }
  ASSERT_EQ(client.Open(WINBIO_POOL_SYSTEM), S_OK);
  EXPECT_EQ(client.Open(WINBIO_POOL_SYSTEM), WINBIO_E_INVALID_OPERATION) << "one per connection";
  ASSERT_TRUE(client.Send(Op::kIdentify));
  ASSERT_TRUE(client.Send(Op::kLocateSensor));
  EXPECT_EQ(client.Reply()->result, WINBIO_E_SESSION_BUSY);
  EXPECT_TRUE(m.Dispatch().InUse(client.Id()));
  m.Unit(1).Press("someone-left-ring");
  RunLoop();
  EXPECT_EQ(client.Reply()->result, WINBIO_E_UNKNOWN_ID);
  ASSERT_TRUE(client.Send(Op::kCloseSession));
  EXPECT_EQ(client.Result(), S_OK);
  EXPECT_FALSE(m.Dispatch().InUse(client.Id())) << "no session, no monitor, no touch waiting";
}

// The unit handlers share one "in the session's pool" check.
TEST(DispatchTableTest, EveryUnitOperationRefusesAUnitOutsideThePool) {
  Middle m({UnitSpec{}, {.system = false}});
  Middle::Client client = m.Connect(kUser);
  ASSERT_EQ(client.Open(WINBIO_POOL_SYSTEM), S_OK);
  GetPropertyRequest property{
      WINBIO_PROPERTY_TYPE_UNIT,    WINBIO_PROPERTY_SAMPLE_HINT, 2, false, {},
      WINBIO_SUBTYPE_NO_INFORMATION};
  const WINBIO_IDENTITY me = UserSidIdentity(kUser.uid);
  for (const WINBIO_UNIT_ID unit : {WINBIO_UNIT_ID{2}, WINBIO_UNIT_ID{0}, WINBIO_UNIT_ID{7}}) {
    SCOPED_TRACE(unit);
    property.unitId = unit;
    ASSERT_TRUE(client.Send(Op::kGetProperty, property));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    ASSERT_TRUE(client.Send(Op::kSetProperty, SetPropertyRequest{property, {}}));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    ASSERT_TRUE(client.Send(Op::kEnumEnrollments, EnumEnrollmentsRequest{unit, me}));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    ASSERT_TRUE(
        client.Send(Op::kDeleteTemplate, DeleteTemplateRequest{unit, me, WINBIO_SUBTYPE_ANY}));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    ASSERT_TRUE(
        client.Send(Op::kControlUnit,
                    ControlUnitRequest{
                        unit, WINBIO_COMPONENT_SENSOR, WBIO_CONTROL_QUEUED_TOUCHES, false, {}, 4}));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    ASSERT_TRUE(
        client.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_RH_THUMB, unit}));
    EXPECT_EQ(client.Reply()->result, WINBIO_E_INVALID_UNIT);
    EXPECT_EQ(client.Lock(unit), WINBIO_E_INVALID_UNIT);
  }
  // The same requests on the pool's unit get past the check.
  property.unitId = 1;
  ASSERT_TRUE(client.Send(Op::kGetProperty, property));
  const auto hint = client.Reply();
  EXPECT_EQ(hint->result, S_OK);
  EXPECT_EQ(hint->unitId, 1u);
}

}  // namespace
}  // namespace wyn::service
