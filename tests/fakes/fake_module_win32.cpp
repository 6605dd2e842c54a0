// The module's life on Windows. When the process ends, the system ends every other thread first
// (wherever it is, locks held or not) and only then detaches the DLLs; the entry point learns
// which detach this is before the module's static objects are destroyed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

// Only the process's end matters here, so the framework's declarations are not needed.
namespace wynfake::detail {
bool ProcessEnding() noexcept;
}

namespace {

std::atomic<bool> gProcessEnding{false};

}  // namespace

bool wynfake::detail::ProcessEnding() noexcept {
  return gProcessEnding.load();
}

// A non-null `reserved` on DLL_PROCESS_DETACH means the process is ending, rather than the
// module being unloaded with FreeLibrary.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    gProcessEnding.store(true);
  }
  return TRUE;
}
