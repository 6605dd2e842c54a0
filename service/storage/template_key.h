// The service's template key and the sealing of template rows with it.
//
// TemplateKey: 32 random bytes in one file directly under the machine root
// (<root>/templates.key), made at the service's first start with mode 0600 and owned by the
// user the service runs as. Only the service reads it; the library and the tools never do.
// A key file that is a symbolic link, not a regular file, of another size, owned by someone else
// or open to group or others is refused, with an error naming the file and the fix: the service
// does not start rather than seal templates with a key others may hold.
//
// RowSealer: what one database does with the key. A row's data is sealed with
// XChaCha20-Poly1305 under a key derived from the service key; the database's GUID, the row's
// identity, finger, owner and kind are the additional data, so a row moved to another identity,
// finger or database, or altered in any byte, does not open. Its keyed hash (the digest column
// of engine templates) uses another derived key, specific to the database.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "finger_features.h"
#include "wynBiometrics/wynBiometrics_WinBio_Types.h"

namespace wyn::service {

class TemplateKey {
 public:
  static constexpr std::size_t kSize = 32;

  // Reads the key file at `path`, creating it first when it does not exist. Nullopt with
  // `error` set (naming the file and what to do) when it cannot be made or may not be used.
  static std::optional<TemplateKey> LoadOrCreate(const std::string& path, std::string& error);

  TemplateKey(const TemplateKey& other) = default;
  TemplateKey& operator=(const TemplateKey& other) = default;
  ~TemplateKey();

  std::span<const std::uint8_t, kSize> Bytes() const noexcept { return bytes_; }
  // The key file's path, and whether this LoadOrCreate made it: a key made now has sealed
  // nothing yet, so only then may a database from before sealing be sealed with it.
  const std::string& Path() const noexcept { return path_; }
  bool Made() const noexcept { return made_; }
  // A value derived from the key that tells keys apart and reveals nothing of the key.
  std::array<std::uint8_t, 32> Check() const;

 private:
  TemplateKey() = default;
  std::array<std::uint8_t, kSize> bytes_{};
  std::string path_;
  bool made_ = false;
};

// <machine root>/templates.key
std::string TemplateKeyPath();

// What a sealed row is bound to, besides its database.
struct RowBinding {
  std::span<const std::uint8_t> identity;  // the identity column's bytes
  WINBIO_BIOMETRIC_SUBTYPE subFactor = 0;
  std::uint32_t ownerUid = 0;
  std::uint8_t kind = 0;
};

class RowSealer {
 public:
  RowSealer(const TemplateKey& key, const WINBIO_GUID& database);
  ~RowSealer();
  RowSealer(const RowSealer&) = delete;
  RowSealer& operator=(const RowSealer&) = delete;

  // A format byte, a random nonce, then the ciphertext with its tag.
  std::vector<std::uint8_t> Seal(const RowBinding& row, std::span<const std::uint8_t> data) const;
  // The data, or nullopt when the sealed bytes do not authenticate for this row and database.
  std::optional<std::vector<std::uint8_t>> Open(const RowBinding& row,
                                                std::span<const std::uint8_t> sealed) const;
  // A keyed hash of `data`, specific to the database.
  std::array<std::uint8_t, 32> Hash(std::span<const std::uint8_t> data) const;

 private:
  std::vector<std::uint8_t> AdditionalData(const RowBinding& row) const;

  WINBIO_GUID database_{};
  std::array<std::uint8_t, 32> sealKey_{};
  std::array<std::uint8_t, 32> hashKey_{};
};

}  // namespace wyn::service
