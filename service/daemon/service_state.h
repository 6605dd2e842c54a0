// The records the daemon's parts share: a template database, a biometric unit and a session.
// TemplateDatabases owns the databases, CaptureScheduler the units and SessionManager the
// sessions; the others hold plain pointers or ids, valid while the owner keeps the record.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "biometric_unit.h"
#include "service_config.h"
#include "template_store.h"
#include "wbio_protocol.h"

namespace wyn::service {

using Clock = std::chrono::steady_clock;

struct Database {
  DatabaseConfig config;
  std::u16string filePath;  // as listed (Windows-style)
  std::unique_ptr<TemplateStore> store;
};

struct Unit {
  WINBIO_UNIT_ID id = 0;
  DeviceConfig config;
  std::unique_ptr<BiometricUnit> adapters;  // sensor, engine and storage, behind one contract
  Database* systemDatabase = nullptr;       // null: not in the system pool
  std::uint32_t heldBy = 0;                 // the private-pool session that holds it
  std::uint32_t enrollingSession = 0;
  std::uint32_t lockedBy = 0;         // the session that locked it
  bool lockBreakable = false;         // the lock ends when another session waits too long
  std::deque<std::uint32_t> waiters;  // sessions waiting for a capture, oldest first
  bool busy = false;                  // an operation is outstanding
  std::uint32_t serving = 0;          // for this session
  bool servingMonitor = false;        // for its event monitor rather than an operation
  Purpose servingPurpose = Purpose::kLocate;
};

enum class Pending { kNone, kIdentify, kVerify, kLocate, kEnrollCapture, kCaptureSample };

struct EnrollState {
  bool active = false;
  Unit* unit = nullptr;
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint64_t selector = 0;
};

struct Session {
  std::uint32_t id = 0;
  std::uint64_t connection = 0;
  std::uint32_t uid = 0;
  bool admin = false;
  bool privatePool = false;
  WINBIO_SESSION_FLAGS flags = 0;
  std::vector<Unit*> units;      // private pool: its units
  Database* database = nullptr;  // private pool: its database
  CancelToken token{};

  Pending pending = Pending::kNone;
  std::uint16_t pendingOpcode = 0;
  std::uint32_t pendingRequest = 0;
  Clock::time_point waitingSince{};  // when the pending operation started
  VerifyRequest verify;
  CaptureSampleRequest capture;

  std::uint64_t monitorConnection = 0;  // the connection its event monitor listens on
  WINBIO_EVENT_TYPE monitorMask = 0;

  EnrollState enroll;
};

bool ValidFinger(WINBIO_BIOMETRIC_SUBTYPE subFactor);

}  // namespace wyn::service
