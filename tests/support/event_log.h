// The log a test fixture writes its component's events to, from whatever thread raises them,
// and takes back in order to compare with what it expected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace wyn::test {

class EventLog {
 public:
  void Log(std::string line) {
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(line));
    logged_.notify_all();
  }
  // The lines logged since the last take, oldest first.
  std::vector<std::string> TakeLog() {
    std::lock_guard lock(logMutex_);
    return std::exchange(log_, {});
  }
  // Waits until the log holds `count` lines (at most `timeout`), then takes them all.
  std::vector<std::string> Take(std::size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(logMutex_);
    logged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
    return std::exchange(log_, {});
  }

 private:
  std::mutex logMutex_;
  std::condition_variable logged_;
  std::vector<std::string> log_;
};

// A code as the logs show it: "0x" and eight upper-case hexadecimal digits.
inline std::string Hex(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", code);
  return buffer;
}

}  // namespace wyn::test
