#include "service_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace wyn::service {

namespace {

constexpr auto kRepeatWindow = std::chrono::seconds(1);
constexpr std::size_t kMaxTracked = 256;  // distinct lines remembered per window

struct LogState {
  std::mutex mutex;
  LogSettings settings;
  std::size_t written = 0;  // bytes in the current file
  // Lines seen in the current window, and how many of each were held back.
  std::chrono::steady_clock::time_point windowStart{};
  std::map<std::string, std::size_t> recent;
};

LogState& State() {
  static LogState state;
  return state;
}

const char* Name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

bool OpenOnto(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  return true;
}

std::size_t FileSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// syslog priorities, as the journal reads them from a "<N>" prefix.
int Priority(const char* level) {
  if (std::strcmp(level, "debug") == 0) {
    return 7;
  }
  if (std::strcmp(level, "warning") == 0) {
    return 4;
  }
  if (std::strcmp(level, "error") == 0) {
    return 3;
  }
  return 6;
}

void Write(LogState& state, const char* level, const std::string& message) {
  if (state.settings.journal) {
    std::fprintf(stderr, "<%d>%s\n", Priority(level), message.c_str());
    std::fflush(stderr);
    return;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const int n = std::fprintf(stderr, "%s wbiosrvc[%d] %s: %s\n", stamp,
                             static_cast<int>(::getpid()), level, message.c_str());
  std::fflush(stderr);
  if (state.settings.file.empty() || n <= 0) {
    return;
  }
  state.written += static_cast<std::size_t>(n);
  if (state.written >= state.settings.maxBytes) {
    const std::string old = state.settings.file + ".1";
    if (::rename(state.settings.file.c_str(), old.c_str()) == 0 && OpenOnto(state.settings.file)) {
      state.written = 0;
    }
  }
}

}  // namespace

bool JournalIsStandardError() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) {
    return false;
  }
  unsigned long long device = 0;
  unsigned long long inode = 0;
  struct stat st {};
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && ::fstat(2, &st) == 0 &&
         static_cast<unsigned long long>(st.st_dev) == device &&
         static_cast<unsigned long long>(st.st_ino) == inode;
}

bool ConfigureLog(const LogSettings& settings) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.settings = settings;
  if (settings.file.empty()) {
    return true;
  }
  if (!OpenOnto(settings.file)) {
    state.settings.file.clear();
    return false;
  }
  state.written = FileSize(2);
  return true;
}

void Log(LogLevel level, const std::string& message) {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  if (level == LogLevel::kDebug && !state.settings.debug) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - state.windowStart >= kRepeatWindow) {
    for (const auto& [line, held] : state.recent) {
      if (held > 0) {
        Write(state, "info",
              "the previous line was repeated " + std::to_string(held) + " more time(s): " + line);
      }
    }
    state.recent.clear();
    state.windowStart = now;
  }
  const std::string key = std::string(Name(level)) + ": " + message;
  if (state.recent.size() < kMaxTracked) {
    const auto [it, fresh] = state.recent.try_emplace(key, 0);
    if (!fresh) {
      ++it->second;
      return;
    }
  } else if (const auto it = state.recent.find(key); it != state.recent.end()) {
    ++it->second;
    return;
  }
  Write(state, Name(level), message);
}

void Log(const char* level, const std::string& message) {
  LogLevel parsed = LogLevel::kInfo;
  if (std::strcmp(level, "debug") == 0) {
    parsed = LogLevel::kDebug;
  } else if (std::strcmp(level, "warning") == 0) {
    parsed = LogLevel::kWarning;
  } else if (std::strcmp(level, "error") == 0) {
    parsed = LogLevel::kError;
  }
  Log(parsed, message);
}

}  // namespace wyn::service
