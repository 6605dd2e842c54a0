#include "run_folder.h"

#include "wyn/platform.h"

namespace wyn::service {

std::string RunFolder() {
  std::string root = platform::ToUtf8(platform::MachineRoot());
  while (root.size() > 1 && root.back() == '/') {
    root.pop_back();
  }
  if (root == "/var/lib/wynbiometrics") {
    return "/run/wynbiometrics";
  }
  return root + "/run";
}

std::string SocketPath() {
  return RunFolder() + "/wbiosrvc.sock";
}

std::string PidFilePath() {
  return RunFolder() + "/wbiosrvc.pid";
}

std::string LogFilePath() {
  return RunFolder() + "/wbiosrvc.log";
}

}  // namespace wyn::service
