// The demo's cold start: from starting the program to the end of its window's first paint, with
// the offscreen platform, measured by the program itself (demo_first_paint_probe). The baseline
// is starting and ending /bin/true, the part of the figure the program cannot influence.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_reporter.h"

extern char** environ;

namespace {

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A private machine root and runtime folder, removed at exit, so the program touches nothing of
// the host's.
struct TPrivateFolder {
  std::string path;
  TPrivateFolder() {
    path = (std::filesystem::temp_directory_path() / "wyncold-XXXXXX").string();
    if (mkdtemp(path.data()) == nullptr) {
      std::abort();
    }
  }
  ~TPrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::vector<std::string>& Environment() {
  static const TPrivateFolder folder;
  static const std::vector<std::string> env = [] {
    const std::string& pattern = folder.path;
    std::vector<std::string> values;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("WYNBIO_ROOT=", 0) != 0 &&
          entry.rfind("XDG_RUNTIME_DIR=", 0) != 0) {
        values.push_back(entry);
      }
    }
    values.push_back("QT_QPA_PLATFORM=offscreen");
    values.push_back("WYNBIO_ROOT=" + pattern);
    values.push_back("XDG_RUNTIME_DIR=" + pattern);
    return values;
  }();
  return env;
}

// Starts `program`; returns its standard output once it has ended, or nothing on failure.
bool Run(const char* program, std::string& output) {
  int fds[2];
  if (pipe(fds) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> envp;
  for (const std::string& e : Environment()) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[256];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StartTrivialProgram(benchmark::State& state) {
  for (auto _ : state) {
    std::string output;
    const std::int64_t start = Now();
    if (!Run("/bin/true", output)) {
      state.SkipWithError("/bin/true did not run");
      return;
    }
    state.SetIterationTime(static_cast<double>(Now() - start) / 1e9);
  }
}
BENCHMARK(BM_StartTrivialProgram)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

void BM_DemoColdStartToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    std::string output;
    const std::int64_t start = Now();
    if (!Run(DEMO_PROBE_PATH, output) || output.empty()) {
      state.SkipWithError("the probe did not report its first paint");
      return;
    }
    const std::int64_t painted = std::strtoll(output.c_str(), nullptr, 10);
    state.SetIterationTime(static_cast<double>(painted - start) / 1e9);
  }
}
BENCHMARK(BM_DemoColdStartToFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(argc, argv,
                                   {{"BM_DemoColdStartToFirstPaint", "BM_StartTrivialProgram"}});
}
