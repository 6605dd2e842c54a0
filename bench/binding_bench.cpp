// The binding's call path (loaded check, function check, call) against calling the same
// function pointer directly.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "ratio_reporter.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio.h"

namespace {

// The function-local statics load the library once, on the first call. Cancel(1) returning S_OK
// proves that the whole path works; otherwise the program aborts, so a failing call is never
// timed.
wyn::TwynBiometrics_WinBio_DLL& Binding() {
  static wyn::TwynBiometrics_WinBio_DLL dll;
  static const bool loaded = [] {
    dll.SetDLLName(wyn::platform::FromUtf8(NULL_WINBIO_PATH));
    return dll.Cancel(1) == S_OK;
  }();
  if (!loaded) {
    std::abort();
  }
  return dll;
}

void BM_DirectPointer(benchmark::State& state) {
  void* module = dlopen(NULL_WINBIO_PATH, RTLD_NOW);
  auto cancel = reinterpret_cast<TWinBioCancel>(dlsym(module, "WinBioCancel"));
  benchmark::DoNotOptimize(cancel);
  WINBIO_SESSION_HANDLE session = 1;
  for (auto _ : state) {
    // Both loops pass the handle and the result through DoNotOptimize, so this overhead is equal
    // on both sides and the ratio reflects the call paths.
    benchmark::DoNotOptimize(session);
    benchmark::DoNotOptimize(cancel(session));
  }
  dlclose(module);
}
BENCHMARK(BM_DirectPointer);

void BM_BindingCall(benchmark::State& state) {
  // Fetched before the loop to keep loading out of the timing.
  auto& dll = Binding();
  WINBIO_SESSION_HANDLE session = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session);
    benchmark::DoNotOptimize(dll.Cancel(session));
  }
}
BENCHMARK(BM_BindingCall);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(argc, argv, {{"BM_BindingCall", "BM_DirectPointer"}});
}
