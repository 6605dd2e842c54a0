// Does a long identify on a libfprint reader stall the service's other clients? This enrolls one
// synthetic finger with libfprint's virtual image reader in this process, stores its print N times
// (1, 10, 100, 1,000) in the system database of a service with a virtual image reader, and has a
// stranger touch the reader (a full gallery scan) while another client pings the service every 2
// ms. It reports the identify time and the longest ping during it against the median ping of the
// idle service (ratio in the same run).
#include <dlfcn.h>
#include <fprint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench_service.h"
#include "service_config.h"
#include "synthetic_finger.h"
#include "template_store.h"
#include "unit_backends.h"
#include "virtual_reader.h"
#include "wbio_channel.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace {

using namespace wyn::service;
using wyn::bench::Ms;
using wyn::bench::PingMs;
using Clock = std::chrono::steady_clock;

template <class F>
F Symbol(const char* name) {
  static void* module = ::dlopen(WINBIO_MODULE, RTLD_NOW);
  return reinterpret_cast<F>(::dlsym(module, name));
}

// A finger put on the reader and held there until an operation takes it (the reader refuses a
// touch nobody waits for), as a person would; join the thread once the operation is over.
std::thread TouchReader(const std::string& finger) {
  return std::thread([finger] {
    Channel channel;
    channel.Connect();
    TouchRequest touch;
    touch.unitId = 1;
    touch.fingerKey = finger;
    touch.wait = true;
    Writer w;
    Encode(w, touch);
    std::vector<std::uint8_t> reply;
    channel.Call(Op::kTouch, w.Data(), reply);
  });
}

}  // namespace

int main() {
  std::vector<unsigned char> print;
  {
    std::string error;
    auto reader = wyn::test::VirtualReader::Open(error);
    if (!reader) {
      std::fprintf(stderr, "no virtual image reader: %s\n", error.c_str());
      return 1;
    }
    const SyntheticFinger finger("stall bench enrolled");
    int retries = 0;
    const wyn::test::Print enrolled =
        reader->Enroll([&](int n, int) { return finger.Impression(static_cast<std::uint32_t>(n)); },
                       retries, error);
    if (!enrolled) {
      std::fprintf(stderr, "enrollment failed: %s\n", error.c_str());
      return 1;
    }
    print = enrolled.Serialize();
  }
  std::printf("%8s %12s %14s %14s %8s\n", "gallery", "identify ms", "idle ping ms", "max ping ms",
              "ratio");
  for (const int size : {1, 10, 100, 1000}) {
    wyn::bench::RunningService service;
    ::setenv("FP_VIRTUAL_IMAGE", (service.Root().Text() + "/run/image.sock").c_str(), 1);
    std::vector<ReaderInfo> readers;
    ListReaders(readers);
    std::vector<DeviceSpec> specs;
    for (const ReaderInfo& r : readers) {
      if (r.driver == "virtual_image") {
        specs.push_back({ReaderDeviceId(r.driver, r.device), u"libfprint",
                         wyn::platform::FromUtf8(r.driver), wyn::platform::FromUtf8(r.device),
                         u"virtual image", u"libfprint", u"virtual_image", u"0"});
      }
    }
    const InstallResult installed = InstallReaders(specs);
    const std::string path = wyn::platform::ToUtf8(
        wyn::platform::NativePath(AutoDatabasePath(installed.systemDatabase)));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
      std::string error;
      const auto key = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
      auto store =
          key ? TemplateStore::Open(path, true, *key, installed.systemDatabase, error) : nullptr;
      if (!store) {
        std::fprintf(stderr, "no template database: %s\n", error.c_str());
        return 1;
      }
      store->Execute("BEGIN");
      for (int i = 0; i < size; ++i) {
        WINBIO_IDENTITY identity{};
        identity.Type = WINBIO_ID_TYPE_GUID;
        identity.Value.TemplateGuid = RandomGuid();
        // The same finger each time, told apart by its description: the store refuses a template
        // identical to another one's.
        wyn::test::Print copy = wyn::test::Print::Deserialize(print);
        fp_print_set_description(copy.get(), ("copy " + std::to_string(i)).c_str());
        store->StoreTemplate(identity, 1, copy.Serialize(), 0);
      }
      store->Execute("COMMIT");
    }
    if (!service.Start()) {
      std::fprintf(stderr, "the service did not start\n");
      return 1;
    }
    WINBIO_SESSION_HANDLE session = 0;
    Symbol<TWinBioOpenSession>("WinBioOpenSession")(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, 0,
                                                    nullptr, 0, nullptr, &session);
    const auto identify = [&] {
      WINBIO_IDENTITY identity{};
      return Symbol<TWinBioIdentify>("WinBioIdentify")(session, nullptr, &identity, nullptr,
                                                       nullptr);
    };
    // Once first: the stranger's finger is rendered and the gallery read and deserialized.
    std::thread first = TouchReader("stall bench stranger");
    identify();
    first.join();

    Channel pinger;
    pinger.Connect();
    std::vector<double> idle;
    for (int i = 0; i < 100; ++i) {
      idle.push_back(PingMs(pinger));
    }
    std::sort(idle.begin(), idle.end());
    std::atomic<bool> done{false};
    double maxPing = 0;
    std::thread pings([&] {
      while (!done) {
        maxPing = std::max(maxPing, PingMs(pinger));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::thread watched = TouchReader("stall bench stranger");
    const auto start = Clock::now();
    identify();
    const double identifyMs = Ms(Clock::now() - start);
    watched.join();
    done = true;
    pings.join();
    Symbol<TWinBioCloseSession>("WinBioCloseSession")(session);
    const double idleMedian = idle[idle.size() / 2];
    std::printf("%8d %12.1f %14.3f %14.3f %8.1f\n", size, identifyMs, idleMedian, maxPing,
                maxPing / idleMedian);
  }
  return 0;
}
