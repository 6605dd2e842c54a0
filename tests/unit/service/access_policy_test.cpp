// The access policy as a table: (caller, operation, target) -> allowed, or the error the caller
// gets. Root is uid 0 and an administrator; alice (1000) and bob (1001) are not.
#include "access_policy.h"

#include <gtest/gtest.h>

#include "service_state.h"

namespace wyn::service {
namespace {

constexpr Caller kRoot{0, true};
constexpr Caller kAlice{1000, false};
// Bob differs from alice only in his uid, so a rule that allows her and refuses him turns on
// ownership.
constexpr Caller kBob{1001, false};

// Only the owner is set; the other fields keep their defaults.
TemplateRecord RecordOf(std::uint32_t owner) {
  TemplateRecord record;
  record.ownerUid = owner;
  return record;
}

// One row of the table. The members are filled by position and the later ones have defaults, so a
// row that ends early expects S_OK, while a row that expects an error has to spell out everything
// before `expected`. When adding a member, put it where the existing rows keep their meaning.
struct Case {
  const char* what;
  Caller caller;
  Action action;
  std::optional<std::uint32_t> sidOf{};       // the identity: an account SID, or a GUID
  // Because empty means not looked up, a row cannot express a lookup that found nothing.
  std::vector<std::uint32_t> recordOwners{};  // records found (empty: not looked up)
  WINBIO_SESSION_FLAGS sessionFlags = 0;
  std::uint32_t ownerUid = 0;
  bool systemUnit = false;
  HRESULT expected = S_OK;
};

// The fixture holds no state; each row builds its own identity, records and target, so rows cannot
// affect one another.
class AccessPolicyTest : public testing::TestWithParam<Case> {};

// Turns a row into the Target that Decide reads, then compares the HRESULT exactly, so a refusal
// with the wrong error code fails as well.
TEST_P(AccessPolicyTest, Decides) {
  const Case& c = GetParam();
  WINBIO_IDENTITY identity{};
  // Tests whether the optional is set, not its value, so a row could also name uid 0.
  if (c.sidOf) {
    identity = UserSidIdentity(*c.sidOf);
  } else {
    // A GUID does not say whose it is. The rows name the owner through `recordOwners` instead, so
    // one fixed GUID serves them all.
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid.Data1 = 0x1234;
  }
  // The target keeps pointers to `identity` and `records`, so both are declared in this scope and
  // outlive the call to Decide.
  std::vector<TemplateRecord> records;
  for (std::uint32_t owner : c.recordOwners) {
    records.push_back(RecordOf(owner));
  }
  Target target;
  target.identity = &identity;
  // Null tells Decide that no records were looked up, which is different from pointing to an empty
  // list.
  target.records = c.recordOwners.empty() ? nullptr : &records;
  // Flags and caller are tested apart: root without the raw flag is refused raw capture, and alice
  // is refused privileged control even with the maintenance flag.
  target.sessionFlags = c.sessionFlags;
  // The default 0 is also root's uid, so the session rows set 1000 to make alice the owner.
  target.ownerUid = c.ownerUid;
  // Matters to the private pool rows: alice is refused a unit of the system pool but allowed one
  // outside it, and root may take the system one.
  target.systemUnit = c.systemUnit;
  // The row's sentence is added to a failure, as the suite gives its tests no readable names.
  EXPECT_EQ(Decide(c.caller, c.action, target), c.expected) << c.what;
}

// In the long rows the values after the action are the identity, record owners, session flags,
// session owner, system unit and expected result. Bob (1001) listing the SID of 1000 is refused
// with no records given, since the SID already names the owner. For a GUID the records decide:
// owner 1000 lets alice in and keeps bob out, and with no records bob is refused too. A session of
// another user answers E_HANDLE, not E_ACCESSDENIED, so its existence is not revealed; that holds
// even for root, whose administrator rights do cover alice's templates.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessPolicyTest,
    testing::Values(
        // Sessions with access flags, scripted sensors.
        Case{"root opens a raw session", kRoot, Action::kOpenPrivileged},
        Case{"alice opens a raw session",
             kAlice,
             Action::kOpenPrivileged,
             {},
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"alice scripts the virtual sensor",
             kAlice,
             Action::kScriptSensor,
             {},
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        // Private pools.
        Case{"alice takes the system sensor",
             kAlice,
             Action::kOpenPrivatePool,
             {},
             {},
             0,
             0,
             true,
             E_ACCESSDENIED},
        Case{"alice takes a unit outside the system pool",
             kAlice,
             Action::kOpenPrivatePool,
             {},
             {},
             0,
             0,
             false,
             S_OK},
        Case{"root takes the system sensor",
             kRoot,
             Action::kOpenPrivatePool,
             {},
             {},
             0,
             0,
             true,
             S_OK},
        // A pool's templates leave or enter it through an administrator only.
        Case{"root exports a pool", kRoot, Action::kMoveTemplates},
        Case{"alice imports into a pool",
             kAlice,
             Action::kMoveTemplates,
             {},
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        // Locks: only an administrator's outlasts others' waits.
        Case{"root's lock holds", kRoot, Action::kHoldLock},
        Case{"alice's lock yields", kAlice, Action::kHoldLock, {}, {}, 0, 0, false, E_ACCESSDENIED},
        // Raw capture and privileged control follow the session's flags.
        Case{"raw capture in a raw session", kRoot, Action::kCaptureRaw, {}, {}, WINBIO_FLAG_RAW},
        Case{"raw capture in a plain session",
             kRoot,
             Action::kCaptureRaw,
             {},
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"privileged control, maintenance session",
             kRoot,
             Action::kControlPrivileged,
             {},
             {},
             WINBIO_FLAG_MAINTENANCE},
        Case{"privileged control by alice",
             kAlice,
             Action::kControlPrivileged,
             {},
             {},
             WINBIO_FLAG_MAINTENANCE,
             0,
             false,
             E_ACCESSDENIED},
        // Another connection on a session: its own user only, else it does not exist.
        Case{"alice cancels her session", kAlice, Action::kUseSession, {}, {}, 0, 1000},
        Case{"bob cancels alice's session",
             kBob,
             Action::kUseSession,
             {},
             {},
             0,
             1000,
             false,
             E_HANDLE},
        Case{"root cancels alice's session",
             kRoot,
             Action::kUseSession,
             {},
             {},
             0,
             1000,
             false,
             E_HANDLE},
        // Enrolled templates: the same rule for listing, asking and deleting.
        Case{"alice lists her fingers", kAlice, Action::kListEnrollments, 1000u, {1000}},
        Case{"bob lists alice's fingers",
             kBob,
             Action::kListEnrollments,
             1000u,
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"root lists alice's fingers", kRoot, Action::kListEnrollments, 1000u, {1000}},
        Case{"bob lists a private identity of alice",
             kBob,
             Action::kListEnrollments,
             std::nullopt,
             {1000},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"alice lists her private identity",
             kAlice,
             Action::kListEnrollments,
             std::nullopt,
             {1000}},
        Case{"bob asks whether alice enrolled",
             kBob,
             Action::kAskEnrolled,
             1000u,
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"alice asks about herself", kAlice, Action::kAskEnrolled, 1000u},
        Case{"bob asks about a private identity",
             kBob,
             Action::kAskEnrolled,
             std::nullopt,
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"root asks about alice", kRoot, Action::kAskEnrolled, 1000u},
        Case{"bob deletes alice's fingers",
             kBob,
             Action::kDeleteTemplates,
             1000u,
             {},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"bob deletes a private identity of alice",
             kBob,
             Action::kDeleteTemplates,
             std::nullopt,
             {1000},
             0,
             0,
             false,
             E_ACCESSDENIED},
        Case{"alice deletes her own", kAlice, Action::kDeleteTemplates, 1000u, {1000}},
        Case{"root deletes alice's", kRoot, Action::kDeleteTemplates, 1000u, {1000}}));

}  // namespace
}  // namespace wyn::service
