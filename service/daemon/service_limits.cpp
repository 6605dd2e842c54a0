/*
 * Works out the service's limits from the number of descriptors the process may open, then lets
 * environment variables replace them. The connection limit is settled first, because the per-user
 * limit and the administrators' reserve are fractions of it. An unusable setting is logged and its
 * default kept, so a typing error does not stop the service.
 */
#include "service_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "service_log.h"
#include "wbio_protocol.h"

namespace wyn::service {

namespace {

// A positive whole number from the environment; `fallback` when unset, and (with a warning)
// when it is not one.
std::size_t Setting(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return fallback;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  // Catches overflow through errno, trailing text such as "12k" through `end`, and plain words as
  // value 0. The minus sign needs its own test because strtoull accepts "-1" and wraps it to a
  // huge number.
  if (errno != 0 || *end != '\0' || value == 0 || text[0] == '-') {
    Log(LogLevel::kWarning, std::string(name) + "='" + text +
                                "' is not a positive whole number; the default " +
                                std::to_string(fallback) + " stays");
    return fallback;
  }
  return static_cast<std::size_t>(value);
}

// Zero is refused like other bad values, so a time-out cannot be switched off by setting it to 0.
std::chrono::milliseconds Milliseconds(const char* name, std::chrono::milliseconds fallback) {
  return std::chrono::milliseconds(Setting(name, static_cast<std::size_t>(fallback.count())));
}

}  // namespace

ServiceLimits ServiceLimits::FromEnvironment(std::size_t descriptors) {
  ServiceLimits limits;
  // Descriptors the service needs besides connections: databases, the log, the loop, sensors.
  constexpr std::size_t kOwnDescriptors = 32;
  // The comparison also keeps the unsigned subtraction from wrapping. 1024 descriptors give 992
  // connections, 41 give 9, and 40 or fewer give 8.
  const std::size_t usable = descriptors > kOwnDescriptors + 8 ? descriptors - kOwnDescriptors : 8;
  limits.maxConnections = Setting("WBIOSRVC_MAX_CONNECTIONS", usable);
  limits.maxUserConnections =
      Setting("WBIOSRVC_MAX_USER_CONNECTIONS", std::max<std::size_t>(4, limits.maxConnections / 8));
  // Follows the final connection limit, set or derived: 992 reserves 124, while 8 gives the
  // minimum of 2.
  limits.adminReserve = std::max<std::size_t>(2, limits.maxConnections / 8);
  limits.maxConnectionBuffer = Setting("WBIOSRVC_MAX_CONNECTION_BUFFER", kMaxBody + kHeaderSize);
  limits.maxUserBuffer = Setting("WBIOSRVC_MAX_USER_BUFFER", 16u << 20);
  limits.maxTotalBuffer = Setting("WBIOSRVC_MAX_TOTAL_BUFFER", 64u << 20);
  // The pause must come before the buffer is full, so a small buffer lowers it: 100000 bytes give
  // a pause at 50000.
  limits.outputPause = std::min(limits.outputPause, limits.maxConnectionBuffer / 2);
  limits.idleTimeout = Milliseconds("WBIOSRVC_IDLE_TIMEOUT_MS", limits.idleTimeout);
  limits.stallTimeout = Milliseconds("WBIOSRVC_STALL_TIMEOUT_MS", limits.stallTimeout);
  limits.lockTimeout = Milliseconds("WBIOSRVC_LOCK_TIMEOUT_MS", limits.lockTimeout);
  limits.enrollIdleTimeout =
      Milliseconds("WBIOSRVC_ENROLL_IDLE_TIMEOUT_MS", limits.enrollIdleTimeout);
  limits.acceptRetry = Milliseconds("WBIOSRVC_ACCEPT_RETRY_MS", limits.acceptRetry);
  limits.requestRate = Setting("WBIOSRVC_REQUEST_RATE", limits.requestRate);
  limits.requestBurst = Setting("WBIOSRVC_REQUEST_BURST", limits.requestBurst);
  return limits;
}

ServiceLimits ServiceLimits::FromEnvironment() {
  rlimit limit{};
  // Stands when the limit cannot be read or is unlimited.
  std::size_t descriptors = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    descriptors = static_cast<std::size_t>(limit.rlim_cur);
  }
  return FromEnvironment(descriptors);
}

}  // namespace wyn::service
