// Latency from a completion leaving the framework's queue to the client's event handler, over
// 10k identify completions delivered by the fake framework's own thread, against a bare
// std::function call on one thread timed the same way. Reports p50 and p99 in nanoseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "fake_winbio.h"
#include "ratio_reporter.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace {

constexpr int kCompletions = 10'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sorts the samples in place, and needs at least one. With 10,000 of them p50 is index 5000 and
// p99 index 9900. The median also becomes the iteration's time, converted to seconds, so the
// reported time is that of one call rather than of the whole batch. Each iteration overwrites the
// counters, which leaves the last one's values.
void Percentiles(benchmark::State& state, std::vector<std::int64_t>& samples) {
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = static_cast<double>(samples[samples.size() / 2]);
  state.counters["p99_ns"] = static_cast<double>(samples[samples.size() * 99 / 100]);
  state.SetIterationTime(static_cast<double>(samples[samples.size() / 2]) * 1e-9);
}

void BM_StdFunctionCall(benchmark::State& state) {
  std::vector<std::int64_t> samples;
  samples.reserve(kCompletions);
  std::int64_t start = 0;
  std::function<void(int)> handler = [&](int) { samples.push_back(NowNs() - start); };
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kCompletions; ++i) {
      start = NowNs();
      handler(i);
    }
    Percentiles(state, samples);
  }
}
// The iteration count is fixed because the manual time is only one call's median: left to reach
// its minimum time, the library would repeat the 10,000-call batch a great many times.
BENCHMARK(BM_StdFunctionCall)->UseManualTime()->Iterations(3);

void BM_CompletionToEvent(benchmark::State& state) {
  wyn::WinBioDLLName() = wyn::platform::FromUtf8(WYNFAKE_WINBIO_PATH);
  wynfake::Reset();
  wyn::TwynWinBioFingerPrint client;
  client.SetAsynchronous(true);
  wynfake::FakeResponse units;
  units.units.resize(1);
  units.units[0].UnitId = 1;
  wynfake::SetDefault("WinBioEnumBiometricUnits", units);
  client.InitializeSensors();
  wynfake::WaitIdle();
  const WINBIO_SESSION_HANDLE session = client.Session();

  std::vector<std::int64_t> samples;
  samples.reserve(kCompletions);
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kCompletions; ++i) {
      WINBIO_ASYNC_RESULT r{};
      r.Operation = WINBIO_OPERATION_IDENTIFY;
      std::int64_t handled = 0;
      // Set anew each round, outside the timed span, because it captures that round's local by
      // reference.
      client.SetOnIdentify([&](wyn::TObject*, std::int32_t, const WINBIO_IDENTITY&,
                               WINBIO_BIOMETRIC_SUBTYPE,
                               WINBIO_REJECT_DETAIL) { handled = NowNs(); });
      const std::int64_t queued = NowNs();
      wynfake::DeliverCompletion(session, r);
      // Must come before the sample is taken and the round ends: the handler writes `handled` from
      // the fake's thread. The wait itself is not counted, as the handler has already taken its
      // time.
      wynfake::WaitIdle();
      samples.push_back(handled - queued);
    }
    Percentiles(state, samples);
  }
  // The last handler still refers to a local that is gone, so it is dropped before the reset.
  client.SetOnIdentify({});
  wynfake::Reset();
}
BENCHMARK(BM_CompletionToEvent)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(argc, argv, {{"BM_CompletionToEvent", "BM_StdFunctionCall"}});
}
