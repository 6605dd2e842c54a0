// wbio: fingerprint operations from a shell, through the library's fingerprint client.
//   wbio [--root DIR] [--database GUID] [--unit N] COMMAND
//     units                        the biometric units
//     databases                    the template databases the service knows
//     enroll --finger NAME         enrolls a finger of the caller (a progress line per swipe)
//     identify                     identifies the finger on the sensor
//     verify [--finger NAME] [--identity ID]   checks the finger against an identity
//     locate                       tells which sensor is touched
//     list [--identity ID]         the enrolled fingers of an identity
//     delete --finger NAME|all [--identity ID] deletes templates
//     capture --output FILE.bmp    saves a raw sample (administrators only)
//     export --out FILE            writes the pool's templates to a passphrase-sealed file
//     import --in FILE             enrolls a sealed file's templates in the pool, all or none
//                                  (both: --database, administrators only; template_file.h)
// Without --database the commands work on the system pool, where the identity is the caller's
// (S-1-22-1-<uid>); with it, on the private pool of that database, whose identities are the
// template GUIDs enrollment prints. NAME: right-thumb, right-index, right-middle, right-ring,
// right-little, left-thumb, ... left-little, fprintd's names (right-index-finger, ...), or the
// finger's number 1 to 10. The commands say which sensor to touch; an enrollment (and a private
// pool) uses one unit, the last one the service lists unless --unit names another. Every result
// (a match, no match, a rejected capture) names the sensor that read the finger.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "help_all.h"
#include "identity.h"
#include "template_file.h"
#include "where_to_touch.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"
#include "wynBiometrics/wynBiometrics_WinBio_Err.h"

namespace {

using namespace wyn;

// Exit codes a script can act on.
constexpr int kOk = 0;
constexpr int kFailed = 1;      // the service refused or failed the operation
constexpr int kUsage = 2;       // bad arguments
constexpr int kNotRunning = 3;  // no service answers
constexpr int kDenied = 4;      // not allowed for this user
constexpr int kNoMatch = 5;     // not identified, no match, a rejected capture
constexpr int kNotFound = 6;    // no such template, database or enrollment
constexpr int kCanceled = 7;    // the operation was cancelled

constexpr std::array<const char*, 10> kFingers = {
    "right-thumb", "right-index", "right-middle", "right-ring", "right-little",
    "left-thumb",  "left-index",  "left-middle",  "left-ring",  "left-little"};
// The same fingers as fprintd names them.
constexpr std::array<const char*, 10> kFprintdFingers = {
    "right-thumb",         "right-index-finger", "right-middle-finger", "right-ring-finger",
    "right-little-finger", "left-thumb",         "left-index-finger",   "left-middle-finger",
    "left-ring-finger",    "left-little-finger"};
constexpr const char* kFingerHelp =
    "right-thumb, right-index, right-middle, right-ring, right-little, left-thumb, left-index, "
    "left-middle, left-ring, left-little; fprintd's right-index-finger ... left-little-finger; "
    "or 1-10";

constexpr std::array<const char*, 11> kRejects = {
    "",         "too high",     "too low",    "too far left", "too far right", "too fast",
    "too slow", "poor quality", "too skewed", "too short",    "another finger"};

std::optional<WINBIO_BIOMETRIC_SUBTYPE> ParseFinger(const std::string& text, bool allowAll) {
  if (allowAll && text == "all") {
    return WINBIO_SUBTYPE_ANY;
  }
  for (std::size_t i = 0; i < kFingers.size(); ++i) {
    if (text == kFingers[i] || text == kFprintdFingers[i] || text == std::to_string(i + 1)) {
      return static_cast<WINBIO_BIOMETRIC_SUBTYPE>(i + 1);
    }
  }
  return std::nullopt;
}

std::string FingerName(WINBIO_BIOMETRIC_SUBTYPE finger) {
  if (finger >= 1 && finger <= kFingers.size()) {
    return kFingers[finger - 1];
  }
  return finger == WINBIO_SUBTYPE_ANY ? "every finger" : "finger " + std::to_string(finger);
}

std::string RejectText(WINBIO_REJECT_DETAIL detail) {
  return detail < kRejects.size() ? kRejects[detail] : "detail " + std::to_string(detail);
}

std::string IdentityText(const WINBIO_IDENTITY& identity) {
  const std::u16string text = wyn::IdentityText(identity);
  return text.empty() ? "(no identity)" : platform::ToUtf8(text);
}

// The fingerprint client with the database enumeration the pool set-up uses.
class Client : public TwynWinBioFingerPrint {
 public:
  using TwynWinBioFingerPrint::TwynWinBioFingerPrint;
  void EnumDatabases() { DoEnumDatabases(); }
};

// What went wrong, as OnError or an exception reported it.
struct Failure {
  bool happened = false;
  std::int32_t code = 0;
  std::string message;
};

int ExitCodeFor(const Failure& failure) {
  switch (static_cast<HRESULT>(failure.code)) {
    case RPC_S_SERVER_UNAVAILABLE_HR:
      return kNotRunning;
    case E_ACCESSDENIED:
      return kDenied;
    case WINBIO_E_UNKNOWN_ID:
    case WINBIO_E_NO_MATCH:
    case WINBIO_E_BAD_CAPTURE:
      return kNoMatch;
    case WINBIO_E_DATABASE_NO_SUCH_RECORD:
    case WINBIO_E_INVALID_UNIT:
      return kNotFound;
    case WINBIO_E_CANCELED:
      return kCanceled;
    default:
      return kFailed;
  }
}

// Points the library at the client module next to this program, when it is there.
void UseModuleBesideProgram() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return;
  }
  std::string folder(path, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  const std::string module = folder + "libwinbio.so";
  if (::access(module.c_str(), R_OK) == 0) {
    WinBioDLLName() = platform::FromUtf8(module);
  }
}

class Program {
 public:
  int Run(int argc, char** argv);

 private:
  int Units();
  int Databases();
  int Enroll(WINBIO_BIOMETRIC_SUBTYPE finger);
  int Identify();
  int Verify(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE finger);
  int Locate();
  int List(const WINBIO_IDENTITY& identity);
  int Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE finger);
  int Capture(const std::string& output);

  // Opens the session of the chosen pool; an exit code when it cannot.
  std::optional<int> Open();
  // Runs a public operation of the client; the exit code of what it reported.
  template <class Operation>
  int Perform(Operation operation);
  int Report(const Failure& failure);
  WINBIO_IDENTITY DefaultIdentity() const;
  // "sensor 2 (ROOT\WBIOVIRTUAL\0001)"
  std::string SensorText(WINBIO_UNIT_ID unit) const;
  // Says which sensor the coming operation waits on: the session's unit for an enrollment and
  // on a private pool, any unit of the system pool otherwise.
  void SayWhereToTouch(bool oneUnit) const;
  // Why the unit asked for is not in the session's pool: another program's private session
  // holds it, or it serves private pools only.
  void ReportUnitNotInPool() const;

  std::vector<SensorSeen> units_;  // of the session's enumeration

  Client client_;
  TwynWinBioStorageFile storage_;
  std::string database_;
  Failure failure_;
};

template <class Operation>
int Program::Perform(Operation operation) {
  failure_ = {};
  try {
    operation();
  } catch (const EAbort&) {
    // OnError has been told.
  } catch (const TwynBiometricsException& e) {
    failure_ = {true, e.Code(), e.what()};
  } catch (const std::exception& e) {
    failure_ = {true, 0, e.what()};
  }
  return failure_.happened ? Report(failure_) : kOk;
}

int Program::Report(const Failure& failure) {
  const WINBIO_UNIT_ID reader = client_.ReadingUnitId();
  const bool read = reader != 0 && ExitCodeFor(failure) == kNoMatch;
  if (read) {
    // No match and a bad capture are results of a touch: say which sensor read it.
    std::fprintf(stderr, "wbio: %s: %s (0x%08X)\n", SensorText(reader).c_str(),
                 failure.message.c_str(), static_cast<unsigned>(failure.code));
  } else if (failure.code != 0) {
    std::fprintf(stderr, "wbio: %s (0x%08X)\n", failure.message.c_str(),
                 static_cast<unsigned>(failure.code));
  } else {
    std::fprintf(stderr, "wbio: %s\n", failure.message.c_str());
  }
  if (static_cast<HRESULT>(failure.code) == RPC_S_SERVER_UNAVAILABLE_HR) {
    std::fprintf(stderr,
                 "wbio: the biometric service is not running (start it with wbiosrvc start)\n");
  }
  if (static_cast<HRESULT>(failure.code) == E_ACCESSDENIED) {
    std::fprintf(stderr,
                 "wbio: this needs the rights of the machine root's owner or root (raw captures "
                 "and other users' templates)\n");
  }
  if (static_cast<HRESULT>(failure.code) == WINBIO_E_INVALID_UNIT) {
    ReportUnitNotInPool();
  }
  return ExitCodeFor(failure);
}

std::string Program::SensorText(WINBIO_UNIT_ID unit) const {
  return platform::ToUtf8(wyn::SensorText(units_, unit));
}

void Program::SayWhereToTouch(bool oneUnit) const {
  const std::u16string where =
      WhereToTouch(units_, client_.UnitId(), oneUnit || !database_.empty());
  std::printf("touch %s\n", platform::ToUtf8(where).c_str());
  std::fflush(stdout);
}

void Program::ReportUnitNotInPool() const {
  // The unit --unit named, else the one the session chose.
  const WINBIO_UNIT_ID wanted =
      client_.PreferredUnitId() != 0 ? client_.PreferredUnitId() : client_.UnitId();
  for (const SensorSeen& seen : units_) {
    if (seen.UnitId != wanted) {
      continue;
    }
    if (seen.SystemPool && database_.empty()) {
      std::fprintf(stderr,
                   "wbio: %s is held by another program's private session; it is back in the "
                   "system pool when that program closes its session (or use --unit with "
                   "another unit: wbio units lists them)\n",
                   SensorText(wanted).c_str());
    } else {
      std::fprintf(stderr, "wbio: %s is not in this pool (wbio units lists the units)\n",
                   SensorText(wanted).c_str());
    }
    return;
  }
  std::fprintf(stderr, "wbio: no such unit here (wbio units lists them)\n");
}

WINBIO_IDENTITY Program::DefaultIdentity() const {
  return UserSidIdentity(static_cast<std::uint32_t>(::getuid()));
}

std::optional<int> Program::Open() {
  if (!database_.empty()) {
    // The pool must be registered with the running service; wbio never registers one.
    bool listed = false;
    WINBIO_GUID wanted{};
    if (!TryTextToGUID(platform::FromUtf8(database_), wanted)) {
      std::fprintf(stderr, "wbio: '%s' is not a database GUID like {XXXXXXXX-XXXX-...}\n",
                   database_.c_str());
      return kUsage;
    }
    client_.SetOnEnumDatabase(
        [&](TObject*, const WINBIO_STORAGE_SCHEMA& storage, std::int32_t, std::int32_t) {
          listed = listed || GUIDToText(storage.DatabaseId) == GUIDToText(wanted);
        });
    const int enumerated = Perform([&] { client_.EnumDatabases(); });
    client_.SetOnEnumDatabase({});
    if (enumerated != kOk) {
      return enumerated;
    }
    if (!listed) {
      std::fprintf(stderr,
                   "wbio: the service knows no database %s (register it, then restart the "
                   "service)\n",
                   database_.c_str());
      return kNotFound;
    }
    storage_.StorageOptions().SetDatabaseId(GUIDToText(wanted));
    client_.SetStorage(&storage_);
  }
  units_.clear();
  client_.SetOnEnumBiometricUnit(
      [this](TObject*, const WINBIO_UNIT_SCHEMA& unit, std::int32_t, std::int32_t) {
        units_.push_back({unit.UnitId, WinBioStringToText(unit.DeviceInstanceId),
                          unit.PoolType == WINBIO_POOL_SYSTEM});
      });
  const int opened = Perform([&] {
    if (!client_.InitializeSensors()) {
      throw Exception(u"the session could not be opened");
    }
  });
  if (opened != kOk) {
    return opened;
  }
  return std::nullopt;
}

int Program::Units() {
  client_.SetOnEnumBiometricUnit(
      [](TObject*, const WINBIO_UNIT_SCHEMA& unit, std::int32_t, std::int32_t) {
        const char* pool = unit.PoolType == WINBIO_POOL_SYSTEM    ? "system"
                           : unit.PoolType == WINBIO_POOL_PRIVATE ? "private"
                                                                  : "unassigned";
        std::printf("unit %u: %s, %s pool, device %s\n", unit.UnitId,
                    platform::ToUtf8(WinBioStringToText(unit.Description)).c_str(), pool,
                    platform::ToUtf8(WinBioStringToText(unit.DeviceInstanceId)).c_str());
      });
  return Perform([&] { client_.EnumBiometricUnits(); });
}

int Program::Databases() {
  client_.SetOnEnumDatabase(
      [](TObject*, const WINBIO_STORAGE_SCHEMA& storage, std::int32_t, std::int32_t) {
        std::printf("%s %s\n", platform::ToUtf8(GUIDToText(storage.DatabaseId)).c_str(),
                    platform::ToUtf8(WinBioStringToText(storage.FilePath)).c_str());
      });
  return Perform([&] { client_.EnumDatabases(); });
}

int Program::Enroll(WINBIO_BIOMETRIC_SUBTYPE finger) {
  // The sample hint at the start; units that count it down while enrolling (the engine's) then
  // tell how many good samples are still needed.
  ULONG samples = 0;
  client_.SetOnEnrollBegin([this, finger, &samples](TObject*) {
    samples = client_.SampleHint();
    std::printf("enrolling %s: touch %s until it is complete", FingerName(finger).c_str(),
                SensorText(client_.UnitId()).c_str());
    std::printf(samples != 0 ? " (about %lu good samples)\n" : "\n",
                static_cast<unsigned long>(samples));
    std::fflush(stdout);
  });
  client_.SetOnEnrollCapture(
      [this, &samples](TObject*, std::int32_t swipes, HRESULT result, WINBIO_REJECT_DETAIL detail) {
        if (result == S_OK) {
          std::printf("swipe %d: good, enough samples\n", swipes);
        } else if (const ULONG needed = result == WINBIO_I_MORE_DATA ? client_.SampleHint() : 0;
                   needed != 0 && needed < samples) {
          std::printf("swipe %d: good, %lu more needed, touch again\n", swipes,
                      static_cast<unsigned long>(needed));
        } else if (result == WINBIO_I_MORE_DATA) {
          std::printf("swipe %d: good, touch again\n", swipes);
        } else {
          std::printf("swipe %d: rejected (%s), touch again\n", swipes, RejectText(detail).c_str());
        }
        std::fflush(stdout);
      });
  client_.SetOnEnrollCommit([finger](TObject*, const WINBIO_IDENTITY& identity, bool isNew) {
    std::printf("enrolled %s %s (%s template)\n", IdentityText(identity).c_str(),
                FingerName(finger).c_str(), isNew ? "new" : "replaced");
  });
  return Perform([&] { client_.EnrollBiometric(finger); });
}

int Program::Identify() {
  client_.SetOnIdentify([this](TObject*, std::int32_t unit, const WINBIO_IDENTITY& identity,
                               WINBIO_BIOMETRIC_SUBTYPE finger, WINBIO_REJECT_DETAIL) {
    std::printf("identified %s %s on %s\n", IdentityText(identity).c_str(),
                FingerName(finger).c_str(), SensorText(static_cast<WINBIO_UNIT_ID>(unit)).c_str());
  });
  SayWhereToTouch(false);
  return Perform([&] { client_.Identify(); });
}

int Program::Verify(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE finger) {
  bool match = false;
  client_.SetOnVerify([&](TObject*, const WINBIO_IDENTITY& who, WINBIO_BIOMETRIC_SUBTYPE which,
                          std::int32_t unit, bool matched, WINBIO_REJECT_DETAIL) {
    match = matched;
    std::printf("%s %s %s on %s\n", matched ? "verified" : "no match for",
                IdentityText(who).c_str(), FingerName(which).c_str(),
                SensorText(static_cast<WINBIO_UNIT_ID>(unit)).c_str());
  });
  SayWhereToTouch(false);
  const int code = Perform([&] { client_.VerifyIdentity(identity, finger); });
  return code == kOk && !match ? kNoMatch : code;
}

int Program::Locate() {
  client_.SetOnSensorLocated([this](TObject*, std::int32_t unit) {
    std::printf("unit %d was touched: %s\n", unit,
                SensorText(static_cast<WINBIO_UNIT_ID>(unit)).c_str());
  });
  SayWhereToTouch(false);
  return Perform([&] { client_.LocateSensor(); });
}

int Program::List(const WINBIO_IDENTITY& identity) {
  WINBIO_IDENTITY who = identity;
  WINBIO_BIOMETRIC_SUBTYPE* fingers = nullptr;
  SIZE_T count = 0;
  HRESULT result = S_OK;
  const int code = Perform([&] {
    result =
        WinBioDLL()->EnumEnrollments(client_.Session(), client_.UnitId(), &who, &fingers, &count);
  });
  if (code != kOk) {
    return code;
  }
  if (result == WINBIO_E_UNKNOWN_ID) {
    std::fprintf(stderr, "wbio: %s has no enrolled finger on unit %u\n",
                 IdentityText(identity).c_str(), client_.UnitId());
    return kNotFound;
  }
  if (result != S_OK) {
    return Report({true, result, platform::ToUtf8(WinBioErrorMessage(result))});
  }
  for (SIZE_T i = 0; i < count; ++i) {
    std::printf("%s %s\n", IdentityText(identity).c_str(), FingerName(fingers[i]).c_str());
  }
  WinBioDLL()->Free(fingers);
  return kOk;
}

int Program::Delete(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE finger) {
  client_.SetOnTemplateDeleted(
      [](TObject*, std::int32_t unit, const WINBIO_IDENTITY& who, WINBIO_BIOMETRIC_SUBTYPE which) {
        std::printf("deleted %s %s on unit %d\n", IdentityText(who).c_str(),
                    FingerName(which).c_str(), unit);
      });
  return Perform([&] { client_.DeleteTemplate(identity, finger); });
}

int Program::Capture(const std::string& output) {
  int code = kOk;
  client_.SetOnCaptureSample(
      [&](TObject*, const WINBIO_BIR&, const WINBIO_BIR_HEADER&, const WINBIO_BDB_ANSI_381_HEADER&,
          const WINBIO_BDB_ANSI_381_RECORD& record, const std::uint8_t* firstPixel) {
        const auto bytes =
            wbio::GreyBitmap(record.HorizontalLineLength, record.VerticalLineLength, firstPixel);
        std::string error;
        if (!wbio::WriteFile(output, bytes, error)) {
          std::fprintf(stderr, "wbio: cannot write %s: %s\n", output.c_str(), error.c_str());
          code = kFailed;
          return;
        }
        std::printf("saved a %ux%u sample from %s to %s\n", record.HorizontalLineLength,
                    record.VerticalLineLength, SensorText(client_.ReadingUnitId()).c_str(),
                    output.c_str());
      });
  client_.SetOnCaptureSampleReject([&](TObject*, const WINBIO_BIR&, WINBIO_REJECT_DETAIL detail) {
    std::fprintf(stderr, "wbio: %s rejected the capture (%s)\n",
                 SensorText(client_.ReadingUnitId()).c_str(), RejectText(detail).c_str());
    code = kNoMatch;
  });
  const int performed =
      Perform([&] { client_.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW); });
  return performed != kOk ? performed : code;
}

int Program::Run(int argc, char** argv) {
  CLI::App app{"Fingerprint operations on the biometric service."};
  app.footer(
      "Exit codes: 0 done, 1 failed, 2 bad usage, 3 service not running, 4 not allowed, "
      "5 not identified / no match / rejected capture, 6 not found (template, database or unit), "
      "7 cancelled.");
  app.require_subcommand(1);
  // The global options may also follow the subcommand: `wbio export --database GUID --out F`.
  app.fallthrough();
  std::string root;
  app.add_option("--root", root, "Machine root (default: WYNBIO_ROOT or /var/lib/wynbiometrics)");
  app.add_option("--database", database_, "Work on the private pool of this database GUID");
  WINBIO_UNIT_ID unit = 0;
  const CLI::Validator unitId(
      [](const std::string& text) -> std::string {
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoull(text) == 0 ||
            std::stoull(text) > 0xFFFFFFFFull) {
          return "a unit id is 1, 2, ... (wbio units lists them)";
        }
        return {};
      },
      "UNIT");
  app.add_option("--unit", unit,
                 "The unit to enroll on (and a private pool's unit); default: the last listed")
      ->check(unitId);

  CLI::App* units = app.add_subcommand("units", "List the biometric units");
  CLI::App* databases = app.add_subcommand("databases", "List the template databases");
  CLI::App* enroll = app.add_subcommand("enroll", "Enroll a finger");
  std::string fingerText;
  enroll->add_option("--finger", fingerText, kFingerHelp)->required();
  CLI::App* identify = app.add_subcommand("identify", "Identify the finger on the sensor");
  CLI::App* verify = app.add_subcommand("verify", "Verify the finger against an identity");
  std::string identityText;
  verify->add_option("--finger", fingerText,
                     std::string("The finger expected (default: any): ") + kFingerHelp);
  verify->add_option("--identity", identityText, "SID or template GUID (default: the caller)");
  CLI::App* locate = app.add_subcommand("locate", "Tell which sensor is touched");
  CLI::App* list = app.add_subcommand("list", "List the enrolled fingers of an identity");
  list->add_option("--identity", identityText, "SID or template GUID (default: the caller)");
  CLI::App* remove = app.add_subcommand("delete", "Delete templates");
  remove->add_option("--finger", fingerText, std::string("A finger, or all: ") + kFingerHelp)
      ->required();
  remove->add_option("--identity", identityText, "SID or template GUID (default: the caller)");
  CLI::App* capture = app.add_subcommand("capture", "Save a raw sample (administrators only)");
  std::string output;
  capture->add_option("--output", output, "The bitmap file to write")->required();
  wbio::PassphraseSource passphrase;
  const auto addPassphrase = [&](CLI::App* command) {
    CLI::Option* file =
        command->add_option("--passphrase-file", passphrase.file,
                            "Read the passphrase from the first line of this file (default: ask "
                            "on the terminal, without echo)");
    command
        ->add_option("--passphrase-fd", passphrase.fd,
                     "Read the passphrase from the first line of this open descriptor")
        ->excludes(file);
  };
  CLI::App* exportCommand = app.add_subcommand(
      "export",
      "Write the pool of --database to a file sealed with a passphrase: its engine templates as "
      "ISO/IEC 19794-2 records with their identities (administrators only; libfprint's prints "
      "and virtual sensor digests are listed as skipped). The file is written with mode 0600");
  std::string exportFile;
  exportCommand->add_option("--out", exportFile, "The file to write")->required();
  addPassphrase(exportCommand);
  CLI::App* importCommand = app.add_subcommand(
      "import",
      "Enroll the templates of an exported file in the pool of --database (administrators "
      "only): all of them, or none when the passphrase is wrong, the file damaged, or an "
      "identity's finger already enrolled there");
  std::string importFile;
  importCommand->add_option("--in", importFile, "The exported file")->required();
  addPassphrase(importCommand);
  wyn::tools::AddHelpAll(app, "wbio");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  if (!root.empty()) {
    ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  }
  UseModuleBesideProgram();
  client_.SetPreferredUnitId(unit);
  // The first failure of an operation is its cause: a raw capture's own session set-up reports
  // its failure and then, one trapping level up, the silent abort it ended with.
  client_.SetOnError([this](TObject*, const std::u16string& message, std::int32_t code) {
    if (!failure_.happened) {
      failure_ = {true, code, platform::ToUtf8(message)};
    }
  });

  WINBIO_BIOMETRIC_SUBTYPE finger = WINBIO_SUBTYPE_ANY;
  if (!fingerText.empty()) {
    const auto parsed = ParseFinger(fingerText, remove->parsed());
    if (!parsed) {
      std::fprintf(stderr, "wbio: unknown finger '%s' (%s)\n", fingerText.c_str(), kFingerHelp);
      return kUsage;
    }
    finger = *parsed;
  }
  WINBIO_IDENTITY identity = DefaultIdentity();
  if (!identityText.empty()) {
    const auto parsed = TextToIdentity(platform::FromUtf8(identityText));
    if (!parsed) {
      std::fprintf(stderr, "wbio: '%s' is neither a SID nor a template GUID\n",
                   identityText.c_str());
      return kUsage;
    }
    identity = *parsed;
  } else if (!database_.empty() && (verify->parsed() || list->parsed() || remove->parsed())) {
    std::fprintf(stderr, "wbio: a private pool's templates are named by GUID: give --identity\n");
    return kUsage;
  }

  try {
    if (units->parsed()) {
      return Units();
    }
    if (databases->parsed()) {
      return Databases();
    }
    if (exportCommand->parsed() || importCommand->parsed()) {
      WINBIO_GUID id{};
      if (database_.empty() || !TryTextToGUID(platform::FromUtf8(database_), id)) {
        std::fprintf(stderr,
                     "wbio: give the pool's database as --database {XXXXXXXX-XXXX-...} (wbio "
                     "databases lists them)\n");
        return kUsage;
      }
      const wbio::ExitCodes codes{kOk, kFailed, kNotRunning, kDenied, kNotFound};
      return exportCommand->parsed() ? wbio::ExportTemplates(id, exportFile, passphrase, codes)
                                     : wbio::ImportTemplates(id, importFile, passphrase, codes);
    }
    if (capture->parsed()) {
      if (!database_.empty()) {
        std::fprintf(stderr, "wbio: raw captures use the system pool; drop --database\n");
        return kUsage;
      }
      return Capture(output);
    }
    if (const auto failed = Open()) {
      return *failed;
    }
    int code = kOk;
    if (enroll->parsed()) {
      code = Enroll(finger);
    } else if (identify->parsed()) {
      code = Identify();
    } else if (verify->parsed()) {
      code = Verify(identity, finger);
    } else if (locate->parsed()) {
      code = Locate();
    } else if (list->parsed()) {
      code = List(identity);
    } else if (remove->parsed()) {
      code = Delete(identity, finger);
    }
    // The operation's outcome decides the exit code; the close only when it did not fail (a
    // service that died during the call fails the close as well, and must still say so: 3).
    // After a failure the close is quiet: the failure has been told once.
    if (code != kOk) {
      try {
        client_.CloseSession();
      } catch (const std::exception&) {
      }
      return code;
    }
    return Perform([&] { client_.CloseSession(); });
  } catch (const TwynBiometricsException& e) {
    return Report({true, e.Code(), e.what()});
  } catch (const std::exception& e) {
    // The binding's own failures (no client module, a missing function).
    std::fprintf(stderr, "wbio: %s\n", e.what());
    return kFailed;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Program program;
  return program.Run(argc, argv);
}
