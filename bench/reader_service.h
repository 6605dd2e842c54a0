// The service as a program meets it, for benchmarks of its libfprint readers: a machine root with
// one libfprint virtual_image unit (registered by `wbiosrvc install-sensor --libfprint`), the
// service run on it as a child, restarted on demand (libfprint's virtual devices overheat after
// three minutes of work; a new process has a cold one), touches put on the unit through the
// service's touch request, and the framework's functions from the client module.
//
// The reader's socket is named only in the environment given to the service's processes, so a
// libfprint reader in this process (FP_VIRTUAL_IMAGE of its own) keeps its socket. Built on the
// test-support layer's service rig.
#pragma once

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_service.h"
#include "service_config.h"
#include "wbio_channel.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::bench {

// The framework's functions the benchmarks call, from the client module.
struct WinBio {
  TWinBioOpenSession OpenSession = nullptr;
  TWinBioCloseSession CloseSession = nullptr;
  TWinBioEnrollBegin EnrollBegin = nullptr;
  TWinBioEnrollCapture EnrollCapture = nullptr;
  TWinBioEnrollCommit EnrollCommit = nullptr;
  TWinBioEnrollDiscard EnrollDiscard = nullptr;
  TWinBioIdentify Identify = nullptr;
  TWinBioVerify Verify = nullptr;

  // False, with `error`, when the module or one of the functions is missing.
  bool Load(const char* module, std::string& error) {
    void* handle = ::dlopen(module, RTLD_NOW);
    if (handle == nullptr) {
      error = std::string("cannot load the client module: ") + ::dlerror();
      return false;
    }
    bool ok = true;
    auto get = [&](auto& pointer, const char* name) {
      pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, name));
      if (pointer == nullptr) {
        error = std::string("the client module lacks ") + name;
        ok = false;
      }
    };
    get(OpenSession, "WinBioOpenSession");
    get(CloseSession, "WinBioCloseSession");
    get(EnrollBegin, "WinBioEnrollBegin");
    get(EnrollCapture, "WinBioEnrollCapture");
    get(EnrollCommit, "WinBioEnrollCommit");
    get(EnrollDiscard, "WinBioEnrollDiscard");
    get(Identify, "WinBioIdentify");
    get(Verify, "WinBioVerify");
    return ok;
  }
};

class ReaderService {
 public:
  static constexpr WINBIO_UNIT_ID kUnit = 1;

  // A new machine root (made the current one) with the reader registered; the service is not
  // started. Ok() false, with Error(), when the registration failed.
  ReaderService()
      : socket_(root_.Text() + "/run/image.sock"),
        environment_(test::EnvironmentWith("FP_VIRTUAL_IMAGE", socket_)) {
    const test::ToolResult installed = test::RunTool(
        test::ServiceProgram("wbiosrvc"), {"install-sensor", "--libfprint"}, &environment_);
    if (installed.exitCode != 0 || installed.output.find("virtual_image") == std::string::npos) {
      error_ = "install-sensor --libfprint found no virtual_image reader: " + installed.output;
      return;
    }
    const service::ServiceConfig config = service::ReadServiceConfig();
    if (config.devices.size() != 1 || config.devices[0].configurations.empty()) {
      error_ = "the registry does not hold one reader after install-sensor";
      return;
    }
    device_ = config.devices[0].instanceId;
    systemDatabase_ = config.devices[0].configurations[0].databaseId;
    // No framework call may start a service of its own (with this process's environment).
    platform::Registry registry;
    if (registry.OpenKey(service::kServiceKey, true)) {
      registry.WriteInteger(registry_paths::kStartValue, 4);
    }
    ok_ = true;
  }
  ~ReaderService() { Stop(); }
  ReaderService(const ReaderService&) = delete;
  ReaderService& operator=(const ReaderService&) = delete;

  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }
  std::string Root() const { return root_.Text(); }
  const WINBIO_GUID& SystemDatabase() const { return systemDatabase_; }
  std::string DatabaseFile(const WINBIO_GUID& id) const {
    return platform::ToUtf8(platform::NativePath(service::AutoDatabasePath(id)));
  }

  // Registers a private pool database used by the reader in basic mode (before Start).
  WINBIO_GUID AddPrivatePool() {
    const WINBIO_GUID id = service::RandomGuid();
    service::RegisterFileDatabase(id);
    platform::Registry registry;
    if (registry.OpenKey(std::u16string(service::kEnumKey) + u"\\" + device_ +
                             service::kConfigurationsTail + u"\\1",
                         true)) {
      registry.WriteString(registry_paths::kDatabaseIdValue, GUIDToBareText(id));
      registry.WriteInteger(registry_paths::kSensorModeValue, service::kSensorModeBasic);
      registry.WriteInteger(registry_paths::kSystemSensorValue, 0);
    }
    return id;
  }

  // Selects libfprint's matcher for the reader (before Start).
  void SelectLibfprintMatcher() {
    platform::Registry registry(platform::kKeyRead | platform::kKeyWrite);
    if (!registry.OpenKey(std::u16string(service::kEnumKey) + u"\\" + device_ +
                              service::kConfigurationsTail + u"\\0",
                          false)) {
      error_ = "the reader's configuration is not in the registry";
      return;
    }
    registry.WriteString(registry_paths::kEngineAdapterBinaryValue, u"libfprint");
  }

  // Starts `wbiosrvc run`; false when it does not answer within ten seconds.
  bool Start() {
    Stop();
    pid_ = test::StartService(&environment_);
    started_ = std::chrono::steady_clock::now();
    return pid_ != 0;
  }
  void Stop() {
    touch_.Close();
    test::StopService(pid_);
    pid_ = 0;
  }
  // Seconds since the service started: its reader's work so far is at most that.
  double Age() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }

  // Puts an image on the unit, held until an operation takes it.
  bool Touch(const service::GreyImage& image, const std::string& label) {
    touch_.Close();
    service::TouchRequest touch;
    touch.unitId = kUnit;
    touch.fingerKey = label;  // a good touch names its finger; the image is what goes out
    touch.image = image;
    return test::SendHeldTouch(touch_, std::move(touch));
  }
  // After the operation: whether it took the touch. One it did not take is lifted.
  bool Taken() {
    pollfd p{touch_.Descriptor(), POLLIN, 0};
    service::Frame answer;
    const bool taken = touch_.Connected() && ::poll(&p, 1, 500) == 1 && touch_.Receive(answer) &&
                       service::ReplyResult(answer.payload) == S_OK;
    touch_.Close();
    return taken;
  }

  // The median round trip of a request the service answers at once.
  double PingMs(int count = 50) {
    service::Channel channel;
    if (!channel.Connect()) {
      return 0;
    }
    std::vector<double> times;
    std::vector<std::uint8_t> reply;
    for (int i = 0; i < count; ++i) {
      const auto t = std::chrono::steady_clock::now();
      channel.Call(service::Op::kPing, {}, reply);
      times.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  }

 private:
  BenchRoot root_;
  std::string socket_;
  std::vector<std::string> environment_;
  bool ok_ = false;
  std::string error_;
  std::u16string device_;
  WINBIO_GUID systemDatabase_{};
  pid_t pid_ = 0;
  std::chrono::steady_clock::time_point started_{};
  service::Channel touch_;
};

}  // namespace wyn::bench
