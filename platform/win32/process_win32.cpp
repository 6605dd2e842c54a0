// Running the service control command and waiting for it without freezing the caller's window.
#include "win32_api.h"

namespace wyn::platform {

bool FrameworkIsOwnService() noexcept {
  return false;
}

std::u16string ServiceCommandLine(bool start) {
  // By its full path in the system folder: a bare "net" would be looked for in the caller's
  // folder and its current folder first, where anybody may have put a net.exe.
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  const std::u16string system = length > 0 && length <= MAX_PATH
                                    ? win32::FromWide(std::wstring_view(folder, length))
                                    : u"C:\\Windows\\System32";
  return u"\"" + system + u"\\net.exe\" " + (start ? u"start WbioSrvc" : u"stop WbioSrvc");
}

RunResult RunCommand(std::u16string_view commandLine, const std::function<void()>& pumpMessages) {
  RunResult result;

  // CreateProcessW may write into the command line, so it gets its own copy.
  std::wstring command = win32::ToWide(commandLine);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    result.systemError = GetLastError();
    result.systemErrorText = SystemMessageText(result.systemError);
    return result;
  }
  result.started = true;
  const win32::ScopedHandle process(info.hProcess);
  const win32::ScopedHandle thread(info.hThread);

  // Wake for the process's end, for new messages in this thread's queue, or every 50 ms.
  HANDLE waitFor = process.Get();
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &waitFor, FALSE, 50, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      break;
    }
    if (woke == WAIT_FAILED && WaitForSingleObject(process.Get(), 50) == WAIT_OBJECT_0) {
      break;
    }
    if (pumpMessages) {
      pumpMessages();
    }
  }

  DWORD exitCode = 0;
  // Should the code be unreadable, report a failure rather than a success.
  result.exitCode = GetExitCodeProcess(process.Get(), &exitCode) ? exitCode : 0xFFFFFFFFu;
  return result;
}

void SleepMs(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

}  // namespace wyn::platform
