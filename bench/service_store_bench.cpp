// The service's stores. A template commit in the write-ahead log the store keeps now (one sync
// per commit, so an acknowledged commit survives a power cut), against the same commit with
// SQLite's rollback journal (four fdatasyncs a commit) and against the log without a sync per
// commit (the earlier setting, which a power cut could undo); the registry read at start for 1
// and 16 sensors; and an
// engine's gallery of 1,000 sealed templates of 5 KiB read and opened after a change (cold)
// against the same gallery kept from the call before (cached).
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "service_config.h"
#include "temp_root.h"
#include "template_store.h"
#include "virtual_sensor.h"
#include "wyn/platform.h"

namespace {

using namespace wyn::service;

constexpr WINBIO_GUID kDatabase{0xbe7c0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// How a commit reaches the disk.
enum class Journal { kStore, kRollback, kLogUnsynced };

std::unique_ptr<TemplateStore> NewStore(const std::string& folder, Journal journal) {
  std::string error;
  const auto key = TemplateKey::LoadOrCreate(folder + "/templates.key", error);
  if (!key) {
    return nullptr;
  }
  const char* names[] = {"/wal.db", "/rollback.db", "/unsynced.db"};
  auto store =
      TemplateStore::Open(folder + names[static_cast<int>(journal)], true, *key, kDatabase, error);
  if (store && journal == Journal::kRollback) {
    store->Execute("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;");
  }
  if (store && journal == Journal::kLogUnsynced) {
    store->Execute("PRAGMA synchronous=NORMAL;");
  }
  return store;
}

void Commit(benchmark::State& state, Journal journal) {
  // Under the current folder: /tmp may be a RAM file system, where no sync costs anything.
  const std::string folder = std::filesystem::absolute("wbiobench-store").string();
  std::filesystem::create_directories(folder);
  {
    auto store = NewStore(folder, journal);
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
  Commit(state, Journal::kRollback);
}
void BM_CommitWriteAheadLog(benchmark::State& state) {
  Commit(state, Journal::kStore);
}
void BM_CommitWriteAheadLogUnsynced(benchmark::State& state) {
  Commit(state, Journal::kLogUnsynced);
}
BENCHMARK(BM_CommitRollbackJournal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommitWriteAheadLog)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CommitWriteAheadLogUnsynced)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void ReadConfig(benchmark::State& state, int sensors) {
  const wyn::test::TempRootWithStore root;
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
}

void BM_ReadConfig1Sensor(benchmark::State& state) {
  ReadConfig(state, 1);
}
void BM_ReadConfig16Sensors(benchmark::State& state) {
  ReadConfig(state, 16);
}
BENCHMARK(BM_ReadConfig1Sensor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadConfig16Sensors)->Unit(benchmark::kMicrosecond);

// 1,000 engine templates of 5 KiB in one database, made once for both gallery benchmarks.
class GalleryOf1000 {
 public:
  static constexpr int kTemplates = 1000;
  static constexpr std::size_t kBytes = 5 * 1024;

  GalleryOf1000() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "wbiobench-gallery-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    store_ = NewStore(folder_, Journal::kStore);
    if (!store_) {
      return;
    }
    store_->Execute("BEGIN");
    for (int i = 0; i < kTemplates; ++i) {
      store_->StoreTemplate(Identity(i), 1, Data(i, 0), 0);
    }
    store_->Execute("COMMIT");
  }
  ~GalleryOf1000() {
    store_.reset();
    std::filesystem::remove_all(folder_);
  }

  static WINBIO_IDENTITY Identity(int i) {
    WINBIO_IDENTITY identity{};
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid.Data1 = static_cast<std::uint32_t>(i);
    return identity;
  }
  // Template `i` as enrolled the `round`-th time: different bytes each time.
  static std::vector<std::uint8_t> Data(int i, int round) {
    std::vector<std::uint8_t> data(kBytes);
    std::uint32_t x = static_cast<std::uint32_t>(i * 7919 + round * 104729 + 1);
    for (auto& byte : data) {
      x = x * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(x >> 24);
    }
    return data;
  }

  TemplateStore* store() const { return store_.get(); }

 private:
  std::string folder_;
  std::unique_ptr<TemplateStore> store_;
};

GalleryOf1000& Gallery1000() {
  static GalleryOf1000 gallery;
  return gallery;
}

void Gallery(benchmark::State& state, bool cold) {
  TemplateStore* store = Gallery1000().store();
  if (store == nullptr || store->Gallery()->size() != GalleryOf1000::kTemplates) {
    state.SkipWithError("the gallery cannot be made");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    if (cold) {
      // A re-enrollment, as between two identifies: the next gallery is read afresh.
      state.PauseTiming();
      const int i = round % GalleryOf1000::kTemplates;
      store->StoreTemplate(GalleryOf1000::Identity(i), 1, GalleryOf1000::Data(i, ++round), 0);
      state.ResumeTiming();
    }
    const auto gallery = store->Gallery();
    if (gallery->size() != GalleryOf1000::kTemplates) {
      state.SkipWithError("templates lost");
      break;
    }
    benchmark::DoNotOptimize(gallery->front().data.data());
  }
}

void BM_GalleryCold(benchmark::State& state) {
  Gallery(state, true);
}
void BM_GalleryCached(benchmark::State& state) {
  Gallery(state, false);
}
// One unit for both: the ratio is taken between the times as reported.
BENCHMARK(BM_GalleryCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GalleryCached)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return wyn::bench::RunWithRatios(argc, argv,
                                   {{"BM_CommitWriteAheadLog", "BM_CommitRollbackJournal"},
                                    {"BM_CommitWriteAheadLog", "BM_CommitWriteAheadLogUnsynced"},
                                    {"BM_ReadConfig16Sensors", "BM_ReadConfig1Sensor"},
                                    {"BM_GalleryCold", "BM_GalleryCached"}});
}
