// wbio export / import: the passphrase, the file, and the two requests to the service.
//
// The service does the work on its own pools (so the image readers' galleries, which follow the
// store, see an import at once, and the template key stays the service's alone); wbio reads the
// passphrase, derives the file's key from it (the slow, memory-hungry step, kept off the
// service's loop), and reads or writes the file. The passphrase never leaves this process: it is
// read from the terminal without echo, or from a file or an open descriptor for scripts, never
// from the command line, and it is never printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wbio {

// Where the passphrase comes from: the terminal (asked twice when `confirm`), a file's first
// line, or a descriptor's first line. Nullopt with `error` when it cannot be read or is empty;
// an export's passphrase (`confirm`) must have at least kMinPassphrase characters.
struct PassphraseSource {
  std::string file;  // --passphrase-file
  int fd = -1;       // --passphrase-fd
};
inline constexpr std::size_t kMinPassphrase = 8;
std::optional<std::string> ReadPassphrase(const PassphraseSource& source, bool confirm,
                                          std::string& error);

// Writes `bytes` to `path` with mode 0600 through a temporary file in the same folder, synced
// and renamed over it, so the path holds either the old file or the whole new one.
bool WritePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error);
// Reads a whole file of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit,
                                                       std::string& error);

// The two commands; each returns wbio's exit code and prints what it did.
struct ExitCodes {
  int ok, failed, notRunning, denied, notFound;
};
int ExportTemplates(const WINBIO_GUID& database, const std::string& out,
                    const PassphraseSource& source, const ExitCodes& codes);
int ImportTemplates(const WINBIO_GUID& database, const std::string& in,
                    const PassphraseSource& source, const ExitCodes& codes);

}  // namespace wbio
