// A pool's templates sealed with a passphrase, to move them to another pool or machine: the file
// `wbio export` writes and `wbio import` reads back, and the two service operations behind them.
//
// The file (integers little-endian):
//   header, kHeaderSize bytes, authenticated as the seal's additional data:
//     8   magic "WYNTPLX\n"
//     u16 version (1)
//     u16 key derivation: 1 = libsodium crypto_pwhash, Argon2id 1.3
//     u64 its ops limit, u64 its memory limit (bytes)
//     16  salt
//     16  key check: BLAKE2b-128 keyed with the derived key over a fixed text, so a wrong
//         passphrase is told apart from a damaged file
//     24  nonce
//     u32 length of the sealed payload that follows (its 16-byte tag included)
//   the payload sealed with XChaCha20-Poly1305 (crypto_aead_xchacha20poly1305_ietf) under the
//   derived key, then nothing more. One message rather than a stream: the whole file travels in
//   one protocol frame (kMaxFileBytes).
//   The payload: u32 count, then per template
//     u16 length + identity text (UTF-8: "S-1-22-1-1000", "{GUID}")
//     u8  finger (the framework's sub-factor)
//     u32 the uid that enrolled it
//     u32 length + the ISO/IEC 19794-2 finger minutiae record of the engine's template
//
// Who does what: the passphrase never leaves the program that reads it. That program derives the
// key (DeriveExportKey, which takes the limits' time and memory) and hands the service the key;
// the service reads and writes its pools and seals or opens the payload, which is quick, so its
// loop never runs the key derivation. The limits a file may ask for are bounded, so a forged
// header cannot make a reader spend more than kMaxMemLimit.
//
// Bad input: every reader here takes any bytes and answers an error sentence, never reads out of
// bounds; an import writes every template or, on any refusal, none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "template_store.h"

namespace wyn::service {

inline constexpr std::size_t kExportHeaderSize = 8 + 2 + 2 + 8 + 8 + 16 + 16 + 24 + 4;
// What one file may hold: it travels in one protocol frame with room to spare.
inline constexpr std::size_t kMaxExportFileBytes = 3u * 1024u * 1024u;

using ExportKey = std::array<std::uint8_t, 32>;

struct ExportHeader {
  std::uint64_t opsLimit = 0;
  std::uint64_t memLimit = 0;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 16> keyCheck{};
  std::array<std::uint8_t, 24> nonce{};
  std::uint32_t sealedSize = 0;
};

struct KdfLimits {
  std::uint64_t opsLimit;
  std::uint64_t memLimit;
};
// What wbio asks for (libsodium's "moderate": about a second and 256 MiB), and the cheapest
// limits libsodium takes, for tests.
KdfLimits DefaultKdfLimits() noexcept;
KdfLimits FastKdfLimits() noexcept;
// The most a file may ask for.
inline constexpr std::uint64_t kMaxMemLimit = 1ull << 30;

// A fresh header: random salt and nonce, the limits given; no key check yet.
ExportHeader NewExportHeader(KdfLimits limits);

// Derives the key from the passphrase and the header's salt and limits. Nullopt when libsodium
// cannot (out of memory), with `error` set.
std::optional<ExportKey> DeriveExportKey(std::string_view passphrase, const ExportHeader& header,
                                         std::string& error);
// Whether `key` is the one the header's key check was made with.
bool KeyMatches(const ExportHeader& header, const ExportKey& key);

// The header of a file: nullopt with `error` for anything not a whole file of this format (too
// short, another magic or version, limits out of bounds, a length other than what follows).
std::optional<ExportHeader> ReadExportHeader(std::span<const std::uint8_t> file,
                                             std::string& error);

struct ExportEntry {
  WINBIO_IDENTITY identity{};
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint32_t ownerUid = 0;
  std::vector<std::uint8_t> isoRecord;
};

// The payload's encoding, on its own (the fuzz target reaches the decoder through OpenExport
// too). Decode refuses trailing bytes, an identity that does not parse, an empty record.
std::vector<std::uint8_t> EncodeExportPayload(const std::vector<ExportEntry>& entries);
std::optional<std::vector<ExportEntry>> DecodeExportPayload(std::span<const std::uint8_t> payload,
                                                            std::string& error);

// The whole file: the header's salt and limits with a new nonce and the key's check.
std::vector<std::uint8_t> SealExport(const ExportHeader& header, const ExportKey& key,
                                     const std::vector<ExportEntry>& entries);
// The entries of a file, or nullopt with `error`: "wrong passphrase" when the key check
// differs, "damaged" when the seal does not open, and what is wrong with a header or payload.
enum class OpenFailure { kNone, kMalformed, kWrongPassphrase, kDamaged };
std::optional<std::vector<ExportEntry>> OpenExport(std::span<const std::uint8_t> file,
                                                   const ExportKey& key, std::string& error,
                                                   OpenFailure* failure = nullptr);

// ---- The pool operations (the service runs them on the pool's store) ---------------------------

struct PoolExport {
  std::vector<std::uint8_t> file;  // empty when nothing could be written (error set)
  std::size_t exported = 0;
  // One sentence per template left out: the identity, the finger and why (a libfprint print, a
  // virtual sensor's digest: not the engine's templates, so no ISO record can be made of them).
  std::vector<std::string> skipped;
  std::string error;
};
PoolExport ExportPool(TemplateStore& store, const ExportHeader& header, const ExportKey& key);

struct PoolImport {
  enum class Status {
    kImported,
    kMalformed,
    kWrongPassphrase,
    kDamaged,
    kAlreadyEnrolled,
    kFailed
  };
  Status status = Status::kFailed;
  std::size_t imported = 0;
  std::string error;  // for anything but kImported: what was refused, naming the identity
};
// Imports every template of the file into the store in one transaction; any refusal (see
// Status) leaves the store as it was.
PoolImport ImportPool(TemplateStore& store, std::span<const std::uint8_t> file,
                      const ExportKey& key);

}  // namespace wyn::service
