// What the fuzz targets share: a check that stops the run on a broken property (libFuzzer then
// keeps the input that broke it), re-encoding checks for the wire format, and a scratch machine
// root for the targets that read files or the registry store.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wbio_protocol.h"

namespace wyn::fuzz {

// The key export_file_fuzz opens files with, and make_corpus seals its seeds with (a key derived
// from a passphrase would cost the fuzzer a key derivation per input).
inline constexpr std::array<std::uint8_t, 32> kFuzzExportKey = {
    0x57, 0x59, 0x4e, 0x66, 0x75, 0x7a, 0x7a, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x31, 0x00, 0x11,
    0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x10, 0x20};

[[noreturn]] inline void Fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken: %s (%s:%d)\n", condition, file, line);
  std::abort();
}

#define FUZZ_CHECK(condition)                            \
  do {                                                   \
    if (!(condition))                                    \
      ::wyn::fuzz::Fail(#condition, __FILE__, __LINE__); \
  } while (false)

// A decoded message written again decodes to a message that writes the same bytes.
template <class Decoded, class Decoder>
void CheckStable(const std::optional<Decoded>& decoded, Decoder decode) {
  if (!decoded) {
    return;
  }
  service::Writer first;
  Encode(first, *decoded);
  const std::optional<Decoded> again = decode(std::span<const std::uint8_t>(first.Data()));
  FUZZ_CHECK(again.has_value());  // what the encoder writes, the decoder takes
  service::Writer second;
  Encode(second, *again);
  FUZZ_CHECK(first.Data() == second.Data());
}

// As CheckStable, for a decoder that takes one encoding only: the payload it accepted is exactly
// what the encoder writes for the decoded message.
template <class Decoded, class Decoder>
void CheckCanonical(std::span<const std::uint8_t> payload, Decoder decode) {
  const std::optional<Decoded> decoded = decode(payload);
  if (!decoded) {
    return;
  }
  service::Writer w;
  Encode(w, *decoded);
  FUZZ_CHECK(std::equal(payload.begin(), payload.end(), w.Data().begin(), w.Data().end()));
}

// A fresh folder for this process, removed when it ends normally; WYNBIO_ROOT names it, so the
// registry store and Windows-style paths land inside it. Prefers memory-backed /dev/shm, where
// the store's syncs cost nothing.
inline const std::string& ScratchRoot() {
  // Never destroyed: the exit handler that removes the folder runs after static destructors.
  static const std::string* const root = [] {
    std::string base = "/tmp";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
      base = tmp;
    } else if (std::filesystem::is_directory("/dev/shm")) {
      base = "/dev/shm";
    }
    auto* path = new std::string(base + "/wyn-fuzz-XXXXXX");
    if (::mkdtemp(path->data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    ::setenv("WYNBIO_ROOT", path->c_str(), 1);
    return path;
  }();
  static const bool removeAtExit = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*root, ignored);
    });
    return true;
  }();
  (void)removeAtExit;
  return *root;
}

// Splits bytes at '\n' (the last piece may be empty).
inline std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

// ASCII letters in the other case: names and keys compare without regard to case.
inline std::u16string FlipCase(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - u'a' + u'A');
    } else if (c >= u'A' && c <= u'Z') {
      c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return text;
}

}  // namespace wyn::fuzz
