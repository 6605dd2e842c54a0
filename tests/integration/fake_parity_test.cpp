// The test double of the framework module against the client module on a running service: the
// same script of framework calls runs against both, and what the tests rely on must come out the
// same: handle numbering, the open completing first with the handle and user data, completions
// in the order asked for and the close completing last, what a release answers. The fake's data
// (units, the located unit) is scripted to what the service's virtual sensor gives; the rest is
// each module's own behaviour.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fake_winbio.h"
#include "service_harness.h"

namespace wyn::test {
namespace {

// One module's functions, resolved from its own handle (both are loaded side by side).
struct Module {
  std::string name;
  void* handle = nullptr;
  TWinBioOpenSession OpenSession = nullptr;
  TWinBioAsyncOpenSession AsyncOpenSession = nullptr;
  TWinBioCloseSession CloseSession = nullptr;
  TWinBioLocateSensor LocateSensor = nullptr;
  TWinBioEnumBiometricUnits EnumBiometricUnits = nullptr;
  TWinBioFree Free = nullptr;

  bool Load(const char* path) {
    handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return false;
    }
    const auto get = [this](auto& pointer, const char* symbol) {
      pointer =
          reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle, symbol));
      return pointer != nullptr;
    };
    return get(OpenSession, "WinBioOpenSession") &&
           get(AsyncOpenSession, "WinBioAsyncOpenSession") &&
           get(CloseSession, "WinBioCloseSession") && get(LocateSensor, "WinBioLocateSensor") &&
           get(EnumBiometricUnits, "WinBioEnumBiometricUnits") && get(Free, "WinBioFree");
  }
};

// What one run of a script saw, line by line.
class Trace {
 public:
  explicit Trace(const Module& module) : module_(module) {}

  static void Routine(PWINBIO_ASYNC_RESULT result) {
    auto* self = static_cast<Trace*>(result->UserData);
    std::lock_guard lock(self->mutex_);
    self->completions_.push_back(*result);
    self->freed_.push_back(self->module_.Free(result));
    self->changed_.notify_all();
  }

  // Waits for `count` completions in all.
  std::vector<WINBIO_ASYNC_RESULT> Completions(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return completions_.size() >= count; });
    return completions_;
  }
  std::size_t CompletionCount() {
    std::lock_guard lock(mutex_);
    return completions_.size();
  }
  std::vector<HRESULT> Frees() {
    std::lock_guard lock(mutex_);
    return freed_;
  }

  void Add(std::string line) { lines.push_back(std::move(line)); }
  std::vector<std::string> lines;

 private:
  const Module& module_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WINBIO_ASYNC_RESULT> completions_;
  std::vector<HRESULT> freed_;
};

std::string Hex(HRESULT code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

WINBIO_SESSION_HANDLE OpenAsync(const Module& m, Trace& trace) {
  WINBIO_SESSION_HANDLE handle = 0;
  trace.Add("async open " +
            Hex(m.AsyncOpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM, WINBIO_FLAG_DEFAULT,
                                   {}, 0, nullptr, WINBIO_ASYNC_NOTIFY_CALLBACK, nullptr, 0,
                                   &Trace::Routine, &trace, 0, &handle)));
  return handle;
}

WINBIO_SESSION_HANDLE OpenSync(const Module& m, Trace& trace) {
  WINBIO_SESSION_HANDLE handle = 0;
  trace.Add("open " + Hex(m.OpenSession(WINBIO_TYPE_FINGERPRINT, WINBIO_POOL_SYSTEM,
                                        WINBIO_FLAG_DEFAULT, {}, 0, nullptr, &handle)));
  return handle;
}

// Each script is run once per module; `touch` puts a finger on the sensor until an operation
// takes it (the service's sensor waits for one, the fake answers at once).
using Script = std::function<void(const Module&, Trace&, const std::function<void()>& touch)>;

struct Row {
  const char* what;
  Script script;
};

const Row kRows[] = {
    {"handles count up across sessions of either kind",
     [](const Module& m, Trace& t, const auto&) {
       const WINBIO_SESSION_HANDLE a = OpenSync(m, t);
       const WINBIO_SESSION_HANDLE b = OpenAsync(m, t);
       const WINBIO_SESSION_HANDLE c = OpenSync(m, t);
       t.Add("steps " + std::to_string(b - a) + " " + std::to_string(c - b));
       t.Completions(1);
       for (const WINBIO_SESSION_HANDLE h : {a, b, c}) {
         t.Add("close " + Hex(m.CloseSession(h)));
       }
     }},
    {"the open completes first, with the handle and the user data",
     [](const Module& m, Trace& t, const auto&) {
       const WINBIO_SESSION_HANDLE h = OpenAsync(m, t);
       const auto seen = t.Completions(1);
       if (!seen.empty()) {
         t.Add("operation " + std::to_string(seen[0].Operation) + " status " +
               Hex(seen[0].ApiStatus) + (seen[0].SessionHandle == h ? " same handle" : " other") +
               (seen[0].UserData == &t ? " same data" : " other data"));
       }
       m.CloseSession(h);
     }},
    {"completions come in the order asked for, numbered one apart, the close last",
     [](const Module& m, Trace& t, const auto& touch) {
       const WINBIO_SESSION_HANDLE h = OpenAsync(m, t);
       t.Completions(1);
       for (int i = 0; i < 3; ++i) {
         touch();
         t.Add("locate " + Hex(m.LocateSensor(h, nullptr)));
       }
       t.Completions(4);
       t.Add("close " + Hex(m.CloseSession(h)));
       const auto seen = t.Completions(5);
       for (std::size_t i = 1; i < seen.size(); ++i) {
         t.Add("operation " + std::to_string(seen[i].Operation) + " status " +
               Hex(seen[i].ApiStatus) + " unit " + std::to_string(seen[i].UnitId) + " step " +
               std::to_string(seen[i].SequenceNumber - seen[i - 1].SequenceNumber));
       }
     }},
    {"the close returns once its completion is delivered, and the handle is closed then",
     [](const Module& m, Trace& t, const auto& touch) {
       const WINBIO_SESSION_HANDLE h = OpenAsync(m, t);
       t.Completions(1);
       touch();
       t.Add("locate " + Hex(m.LocateSensor(h, nullptr)));
       t.Completions(2);  // the locate took the touch (none is left for a later row)
       t.Add("close " + Hex(m.CloseSession(h)));
       t.Add("completions when it returns " + std::to_string(t.CompletionCount()));
       t.Add("after the close: locate " + Hex(m.LocateSensor(h, nullptr)));
       t.Add("after the close: close " + Hex(m.CloseSession(h)));
       const WINBIO_SESSION_HANDLE s = OpenSync(m, t);
       t.Add("close " + Hex(m.CloseSession(s)));
       t.Add("again " + Hex(m.CloseSession(s)));
     }},
    {"a synchronous locate reports the unit",
     [](const Module& m, Trace& t, const auto& touch) {
       const WINBIO_SESSION_HANDLE h = OpenSync(m, t);
       touch();
       WINBIO_UNIT_ID unit = 0;
       const HRESULT located = m.LocateSensor(h, &unit);
       t.Add("locate " + Hex(located) + " unit " + std::to_string(unit));
       t.Add("close " + Hex(m.CloseSession(h)));
     }},
    {"units are handed out as one block, released once",
     [](const Module& m, Trace& t, const auto&) {
       WINBIO_UNIT_SCHEMA* units = nullptr;
       SIZE_T count = 0;
       const HRESULT enumerated = m.EnumBiometricUnits(WINBIO_TYPE_FINGERPRINT, &units, &count);
       t.Add("enumerate " + Hex(enumerated) + " count " + std::to_string(count) + " unit " +
             std::to_string(units != nullptr ? units[0].UnitId : 0));
       t.Add("free " + Hex(m.Free(units)));
       t.Add("again " + Hex(m.Free(units)));
       t.Add("null " + Hex(m.Free(nullptr)));
       int local = 0;
       t.Add("free a foreign address " + Hex(m.Free(&local)));
     }},
};

class FakeParityTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ASSERT_TRUE(real_.Load(WINBIO_MODULE)) << ::dlerror();
    ASSERT_TRUE(fake_.Load(WYNFAKE_WINBIO_PATH)) << ::dlerror();
    real_.name = "service";
    fake_.name = "fake";
  }
  void TearDown() override {
    ::dlclose(real_.handle);
    ::dlclose(fake_.handle);
    ServiceTest::TearDown();
  }

  // The fake's data: one fingerprint unit, id 1, as the virtual sensor installs it.
  static void ScriptFakeData() {
    ASSERT_TRUE(wynfake::Reset());
    wynfake::FakeResponse units;
    WINBIO_UNIT_SCHEMA unit{};
    unit.UnitId = 1;
    unit.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
    units.units = {unit};
    wynfake::SetDefault("WinBioEnumBiometricUnits", units);
    wynfake::FakeResponse located;
    located.unitId = 1;
    wynfake::SetDefault("WinBioLocateSensor", located);
  }

  Module real_;
  Module fake_;
};

TEST_F(FakeParityTest, TheSameScriptGivesTheSameTraceOnBoth) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    ScriptFakeData();
    Trace onFake(fake_);
    row.script(fake_, onFake, [] {});
    ASSERT_TRUE(wynfake::WaitIdle());
    Trace onService(real_);
    row.script(real_, onService, [] { Fingers().Touch(1, "parity"); });
    EXPECT_EQ(Fingers().Lift(), std::vector<std::string>{}) << "every touch was taken";
    EXPECT_EQ(onFake.lines, onService.lines);
    EXPECT_EQ(onFake.Frees(), onService.Frees()) << "every completion record released once";
    EXPECT_EQ(onFake.CompletionCount(), onService.CompletionCount())
        << "no completion after the close";
  }
}

}  // namespace
}  // namespace wyn::test
