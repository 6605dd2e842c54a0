// What the benchmarks of a libfprint reader through the service share (service_accuracy_bench,
// service_identify_bench): the framework's functions from the client module, libfprint in this
// process renewed before its virtual device overheats, synthetic fingers whose impressions both
// sides see pixel for pixel, and the command line read one argument at a time.
#pragma once

#include <fprint.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <filesystem>
#include <vector>

#include "reader_service.h"
#include "synthetic_finger.h"
#include "template_key.h"
#include "template_store.h"
#include "virtual_reader.h"

namespace wyn::bench {

using service::GreyImage;
using service::SyntheticFinger;
using test::Outcome;
using test::Print;
using test::RenewingReader;
using test::VirtualReader;

// A libfprint virtual device refuses work after three minutes of it; the service and this
// process's reader are renewed well before.
constexpr double kDeviceLifetimeSeconds = 120;
constexpr WINBIO_BIOMETRIC_SUBTYPE kFinger = WINBIO_ANSI_381_POS_RH_INDEX_FINGER;

inline WinBio api;

inline double Now() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

template <class Operation>
double TimeMs(Operation operation) {
  const double t = Now();
  operation();
  return Now() - t;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Ends the run: main reports it, once the services started are stopped and their roots gone.
[[noreturn]] inline void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// The command line, one argument at a time; an option without its value ends the run.
class Arguments {
 public:
  Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
  bool Next() {
    if (++at_ >= argc_) {
      return false;
    }
    arg_ = argv_[at_];
    return true;
  }
  const std::string& Arg() const { return arg_; }
  std::string Value() {
    if (at_ + 1 >= argc_) {
      Fail(arg_ + " needs a value");
    }
    return argv_[++at_];
  }
  int Number() { return std::atoi(Value().c_str()); }

 private:
  int argc_;
  char** argv_;
  int at_ = 0;
  std::string arg_;
};

// libfprint in this process, opened afresh before its device would overheat.
class AloneReader {
 public:
  VirtualReader& Get() {
    std::string error;
    VirtualReader* reader = reader_.Get(error);
    if (reader == nullptr) {
      Fail(error);
    }
    return *reader;
  }
  void Renew() { reader_.Renew(); }

 private:
  RenewingReader reader_{std::chrono::seconds(static_cast<int>(kDeviceLifetimeSeconds))};
};

// A finger's impressions, each rendered once for both sides.
class Finger {
 public:
  explicit Finger(const std::string& key) : finger_(key) {}
  const GreyImage& Impression(std::uint32_t index) {
    auto it = impressions_.find(index);
    if (it == impressions_.end()) {
      it = impressions_.emplace(index, finger_.Impression(index)).first;
    }
    return it->second;
  }

 private:
  SyntheticFinger finger_;
  std::map<std::uint32_t, GreyImage> impressions_;
};

// The impression a stage takes: n touches so far, `stages` of them completed stages.
inline std::uint32_t StageImpression(int n, int stages) {
  return static_cast<std::uint32_t>(n == stages ? stages : 1000 + n - stages);
}

// A reader benchmark's main: loads the client module, runs `bench` (false when the counts are
// not what the run must give) and reports a failure under the program's `name`.
template <class Options, class Bench>
int RunReaderBench(const char* name, int argc, char** argv, Options (*parse)(int, char**),
                   Bench bench) {
  bool sane = true;
  try {
    const Options o = parse(argc, argv);
    std::string error;
    if (!api.Load(WINBIO_MODULE, error)) {
      Fail(error);
    }
    AloneReader reader;
    sane = bench(o, reader);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name, e.what());
    return 1;
  }
  if (!sane) {
    std::fprintf(stderr, "%s: the counts are not what the run must give\n", name);
    return 1;
  }
  return 0;
}

// Seals `size` rows made by `row(i)` into the service's system database.
template <class Row>
inline void SealGallery(ReaderService& service, int size, Row row) {
  std::string error;
  const std::string path = service.DatabaseFile(service.SystemDatabase());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const auto key = wyn::service::TemplateKey::LoadOrCreate(wyn::service::TemplateKeyPath(), error);
  auto store =
      key ? wyn::service::TemplateStore::Open(path, true, *key, service.SystemDatabase(), error)
          : nullptr;
  if (!store) {
    Fail("no template database: " + error);
  }
  store->Execute("BEGIN");
  for (int i = 0; i < size; ++i) {
    WINBIO_IDENTITY identity{};
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid = wyn::service::RandomGuid();
    const std::vector<std::uint8_t> data = row(i);
    if (store->StoreTemplate(identity, kFinger, data, 0) !=
        wyn::service::TemplateStore::StoreResult::kNew) {
      Fail("a gallery row is not stored");
    }
  }
  store->Execute("COMMIT");
}

// Puts `probe` on the service's sensor, then times one identify on `session` (the touch is on the
// sensor before the clock starts); its result in `result`.
inline double TimedIdentify(ReaderService& service, WINBIO_SESSION_HANDLE session,
                            const GreyImage& probe, HRESULT& result) {
  service.Touch(probe, "probe");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return TimeMs([&] {
    WINBIO_UNIT_ID unit = 0;
    WINBIO_IDENTITY identity{};
    WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
    WINBIO_REJECT_DETAIL reject = 0;
    result = api.Identify(session, &unit, &identity, &subFactor, &reject);
    service.Taken();
  });
}

// (Re)starts the service and opens `session` on the system pool, closing the one it had.
inline void StartAndOpen(ReaderService& service, WINBIO_SESSION_HANDLE& session) {
  if (session != 0) {
    api.CloseSession(session);
    session = 0;
  }
  if (!service.Start()) {
    Fail("the service did not start; its log is " + service.Root() + "/service.log");
  }
  if (api.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT, nullptr, 0,
                      nullptr, &session) != S_OK) {
    Fail("no session on the system pool");
  }
}

}  // namespace wyn::bench
