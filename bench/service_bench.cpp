// The service's speed: identification against galleries of growing size (goal: at most 5 ms
// with 10,000 templates), and the cost of one request to the service against the same call into
// the in-process fake module.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_service.h"
#include "ratio_reporter.h"
#include "service_config.h"
#include "template_store.h"
#include "virtual_sensor.h"
#include "wbio_channel.h"
#include "wyn/platform.h"

namespace {

using namespace wyn::service;

// A machine root with one virtual sensor, a system database holding `gallery` templates and a
// running service.
std::unique_ptr<wyn::bench::RunningService> StartGallery(int gallery) {
  auto service = std::make_unique<wyn::bench::RunningService>();
  const InstallResult installed = InstallVirtualSensors(1);
  const std::string path =
      wyn::platform::ToUtf8(wyn::platform::NativePath(AutoDatabasePath(installed.systemDatabase)));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::string error;
  // The service's own key, made here first, as the service would at its start.
  const auto key = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
  auto store = TemplateStore::Open(path, true, *key, installed.systemDatabase, error);
  // One transaction covers the whole gallery. Without it, each of up to 10,000 inserts would be
  // committed by itself, which makes the setup much slower.
  store->Execute("BEGIN");
  for (int i = 0; i < gallery; ++i) {
    WINBIO_IDENTITY identity{};
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid = RandomGuid();
    // The key "finger-<i>" is the one Identify later touches with, so the two spellings must stay
    // the same or no touch matches a stored template.
    store->Store(identity, 1, store->DigestOf(FingerFeatures("finger-" + std::to_string(i))), 0);
  }
  store->Execute("COMMIT");
  // Lets go of this process's store before the service starts on the same database.
  store.reset();
  service->Start();
  return service;
}

// Looks up a function by name in a module that is loaded on first use. The handles are cached per
// module path and never closed, so the returned pointers stay valid until the process ends.
template <class F>
F Symbol(const char* module, const char* name) {
  static std::map<std::string, void*> handles;
  void*& handle = handles[module];
  if (handle == nullptr) {
    handle = ::dlopen(module, RTLD_NOW);
  }
  return reinterpret_cast<F>(::dlsym(handle, name));
}

// Running services by gallery size. They outlive a single benchmark call because the benchmark
// library may call a function several times with different iteration counts, and filling a gallery
// again each time would be slow.
std::map<int, std::unique_ptr<wyn::bench::RunningService>>& Galleries() {
  static std::map<int, std::unique_ptr<wyn::bench::RunningService>> galleries;
  return galleries;
}

void Identify(benchmark::State& state, int size) {
  // Indexing inserts an empty pointer for a size not seen before, which the next test turns into a
  // started service.
  auto& gallery = Galleries()[size];
  if (!gallery) {
    gallery = StartGallery(size);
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
    // Keys wrap round the gallery: with size 100, iteration 99 touches finger-99 and iteration 100
    // touches finger-0 again. The touch is inside the timed loop, so its cost is part of the
    // figure.
    gallery->Touch("finger-" + std::to_string(i++ % size));  // a finger of the gallery
    WINBIO_IDENTITY identity{};
    if (identify(session, nullptr, &identity, nullptr, nullptr) != S_OK) {
      state.SkipWithError("not identified");
      // Leaves the loop rather than the function, so that the session is still closed below.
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
  // True when a filter runs these benchmarks without the Identify ones; otherwise a gallery
  // started earlier is reused.
  if (Galleries().empty()) {
    Galleries()[100] = StartGallery(100);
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

// Named arrays, since a string literal cannot be a template argument.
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
  // Destroys the services while main is still running, not during static destruction.
  Galleries().clear();
  return rc;
}
