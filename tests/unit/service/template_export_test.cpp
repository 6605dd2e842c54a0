// The passphrase-sealed export of a pool: a round trip between two real template databases, and
// every kind of bad file refused with the target pool left as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "temp_root.h"
#include "template_export.h"
#include "template_store.h"
#include "wyn/engine/engine.h"

namespace wyn::service {
namespace {

using Status = PoolImport::Status;

// The two ids differ only in Data1. The source and target stores are opened under different ids,
// so the round trip shows that an export can go into a pool other than the one it came from.
constexpr WINBIO_GUID kFrom{0xe4970001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr WINBIO_GUID kTo{0xe4970002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Only Data1 varies and value initialization zeroes the rest, so equal numbers give equal
// identities and different numbers different ones. The tests rebuild an expected identity this
// way.
WINBIO_IDENTITY Guid(std::uint32_t n) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = n;
  return identity;
}

// An enrolled finger of two impressions, different for each seed.
engine::FingerTemplate Finger(std::uint32_t seed, std::uint8_t position) {
  engine::FingerTemplate finger;
  finger.finger = position;
  for (std::uint32_t view = 0; view < 2; ++view) {
    engine::Impression impression{300, 400, 197, 80, {}};
    for (std::uint32_t i = 0; i < 30; ++i) {
      // The same seed must give the same finger, because the round trip test calls Finger again to
      // build what it expects. Unsigned arithmetic wraps at 32 bits, so large products are well
      // defined. Seed 18 with view 0 and i 0 gives 142542 >> 7 = 1113, hence the point (213, 3)
      // and 1113 >> 3 = 139 as the third field.
      const std::uint32_t x = (seed * 7919u + view * 104729u + i * 2654435761u) >> 7;
      // The remainders keep the point below the 300 and 400 given to the impression, and the last
      // field runs from 40 to 69.
      impression.minutiae.push_back(
          {static_cast<std::uint16_t>(x % 300), static_cast<std::uint16_t>((x / 300) % 400),
           static_cast<std::uint8_t>(x >> 3),
           i % 2 == 0 ? engine::MinutiaType::kEnding : engine::MinutiaType::kBifurcation,
           static_cast<std::uint8_t>(40 + i)});
    }
    finger.impressions.push_back(std::move(impression));
  }
  return finger;
}

// Holds two open stores under one temporary root and one template key, plus an export header and
// the key derived for it. A test usually calls ExportSource to fill from_ and get the file, then
// imports that into to_, which starts empty.
class TemplateExportTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto key = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
    ASSERT_TRUE(key) << error;
    key_.emplace(*key);
    from_ = Open("from.db", kFrom);
    to_ = Open("to.db", kTo);
    ASSERT_TRUE(from_ && to_);
    // The header comes first because the derivation takes it as input. The two then stay a
    // matching pair for exporting and importing.
    header_ = NewExportHeader(FastKdfLimits());
    auto derived = DeriveExportKey("correct horse", header_, error);
    ASSERT_TRUE(derived) << error;
    passphraseKey_ = *derived;
  }
  // Uses EXPECT because gtest's ASSERT macros return no value and cannot be used in a function
  // that has one. A null store still goes back to SetUp, which stops on it.
  std::unique_ptr<TemplateStore> Open(const char* name, const WINBIO_GUID& id) {
    std::string error;
    auto store = TemplateStore::Open((root_.Path() / name).string(), true, *key_, id, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  // The seed who * 16 + finger is distinct for each pair while finger stays below 16: identity 1
  // with finger 2 gives 18, identity 2 with finger 7 gives 39. A failed ASSERT here leaves only
  // this helper, and the calling test carries on.
  void Enroll(TemplateStore& store, std::uint32_t who, WINBIO_BIOMETRIC_SUBTYPE finger,
              std::uint32_t owner) {
    const auto data = engine::EncodeTemplate(Finger(who * 16 + finger, finger));
    ASSERT_EQ(store.StoreTemplate(Guid(who), finger, data, owner),
              TemplateStore::StoreResult::kNew);
  }
  // The source pool: two engine templates, a print libfprint made, a virtual sensor's digest.
  std::vector<std::uint8_t> ExportSource() {
    Enroll(*from_, 1, 2, 1000);
    Enroll(*from_, 2, 7, 1001);
    const std::vector<std::uint8_t> print = {'F', 'P', '3', 0, 1, 2, 3, 4, 5};
    EXPECT_EQ(from_->StoreTemplate(Guid(3), 1, print, 1000), TemplateStore::StoreResult::kNew);
    EXPECT_EQ(from_->Store(Guid(4), 1, from_->DigestOf(Features{9}), 1000),
              TemplateStore::StoreResult::kNew);
    const PoolExport exported = ExportPool(*from_, header_, passphraseKey_);
    EXPECT_EQ(exported.exported, 2u);
    EXPECT_EQ(exported.skipped.size(), 2u);  // the print by name, the digest counted
    // at() throws on an empty list, so a wrong count fails the test instead of reading past the
    // end.
    EXPECT_NE(exported.skipped.at(0).find("libfprint"), std::string::npos);
    return exported.file;
  }
  // The target pool's rows, decrypted: what "nothing written" is checked against.
  std::vector<StoredTemplate> Rows() const { return *to_->Gallery(); }

  // Declared first and so destroyed last: the stores, whose files lie under this root, are gone
  // before it is.
  wyn::test::TempRoot root_;
  std::optional<TemplateKey> key_;
  std::unique_ptr<TemplateStore> from_;
  std::unique_ptr<TemplateStore> to_;
  ExportHeader header_;
  ExportKey passphraseKey_{};
};

TEST_F(TemplateExportTest, ImportIntoAnEmptyPoolGivesTheSameTemplates) {
  const auto file = ExportSource();
  const PoolImport imported = ImportPool(*to_, file, passphraseKey_);
  ASSERT_EQ(imported.status, Status::kImported) << imported.error;
  EXPECT_EQ(imported.imported, 2u);

  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  // Rows are matched by index, so this list has to follow the order in which ExportSource enrolled
  // the templates.
  const struct {
    std::uint32_t who;
    WINBIO_BIOMETRIC_SUBTYPE finger;
    std::uint32_t owner;
  } expected[] = {{1, 2, 1000}, {2, 7, 1001}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(SameIdentity(rows[i].record.identity, Guid(expected[i].who)));
    EXPECT_EQ(rows[i].record.subFactor, expected[i].finger);
    EXPECT_EQ(rows[i].record.ownerUid, expected[i].owner);
    const auto finger = engine::DecodeTemplate(rows[i].data);
    ASSERT_TRUE(finger) << finger.error().message;
    EXPECT_EQ(finger.value(),
              Finger(expected[i].who * 16 + expected[i].finger, expected[i].finger));
  }

  // The same file again: every identity is already there, and the message names them.
  const PoolImport again = ImportPool(*to_, file, passphraseKey_);
  EXPECT_EQ(again.status, Status::kAlreadyEnrolled);
  // The second identity is looked for because a message that stopped at the first clash would lack
  // it.
  EXPECT_NE(again.error.find(platform::ToUtf8(IdentityText(Guid(2)))), std::string::npos)
      << again.error;
  EXPECT_EQ(to_->Count(), 2u);
}

TEST_F(TemplateExportTest, AnIdentityAlreadyEnrolledRefusesTheWholeFile) {
  const auto file = ExportSource();
  Enroll(*to_, 2, 7, 1001);  // the second template of the file, enrolled here already
  const auto before = Rows();
  const PoolImport imported = ImportPool(*to_, file, passphraseKey_);
  EXPECT_EQ(imported.status, Status::kAlreadyEnrolled);
  const std::string named = platform::ToUtf8(IdentityText(Guid(2))) + " finger 7";
  EXPECT_NE(imported.error.find(named), std::string::npos) << imported.error;
  // Guid(1) is free in the target, so naming it would send the reader after a clash that does not
  // exist.
  EXPECT_EQ(imported.error.find(platform::ToUtf8(IdentityText(Guid(1)))), std::string::npos);
  const auto after = Rows();
  ASSERT_EQ(after.size(), before.size());  // the first template was not written either
  EXPECT_EQ(after[0].data, before[0].data);
}

TEST_F(TemplateExportTest, WrongPassphraseTruncatedAndAlteredFilesAreRefusedWithNothingWritten) {
  const auto file = ExportSource();
  // With one row already present, the comparison after each case shows a lost or altered row as
  // well as an added one.
  Enroll(*to_, 9, 1, 1000);
  const auto before = Rows();
  std::string error;
  // Derived from the same header, so the added full stop is the only difference from the right
  // key.
  const auto wrongKey = DeriveExportKey("correct horse.", header_, error);
  ASSERT_TRUE(wrongKey) << error;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ExportKey key;
    Status status;
    const char* says;
  };
  std::vector<Case> cases;
  cases.push_back({"wrong passphrase", file, *wrongKey, Status::kWrongPassphrase, "passphrase"});
  cases.push_back({"empty", {}, passphraseKey_, Status::kMalformed, "not a template export"});
  // The cuts fall inside the first eight bytes, later in the header, exactly after the header with
  // no payload, and one byte short of the end. Only the 5-byte file gets the "not a template"
  // message.
  for (const std::size_t keep :
       {std::size_t{5}, std::size_t{40}, kExportHeaderSize, file.size() - 1}) {
    cases.push_back({"truncated", std::vector(file.begin(), file.begin() + keep), passphraseKey_,
                     Status::kMalformed, keep < 8 ? "not a template" : "truncated"});
  }
  auto longer = file;
  longer.push_back(0);
  cases.push_back({"a byte added", longer, passphraseKey_, Status::kMalformed, "after"});
  // A flipped byte: in the magic, the limits, the salt, the key check (read as a wrong
  // passphrase), the nonce, the length, the sealed payload and its tag.
  const struct {
    // The key is handed to ImportPool ready made, not derived from the altered salt. A flip at 30
    // therefore still passes the key check and is expected as damage, while a flip at 50 hits the
    // key check itself.
    std::size_t at;
    Status status;
  } flips[] = {{0, Status::kMalformed},
               {13, Status::kMalformed},
               {30, Status::kDamaged},
               {50, Status::kWrongPassphrase},
               {70, Status::kDamaged},
               {kExportHeaderSize - 1, Status::kMalformed},
               {kExportHeaderSize + 3, Status::kDamaged},
               {file.size() - 1, Status::kDamaged}};
  for (const auto& flip : flips) {
    auto altered = file;
    // Flips exactly one bit, so the byte is sure to change whatever it held.
    altered[flip.at] ^= 0x20;
    cases.push_back({"flipped byte", altered, passphraseKey_, flip.status, ""});
  }
  // Sealed with the right key but not as the format writes: an ISO record that does not parse.
  cases.push_back({"bad record inside",
                   SealExport(header_, passphraseKey_, {{Guid(5), 1, 0, {1, 2, 3}}}),
                   passphraseKey_, Status::kMalformed, "ISO record"});

  // All cases run against the same target store, so each must leave it untouched for the next one
  // to start from the same row.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const PoolImport imported = ImportPool(*to_, c.bytes, c.key);
    EXPECT_EQ(imported.status, c.status) << imported.error;
    EXPECT_NE(imported.error.find(c.says), std::string::npos) << imported.error;
    const auto after = Rows();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[0].data, before[0].data);
  }
}

TEST_F(TemplateExportTest, AForgedHeaderCannotAskForUnboundedWork) {
  const auto file = ExportSource();
  auto forged = file;
  forged[20 + 4] = 0xFF;  // the memory limit, 2^40 and more
  std::string error;
  // No key is passed here: the limits are judged from the header alone, before any derivation
  // could use them.
  EXPECT_FALSE(ReadExportHeader(forged, error));
  EXPECT_NE(error.find("limits"), std::string::npos) << error;
  // Reading the unaltered file shows that the refusal above came from the one changed byte.
  const auto header = ReadExportHeader(file, error);
  ASSERT_TRUE(header) << error;
  EXPECT_EQ(header->opsLimit, FastKdfLimits().opsLimit);
  EXPECT_TRUE(KeyMatches(*header, passphraseKey_));
}

}  // namespace
}  // namespace wyn::service
