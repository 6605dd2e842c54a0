// GLib calls the service back from C: an exception must not unwind through it. Every callback
// the service hands GLib runs its body through Guarded, which logs what escaped and returns a
// fallback (for sources: keep them, so one bad event does not silence a connection for good).
#pragma once

#include <exception>
#include <string>

#include "service_log.h"

namespace wyn::service {

template <class Result, class Body>
Result Guarded(const char* where, Result fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    try {
      Log(LogLevel::kError, std::string(where) + ": " + e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      Log(LogLevel::kError, std::string(where) + ": an unknown exception");
    } catch (...) {
    }
  }
  return fallback;
}

}  // namespace wyn::service
