/*
 * Moves a biometric database's templates out to a passphrase-protected file and back in, through
 * requests to the biometric service. Export obtains a passphrase, derives the file key from a new
 * header, asks the service for the file and writes it to disk. Import goes the other way: it reads
 * the file, checks the derived key against the file's own header, and then sends key and file to
 * the service. Both build on the same helpers for passphrases, keys and calls, report errors on
 * stderr, and return one of the caller's exit codes. The passphrase itself is not put in the
 * request; the derived key is.
 */
#include "template_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "template_export.h"
#include "wbio_channel.h"
#include "wbio_protocol.h"

namespace wbio {

namespace {

using namespace wyn::service;

// Reads one line (without its end) from `fd`; false on a read error.
bool ReadLine(int fd, std::string& line) {
  // Reading one byte at a time consumes nothing past the newline, so a caller's descriptor stays
  // placed at the next line. End of input also ends the line, which lets a file without a final
  // newline work. "abc\r\n" gives "abc".
  line.clear();
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return false;
    }
    if (n == 0 || c == '\n') {
      break;
    }
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return true;
}

// Opens the controlling terminal instead of using stdin, so the prompt works even when stdin is
// redirected. On failure `error` is set and nothing is returned.
std::optional<std::string> AskTerminal(const char* prompt, std::string& error) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) {
    error = "no terminal to ask for the passphrase: give --passphrase-file or --passphrase-fd";
    return std::nullopt;
  }
  termios saved{};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    // Only the echo flag is cleared; line editing and Ctrl-C keep working. TCSAFLUSH also drops
    // keys typed before the prompt.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!::write(tty, prompt, std::strlen(prompt));
  std::string line;
  const bool read = ReadLine(tty, line);
  // The saved settings go back before the read result is looked at, so a failed read also leaves
  // the terminal echoing. The newline that follows stands in for the Enter that was not echoed.
  if (isTerminal) {
    ::tcsetattr(tty, TCSAFLUSH, &saved);
  }
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  if (!read) {
    error = "the passphrase could not be read from the terminal";
    return std::nullopt;
  }
  return line;
}

// The bytes must be zeroed before clear(), which only sets the length to 0 and leaves the old
// characters in the buffer. sodium_memzero is used because a plain memset here could be optimized
// away.
void Wipe(std::string& secret) {
  if (!secret.empty()) {
    sodium_memzero(secret.data(), secret.size());
  }
  secret.clear();
}

int CodeFor(HRESULT result, const ExitCodes& codes) {
  switch (result) {
    case S_OK:
      return codes.ok;
    case E_ACCESSDENIED:
      return codes.denied;
    case WINBIO_E_DATABASE_CANT_FIND:
      return codes.notFound;
    default:
      return codes.failed;
  }
}

// The file key from the passphrase `source` gives; the passphrase is wiped once used.
std::optional<ExportKey> KeyFromPassphrase(const PassphraseSource& source, bool confirm,
                                           const ExportHeader& header, std::string& error) {
  auto passphrase = ReadPassphrase(source, confirm, error);
  if (!passphrase) {
    return std::nullopt;
  }
  auto key = DeriveExportKey(*passphrase, header, error);
  // Wiping comes before the caller looks at the key, so it also happens when the derivation fails.
  Wipe(*passphrase);
  return key;
}

// Declared ahead because the template below calls it with arguments that do not depend on Request,
// so the name must be known at that point.
std::optional<TemplatesReply> Send(Op op, const std::vector<std::uint8_t>& payload,
                                   const ExitCodes& codes, int& code);

// Sends one request carrying the file key; its encoded bytes and the key are wiped once sent.
// The reply, or an exit code when there is none to read.
template <class Request>
std::optional<TemplatesReply> Call(Op op, Request& request, const ExitCodes& codes, int& code) {
  Writer w;
  Encode(w, request);
  // This must follow Encode, since the request holds only zeros as its key from here on. A request
  // therefore cannot be sent a second time.
  sodium_memzero(request.key.data(), request.key.size());
  std::vector<std::uint8_t> payload = w.Take();
  auto reply = Send(op, payload, codes, code);
  // The encoded payload contains the key as well, so it is cleared whether or not Send got a
  // reply.
  sodium_memzero(payload.data(), payload.size());
  return reply;
}

// Returns nothing only when there is no usable reply: no connection, a failed call or undecodable
// bytes. A refusal by the service still comes back as a reply, with `code` set to match, so
// callers must check `result` too.
std::optional<TemplatesReply> Send(Op op, const std::vector<std::uint8_t>& payload,
                                   const ExitCodes& codes, int& code) {
  Channel channel;
  if (!channel.Connect()) {
    std::fprintf(stderr,
                 "wbio: the biometric service is not running (start it with wbiosrvc start)\n");
    code = codes.notRunning;
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  if (!channel.Call(op, payload, bytes)) {
    std::fprintf(stderr, "wbio: the biometric service closed the connection\n");
    code = codes.notRunning;
    return std::nullopt;
  }
  auto reply = DecodeTemplatesReply(bytes);
  if (!reply) {
    std::fprintf(stderr, "wbio: the service's reply is malformed\n");
    code = codes.failed;
    return std::nullopt;
  }
  if (reply->result == E_ACCESSDENIED) {
    std::fprintf(stderr,
                 "wbio: moving a pool's templates needs the rights of the machine root's owner "
                 "or root\n");
  } else if (reply->result == WINBIO_E_DATABASE_CANT_FIND) {
    std::fprintf(stderr, "wbio: the service knows no such database (wbio databases lists them)\n");
  }
  code = CodeFor(reply->result, codes);
  return reply;
}

}  // namespace

// A file takes precedence over a descriptor, and the terminal is asked only when neither is given.
// `confirm` makes the terminal ask twice and applies the minimum length to every source.
std::optional<std::string> ReadPassphrase(const PassphraseSource& source, bool confirm,
                                          std::string& error) {
  std::string passphrase;
  if (!source.file.empty() || source.fd >= 0) {
    int fd = source.fd;
    if (!source.file.empty()) {
      fd = ::open(source.file.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot read the passphrase file " + source.file + ": " + std::strerror(errno);
        return std::nullopt;
      }
    }
    const bool read = ReadLine(fd, passphrase);
    // Only a descriptor opened here is closed; one passed in by the caller stays open.
    if (!source.file.empty()) {
      ::close(fd);
    }
    if (!read) {
      error = "cannot read the passphrase from descriptor " + std::to_string(fd) + ": " +
              std::strerror(errno);
      return std::nullopt;
    }
  } else {
    auto first = AskTerminal("Passphrase: ", error);
    if (!first) {
      return std::nullopt;
    }
    passphrase = std::move(*first);
    if (confirm) {
      auto again = AskTerminal("The same passphrase again: ", error);
      if (!again) {
        Wipe(passphrase);
        return std::nullopt;
      }
      // The comparison is kept in a flag so that the second copy can be wiped before either
      // outcome is handled.
      const bool same = *again == passphrase;
      Wipe(*again);
      if (!same) {
        Wipe(passphrase);
        error = "the two passphrases differ";
        return std::nullopt;
      }
    }
  }
  // Without `confirm`, as on import, only an empty passphrase is refused here; a wrong one is
  // found later by KeyMatches.
  if (passphrase.empty() || (confirm && passphrase.size() < kMinPassphrase)) {
    Wipe(passphrase);
    error = confirm ? "the passphrase must have at least " + std::to_string(kMinPassphrase) +
                          " characters"
                    : "the passphrase is empty";
    return std::nullopt;
  }
  return passphrase;
}

// Writes to a temporary file in the same folder and renames it over `path`. An existing file is
// thus either replaced whole or left as it was, and the rename never crosses file systems.
bool WritePrivateFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      std::string& error) {
  std::string temporary = path + ".XXXXXX";
  // mkostemp replaces the XXXXXX inside `temporary`, which then holds the real name needed for the
  // rename and the unlink.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    error = std::string("cannot create a file beside it: ") + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    // A write may take only part of the data: if 60 of 100 bytes went out, the next round starts
    // at offset 60 with 40 left.
    written += static_cast<std::size_t>(n);
  }
  // The data is synced before the rename; otherwise a crash could leave the final name on
  // incomplete contents.
  const bool ok = written == bytes.size() && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
  // Kept because close may change errno. If the rename is what failed, errno is still its own and
  // is used instead.
  const int saved = errno;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = std::strerror(ok ? errno : saved);
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself is durable once the folder is synced.
  const std::size_t slash = path.rfind('/');
  // "/a/b.bin" gives "/a/", and a bare "b.bin" gives the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Syncing the folder is best effort: the new file is already in place, so a failure here is not
  // reported.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path, std::size_t limit,
                                                       std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) {
      break;
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Checked after each chunk, so memory use stops at most one 64 KiB buffer past the limit. A
    // file of exactly `limit` bytes is accepted. The shift turns bytes into MiB: 67108864 >> 20 is
    // 64.
    if (bytes.size() > limit) {
      error = "larger than an export file can be (" + std::to_string(limit >> 20) + " MiB)";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

int ExportTemplates(const WINBIO_GUID& database, const std::string& out,
                    const PassphraseSource& source, const ExitCodes& codes) {
  std::string error;
  // The header comes first because the key is derived from it. The same limits and salt then go
  // into the request beside the key.
  const ExportHeader header = NewExportHeader(DefaultKdfLimits());
  auto key = KeyFromPassphrase(source, true, header, error);
  if (!key) {
    std::fprintf(stderr, "wbio: %s\n", error.c_str());
    return codes.failed;
  }
  ExportTemplatesRequest request{database, header.opsLimit, header.memLimit, header.salt, *key};
  // The request has its own copy of the key, which Call wipes after encoding, so this one can go
  // now.
  sodium_memzero(key->data(), key->size());
  int code = codes.failed;
  const auto reply = Call(Op::kExportTemplates, request, codes, code);
  if (!reply) {
    return code;
  }
  // Notes have two meanings: after a success they name what was left out of the export, otherwise
  // why it was refused.
  for (const std::string& note : reply->notes) {
    std::fprintf(stderr, "wbio: %s %s\n", reply->result == S_OK ? "skipped" : "refused",
                 note.c_str());
  }
  if (reply->result != S_OK) {
    if (reply->notes.empty()) {
      std::fprintf(stderr, "wbio: the service refused the export (0x%08X)\n",
                   static_cast<unsigned>(reply->result));
    }
    return code;
  }
  if (!WritePrivateFile(out, reply->file, error)) {
    std::fprintf(stderr, "wbio: cannot write %s: %s\n", out.c_str(), error.c_str());
    return codes.failed;
  }
  std::printf("exported %u template(s) to %s\n", reply->count, out.c_str());
  return codes.ok;
}

int ImportTemplates(const WINBIO_GUID& database, const std::string& in,
                    const PassphraseSource& source, const ExitCodes& codes) {
  std::string error;
  const auto file = ReadWholeFile(in, kMaxTemplatesFile, error);
  if (!file) {
    std::fprintf(stderr, "wbio: cannot read %s: %s\n", in.c_str(), error.c_str());
    return codes.failed;
  }
  // What the file itself shows is told before a passphrase is asked for.
  const auto header = ReadExportHeader(*file, error);
  if (!header) {
    std::fprintf(stderr, "wbio: %s: %s; nothing imported\n", in.c_str(), error.c_str());
    return codes.failed;
  }
  auto key = KeyFromPassphrase(source, false, *header, error);
  if (!key) {
    std::fprintf(stderr, "wbio: %s\n", error.c_str());
    return codes.failed;
  }
  // A wrong passphrase is caught here, before the service is contacted. This path skips Call, so
  // the key has to be wiped by hand.
  if (!KeyMatches(*header, *key)) {
    sodium_memzero(key->data(), key->size());
    std::fprintf(stderr, "wbio: %s: wrong passphrase; nothing imported\n", in.c_str());
    return codes.failed;
  }
  ImportTemplatesRequest request{database, *key, *file};
  sodium_memzero(key->data(), key->size());
  int code = codes.failed;
  const auto reply = Call(Op::kImportTemplates, request, codes, code);
  if (!reply) {
    return code;
  }
  if (reply->result != S_OK) {
    for (const std::string& note : reply->notes) {
      std::fprintf(stderr, "wbio: %s: %s; nothing imported\n", in.c_str(), note.c_str());
    }
    // Send has already explained these two results, so the bare code is printed only for other
    // refusals that carry no note.
    if (reply->notes.empty() && reply->result != E_ACCESSDENIED &&
        reply->result != WINBIO_E_DATABASE_CANT_FIND) {
      std::fprintf(stderr, "wbio: the service refused the import (0x%08X)\n",
                   static_cast<unsigned>(reply->result));
    }
    return code;
  }
  std::printf("imported %u template(s) from %s\n", reply->count, in.c_str());
  return codes.ok;
}

}  // namespace wbio
