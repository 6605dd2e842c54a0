// The service's speed: identification against galleries of growing size (goal: at most 5 ms
// with 10,000 templates), and the cost of one request to the service against the same call into
// the in-process fake module.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ratio_reporter.h"
#include "service_config.h"
#include "template_store.h"
#include "virtual_sensor.h"
#include "wbio_channel.h"
#include "wyn/platform.h"

extern char** environ;

namespace {

using namespace wyn::service;

// A machine root with one virtual sensor, a system database holding `gallery` templates and a
// running service.
class Gallery {
 public:
  explicit Gallery(int gallery) {
    std::string pattern = (std::filesystem::temp_directory_path() / "wbiobench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("WYNBIO_ROOT", root_.c_str(), 1);
    const InstallResult installed = InstallVirtualSensors(1);
    const std::string path = wyn::platform::ToUtf8(
        wyn::platform::NativePath(AutoDatabasePath(installed.systemDatabase)));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string error;
    auto store = TemplateStore::Open(path, true, error);
    store->Execute("BEGIN");
    for (int i = 0; i < gallery; ++i) {
      WINBIO_IDENTITY identity{};
      identity.Type = WINBIO_ID_TYPE_GUID;
      identity.Value.TemplateGuid = RandomGuid();
      store->Store(identity, 1, store->DigestOf(FingerFeatures("finger-" + std::to_string(i))), 0);
    }
    store->Execute("COMMIT");
    store.reset();
    const std::string program = std::string(WBIO_BIN_DIR) + "/wbiosrvc";
    const std::string log = root_ + "/service.log";
    char run[] = "run";
    char* argv[] = {const_cast<char*>(program.c_str()), run, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT, 0600);
    ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && !touches_.Connect(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Gallery() {
    touches_.Close();
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  void Touch(const std::string& finger) {
    TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = finger;
    Writer w;
    Encode(w, touch);
    std::vector<std::uint8_t> reply;
    touches_.Call(Op::kTouch, w.Data(), reply);
  }

 private:
  std::string root_;
  pid_t pid_ = 0;
  Channel touches_;
};

template <class F>
F Symbol(const char* module, const char* name) {
  static std::map<std::string, void*> handles;
  void*& handle = handles[module];
  if (handle == nullptr) {
    handle = ::dlopen(module, RTLD_NOW);
  }
  return reinterpret_cast<F>(::dlsym(handle, name));
}

std::map<int, std::unique_ptr<Gallery>>& Galleries() {
  static std::map<int, std::unique_ptr<Gallery>> galleries;
  return galleries;
}

void Identify(benchmark::State& state, int size) {
  auto& gallery = Galleries()[size];
  if (!gallery) {
    gallery = std::make_unique<Gallery>(size);
  }
  const auto open = Symbol<TWinBioOpenSession>(WINBIO_MODULE, "WinBioOpenSession");
  const auto identify = Symbol<TWinBioIdentify>(WINBIO_MODULE, "WinBioIdentify");
  const auto close = Symbol<TWinBioCloseSession>(WINBIO_MODULE, "WinBioCloseSession");
  WINBIO_SESSION_HANDLE session = 0;
  if (open(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0, nullptr, 0, nullptr, &session) != S_OK) {
    state.SkipWithError("no session");
    return;
  }
  int i = 0;
  for (auto _ : state) {
    gallery->Touch("finger-" + std::to_string(i++ % size));  // a finger of the gallery
    WINBIO_IDENTITY identity{};
    if (identify(session, nullptr, &identity, nullptr, nullptr) != S_OK) {
      state.SkipWithError("not identified");
      break;
    }
  }
  close(session);
}
void BM_Identify100(benchmark::State& state) {
  Identify(state, 100);
}
void BM_Identify1000(benchmark::State& state) {
  Identify(state, 1000);
}
void BM_Identify10000(benchmark::State& state) {
  Identify(state, 10000);
}
BENCHMARK(BM_Identify100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Identify1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Identify10000)->Unit(benchmark::kMicrosecond);

template <const char* Module>
void EnumRoundTrip(benchmark::State& state) {
  if (Galleries().empty()) {
    Galleries()[100] = std::make_unique<Gallery>(100);
  }
  const auto enumerate = Symbol<TWinBioEnumBiometricUnits>(Module, "WinBioEnumBiometricUnits");
  const auto release = Symbol<TWinBioFree>(Module, "WinBioFree");
  for (auto _ : state) {
    WINBIO_UNIT_SCHEMA* units = nullptr;
    SIZE_T count = 0;
    enumerate(WINBIO_TYPE_FINGERPRINT, &units, &count);
    release(units);
  }
}

constexpr char kService[] = WINBIO_MODULE;
constexpr char kFake[] = FAKE_MODULE;

void BM_EnumUnitsService(benchmark::State& state) {
  EnumRoundTrip<kService>(state);
}
void BM_EnumUnitsFake(benchmark::State& state) {
  EnumRoundTrip<kFake>(state);
}
BENCHMARK(BM_EnumUnitsService)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EnumUnitsFake)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const int rc = wyn::bench::RunWithRatios(argc, argv,
                                           {{"BM_Identify10000", "BM_Identify100"},
                                            {"BM_Identify1000", "BM_Identify100"},
                                            {"BM_EnumUnitsService", "BM_EnumUnitsFake"}});
  Galleries().clear();
  return rc;
}
