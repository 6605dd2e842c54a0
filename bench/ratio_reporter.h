// A console reporter that also prints, at the end, the ratio of each benchmark's time to its
// baseline measured in the same run. Pairs are given as {benchmark, baseline} names: a function's
// name, or its full name with arguments ("BM_X/256/360").
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wyn::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs)
      : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
        // By function name, and by the full name for benchmarks run with arguments.
        times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [measured, baseline] : pairs_) {
      const auto m = times_.find(measured);
      const auto b = times_.find(baseline);
      if (m != times_.end() && b != times_.end() && b->second > 0) {
        std::printf("ratio %s / %s = %.3f\n", measured.c_str(), baseline.c_str(),
                    m->second / b->second);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

// Runs every registered benchmark with the ratio reporter.
inline int RunWithRatios(int argc, char** argv,
                         std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace wyn::bench
