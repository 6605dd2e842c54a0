// The middle of one daemon for unit tests: the state's owner, the capture scheduler, sessions,
// enrollment, event monitors and dispatch, made as the daemon makes them, over scripted units
// (tests/fakes/scripted_unit.h) and real template databases in a temporary root. Clients hand
// requests to dispatch's table as the connection server would and read their replies from a
// recording outbox; the test drives the loop (fake::RunLoop, Middle::RunUntil).
//
//   Middle m({UnitSpec{}, {.system = false, .traits = {.enrollmentHoldsUnit = true}}});
//   Middle::Client alice = m.Connect(kUser);
//   alice.Open(WINBIO_POOL_SYSTEM);
//   alice.Send(Op::kIdentify);
//   m.Unit(1).Press("alice-right-index");
//   fake::RunLoop();
//   alice.Reply()->result  // WINBIO_E_UNKNOWN_ID
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture_scheduler.h"
#include "enrollment.h"
#include "event_monitors.h"
#include "loop_context.h"
#include "operation_replies.h"
#include "request_dispatch.h"
#include "scripted_unit.h"
#include "session_manager.h"
#include "temp_root.h"
#include "template_databases.h"
#include "template_key.h"
#include "winbio_api.h"

namespace wyn::service::fake {

using namespace std::chrono_literals;

constexpr WINBIO_GUID kSystemDatabase{0x5D1C3A10, 0x1111, 0x4A2B, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr WINBIO_GUID kPrivateDatabase{0x5D1C3A10, 0x2222, 0x4A2B, {1, 2, 3, 4, 5, 6, 7, 9}};

constexpr Caller kAdmin{0, true};
constexpr Caller kUser{1000, false};
constexpr Caller kOtherUser{1001, false};
// The user at the machine's seat unless a test says otherwise: none of the test's callers, so
// their operations are served in the order they ask (see the focus rule, access_policy.h).
constexpr std::uint32_t kSeatUser = 4242;

// The connection server's sending side as dispatch sees it. Like the server, it takes nothing
// for a connection that has gone, and a connection is gone before dispatch hears so.
class RecordingOutbox : public Outbox {
 public:
  struct Sent {
    std::uint16_t opcode = 0;
    std::uint32_t requestId = 0;
    std::vector<std::uint8_t> payload;
  };

  void Send(std::uint64_t connection, std::uint16_t opcode, std::uint32_t requestId,
            const std::vector<std::uint8_t>& payload) override {
    if (open_.contains(connection)) {
      sent_[connection].push_back(
          Sent{static_cast<std::uint16_t>(opcode | kReplyBit), requestId, payload});
    }
  }
  bool Connected(std::uint64_t connection) const override { return open_.contains(connection); }

  void Open(std::uint64_t connection) { open_.insert(connection); }
  void Drop(std::uint64_t connection) {
    open_.erase(connection);
    sent_.erase(connection);
  }
  std::optional<Sent> Next(std::uint64_t connection) {
    auto& queue = sent_[connection];
    if (queue.empty()) {
      return std::nullopt;
    }
    Sent sent = std::move(queue.front());
    queue.pop_front();
    return sent;
  }

 private:
  std::set<std::uint64_t> open_;
  std::map<std::uint64_t, std::deque<Sent>> sent_;
};

struct UnitSpec {
  bool system = true;          // serves the system pool
  bool privateConfig = false;  // may open in a basic private pool, on the private database
  UnitTraits traits{};
};

inline HRESULT ResultOf(const std::optional<RecordingOutbox::Sent>& sent) {
  if (!sent) {
    return S_FALSE;  // nothing was sent (no HRESULT the service sends)
  }
  Reader r(sent->payload);
  return r.I32();
}

// The middle of one daemon: its parts made as the daemon makes them, in the same order.
class Middle {
 public:
  class Client;

  explicit Middle(const std::vector<UnitSpec>& units, std::chrono::milliseconds lockTimeout = 10s,
                  std::chrono::milliseconds enrollIdleTimeout = 60s)
      : scheduler_(state_, replies_, monitors_, lockTimeout, enrollIdleTimeout) {
    std::string error;
    key_ = TemplateKey::LoadOrCreate(root_.File("templates.key"), error);
    EXPECT_TRUE(key_.has_value()) << error;
    ServiceConfig config;
    for (const WINBIO_GUID& id : {kSystemDatabase, kPrivateDatabase}) {
      DatabaseConfig db;
      db.id = id;
      db.autoCreate = true;
      db.biometricType = WINBIO_TYPE_FINGERPRINT;
      db.filePath = platform::FromUtf8(root_.File(id == kSystemDatabase ? "system.db" : "own.db"));
      config.databases.push_back(db);
    }
    std::vector<UnitTraits> traits;
    for (std::size_t i = 0; i < units.size(); ++i) {
      DeviceConfig device;
      device.instanceId = u"ROOT\\SCRIPTED\\000" + platform::FromUtf8(std::to_string(i));
      device.backend = u"scripted";
      if (units[i].system) {
        device.configurations.push_back({0, true, kSystemDatabase});
      }
      if (units[i].privateConfig) {
        device.configurations.push_back({kSensorModeBasic, false, kPrivateDatabase});
      }
      config.devices.push_back(device);
      traits.push_back(units[i].traits);
    }
    backend_ = std::make_unique<ScriptedBackend>(traits);
    EXPECT_TRUE(databases_.Load(config.databases, *key_, error)) << error;
    state_.LoadUnits(config, {backend_.get()});
    auto seat = std::make_unique<FixedSeat>(SeatState{true, {kSeatUser}});
    seat_ = seat.get();
    state_.UseSeats(std::move(seat));
  }

  ~Middle() {
    // Connections first, as the daemon closes them: each ends its session.
    for (const std::uint64_t id : std::set<std::uint64_t>(open_)) {
      Disconnect(id);
    }
  }

  ScriptedUnit& Unit(WINBIO_UNIT_ID id) { return *backend_->Units().at(id - 1); }
  ServiceState& State() { return state_; }
  CaptureScheduler& Scheduler() { return scheduler_; }
  // Who sits at the seat from now on (the scheduler hears of it at its next pump).
  void SetSeat(SeatState seat) { seat_->Set(std::move(seat)); }

  Client Connect(Caller caller);
  // The connection server's part when a peer goes away.
  void Disconnect(std::uint64_t id) {
    outbox_.Drop(id);
    open_.erase(id);
    dispatch_.OnClosed(id);
  }

  // Runs the loop, letting it wait for its timers, until `done` says so or `limit` passed.
  template <class Done>
  void RunUntil(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    GMainContext* context = CurrentContext();
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // A wake-up by the deadline at the latest, so an idle loop cannot block past it.
      const guint wake = AddTimeout(
          static_cast<guint>(std::max<std::int64_t>(
              1, std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                              std::chrono::steady_clock::now())
                     .count())),
          [](void*) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
      g_main_context_iteration(context, TRUE);
      if (g_main_context_find_source_by_id(context, wake) != nullptr) {
        RemoveSource(wake);
      }
    }
    g_main_context_unref(context);
    RunLoop();
  }

  RecordingOutbox& Outbox() { return outbox_; }
  RequestDispatch& Dispatch() { return dispatch_; }

 private:
  test::TempRoot root_;
  std::optional<TemplateKey> key_;
  std::unique_ptr<ScriptedBackend> backend_;
  TemplateDatabases databases_;
  ServiceState state_{databases_};
  RecordingOutbox outbox_;
  EventMonitors monitors_{state_, outbox_};
  OperationReplies replies_{outbox_};
  CaptureScheduler scheduler_;
  SessionManager sessions_{state_, scheduler_, monitors_};
  Enrollment enrollment_{state_, scheduler_};
  RequestDispatch dispatch_{state_, outbox_, sessions_, scheduler_, monitors_, enrollment_};
  std::set<std::uint64_t> open_;
  std::uint64_t nextConnection_ = 1;
  FixedSeat* seat_ = nullptr;
};

// One peer's connection: requests as the connection server hands them to dispatch.
class Middle::Client {
 public:
  Client(Middle& middle, std::uint64_t id, Caller caller)
      : middle_(&middle), id_(id), caller_(caller) {}

  std::uint64_t Id() const { return id_; }
  std::uint32_t SessionId() const { return session_; }
  const CancelToken& Token() const { return token_; }

  // Hands over one request; false when dispatch found it malformed.
  bool Send(Op op, const std::vector<std::uint8_t>& payload = {}) {
    return middle_->dispatch_.OnRequest(
        id_, caller_, Frame{static_cast<std::uint16_t>(op), nextRequest_++, payload});
  }
  template <class Request>
  bool Send(Op op, const Request& request) {
    Writer w;
    Encode(w, request);
    return Send(op, w.Data());
  }
  bool SendU32(Op op, std::uint32_t value) {
    Writer w;
    w.U32(value);
    return Send(op, w.Data());
  }

  std::optional<RecordingOutbox::Sent> Next() { return middle_->outbox_.Next(id_); }
  // The next reply as an operation's reply; nullopt when none was sent.
  std::optional<OperationReply> Reply() {
    const auto sent = Next();
    return sent ? DecodeOperationReply(sent->payload) : std::nullopt;
  }
  HRESULT Result() { return ResultOf(Next()); }

  HRESULT Open(WINBIO_POOL_TYPE pool, std::vector<WINBIO_UNIT_ID> units = {}) {
    OpenSessionRequest open;
    open.factor = WINBIO_TYPE_FINGERPRINT;
    open.pool = pool;
    if (pool == WINBIO_POOL_PRIVATE) {
      open.flags = WINBIO_FLAG_BASIC;
      open.units = std::move(units);
      open.database = DatabaseRef::kDefault;
    }
    EXPECT_TRUE(Send(Op::kOpenSession, open));
    const auto sent = Next();
    if (!sent) {
      return S_FALSE;
    }
    const HRESULT result = ResultOf(sent);
    if (result == S_OK) {
      const auto reply = DecodeOpenSessionReply(sent->payload);
      session_ = reply->sessionId;
      token_ = reply->token;
    }
    return result;
  }

  HRESULT Lock(WINBIO_UNIT_ID unit, bool lock = true) {
    SendU32(lock ? Op::kLockUnit : Op::kUnlockUnit, unit);
    const auto reply = Reply();
    return reply ? reply->result : S_FALSE;
  }
  // Cancels `session` with `token`.
  HRESULT Cancel(std::uint32_t session, const CancelToken& token) {
    Send(Op::kCancel, CancelRequest{session, token});
    return Result();
  }

 private:
  Middle* middle_;
  std::uint64_t id_;
  Caller caller_;
  std::uint32_t nextRequest_ = 1;
  std::uint32_t session_ = 0;
  CancelToken token_{};
};

inline Middle::Client Middle::Connect(Caller caller) {
  const std::uint64_t id = nextConnection_++;
  outbox_.Open(id);
  open_.insert(id);
  return Client(*this, id, caller);
}

// Enrolls `finger` as the client's (system pool: the caller's account identity) on `unit`.
inline void Enroll(Middle& m, Middle::Client& client, WINBIO_UNIT_ID unit,
                   const std::string& finger) {
  ASSERT_TRUE(
      client.Send(Op::kEnrollBegin, EnrollBeginRequest{WINBIO_ANSI_381_POS_RH_INDEX_FINGER, unit}));
  ASSERT_EQ(client.Reply()->result, S_OK);
  for (std::uint32_t i = 0; i < m.Unit(unit).SampleHint(); ++i) {
    ASSERT_TRUE(client.Send(Op::kEnrollCapture));
    m.Unit(unit).Press(finger);
    RunLoop();
    const auto stage = client.Reply();
    ASSERT_TRUE(stage.has_value());
    ASSERT_TRUE(stage->result == S_OK || stage->result == WINBIO_I_MORE_DATA) << stage->result;
  }
  ASSERT_TRUE(client.Send(Op::kEnrollCommit));
  ASSERT_EQ(client.Reply()->result, S_OK);
}

}  // namespace wyn::service::fake
