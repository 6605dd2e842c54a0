#include "service_start.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "wyn/platform.h"
#include "wyn/registry_paths.h"

namespace wyn::service::client {

namespace {

bool OwnedByTrusted(const struct stat& status, uid_t user) {
  return status.st_uid == 0 || status.st_uid == user;
}

}  // namespace

bool TrustedServiceProgram(const std::string& path, uid_t user) {
  // The resolved path: a link anywhere on the way could otherwise be turned elsewhere.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    return false;
  }
  std::string current = resolved.get();
  struct stat status {};
  if (::stat(current.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      !OwnedByTrusted(status, user) || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  while (current != "/") {
    const std::size_t slash = current.rfind('/');
    current = slash == 0 ? std::string("/") : current.substr(0, slash);
    if (::stat(current.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        !OwnedByTrusted(status, user)) {
      return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
      return false;  // anybody in the group, or anybody at all, could swap what it holds
    }
  }
  return true;
}

bool StartServiceOnDemand() {
  static std::mutex mutex;
  static std::chrono::steady_clock::time_point lastFailure{};
  std::lock_guard lock(mutex);
  try {
    platform::Registry registry(platform::kKeyRead);
    if (!registry.OpenKeyReadOnly(wyn::registry_paths::kServiceKey) ||
        registry.GetDataType(u"Start") != platform::RegDataType::rdInteger ||
        registry.ReadInteger(u"Start") != 3) {
      return false;
    }
  } catch (...) {
    return false;
  }
  const std::string root = platform::ToUtf8(platform::MachineRoot());
  if (::access(root.c_str(), W_OK) != 0) {
    return false;
  }
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&StartServiceOnDemand), &info) == 0 ||
      info.dli_fname == nullptr) {
    return false;
  }
  const std::string module = info.dli_fname;
  const std::size_t slash = module.rfind('/');
  if (slash == std::string::npos) {
    return false;
  }
  // Beside this module in a build tree; in the programs' folder of an installation.
  const std::string folder = module.substr(0, slash + 1);
  std::string program;
  for (const std::string& candidate :
       {folder + "wbiosrvc", folder + WBIO_PROGRAMS_FROM_MODULE "/wbiosrvc"}) {
    struct stat status {};
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (!TrustedServiceProgram(candidate, ::geteuid())) {
        return false;  // somebody else could have put anything there
      }
      program = candidate;
      break;
    }
  }
  if (program.empty()) {
    return false;
  }
  // A start that failed is not tried again for two seconds, so that a broken installation does
  // not cost every call a process; a service stopped after a good start is started again at once.
  const auto now = std::chrono::steady_clock::now();
  if (lastFailure != std::chrono::steady_clock::time_point{} &&
      now - lastFailure < std::chrono::seconds(2)) {
    return false;
  }
  const platform::RunResult run =
      platform::RunCommand(u"\"" + platform::FromUtf8(program) + u"\" start");
  const bool started = run.started && run.exitCode == 0;
  lastFailure = started ? std::chrono::steady_clock::time_point{} : now;
  return started;
}

}  // namespace wyn::service::client
