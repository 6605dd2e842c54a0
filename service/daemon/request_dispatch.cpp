#include "request_dispatch.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "access_policy.h"
#include "capture_scheduler.h"
#include "enrollment.h"
#include "event_monitors.h"
#include "sample_record.h"
#include "session_manager.h"
#include "template_databases.h"
#include "template_export.h"
#include "winbio_api.h"

namespace wyn::service {

namespace {

bool SameToken(const CancelToken& a, const CancelToken& b) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned>(a[i] ^ b[i]);
  }
  return diff == 0;
}

template <class T>
std::vector<std::uint8_t> Bytes(const T* data, std::size_t count) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data);
  return std::vector<std::uint8_t>(first, first + count * sizeof(T));
}

static_assert(WBIO_ENROLL_SAMPLE_MAX_SIZE == kMaxControlReceive,
              "the largest enrollment sample a client is told to expect");

}  // namespace

RequestDispatch::RequestDispatch(ServiceState& state, Outbox& outbox, SessionManager& sessions,
                                 CaptureScheduler& scheduler, EventMonitors& monitors,
                                 Enrollment& enrollment)
    : state_(state),
      outbox_(outbox),
      sessions_(sessions),
      scheduler_(scheduler),
      monitors_(monitors),
      enrollment_(enrollment) {}

// ---------------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------------

std::optional<RequestDispatch::Empty> RequestDispatch::DecodeNothing(
    std::span<const std::uint8_t> payload) {
  return DecodeEmpty(payload) ? std::optional<Empty>(Empty{}) : std::nullopt;
}

template <class Payload, std::optional<Payload> (*Decode)(std::span<const std::uint8_t>),
          RequestDispatch::Scope scope,
          void (RequestDispatch::*Handler)(const RequestDispatch::Request&, const Payload&)>
bool RequestDispatch::Serve(RequestDispatch& self, Request& request,
                            std::span<const std::uint8_t> payload) {
  const std::optional<Payload> decoded = Decode(payload);
  if (!decoded) {
    return false;
  }
  if (scope == Scope::kSession && !self.SessionReady(request)) {
    return true;
  }
  (self.*Handler)(request, *decoded);
  return true;
}

const RequestDispatch::Route* RequestDispatch::RouteOf(std::uint16_t opcode) {
  using D = RequestDispatch;
  constexpr Scope kConnection = Scope::kConnection;
  constexpr Scope kSession = Scope::kSession;
  static constexpr std::array kRoutes{
      Route{Op::kPing, &Serve<Empty, &D::DecodeNothing, kConnection, &D::Ping>},
      Route{Op::kAcquireFocus, &Serve<Empty, &D::DecodeNothing, kConnection, &D::Focus>},
      Route{Op::kReleaseFocus, &Serve<Empty, &D::DecodeNothing, kConnection, &D::Focus>},
      Route{Op::kEnumServiceProviders,
            &Serve<WINBIO_BIOMETRIC_TYPE, &DecodeFactor, kConnection, &D::Enum>},
      Route{Op::kEnumBiometricUnits,
            &Serve<WINBIO_BIOMETRIC_TYPE, &DecodeFactor, kConnection, &D::Enum>},
      Route{Op::kEnumDatabases,
            &Serve<WINBIO_BIOMETRIC_TYPE, &DecodeFactor, kConnection, &D::Enum>},
      Route{Op::kOpenSession,
            &Serve<OpenSessionRequest, &DecodeOpenSession, kConnection, &D::Open>},
      Route{Op::kCloseSession, &Serve<Empty, &D::DecodeNothing, kConnection, &D::Close>},
      Route{Op::kCancel, &Serve<CancelRequest, &DecodeCancel, kConnection, &D::Cancel>},
      Route{Op::kTouch, &Serve<TouchRequest, &DecodeTouch, kConnection, &D::Touch>},
      Route{
          Op::kExportTemplates,
          &Serve<ExportTemplatesRequest, &DecodeExportTemplates, kConnection, &D::ExportTemplates>},
      Route{
          Op::kImportTemplates,
          &Serve<ImportTemplatesRequest, &DecodeImportTemplates, kConnection, &D::ImportTemplates>},
      Route{
          Op::kRegisterMonitor,
          &Serve<RegisterMonitorRequest, &DecodeRegisterMonitor, kConnection, &D::RegisterMonitor>},
      Route{Op::kEnrolledFactors,
            &Serve<WINBIO_IDENTITY, &DecodeIdentity, kConnection, &D::EnrolledFactors>},
      Route{Op::kIdentify, &Serve<Empty, &D::DecodeNothing, kSession, &D::Identify>},
      Route{Op::kLocateSensor, &Serve<Empty, &D::DecodeNothing, kSession, &D::Locate>},
      Route{Op::kVerify, &Serve<VerifyRequest, &DecodeVerify, kSession, &D::Verify>},
      Route{Op::kCaptureSample,
            &Serve<CaptureSampleRequest, &DecodeCaptureSample, kSession, &D::CaptureSample>},
      Route{Op::kEnrollBegin,
            &Serve<EnrollBeginRequest, &DecodeEnrollBegin, kSession, &D::EnrollBegin>},
      Route{Op::kEnrollCapture, &Serve<Empty, &D::DecodeNothing, kSession, &D::EnrollCapture>},
      Route{Op::kEnrollCommit, &Serve<Empty, &D::DecodeNothing, kSession, &D::EnrollCommit>},
      Route{Op::kEnrollDiscard, &Serve<Empty, &D::DecodeNothing, kSession, &D::EnrollDiscard>},
      Route{Op::kEnrollSelect, &Serve<std::uint64_t, &DecodeU64, kSession, &D::EnrollSelect>},
      Route{Op::kLockUnit, &Serve<std::uint32_t, &DecodeU32, kSession, &D::Lock>},
      Route{Op::kUnlockUnit, &Serve<std::uint32_t, &DecodeU32, kSession, &D::Unlock>},
      Route{Op::kDeleteTemplate,
            &Serve<DeleteTemplateRequest, &DecodeDeleteTemplate, kSession, &D::DeleteTemplate>},
      Route{Op::kEnumEnrollments,
            &Serve<EnumEnrollmentsRequest, &DecodeEnumEnrollments, kSession, &D::EnumEnrollments>},
      Route{Op::kGetProperty,
            &Serve<GetPropertyRequest, &DecodeGetProperty, kSession, &D::GetProperty>},
      Route{Op::kSetProperty,
            &Serve<SetPropertyRequest, &DecodeSetProperty, kSession, &D::SetProperty>},
      Route{Op::kControlUnit,
            &Serve<ControlUnitRequest, &DecodeControlUnit, kSession, &D::ControlUnit>},
  };
  const auto it = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const Route& route) {
    return static_cast<std::uint16_t>(route.op) == opcode;
  });
  return it == kRoutes.end() ? nullptr : &*it;
}

bool RequestDispatch::OnRequest(std::uint64_t connection, const Caller& caller,
                                const Frame& frame) {
  const Route* route = RouteOf(frame.opcode);
  if (route == nullptr) {
    return false;
  }
  Request request{connection, caller, frame.opcode, frame.requestId, nullptr};
  return route->serve(*this, request, frame.payload);
}

bool RequestDispatch::SessionReady(Request& request) {
  request.session = state_.SessionOn(request.connection);
  if (request.session == nullptr) {
    Reply(request, Failure(E_HANDLE));
    return false;
  }
  if (request.session->pending != Pending::kNone) {
    Reply(request, Failure(WINBIO_E_SESSION_BUSY));
    return false;
  }
  return true;
}

void RequestDispatch::OnClosed(std::uint64_t connection) {
  touchesWaiting_.erase(connection);
  if (Session* session = state_.SessionOn(connection)) {
    sessions_.End(*session, "its client went away");
  }
  const bool focusEnded = state_.ConnectionGone(connection);
  if (monitors_.EndOn(connection) || focusEnded) {
    scheduler_.PumpAll();
  }
}

bool RequestDispatch::InUse(std::uint64_t connection) const {
  return state_.SessionOn(connection) != nullptr || monitors_.On(connection) != nullptr ||
         touchesWaiting_.contains(connection) || state_.HoldsFocus(connection);
}

void RequestDispatch::Send(const Request& request, const std::vector<std::uint8_t>& payload) {
  outbox_.Send(request.connection, request.opcode, request.requestId, payload);
}

void RequestDispatch::SendResult(const Request& request, HRESULT result) {
  Writer w;
  w.I32(result);
  Send(request, w.Data());
}

void RequestDispatch::Reply(const Request& request, const OperationReply& reply) {
  Writer w;
  Encode(w, reply);
  Send(request, w.Data());
}

// ---------------------------------------------------------------------------------------------
// Operations on the connection
// ---------------------------------------------------------------------------------------------

void RequestDispatch::Ping(const Request& request, const Empty&) {
  Writer w;
  Encode(w, PingReply{S_OK, static_cast<std::uint32_t>(::getpid()),
                      static_cast<std::uint32_t>(state_.Units().size()),
                      static_cast<std::uint32_t>(state_.Databases().Count())});
  Send(request, w.Data());
}

void RequestDispatch::Focus(const Request& request, const Empty&) {
  const HRESULT allowed = Decide(request.caller, Action::kTakeFocus);
  if (allowed == S_OK) {
    const bool changed = request.opcode == static_cast<std::uint16_t>(Op::kAcquireFocus)
                             ? state_.TakeFocus(request.connection, request.caller.pid)
                             : state_.ReleaseFocus(request.caller.pid);
    if (changed) {
      scheduler_.PumpAll();
    }
  }
  Reply(request, Failure(allowed));
}

void RequestDispatch::Enum(const Request& request, const WINBIO_BIOMETRIC_TYPE& factor) {
  const HRESULT result =
      (factor & WINBIO_TYPE_FINGERPRINT) != 0 ? S_OK : WINBIO_E_UNSUPPORTED_FACTOR;
  std::vector<std::uint8_t> payload;
  switch (static_cast<Op>(request.opcode)) {
    case Op::kEnumServiceProviders: {
      std::vector<WINBIO_BSP_SCHEMA> providers(result == S_OK ? 1 : 0);
      for (WINBIO_BSP_SCHEMA& p : providers) {
        p.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        p.BspId = {0x3A1D2E47, 0x5C3B, 0x4E60, {0x9B, 0x21, 0x57, 0x79, 0x6E, 0x42, 0x69, 0x6F}};
        TextToWinBioString(p.Description, u"wynBiometrics fingerprint service provider");
        TextToWinBioString(p.Vendor, u"Wynetic");
        p.Version = {1, 0};
      }
      payload = EncodeRecords(result, providers);
      break;
    }
    case Op::kEnumBiometricUnits: {
      std::vector<WINBIO_UNIT_SCHEMA> schemas;
      for (const auto& unit : state_.Units()) {
        if (result != S_OK) {
          break;
        }
        WINBIO_UNIT_SCHEMA s{};
        s.UnitId = unit->id;
        s.PoolType = unit->systemDatabase != nullptr ? WINBIO_POOL_SYSTEM
                     : unit->heldBy != 0             ? WINBIO_POOL_PRIVATE
                                                     : WINBIO_POOL_UNASSIGNED;
        s.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
        s.SensorSubType = WINBIO_FP_SENSOR_SUBTYPE_TOUCH;
        s.Capabilities = 0x0F;  // sensor, matching, database, processing
        TextToWinBioString(s.DeviceInstanceId, unit->config.instanceId);
        TextToWinBioString(s.Description, unit->config.description);
        TextToWinBioString(s.Manufacturer, unit->config.manufacturer);
        TextToWinBioString(s.Model, unit->config.model);
        TextToWinBioString(s.SerialNumber, unit->config.serialNumber);
        s.FirmwareVersion = {1, 0};
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
    default: {
      std::vector<WINBIO_STORAGE_SCHEMA> schemas;
      for (const auto& db : state_.Databases().All()) {
        if (result != S_OK) {
          break;
        }
        WINBIO_STORAGE_SCHEMA s{};
        s.BiometricFactor = db->config.biometricType;
        s.DatabaseId = db->config.id;
        s.DataFormat = db->config.format;
        s.Attributes = db->config.attributes;
        TextToWinBioString(s.FilePath, db->filePath);
        TextToWinBioString(s.ConnectionString, db->config.connectionString);
        schemas.push_back(s);
      }
      payload = EncodeRecords(result, schemas);
      break;
    }
  }
  Send(request, payload);
}

void RequestDispatch::Open(const Request& request, const OpenSessionRequest& open) {
  if (state_.SessionOn(request.connection) != nullptr) {
    return SendResult(request, WINBIO_E_INVALID_OPERATION);  // one per connection
  }
  Session* session = nullptr;
  const HRESULT result = sessions_.Open(request.caller, request.connection, open, session);
  if (result != S_OK) {
    return SendResult(request, result);
  }
  Writer w;
  Encode(w, OpenSessionReply{session->id, session->token});
  Send(request, w.Data());
}

void RequestDispatch::Close(const Request& request, const Empty&) {
  Session* session = state_.SessionOn(request.connection);
  if (session == nullptr) {
    return SendResult(request, E_HANDLE);
  }
  sessions_.End(*session, nullptr);
  SendResult(request, S_OK);
}

void RequestDispatch::Cancel(const Request& request, const CancelRequest& cancel) {
  Session* session = state_.FindSession(cancel.sessionId);
  // Only the session's own user, holding its token, may cancel it; anything else looks like a
  // session that does not exist.
  if (session == nullptr || !SameToken(session->token, cancel.token)) {
    return SendResult(request, E_HANDLE);
  }
  if (const HRESULT allowed =
          Decide(request.caller, Action::kUseSession, {.ownerUid = session->uid});
      allowed != S_OK) {
    return SendResult(request, allowed);
  }
  if (session->pending != Pending::kNone) {
    scheduler_.Abort(*session, true, WINBIO_E_CANCELED);
  }
  SendResult(request, S_OK);
}

void RequestDispatch::ExportTemplates(const Request& request, const ExportTemplatesRequest& out) {
  if (const HRESULT allowed = Decide(request.caller, Action::kMoveTemplates); allowed != S_OK) {
    return SendResult(request, allowed);
  }
  const Database* database = state_.Databases().Find(out.database);
  if (database == nullptr) {
    return SendResult(request, WINBIO_E_DATABASE_CANT_FIND);
  }
  ExportHeader header;
  header.opsLimit = out.opsLimit;
  header.memLimit = out.memLimit;
  header.salt = out.salt;
  PoolExport exported = ExportPool(*database->store, header, out.key);
  TemplatesReply reply{exported.file.empty() ? E_FAIL : S_OK, std::move(exported.file),
                       static_cast<std::uint32_t>(exported.exported), std::move(exported.skipped)};
  if (!exported.error.empty()) {
    reply.notes.push_back(exported.error);
  }
  Writer w;
  Encode(w, reply);
  Send(request, w.Data());
}

void RequestDispatch::ImportTemplates(const Request& request, const ImportTemplatesRequest& in) {
  if (const HRESULT allowed = Decide(request.caller, Action::kMoveTemplates); allowed != S_OK) {
    return SendResult(request, allowed);
  }
  const Database* database = state_.Databases().Find(in.database);
  if (database == nullptr) {
    return SendResult(request, WINBIO_E_DATABASE_CANT_FIND);
  }
  const PoolImport imported = ImportPool(*database->store, in.file, in.key);
  using Status = PoolImport::Status;
  TemplatesReply reply;
  reply.result = imported.status == Status::kImported          ? S_OK
                 : imported.status == Status::kAlreadyEnrolled ? WINBIO_E_DUPLICATE_ENROLLMENT
                 : imported.status == Status::kFailed          ? WINBIO_E_DATABASE_WRITE_ERROR
                                                               : E_INVALIDARG;
  reply.count = static_cast<std::uint32_t>(imported.imported);
  if (!imported.error.empty()) {
    reply.notes.push_back(imported.error);
  }
  Writer w;
  Encode(w, reply);
  Send(request, w.Data());
}

void RequestDispatch::Touch(const Request& request, const TouchRequest& touch) {
  if (const HRESULT allowed = Decide(request.caller, Action::kScriptSensor); allowed != S_OK) {
    return SendResult(request, allowed);
  }
  // Unit 0 is whichever virtual unit a capture waits on now, as a person touches the reader that
  // asks for a finger; with none waiting there is nothing to touch.
  Unit* unit = nullptr;
  if (touch.unitId == 0) {
    unit = WaitingUnitFor(touch);
    if (unit == nullptr) {
      return SendResult(request, WINBIO_E_NO_CAPTURE_DATA);
    }
  } else {
    unit = state_.FindUnit(touch.unitId);
  }
  if (unit == nullptr) {
    return SendResult(request, WINBIO_E_INVALID_UNIT);
  }
  TouchSensor* sensor = unit->adapters->Touch();
  if (sensor == nullptr) {
    return SendResult(request, E_INVALIDARG);
  }
  // The reply waits for the touch's outcome: taken by a capture, or refused (nothing took it
  // while it was held; WINBIO_E_NO_CAPTURE_DATA), so the sender learns whether it counted.
  // A taken touch's reply names its unit, and a unit of another kind that knows the finger: the
  // operation that took it is known only now (a held touch may wait for one).
  const std::uint64_t id = request.connection;
  auto answer = [this, id, unitId = unit->id, touch, opcode = request.opcode,
                 requestId = request.requestId](bool taken) {
    const auto waiting = touchesWaiting_.find(id);
    if (waiting == touchesWaiting_.end()) {
      return;  // the connection has gone
    }
    if (--waiting->second == 0) {
      touchesWaiting_.erase(waiting);
    }
    TouchReply reply{taken ? S_OK : WINBIO_E_NO_CAPTURE_DATA, unitId, 0};
    if (Unit* taker = state_.FindUnit(unitId); taken && taker != nullptr) {
      reply.knownOn = KnownElsewhere(*taker, touch);
    }
    Writer w;
    Encode(w, reply);
    outbox_.Send(id, opcode, requestId, w.Data());
  };
  auto present = [this, id] { return outbox_.Connected(id); };
  if (!sensor->Touch(touch, touch.wait, std::move(answer), std::move(present))) {
    return SendResult(request, WINBIO_E_DEVICE_BUSY);
  }
  ++touchesWaiting_[id];  // not idle while the touch waits to be taken
}

TemplateStore* RequestDispatch::MatchingStore(const Unit& unit) const {
  if (!unit.busy || unit.servingMonitor ||
      (unit.servingPurpose != Purpose::kIdentify && unit.servingPurpose != Purpose::kVerify)) {
    return nullptr;
  }
  const Session* session = state_.FindSession(unit.serving);
  Database* db = session != nullptr ? state_.DatabaseFor(*session, unit) : nullptr;
  return db != nullptr ? db->store.get() : nullptr;
}

Unit* RequestDispatch::WaitingUnitFor(const TouchRequest& touch) {
  // A finger enrolled on one kind of sensor matches only there: an identify waiting on a virtual
  // sensor and an image reader gets the touch where the finger's template is.
  Unit* best = nullptr;
  int bestRank = 3;
  for (WINBIO_UNIT_ID id = 1; Unit* candidate = state_.FindUnit(id); ++id) {
    TouchSensor* sensor = candidate->adapters->Touch();
    if (sensor == nullptr || !sensor->Waiting()) {
      continue;
    }
    int rank = 1;  // cannot tell
    if (TemplateStore* store = MatchingStore(*candidate); store != nullptr && !touch.bad) {
      if (const std::optional<bool> holds = candidate->adapters->Holds(*store, touch.fingerKey)) {
        rank = *holds ? 0 : 2;
      }
    }
    if (rank < bestRank) {
      best = candidate;
      bestRank = rank;
    }
  }
  return best;
}

WINBIO_UNIT_ID RequestDispatch::KnownElsewhere(Unit& unit, const TouchRequest& touch) {
  TemplateStore* store = MatchingStore(unit);
  if (store == nullptr || touch.bad || unit.adapters->Holds(*store, touch.fingerKey) == true) {
    return 0;
  }
  // The same database answers the same for every unit of one kind: a unit that says it holds
  // the finger is of another kind.
  for (WINBIO_UNIT_ID id = 1; Unit* other = state_.FindUnit(id); ++id) {
    if (other != &unit && other->adapters->Holds(*store, touch.fingerKey) == true) {
      return id;
    }
  }
  return 0;
}

void RequestDispatch::RegisterMonitor(const Request& request,
                                      const RegisterMonitorRequest& monitor) {
  Session* session = state_.FindSession(monitor.sessionId);
  if (session == nullptr || !SameToken(session->token, monitor.token) ||
      Decide(request.caller, Action::kUseSession, {.ownerUid = session->uid}) != S_OK ||
      state_.SessionOn(request.connection) != nullptr ||
      monitors_.On(request.connection) != nullptr) {
    return SendResult(request, E_HANDLE);
  }
  const HRESULT result = monitors_.Register(*session, request.connection, monitor.mask);
  SendResult(request, result);
  if (result == S_OK) {
    scheduler_.PumpAll();
  }
}

void RequestDispatch::EnrolledFactors(const Request& request, const WINBIO_IDENTITY& identity) {
  if (!CanonicalIdentity(identity)) {
    return Reply(request, Failure(E_INVALIDARG));
  }
  // Whose fingers are enrolled is known only to that user and to administrators.
  if (const HRESULT allowed = Decide(request.caller, Action::kAskEnrolled, {.identity = &identity});
      allowed != S_OK) {
    return Reply(request, Failure(allowed));
  }
  OperationReply r;
  r.identity = identity;
  for (const auto& unit : state_.Units()) {
    if (unit->systemDatabase != nullptr &&
        !unit->systemDatabase->store->Records(identity, WINBIO_SUBTYPE_ANY).empty()) {
      r.flag = true;
    }
  }
  Reply(request, r);
}

// ---------------------------------------------------------------------------------------------
// Operations on the connection's session
// ---------------------------------------------------------------------------------------------

void RequestDispatch::Identify(const Request& request, const Empty&) {
  scheduler_.Start(*request.session, Pending::kIdentify, request.opcode, request.requestId);
}

void RequestDispatch::Locate(const Request& request, const Empty&) {
  scheduler_.Start(*request.session, Pending::kLocate, request.opcode, request.requestId);
}

void RequestDispatch::Verify(const Request& request, const VerifyRequest& verify) {
  if (!CanonicalIdentity(verify.identity)) {
    return Reply(request, Failure(E_INVALIDARG));
  }
  if (!ValidFinger(verify.subFactor) && verify.subFactor != WINBIO_SUBTYPE_ANY) {
    return Reply(request, Failure(WINBIO_E_INVALID_SUBFACTOR));
  }
  request.session->verify = verify;
  scheduler_.Start(*request.session, Pending::kVerify, request.opcode, request.requestId);
}

void RequestDispatch::CaptureSample(const Request& request, const CaptureSampleRequest& capture) {
  Session& session = *request.session;
  if (const HRESULT allowed =
          Decide(request.caller, Action::kCaptureRaw, {.sessionFlags = session.flags});
      allowed != S_OK) {
    return Reply(request, Failure(allowed));
  }
  if ((capture.flags & WINBIO_DATA_FLAG_RAW) == 0) {
    return Reply(request, Failure(WINBIO_E_UNSUPPORTED_DATA_FORMAT));
  }
  session.capture = capture;
  scheduler_.Start(session, Pending::kCaptureSample, request.opcode, request.requestId);
}

void RequestDispatch::EnrollBegin(const Request& request, const EnrollBeginRequest& begin) {
  Reply(request, enrollment_.Begin(*request.session, begin));
}

void RequestDispatch::EnrollCapture(const Request& request, const Empty&) {
  if (const HRESULT ready = enrollment_.CanCapture(*request.session); ready != S_OK) {
    return Reply(request, Failure(ready));
  }
  scheduler_.Start(*request.session, Pending::kEnrollCapture, request.opcode, request.requestId);
}

void RequestDispatch::EnrollCommit(const Request& request, const Empty&) {
  Reply(request, enrollment_.Commit(*request.session));
}

void RequestDispatch::EnrollDiscard(const Request& request, const Empty&) {
  Reply(request, enrollment_.Discard(*request.session));
}

void RequestDispatch::EnrollSelect(const Request& request, const std::uint64_t& selector) {
  Reply(request, enrollment_.Select(*request.session, selector));
}

void RequestDispatch::Lock(const Request& request, const std::uint32_t& unitId) {
  Reply(request, sessions_.LockUnit(*request.session, unitId, true));
}

void RequestDispatch::Unlock(const Request& request, const std::uint32_t& unitId) {
  Reply(request, sessions_.LockUnit(*request.session, unitId, false));
}

void RequestDispatch::DeleteTemplate(const Request& request, const DeleteTemplateRequest& remove) {
  Reply(request, DeletionOf(request, remove));
}

OperationReply RequestDispatch::DeletionOf(const Request& request,
                                           const DeleteTemplateRequest& remove) {
  Session& session = *request.session;
  Unit* unit = state_.PoolUnit(session, remove.unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(remove.identity)) {
    return Failure(E_INVALIDARG);
  }
  if (!ValidFinger(remove.subFactor) && remove.subFactor != WINBIO_SUBTYPE_ANY) {
    return Failure(WINBIO_E_INVALID_SUBFACTOR);
  }
  const Caller caller = request.caller;
  if (const HRESULT allowed =
          Decide(caller, Action::kDeleteTemplates, {.identity = &remove.identity});
      allowed != S_OK) {
    return Failure(allowed);
  }
  Database* db = state_.DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  const std::vector<TemplateRecord> records = db->store->Records(remove.identity, remove.subFactor);
  if (records.empty()) {
    return Failure(WINBIO_E_DATABASE_NO_SUCH_RECORD);
  }
  if (const HRESULT allowed = Decide(caller, Action::kDeleteTemplates,
                                     {.identity = &remove.identity, .records = &records});
      allowed != S_OK) {
    return Failure(allowed);
  }
  // What a reader may keep of them on the device goes too.
  std::vector<std::vector<std::uint8_t>> forgotten;
  for (const StoredTemplate& stored : *db->store->Gallery()) {
    if (SameIdentity(stored.record.identity, remove.identity) &&
        (remove.subFactor == WINBIO_SUBTYPE_ANY || stored.record.subFactor == remove.subFactor)) {
      forgotten.push_back(stored.data);
    }
  }
  if (db->store->Delete(remove.identity, remove.subFactor) < 0) {
    return Failure(WINBIO_E_DATABASE_WRITE_ERROR);
  }
  if (!forgotten.empty()) {
    unit->adapters->Forget(std::move(forgotten));
  }
  OperationReply r;
  r.unitId = unit->id;
  r.identity = remove.identity;
  r.subFactor = remove.subFactor;
  return r;
}

void RequestDispatch::EnumEnrollments(const Request& request, const EnumEnrollmentsRequest& list) {
  Reply(request, EnrollmentsOf(request, list));
}

OperationReply RequestDispatch::EnrollmentsOf(const Request& request,
                                              const EnumEnrollmentsRequest& list) {
  Session& session = *request.session;
  Unit* unit = state_.PoolUnit(session, list.unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (!CanonicalIdentity(list.identity)) {
    return Failure(E_INVALIDARG);
  }
  Database* db = state_.DatabaseFor(session, *unit);
  if (db == nullptr) {
    return Failure(WINBIO_E_DATABASE_CANT_FIND);
  }
  const std::vector<TemplateRecord> records = db->store->Records(list.identity, WINBIO_SUBTYPE_ANY);
  if (const HRESULT allowed = Decide(request.caller, Action::kListEnrollments,
                                     {.identity = &list.identity, .records = &records});
      allowed != S_OK) {
    return Failure(allowed);
  }
  OperationReply r;
  for (const TemplateRecord& record : records) {
    r.bytes.push_back(record.subFactor);
  }
  if (r.bytes.empty()) {
    return Failure(WINBIO_E_UNKNOWN_ID);
  }
  r.unitId = unit->id;
  r.identity = list.identity;
  return r;
}

namespace {

// The WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS of `session` on `unit`.
WINBIO_EXTENDED_ENROLLMENT_STATUS EnrollmentStatusOf(const Session& session, const Unit& unit) {
  WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
  status.Factor = WINBIO_TYPE_FINGERPRINT;
  const EnrollState& enroll = session.enroll;
  // Only the caller's own enrollment on the unit is told: another session's is none of its
  // business.
  if (!enroll.active || enroll.unit != &unit || unit.enrollingSession != session.id) {
    status.TemplateStatus = WINBIO_E_INVALID_OPERATION;
    return status;
  }
  const std::uint32_t needed = unit.adapters->SampleHint();
  status.TemplateStatus = enroll.lastResult;
  status.RejectDetail = enroll.lastReject;
  status.SubFactor = enroll.subFactor;
  if (enroll.lastResult == S_OK) {
    status.PercentComplete = 100;
  } else if (const std::optional<std::uint32_t> percent = unit.adapters->EnrollPercent()) {
    status.PercentComplete = std::min<std::uint32_t>(*percent, 99);
  } else {
    // The good samples taken against those taken and still needed; short of 100 until the
    // enrollment says it is complete.
    const std::uint64_t total = std::uint64_t{enroll.goodSamples} + needed;
    status.PercentComplete =
        total == 0
            ? 0
            : static_cast<ULONG>(std::min<std::uint64_t>(enroll.goodSamples * 100 / total, 99));
  }
  // The engines judge where a touch sat but keep no count per region of the finger: only the
  // samples still needed in general are known.
  status.Specific.Fingerprint.GeneralSamples = enroll.lastResult == S_OK ? 0 : needed;
  return status;
}

}  // namespace

OperationReply RequestDispatch::ReadProperty(const Session& session,
                                             const GetPropertyRequest& get) const {
  if (get.type != WINBIO_PROPERTY_TYPE_UNIT) {
    return Failure(WINBIO_E_INVALID_PROPERTY_TYPE);
  }
  if (get.id != WINBIO_PROPERTY_SAMPLE_HINT &&
      get.id != WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS) {
    return Failure(WINBIO_E_INVALID_PROPERTY_ID);
  }
  if (get.hasIdentity || get.subFactor != WINBIO_SUBTYPE_NO_INFORMATION) {
    return Failure(E_INVALIDARG);  // unit properties belong to no identity or finger
  }
  Unit* unit = state_.PoolUnit(session, get.unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  OperationReply r;
  r.unitId = unit->id;
  if (get.id == WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS) {
    const WINBIO_EXTENDED_ENROLLMENT_STATUS status = EnrollmentStatusOf(session, *unit);
    r.bytes = Bytes(&status, 1);
    return r;
  }
  const ULONG hint = unit->adapters->SampleHint();
  r.bytes = Bytes(&hint, 1);
  return r;
}

void RequestDispatch::GetProperty(const Request& request, const GetPropertyRequest& get) {
  Reply(request, ReadProperty(*request.session, get));
}

void RequestDispatch::SetProperty(const Request& request, const SetPropertyRequest& set) {
  // The same checks as a read: the unit properties there are (the sample hint, the enrollment's
  // status) are read-only.
  const OperationReply check = ReadProperty(*request.session, set.property);
  Reply(request, check.result != S_OK ? check : Failure(E_ACCESSDENIED));
}

void RequestDispatch::ControlUnit(const Request& request, const ControlUnitRequest& control) {
  Reply(request, ControlOf(request, control));
}

OperationReply RequestDispatch::ControlOf(const Request& request,
                                          const ControlUnitRequest& control) {
  Session& session = *request.session;
  Unit* unit = state_.PoolUnit(session, control.unitId);
  if (unit == nullptr) {
    return Failure(WINBIO_E_INVALID_UNIT);
  }
  if (control.component < WINBIO_COMPONENT_SENSOR || control.component > WINBIO_COMPONENT_STORAGE) {
    return Failure(E_INVALIDARG);
  }
  if (control.privileged) {
    if (const HRESULT allowed = Decide({session.uid, session.admin}, Action::kControlPrivileged,
                                       {.sessionFlags = session.flags});
        allowed != S_OK) {
      return Failure(allowed);
    }
  }
  if (!control.privileged && control.component == WINBIO_COMPONENT_SENSOR &&
      control.controlCode == WBIO_CONTROL_LAST_ENROLL_SAMPLE) {
    return LastEnrollSample(session, *unit, control.receiveCapacity);
  }
  const ULONG expected =
      control.privileged ? WBIO_CONTROL_DISCARD_TOUCHES : WBIO_CONTROL_QUEUED_TOUCHES;
  TouchSensor* sensor = unit->adapters->Touch();
  if (control.component != WINBIO_COMPONENT_SENSOR || control.controlCode != expected ||
      sensor == nullptr) {
    return Failure(WINBIO_E_INVALID_CONTROL_CODE);
  }
  if (control.receiveCapacity < sizeof(ULONG)) {
    return Failure(E_INVALIDARG);
  }
  const ULONG count = static_cast<ULONG>(control.privileged ? sensor->Discard() : sensor->Queued());
  OperationReply r;
  r.unitId = unit->id;
  r.rejectDetail = S_OK;  // the component's own status
  r.bytes = Bytes(&count, 1);
  return r;
}

OperationReply RequestDispatch::LastEnrollSample(const Session& session, const Unit& unit,
                                                 std::uint32_t capacity) const {
  // A fingerprint image is the enrolling session's alone: no other session, whatever its
  // rights, learns that there is one.
  const EnrollState& enroll = session.enroll;
  if (!enroll.active || enroll.unit != &unit || unit.enrollingSession != session.id ||
      enroll.lastImage.Empty()) {
    return Failure(WINBIO_E_NO_CAPTURE_DATA);
  }
  std::vector<std::uint8_t> sample =
      BuildSample(enroll.lastImage, WINBIO_PURPOSE_ENROLL, WINBIO_DATA_FLAG_RAW, unit.id);
  if (sample.size() > capacity) {
    return Failure(E_INVALIDARG);
  }
  OperationReply r;
  r.unitId = unit.id;
  r.rejectDetail = S_OK;  // the component's own status
  r.bytes = std::move(sample);
  return r;
}

}  // namespace wyn::service
