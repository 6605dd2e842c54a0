/*
 * Loads or creates the service's template key file and seals database rows with keys derived from
 * it. LoadOrCreate makes the file if it is absent, then checks type, owner, mode and size on the
 * open descriptor before reading the bytes. A RowSealer is built from that key and one database's
 * GUID and keeps two derived keys, one for sealing and one for hashing. Seal and Open build the
 * same additional data from a row's binding, so sealed bytes open only for the row and database
 * they were made for. The destructors wipe the key bytes.
 */
#include "template_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "service_log.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

// The context and the ids below select separate subkeys of one key. Changing the context or an id
// gives different subkeys, and rows sealed before would no longer open. The extra byte holds the
// terminating zero, which libsodium does not read.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "wbiotmpl";
constexpr std::uint64_t kSealKeyId = 1;
constexpr std::uint64_t kHashKeyId = 2;
constexpr std::uint64_t kCheckKeyId = 3;
// First byte of every sealed row; Open refuses any other value.
constexpr std::uint8_t kSealFormat = 1;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

static_assert(TemplateKey::kSize == crypto_kdf_KEYBYTES);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

std::string Errno() {
  return std::strerror(errno);
}

// A lost key loses every template sealed with it: whoever replaces a key file has to know.
constexpr char kReplaceWarning[] =
    "restore the key from a backup; only if none exists, remove it so a new one is made "
    "(the templates sealed with the old key can then no longer be used)";

// write() may take fewer bytes than it was given, so the loop goes on from where it stopped. An
// interrupted call is repeated; any other error, or no progress, gives up.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Writes a new key to a private temporary file and links it into place, so the key file is
// either absent or complete, and two services starting together end up with the same key.
// `made` tells whether this call made it (rather than another service starting together).
bool CreateKeyFile(const std::string& path, bool& made, std::string& error) {
  // The process id keeps two starting services off each other's temporary file. It lies in the
  // key's own folder because link() cannot cross file systems.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());  // a leftover of a start that died before linking
  const int fd =
      ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create the template key " + path + ": " + Errno();
    return false;
  }
  std::array<std::uint8_t, TemplateKey::kSize> bytes{};
  crypto_aead_xchacha20poly1305_ietf_keygen(bytes.data());
  // fchmod sets the mode regardless of the umask. The fsync comes before the link, so after a
  // crash the key's name cannot stand for bytes that never reached the disk.
  const bool written =
      ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  sodium_memzero(bytes.data(), bytes.size());
  ::close(fd);
  if (!written) {
    error = "cannot write the template key " + path + ": " + Errno();
    ::unlink(temporary.c_str());
    return false;
  }
  // link() fails with EEXIST when the name is taken, where rename() would replace the key another
  // service has just made and may already be using.
  made = ::link(temporary.c_str(), path.c_str()) == 0;
  const bool madeByAnother = !made && errno == EEXIST;
  // Kept as text now, because the unlink below can change errno.
  const std::string linkError = Errno();
  ::unlink(temporary.c_str());
  if (!made && !madeByAnother) {
    error = "cannot create the template key " + path + ": " + linkError;
    return false;
  }
  if (made) {
    // Said once, so a key lost and made again explains why older templates no longer open.
    Log(LogLevel::kInfo, "made a new template key " + path);
  }
  // Syncing the folder makes the new name itself last through a crash. It is best effort: a
  // failure here does not refuse the key. A path without a folder means the current one.
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

}  // namespace

std::optional<TemplateKey> TemplateKey::LoadOrCreate(const std::string& path, std::string& error) {
  if (sodium_init() < 0) {
    error = "the cryptography library cannot start";
    return std::nullopt;
  }
  struct stat st {};
  bool made = false;
  // lstat looks at the link itself, so a dangling link is refused here and not taken for a missing
  // key.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = "cannot examine the template key " + path + ": " + Errno();
      return std::nullopt;
    }
    if (!CreateKeyFile(path, made, error)) {
      return std::nullopt;
    }
  } else if (S_ISLNK(st.st_mode)) {
    error = "the template key " + path +
            " is a symbolic link; put the key file itself there (mode 0600, owned by the "
            "service's user)";
    return std::nullopt;
  }
  // The path can change after lstat, so O_NOFOLLOW refuses a link again at the moment of opening.
  // O_NONBLOCK keeps the call from hanging if the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ELOOP ? "the template key " + path +
                                 " is a symbolic link; put the key file "
                                 "itself there"
                           : "cannot open the template key " + path + ": " + Errno();
    return std::nullopt;
  }
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // fstat describes the file that is actually open, so these checks and the read concern the same
  // file even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "the template key " + path + " is not a regular file; " + kReplaceWarning;
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid()) {
    error = "the template key " + path + " belongs to uid " + std::to_string(st.st_uid) +
            ", not to the service's user (uid " + std::to_string(::geteuid()) +
            "); give it back with: chown " + std::to_string(::geteuid()) + " " + path;
    return std::nullopt;
  }
  // Any permission bit for group or others refuses the key: 0640 & 077 leaves 040, while 0600
  // leaves 0.
  if ((st.st_mode & 077) != 0) {
    error = "the template key " + path +
            " is open to group or others; make it private with: chmod 600 " + path;
    return std::nullopt;
  }
  if (st.st_size != static_cast<off_t>(kSize)) {
    error = "the template key " + path + " has " + std::to_string(st.st_size) + " bytes, not " +
            std::to_string(kSize) + "; " + kReplaceWarning;
    return std::nullopt;
  }
  TemplateKey key;
  key.path_ = path;
  key.made_ = made;
  std::size_t got = 0;
  while (got < kSize) {
    const ssize_t n = ::pread(fd, key.bytes_.data() + got, kSize - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the file became shorter after fstat; a partly filled key is never returned.
    if (n <= 0) {
      error = "cannot read the template key " + path + ": " + (n < 0 ? Errno() : "short file");
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return key;
}

// The same key always gives the same 32 bytes, and they come from a subkey id of their own, so
// they identify the key without exposing it or the sealing key.
std::array<std::uint8_t, 32> TemplateKey::Check() const {
  std::array<std::uint8_t, 32> check{};
  crypto_kdf_derive_from_key(check.data(), check.size(), kCheckKeyId, kKdfContext, bytes_.data());
  return check;
}

TemplateKey::~TemplateKey() {
  sodium_memzero(bytes_.data(), bytes_.size());
}

std::string TemplateKeyPath() {
  return platform::ToUtf8(platform::MachineRoot()) + "/templates.key";
}

RowSealer::RowSealer(const TemplateKey& key, const WINBIO_GUID& database) : database_(database) {
  if (sodium_init() < 0) {
    std::abort();  // LoadOrCreate has already run it: no key exists without it
  }
  crypto_kdf_derive_from_key(sealKey_.data(), sealKey_.size(), kSealKeyId, kKdfContext,
                             key.Bytes().data());
  // The base is the same for every database under one key. Hashing the GUID with it gives each
  // database its own hash key, so one template hashes differently in two databases.
  std::array<std::uint8_t, 32> hashBase{};
  crypto_kdf_derive_from_key(hashBase.data(), hashBase.size(), kHashKeyId, kKdfContext,
                             key.Bytes().data());
  std::vector<std::uint8_t> guid;
  // Written field by field in little-endian order, so the bytes do not depend on the host.
  PutLe(guid, database.Data1, 4);
  PutLe(guid, database.Data2, 2);
  PutLe(guid, database.Data3, 2);
  guid.insert(guid.end(), std::begin(database.Data4), std::end(database.Data4));
  crypto_generichash(hashKey_.data(), hashKey_.size(), guid.data(), guid.size(), hashBase.data(),
                     hashBase.size());
  sodium_memzero(hashBase.data(), hashBase.size());
}

RowSealer::~RowSealer() {
  sodium_memzero(sealKey_.data(), sealKey_.size());
  sodium_memzero(hashKey_.data(), hashKey_.size());
}

// The identity comes last because it is the only part of variable length. The 16 GUID bytes, kind,
// finger and 4-byte owner before it sit at fixed offsets, so two different bindings cannot run
// together into the same bytes.
std::vector<std::uint8_t> RowSealer::AdditionalData(const RowBinding& row) const {
  std::vector<std::uint8_t> ad;
  ad.reserve(24 + row.identity.size());
  PutLe(ad, database_.Data1, 4);
  PutLe(ad, database_.Data2, 2);
  PutLe(ad, database_.Data3, 2);
  ad.insert(ad.end(), std::begin(database_.Data4), std::end(database_.Data4));
  ad.push_back(row.kind);
  PutLe(ad, row.subFactor, 1);
  PutLe(ad, row.ownerUid, 4);
  ad.insert(ad.end(), row.identity.begin(), row.identity.end());
  return ad;
}

std::vector<std::uint8_t> RowSealer::Seal(const RowBinding& row,
                                          std::span<const std::uint8_t> data) const {
  const std::vector<std::uint8_t> ad = AdditionalData(row);
  // Format byte, 24-byte nonce, ciphertext, 16-byte tag: 100 bytes of data become 141.
  std::vector<std::uint8_t> sealed(1 + kNonceBytes + data.size() + kTagBytes);
  sealed[0] = kSealFormat;
  std::uint8_t* nonce = sealed.data() + 1;
  // A new nonce each time makes two seals of the same data differ, so sealed bytes cannot be
  // compared for equality; Hash gives a repeatable value.
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + kNonceBytes, &length, data.data(), data.size(),
                                             ad.data(), ad.size(), nullptr, nonce, sealKey_.data());
  return sealed;
}

std::optional<std::vector<std::uint8_t>> RowSealer::Open(
    const RowBinding& row, std::span<const std::uint8_t> sealed) const {
  // The length is tested first, so sealed[0] is never read from an empty span and the subtractions
  // below cannot wrap. The shortest accepted input is 41 bytes, which holds empty data.
  if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed[0] != kSealFormat) {
    return std::nullopt;
  }
  const std::vector<std::uint8_t> ad = AdditionalData(row);
  const std::uint8_t* nonce = sealed.data() + 1;
  const std::size_t cipherBytes = sealed.size() - 1 - kNonceBytes;
  std::vector<std::uint8_t> data(cipherBytes - kTagBytes);
  unsigned long long length = 0;
  // Another key, another row's binding and an altered byte all fail alike, and the caller gets
  // nullopt without knowing which.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(data.data(), &length, nullptr, nonce + kNonceBytes,
                                                 cipherBytes, ad.data(), ad.size(), nonce,
                                                 sealKey_.data()) != 0) {
    return std::nullopt;
  }
  data.resize(static_cast<std::size_t>(length));
  return data;
}

// Keyed and without a nonce: equal data gives equal hashes within one database, and nobody without
// the key can compute them.
std::array<std::uint8_t, 32> RowSealer::Hash(std::span<const std::uint8_t> data) const {
  std::array<std::uint8_t, 32> out{};
  crypto_generichash(out.data(), out.size(), data.data(), data.size(), hashKey_.data(),
                     hashKey_.size());
  return out;
}

}  // namespace wyn::service
