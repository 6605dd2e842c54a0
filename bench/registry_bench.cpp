// Registering a template database the way the installer does (create the database's key, write
// its eight values, close it) through the registry object, against the least any SQLite
// store could do for the same eight values: one prepared insert per value, each in its own
// transaction, into a plain table of a WAL database in the same folder with the same settings.
// The ratio registry/baseline is printed at the end; the goal is at most 2.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "wyn/platform.h"

namespace {

using namespace wyn::platform;

constexpr char16_t kDatabasesKey[] =
    u"\\SYSTEM\\CurrentControlSet\\Services\\WbioSrvc\\Databases\\";
constexpr char16_t kFilePath[] =
    u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\{A5C4F0B2-7D1E-4C3A-9B8F-1E2D3C4B5A69}.DAT";
constexpr char16_t kFormat[] = u"00000000-0000-0000-0000-000000000000";

// A machine root for the whole run, removed at exit.
class BenchRoot {
 public:
  BenchRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wynbench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return;
    }
    path_ = pattern;
    ::setenv("WYNBIO_ROOT", path_.c_str(), 1);
    ok_ = CreateMachineStore();
  }
  ~BenchRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

BenchRoot& Root() {
  static BenchRoot root;
  return root;
}

void BM_RegistryDatabaseKey(benchmark::State& state) {
  if (!Root().ok()) {
    state.SkipWithError("cannot create the machine store");
    return;
  }
  // A new database key every time: SQLite skips rewriting unchanged rows, so writing the same
  // values into the same key again would measure next to nothing.
  Registry reg;
  std::uint64_t serial = 0;
  char guid[40];
  for (auto _ : state) {
    std::snprintf(guid, sizeof guid, "{A5C4F0B2-7D1E-4C3A-9B8F-%012llX}",
                  static_cast<unsigned long long>(++serial));
    if (!reg.OpenKey(kDatabasesKey + FromUtf8(guid), true)) {
      state.SkipWithError("cannot open the key");
      break;
    }
    reg.WriteInteger(u"Attributes", 1);
    reg.WriteInteger(u"AutoCreate", 1);
    reg.WriteInteger(u"AutoName", 0);
    reg.WriteInteger(u"BiometricType", 8);
    reg.WriteString(u"ConnectionString", u"");
    reg.WriteString(u"FilePath", kFilePath);
    reg.WriteString(u"Format", kFormat);
    reg.WriteInteger(u"InitialSize", 32);
    reg.CloseKey();
  }
  state.SetItemsProcessed(state.iterations() * 8);
}

struct Row {
  std::u16string name;
  std::uint32_t type;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> Dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

std::vector<std::uint8_t> Sz(std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

void BM_SqliteBaseline(benchmark::State& state) {
  if (!Root().ok()) {
    state.SkipWithError("cannot create the machine root");
    return;
  }
  const std::vector<Row> rows = {
      {u"Attributes", kRegDword, Dword(1)},   {u"AutoCreate", kRegDword, Dword(1)},
      {u"AutoName", kRegDword, Dword(0)},     {u"BiometricType", kRegDword, Dword(8)},
      {u"ConnectionString", kRegSz, Sz(u"")}, {u"FilePath", kRegSz, Sz(kFilePath)},
      {u"Format", kRegSz, Sz(kFormat)},       {u"InitialSize", kRegDword, Dword(32)}};

  const std::string file = Root().path() + "/baseline.db";
  sqlite3* db = nullptr;
  sqlite3_stmt* begin = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* commit = nullptr;
  bool ok = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                         "CREATE TABLE IF NOT EXISTS vals(name BLOB, type INTEGER, data BLOB);",
                         nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "INSERT INTO vals(name, type, data) VALUES(?1, ?2, ?3)", -1,
                               &insert, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) == SQLITE_OK;
  sqlite3_busy_timeout(db, 10000);
  if (!ok) {
    state.SkipWithError("cannot set up the baseline database");
  }
  for (auto _ : state) {
    if (!ok) {
      break;
    }
    for (const Row& row : rows) {
      sqlite3_step(begin);
      sqlite3_reset(begin);
      sqlite3_bind_blob(insert, 1, row.name.data(), static_cast<int>(row.name.size() * 2),
                        SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, row.type);
      sqlite3_bind_blob(insert, 3, row.data.data(), static_cast<int>(row.data.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        state.SkipWithError(sqlite3_errmsg(db));
      }
      sqlite3_reset(insert);
      sqlite3_step(commit);
      sqlite3_reset(commit);
    }
  }
  state.SetItemsProcessed(state.iterations() * 8);
  sqlite3_finalize(begin);
  sqlite3_finalize(insert);
  sqlite3_finalize(commit);
  sqlite3_close(db);
}

BENCHMARK(BM_SqliteBaseline);
BENCHMARK(BM_RegistryDatabaseKey);

// The console output, plus the time of each benchmark kept for the ratio: the median when the
// run was repeated, else the single measurement.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) {
        continue;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      } else if (run.run_type == Run::RT_Iteration) {
        singles_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> Time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) {
      return it->second;
    }
    if (auto it = singles_.find(name); it != singles_.end()) {
      return it->second;
    }
    return std::nullopt;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto registry = reporter.Time("BM_RegistryDatabaseKey");
  const auto baseline = reporter.Time("BM_SqliteBaseline");
  if (registry && baseline && *baseline > 0) {
    std::printf("registry: %.1f us, bare SQLite: %.1f us, ratio %.2fx (goal <= 2x)\n",
                *registry / 1000, *baseline / 1000, *registry / *baseline);
  }
  benchmark::Shutdown();
  return 0;
}
