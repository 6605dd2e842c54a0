// The service's log. Lines go to standard error with a time stamp, the pid and a level. Debug
// lines (one per session event) are dropped unless debug logging is on. The same line repeated
// within a second is written once; how many were held back is said when the next one is written.
// When the log is a file the service opened itself (`wbiosrvc start`), it is rotated by size:
// the file is renamed to "<name>.1" (replacing an older one) and a new one is opened. Under
// systemd the lines go to the journal with their priority (sd-daemon(3)'s "<N>" prefixes).
#pragma once

#include <cstddef>
#include <string>

namespace wyn::service {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

struct LogSettings {
  bool debug = false;
  std::string file;                 // empty: standard error as given
  std::size_t maxBytes = 8u << 20;  // size at which `file` is rotated
  // Standard error is the journal: lines carry their priority as "<N>" and no time stamp.
  bool journal = false;
};

// Whether standard error is connected to the journal (JOURNAL_STREAM names its device and inode).
bool JournalIsStandardError();

// Applies the settings; with a file, opens it (append) onto standard output and error.
// False when the file cannot be opened (the log stays on standard error).
bool ConfigureLog(const LogSettings& settings);

void Log(LogLevel level, const std::string& message);

// The older spelling: "debug", "info", "warning" or "error".
void Log(const char* level, const std::string& message);

}  // namespace wyn::service
