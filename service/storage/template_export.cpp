/*
 * Turns a pool's stored templates into one passphrase-sealed file and writes such a file back into
 * a pool. Going out, ExportPool decodes each gallery template, converts it to an ISO record and
 * has SealExport encode the entries behind a header. Coming in, ImportPool goes through
 * OpenExport, which parses the header, compares the key check, opens the seal and only then
 * decodes the entries. A header has to exist first, because DeriveExportKey needs its salt and
 * limits; the resulting key then serves both directions. Failures travel as sentences in an error
 * string.
 */
#include "template_export.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "wyn/engine/engine.h"
#include "wyn/platform.h"

namespace wyn::service {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'W', 'Y', 'N', 'T', 'P', 'L', 'X', '\n'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kArgon2id13 = 1;
constexpr char kCheckText[] = "wynBiometrics template export: key check";
// The length field is 16 bits wide and could claim up to 65535 bytes; text longer than this is
// refused before it reaches the identity parser.
constexpr std::size_t kMaxIdentityText = 256;

// Least significant byte first, whatever the host's order: Put(out, 0x0102, 2) appends 02, then
// 01. Bits above the given width are dropped, so the caller picks a width that holds the value.
void Put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Reads what Put wrote; a read past the end fails the cursor and yields zero.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t Get(int bytes) {
    // pos_ never passes the end, so the subtraction cannot wrap. Comparing the request with what
    // is left also avoids the overflow that pos_ plus a large length could have.
    if (!ok_ || data_.size() - pos_ < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      value |= static_cast<std::uint64_t>(data_[pos_ + static_cast<std::size_t>(i)]) << (8 * i);
    }
    pos_ += static_cast<std::size_t>(bytes);
    return value;
  }
  // The result is a view into the caller's bytes, not a copy, and lives no longer than they do. A
  // length read from the file can be passed straight in: if it is too large, the cursor fails and
  // the span is empty.
  std::span<const std::uint8_t> Take(std::size_t size) {
    if (!ok_ || data_.size() - pos_ < size) {
      ok_ = false;
      return {};
    }
    const auto taken = data_.subspan(pos_, size);
    pos_ += size;
    return taken;
  }
  // On failure `out` keeps what it held before.
  template <std::size_t N>
  void Fill(std::array<std::uint8_t, N>& out) {
    const auto taken = Take(N);
    if (ok_) {
      std::copy(taken.begin(), taken.end(), out.begin());
    }
  }
  bool Ok() const noexcept { return ok_; }
  std::size_t Left() const noexcept { return data_.size() - pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  // Once false it stays false and later reads fail too, so a caller may read several fields in a
  // row and test Ok() once at the end.
  bool ok_ = true;
};

// The order and widths here have to match ReadExportHeader and add up to kExportHeaderSize (88
// bytes), because OpenExport looks for the sealed payload at that fixed offset.
std::vector<std::uint8_t> EncodeHeader(const ExportHeader& header) {
  std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
  Put(out, kVersion, 2);
  Put(out, kArgon2id13, 2);
  Put(out, header.opsLimit, 8);
  Put(out, header.memLimit, 8);
  out.insert(out.end(), header.salt.begin(), header.salt.end());
  out.insert(out.end(), header.keyCheck.begin(), header.keyCheck.end());
  out.insert(out.end(), header.nonce.begin(), header.nonce.end());
  Put(out, header.sealedSize, 4);
  return out;
}

std::array<std::uint8_t, 16> KeyCheck(const ExportKey& key) {
  std::array<std::uint8_t, 16> check{};
  // The derived key is the hash key and the fixed text is the message, so the check can stand in
  // the readable header without revealing the key. The -1 leaves out the text's terminating zero;
  // a change to either makes existing files answer "wrong passphrase".
  crypto_generichash(check.data(), check.size(), reinterpret_cast<const unsigned char*>(kCheckText),
                     sizeof kCheckText - 1, key.data(), key.size());
  return check;
}

std::string Describe(const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE subFactor) {
  return platform::ToUtf8(IdentityText(identity)) + " finger " + std::to_string(subFactor);
}

}  // namespace

KdfLimits DefaultKdfLimits() noexcept {
  return {crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
}

KdfLimits FastKdfLimits() noexcept {
  return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// Of this header only the salt and limits reach the file: SealExport draws another nonce and fills
// in the key check and size itself. The salt must remain the one the key was derived with.
ExportHeader NewExportHeader(KdfLimits limits) {
  ExportHeader header;
  header.opsLimit = limits.opsLimit;
  header.memLimit = limits.memLimit;
  randombytes_buf(header.salt.data(), header.salt.size());
  randombytes_buf(header.nonce.data(), header.nonce.size());
  return header;
}

std::optional<ExportKey> DeriveExportKey(std::string_view passphrase, const ExportHeader& header,
                                         std::string& error) {
  // A repeated call returns 1 rather than 0, so only a negative result is a failure.
  if (sodium_init() < 0) {
    error = "libsodium cannot be initialised";
    return std::nullopt;
  }
  ExportKey key{};
  // The limits come from the header, not from the current defaults, so a file still opens after
  // the defaults change. The shift in the message turns bytes into MiB: 268435456 >> 20 is 256.
  if (crypto_pwhash(key.data(), key.size(), passphrase.data(), passphrase.size(),
                    header.salt.data(), header.opsLimit, static_cast<std::size_t>(header.memLimit),
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    error = "the key cannot be derived from the passphrase (" +
            std::to_string(header.memLimit >> 20) + " MiB of memory needed)";
    return std::nullopt;
  }
  return key;
}

bool KeyMatches(const ExportHeader& header, const ExportKey& key) {
  const auto check = KeyCheck(key);
  // sodium_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of the check matched.
  return sodium_memcmp(check.data(), header.keyCheck.data(), check.size()) == 0;
}

std::optional<ExportHeader> ReadExportHeader(std::span<const std::uint8_t> file,
                                             std::string& error) {
  if (file.size() < kExportHeaderSize) {
    // The size test comes first so that std::equal never reads past a very short file. Five bytes
    // are "not a template export file"; forty bytes that start with the magic are a truncated one.
    error = file.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), file.begin())
                ? "not a template export file"
                : "the file is truncated (shorter than its header)";
    return std::nullopt;
  }
  Cursor in(file);
  std::array<std::uint8_t, 8> magic{};
  // The size test above already covers the whole header, so none of the reads below can fail and
  // Ok() needs no test here.
  in.Fill(magic);
  if (magic != kMagic) {
    error = "not a template export file";
    return std::nullopt;
  }
  const auto version = in.Get(2);
  const auto kdf = in.Get(2);
  if (version != kVersion || kdf != kArgon2id13) {
    error = "a template export file of version " + std::to_string(version) + " (key derivation " +
            std::to_string(kdf) + "), which this build does not read";
    return std::nullopt;
  }
  ExportHeader header;
  header.opsLimit = in.Get(8);
  header.memLimit = in.Get(8);
  in.Fill(header.salt);
  in.Fill(header.keyCheck);
  in.Fill(header.nonce);
  header.sealedSize = static_cast<std::uint32_t>(in.Get(4));
  // Nothing has authenticated the header yet, and these numbers decide how much time and memory
  // the key derivation takes, so they are bounded before a caller can use them.
  if (header.opsLimit < crypto_pwhash_OPSLIMIT_MIN ||
      header.opsLimit > crypto_pwhash_OPSLIMIT_SENSITIVE ||
      header.memLimit < crypto_pwhash_MEMLIMIT_MIN || header.memLimit > kMaxMemLimit) {
    error = "the file's key derivation limits are out of bounds (a damaged or forged header)";
    return std::nullopt;
  }
  // The least a payload can be is the 16-byte tag plus the 4-byte template count, 20 bytes.
  // OpenExport subtracts the tag size from this unsigned value, which would wrap if a smaller one
  // got through.
  if (header.sealedSize < crypto_aead_xchacha20poly1305_ietf_ABYTES + 4) {
    error =
        "the file's header is damaged (payload length " + std::to_string(header.sealedSize) + ")";
    return std::nullopt;
  }
  // Left() is now the file size less 88, and together with the next test it must equal the
  // recorded length exactly: a 200-byte file has to say 112. OpenExport relies on this when it
  // reads sealedSize bytes after the header.
  if (in.Left() < header.sealedSize) {
    error = "the file is truncated (" + std::to_string(in.Left()) + " of " +
            std::to_string(header.sealedSize) + " sealed bytes)";
    return std::nullopt;
  }
  if (in.Left() > header.sealedSize) {
    error = "the file has " + std::to_string(in.Left() - header.sealedSize) +
            " bytes after its sealed payload (damaged)";
    return std::nullopt;
  }
  return header;
}

std::vector<std::uint8_t> EncodeExportPayload(const std::vector<ExportEntry>& entries) {
  std::vector<std::uint8_t> out;
  Put(out, entries.size(), 4);
  // Identity "S-1-22-1-1000" (13 bytes) with a 100-byte record takes 2 + 13 + 1 + 4 + 4 + 100 =
  // 124 bytes. DecodeExportPayload reads the fields in this same order.
  for (const ExportEntry& entry : entries) {
    const std::string identity = platform::ToUtf8(IdentityText(entry.identity));
    Put(out, identity.size(), 2);
    out.insert(out.end(), identity.begin(), identity.end());
    Put(out, entry.subFactor, 1);
    Put(out, entry.ownerUid, 4);
    Put(out, entry.isoRecord.size(), 4);
    out.insert(out.end(), entry.isoRecord.begin(), entry.isoRecord.end());
  }
  return out;
}

std::optional<std::vector<ExportEntry>> DecodeExportPayload(std::span<const std::uint8_t> payload,
                                                            std::string& error) {
  Cursor in(payload);
  const auto count = in.Get(4);
  std::vector<ExportEntry> entries;
  // The count is the file's own claim, so no memory is reserved from it; one that is too large
  // ends the loop when the cursor runs out.
  for (std::uint64_t i = 0; in.Ok() && i < count; ++i) {
    const auto length = in.Get(2);
    const auto text = in.Take(length);
    ExportEntry entry;
    entry.subFactor = static_cast<WINBIO_BIOMETRIC_SUBTYPE>(in.Get(1));
    entry.ownerUid = static_cast<std::uint32_t>(in.Get(4));
    const auto record = in.Take(in.Get(4));
    // Tested before the fields are judged: a failed read yields zeros and empty spans, which would
    // otherwise be reported as a bad identity instead of a truncated payload.
    if (!in.Ok()) {
      break;
    }
    const std::string utf8(text.begin(), text.end());
    const auto identity =
        length <= kMaxIdentityText ? TextToIdentity(platform::FromUtf8(utf8)) : std::nullopt;
    if (!identity) {
      error = "template " + std::to_string(i + 1) + " names no identity";
      return std::nullopt;
    }
    // Zero and WINBIO_SUBTYPE_ANY do not name one particular finger. One such entry refuses the
    // whole payload.
    if (record.empty() || entry.subFactor == 0 || entry.subFactor == WINBIO_SUBTYPE_ANY) {
      error = "template " + std::to_string(i + 1) + " (" + utf8 + ") is empty or of no finger";
      return std::nullopt;
    }
    entry.identity = *identity;
    entry.isoRecord.assign(record.begin(), record.end());
    entries.push_back(std::move(entry));
  }
  // Also catches a payload too short for the count itself, where the loop never ran.
  if (!in.Ok()) {
    error = "the templates end early";
    return std::nullopt;
  }
  // A count lower than the entries that follow ends here, rather than dropping the rest silently.
  if (in.Left() != 0) {
    error = "the templates are followed by stray bytes";
    return std::nullopt;
  }
  return entries;
}

std::vector<std::uint8_t> SealExport(const ExportHeader& given, const ExportKey& key,
                                     const std::vector<ExportEntry>& entries) {
  const std::vector<std::uint8_t> payload = EncodeExportPayload(entries);
  ExportHeader header = given;
  // One header and key may seal more than one file, and XChaCha20-Poly1305 loses its protection
  // when a nonce is used twice under the same key.
  randombytes_buf(header.nonce.data(), header.nonce.size());
  header.keyCheck = KeyCheck(key);
  header.sealedSize =
      static_cast<std::uint32_t>(payload.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  // The encoded header is the seal's additional data, so nonce, key check and size all have to be
  // final before this point.
  std::vector<std::uint8_t> file = EncodeHeader(header);
  const std::size_t headerSize = file.size();
  // Resizing may move the buffer, so pointers into it are taken only afterwards. The encryption
  // writes payload and tag directly behind the header, filling the file exactly.
  file.resize(headerSize + header.sealedSize);
  unsigned long long sealed = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(file.data() + headerSize, &sealed, payload.data(),
                                             payload.size(), file.data(), headerSize, nullptr,
                                             header.nonce.data(), key.data());
  return file;
}

std::optional<std::vector<ExportEntry>> OpenExport(std::span<const std::uint8_t> file,
                                                   const ExportKey& key, std::string& error,
                                                   OpenFailure* failure) {
  // Records the reason if the caller asked for one; the returned nullopt converts to the
  // function's optional.
  const auto fail = [&](OpenFailure why) {
    if (failure != nullptr) {
      *failure = why;
    }
    return std::nullopt;
  };
  const auto header = ReadExportHeader(file, error);
  if (!header) {
    return fail(OpenFailure::kMalformed);
  }
  // Compared before decrypting, because a failed seal alone could not tell a wrong key from
  // altered bytes. A changed salt or limit also ends here if the key was derived from this header,
  // since it then gives another key.
  if (!KeyMatches(*header, key)) {
    error = "wrong passphrase (or a damaged header)";
    return fail(OpenFailure::kWrongPassphrase);
  }
  std::vector<std::uint8_t> payload(header->sealedSize - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long opened = 0;
  // The header goes in as additional data, so a change to any of its bytes fails the seal even
  // when the payload is intact.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          payload.data(), &opened, nullptr, file.data() + kExportHeaderSize, header->sealedSize,
          file.data(), kExportHeaderSize, header->nonce.data(), key.data()) != 0) {
    error = "the file is damaged: its seal does not hold";
    return fail(OpenFailure::kDamaged);
  }
  auto entries = DecodeExportPayload(payload, error);
  if (!entries) {
    // Sealed by someone who knew the passphrase, yet not as this format writes it.
    error = "the file's contents are malformed: " + error;
    return fail(OpenFailure::kMalformed);
  }
  if (failure != nullptr) {
    *failure = OpenFailure::kNone;
  }
  return entries;
}

PoolExport ExportPool(TemplateStore& store, const ExportHeader& header, const ExportKey& key) {
  PoolExport result;
  const auto gallery = store.Gallery();
  std::vector<ExportEntry> entries;
  for (const StoredTemplate& stored : *gallery) {
    // A template the engine cannot decode is reported and passed over; it does not stop the export
    // of the others.
    const auto finger = engine::DecodeTemplate(stored.data);
    if (!finger) {
      result.skipped.push_back(Describe(stored.record.identity, stored.record.subFactor) +
                               ": not an engine template (a print libfprint made); enroll it "
                               "again to move it");
      continue;
    }
    entries.push_back({stored.record.identity, stored.record.subFactor, stored.record.ownerUid,
                       engine::ToIsoRecord(finger.value())});
  }
  // Rows that Count() includes but the gallery does not are reported as one number: 10 rows
  // against 7 in the gallery give 3. The min keeps the unsigned subtraction at zero should the
  // count be the smaller.
  const std::size_t others = store.Count() - std::min(store.Count(), gallery->size());
  if (others != 0) {
    result.skipped.push_back(std::to_string(others) +
                             " virtual sensor digest(s) or rows that do not authenticate: not "
                             "engine templates");
  }
  // An empty pool still gives a valid file: 88 header bytes, a 4-byte count of zero and the
  // 16-byte tag, 108 in all.
  result.file = SealExport(header, key, entries);
  // When the file is too large, `exported` stays 0, while the sentences in `skipped` are kept.
  if (result.file.size() > kMaxExportFileBytes) {
    result.file.clear();
    result.error = "the pool's " + std::to_string(entries.size()) +
                   " templates do not fit in one export file (" +
                   std::to_string(kMaxExportFileBytes >> 20) + " MiB)";
    return result;
  }
  result.exported = entries.size();
  return result;
}

PoolImport ImportPool(TemplateStore& store, std::span<const std::uint8_t> file,
                      const ExportKey& key) {
  PoolImport result;
  OpenFailure why = OpenFailure::kNone;
  const auto entries = OpenExport(file, key, result.error, &why);
  if (!entries) {
    result.status = why == OpenFailure::kWrongPassphrase ? PoolImport::Status::kWrongPassphrase
                    : why == OpenFailure::kDamaged       ? PoolImport::Status::kDamaged
                                                         : PoolImport::Status::kMalformed;
    return result;
  }
  // Every record is converted before anything is written.
  std::vector<std::vector<std::uint8_t>> templates;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const ExportEntry& entry = (*entries)[i];
    auto finger = engine::FromIsoRecord(entry.isoRecord);
    if (!finger) {
      result.status = PoolImport::Status::kMalformed;
      result.error = Describe(entry.identity, entry.subFactor) +
                     ": its ISO record is unusable: " + finger.error().message;
      return result;
    }
    // templates[i] belongs to (*entries)[i]; the storing loop below depends on the two staying in
    // step.
    templates.push_back(engine::EncodeTemplate(finger.value()));
    // An identity may appear with several fingers; only a repeated pair of identity and finger is
    // refused.
    for (std::size_t j = 0; j < i; ++j) {
      if (SameIdentity((*entries)[j].identity, entry.identity) &&
          (*entries)[j].subFactor == entry.subFactor) {
        result.status = PoolImport::Status::kMalformed;
        result.error = Describe(entry.identity, entry.subFactor) + " is in the file twice";
        return result;
      }
    }
  }
  // All clashes are gathered before answering, so the error lists every one of them at once.
  std::vector<std::string> enrolled;
  for (const ExportEntry& entry : *entries) {
    if (!store.Records(entry.identity, entry.subFactor).empty()) {
      enrolled.push_back(Describe(entry.identity, entry.subFactor));
    }
  }
  if (!enrolled.empty()) {
    result.status = PoolImport::Status::kAlreadyEnrolled;
    result.error = "already enrolled in this pool: " + enrolled.front();
    for (std::size_t i = 1; i < enrolled.size(); ++i) {
      result.error += ", " + enrolled[i];
    }
    return result;
  }
  // IMMEDIATE takes SQLite's write lock now rather than at the first insert. The status is not set
  // on this path because it starts as kFailed.
  if (!store.Execute("BEGIN IMMEDIATE")) {
    result.error = "the database cannot begin a transaction";
    return result;
  }
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const ExportEntry& entry = (*entries)[i];
    const auto stored =
        store.StoreTemplate(entry.identity, entry.subFactor, templates[i], entry.ownerUid);
    // The enrolled check ran before the transaction began, so a clash can still show up here.
    // Anything but a new row undoes the rows already stored by this loop.
    if (stored != TemplateStore::StoreResult::kNew) {
      store.Execute("ROLLBACK");
      result.status = stored == TemplateStore::StoreResult::kFailed
                          ? PoolImport::Status::kFailed
                          : PoolImport::Status::kAlreadyEnrolled;
      result.error = Describe(entry.identity, entry.subFactor) +
                     (stored == TemplateStore::StoreResult::kFailed
                          ? ": the database refused the write; nothing was imported"
                          : ": a row of it (or of the same template) is already in the pool; "
                            "nothing was imported");
      return result;
    }
  }
  // A failed COMMIT can leave the transaction open, and the ROLLBACK ends it so the store's next
  // transaction can begin.
  if (!store.Execute("COMMIT")) {
    store.Execute("ROLLBACK");
    result.error = "the database could not commit the import; nothing was imported";
    return result;
  }
  result.status = PoolImport::Status::kImported;
  result.imported = entries->size();
  return result;
}

}  // namespace wyn::service
