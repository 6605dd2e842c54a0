// The service's stores. A template commit in the write-ahead log the store keeps now, against
// the same commit with SQLite's rollback journal and full synchronisation (the store's earlier
// settings, four fdatasyncs a commit); and the registry read at start for 1 and 16 sensors.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "service_config.h"
#include "template_store.h"
#include "virtual_sensor.h"
#include "wyn/platform.h"

namespace {

using namespace wyn::service;

// A new temporary machine root with its store, made the current one (WYNBIO_ROOT).
std::string NewRoot() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wbiobench-XXXXXX").string();
  const std::string root = ::mkdtemp(pattern.data());
  ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  wyn::platform::CreateMachineStore();
  return root;
}

std::unique_ptr<TemplateStore> NewStore(const std::string& folder, bool rollbackJournal) {
  std::string error;
  auto store =
      TemplateStore::Open(folder + (rollbackJournal ? "/rollback.db" : "/wal.db"), true, error);
  if (store && rollbackJournal) {
    store->Execute("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  }
  return store;
}

void Commit(benchmark::State& state, bool rollbackJournal) {
  // Under the current folder: /tmp may be a RAM file system, where no sync costs anything.
  const std::string folder = std::filesystem::absolute("wbiobench-store").string();
  std::filesystem::create_directories(folder);
  {
    auto store = NewStore(folder, rollbackJournal);
    if (!store) {
      state.SkipWithError("the store cannot be opened");
      return;
    }
    int n = 0;
    for (auto _ : state) {
      WINBIO_IDENTITY identity{};
      identity.Type = WINBIO_ID_TYPE_GUID;
      identity.Value.TemplateGuid = RandomGuid();
      const auto result = store->Store(
          identity, 1, store->DigestOf(FingerFeatures("finger-" + std::to_string(n++))), 0);
      if (result != TemplateStore::StoreResult::kNew) {
        state.SkipWithError("the commit failed");
        break;
      }
    }
  }
  std::filesystem::remove_all(folder);
}

void BM_CommitRollbackJournal(benchmark::State& state) {
  Commit(state, true);
}
void BM_CommitWriteAheadLog(benchmark::State& state) {
  Commit(state, false);
}
BENCHMARK(BM_CommitRollbackJournal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommitWriteAheadLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ReadConfig(benchmark::State& state, int sensors) {
  const std::string root = NewRoot();
  if (!InstallVirtualSensors(sensors).ok) {
    state.SkipWithError("the sensors cannot be installed");
    return;
  }
  for (auto _ : state) {
    const ServiceConfig config = ReadServiceConfig();
    if (config.devices.size() != static_cast<std::size_t>(sensors)) {
      state.SkipWithError("the configuration lost sensors");
      break;
    }
  }
  std::filesystem::remove_all(root);
}

void BM_ReadConfig1Sensor(benchmark::State& state) {
  ReadConfig(state, 1);
}
void BM_ReadConfig16Sensors(benchmark::State& state) {
  ReadConfig(state, 16);
}
BENCHMARK(BM_ReadConfig1Sensor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadConfig16Sensors)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(argc, argv,
                                   {{"BM_CommitWriteAheadLog", "BM_CommitRollbackJournal"},
                                    {"BM_ReadConfig16Sensors", "BM_ReadConfig1Sensor"}});
}
