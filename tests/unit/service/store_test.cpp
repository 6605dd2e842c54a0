#include <glib.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

#include "temp_root.h"
#include "template_store.h"
#include "virtual_sensor.h"

namespace wyn::service {
namespace {

namespace fs = std::filesystem;
using R = TemplateStore::StoreResult;

WINBIO_IDENTITY Guid(std::uint32_t n) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = n;
  return identity;
}

WINBIO_IDENTITY Sid(std::uint8_t last) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_SID;
  const std::uint8_t sid[] = {1, 1, 0, 0, 0, 0, 0, 22, last, 0, 0, 0};  // S-1-22-<last>
  identity.Value.AccountSid.Size = sizeof sid;
  std::memcpy(identity.Value.AccountSid.Data, sid, sizeof sid);
  return identity;
}

constexpr WINBIO_GUID kDatabase{0x5eed0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr WINBIO_GUID kOtherDatabase{0x5eed0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// An engine template of `size` bytes, different for each seed, with no run of equal bytes.
std::vector<std::uint8_t> Template(std::uint32_t seed, std::size_t size = 5 * 1024) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& byte : data) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text = "X'";
  for (std::uint8_t b : bytes) {
    text += "0123456789ABCDEF"[b >> 4];
    text += "0123456789ABCDEF"[b & 15];
  }
  return text + "'";
}

// An identity as its column holds it: the type, then the bytes that type uses.
std::string IdentityHex(const WINBIO_IDENTITY& id) {
  const std::size_t size = id.Type == WINBIO_ID_TYPE_SID ? 8 + id.Value.AccountSid.Size : 20;
  return Hex({reinterpret_cast<const std::uint8_t*>(&id), size});
}

// Runs SQL on the file behind the store's back, as someone with write access to it would.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

class TemplateStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto key = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
    ASSERT_TRUE(key) << error;
    key_.emplace(*key);
  }
  std::string Path() const { return (root_.Path() / "templates.db").string(); }
  std::unique_ptr<TemplateStore> Open(const WINBIO_GUID& id = kDatabase) {
    std::string error;
    auto store = TemplateStore::Open(Path(), true, *key_, id, error);
    EXPECT_TRUE(store) << error;
    return store;
  }

  wyn::test::TempRoot root_;
  std::optional<TemplateKey> key_;
};

TEST_F(TemplateStoreTest, KeepsOneTemplatePerFingerAndRefusesDuplicates) {
  auto store = Open();
  ASSERT_TRUE(store);
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Digest index = store->DigestOf(FingerFeatures("alice-index"));
  const Digest thumb = store->DigestOf(FingerFeatures("alice-thumb"));
  EXPECT_EQ(store->Store(Guid(1), 2, index, 0), R::kNew);
  EXPECT_EQ(store->Store(Guid(1), 2, index, 0), R::kUpdated);
  EXPECT_EQ(store->Store(Guid(1), 2, thumb, 0), R::kUpdated);  // the finger re-enrolled
  EXPECT_EQ(store->Store(Guid(2), 2, thumb, 0), R::kDuplicate);
  EXPECT_EQ(store->Store(Guid(1), 6, thumb, 0), R::kDuplicate);
  EXPECT_EQ(store->Store(Guid(1), 6, index, 0), R::kNew);
  ASSERT_TRUE(store->Find(thumb));
  EXPECT_EQ(store->Find(thumb)->subFactor, 2);
  EXPECT_EQ(store->Records(Guid(1), WINBIO_SUBTYPE_ANY).size(), 2u);
  EXPECT_EQ(store->Delete(Guid(1), WINBIO_SUBTYPE_ANY), 2);
  EXPECT_EQ(store->Count(), 0u);

  // The digest is keyed per database: the file holds nothing a finger key can be matched with
  // elsewhere.
  std::string otherError;
  auto other = TemplateStore::Open((root_.Path() / "other.db").string(), true, *key_,
                                   kOtherDatabase, otherError);
  ASSERT_TRUE(other);
  EXPECT_NE(other->DigestOf(FingerFeatures("alice-index")), index);
}

TEST_F(TemplateStoreTest, GalleryFollowsEveryChangeOfWholeTemplates) {
  std::string error;
  auto store = TemplateStore::Open(Path(), true, *key_, kDatabase, error);
  ASSERT_TRUE(store) << error;
  const std::vector<std::uint8_t> a{1, 2, 3}, b{4, 5}, c{6};
  EXPECT_EQ(store->StoreTemplate(Guid(1), 2, a, 7), R::kNew);
  EXPECT_EQ(store->StoreTemplate(Guid(2), 3, b, 8), R::kNew);
  const auto first = store->Gallery();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(store->Gallery(), first) << "read again without a change";
  EXPECT_EQ((*first)[0].data, a);
  EXPECT_EQ((*first)[1].record.subFactor, 3);
  EXPECT_EQ((*first)[1].record.ownerUid, 8u);

  EXPECT_EQ(store->StoreTemplate(Guid(1), 2, c, 7), R::kUpdated);
  ASSERT_EQ(store->Gallery()->size(), 2u);
  EXPECT_EQ((*store->Gallery())[0].data, c);
  EXPECT_EQ(first->front().data, a) << "a gallery handed out stays as it was";
  EXPECT_EQ(store->Delete(Guid(2), WINBIO_SUBTYPE_ANY), 1);
  EXPECT_EQ(store->Gallery()->size(), 1u);
  EXPECT_EQ(store->StoreTemplate(Guid(3), 1, {}, 0), R::kFailed) << "an empty template";
}

TEST_F(TemplateStoreTest, OpensOnlyRegularFilesItMayUse) {
  std::string error;
  EXPECT_FALSE(TemplateStore::Open(Path(), false, *key_, kDatabase, error))
      << "created without AutoCreate";
  std::ofstream(root_.Path() / "target") << "x";
  fs::create_symlink(root_.Path() / "target", root_.Path() / "link.db");
  EXPECT_FALSE(
      TemplateStore::Open((root_.Path() / "link.db").string(), true, *key_, kDatabase, error));
  // A database file someone opened up is private again once the service opens it.
  Open().reset();
  ::chmod(Path().c_str(), 0644);
  ASSERT_TRUE(Open());
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ofstream(root_.Path() / "junk.db") << "this is not a database, and long enough to tell";
  EXPECT_FALSE(
      TemplateStore::Open((root_.Path() / "junk.db").string(), false, *key_, kDatabase, error));
}

TEST_F(TemplateStoreTest, EngineTemplatesComeBackInTheGalleryAcrossChangesAndRestarts) {
  auto store = Open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->StoreTemplate(Guid(2), 1, Template(1), 1000), R::kNew);
  EXPECT_EQ(store->StoreTemplate(Sid(7), 3, Template(2), 1001), R::kNew);
  EXPECT_EQ(store->StoreTemplate(Guid(1), 4, Template(3), 1000), R::kNew);
  // A digest sensor row in the same file is not an engine template.
  EXPECT_EQ(store->Store(Guid(9), 1, store->DigestOf(FingerFeatures("bob")), 0), R::kNew);
  EXPECT_EQ(store->StoreTemplate(Guid(5), 1, {}, 0), R::kFailed);
  EXPECT_EQ(store->StoreTemplate(Guid(5), 1, Template(4, TemplateStore::kMaxTemplateBytes + 1), 0),
            R::kFailed);
  EXPECT_EQ(store->StoreTemplate(WINBIO_IDENTITY{}, 1, Template(4), 0), R::kFailed);

  const auto gallery = store->Gallery();
  ASSERT_EQ(gallery->size(), 3u);
  // Ordered by identity, then finger; each with its record and its data as given.
  const auto at = [&](std::size_t i) { return (*gallery)[i]; };
  EXPECT_TRUE(SameIdentity(at(0).record.identity, Guid(1)));
  EXPECT_EQ(at(0).record.subFactor, 4);
  EXPECT_EQ(at(0).data, Template(3));
  EXPECT_TRUE(SameIdentity(at(1).record.identity, Guid(2)));
  EXPECT_EQ(at(1).record.ownerUid, 1000u);
  EXPECT_EQ(at(1).data, Template(1));
  EXPECT_TRUE(SameIdentity(at(2).record.identity, Sid(7)));
  EXPECT_EQ(at(2).record.subFactor, 3);
  EXPECT_EQ(at(2).data, Template(2));
  EXPECT_EQ(store->Gallery(), gallery) << "read again without a change";

  // Every change makes the next gallery a new one.
  EXPECT_EQ(store->StoreTemplate(Guid(2), 1, Template(11), 1000), R::kUpdated);
  const auto replaced = store->Gallery();
  ASSERT_NE(replaced, gallery);
  EXPECT_EQ((*replaced)[1].data, Template(11));
  EXPECT_EQ((*gallery)[1].data, Template(1)) << "a gallery handed out stays as it was";
  EXPECT_EQ(store->Delete(Sid(7), WINBIO_SUBTYPE_ANY), 1);
  EXPECT_EQ(store->Gallery()->size(), 2u);
  EXPECT_EQ(store->Store(Guid(1), 4, store->DigestOf(FingerFeatures("carol")), 0), R::kUpdated);
  EXPECT_EQ(store->Gallery()->size(), 1u) << "the finger became a digest sensor row";
  EXPECT_EQ(store->StoreTemplate(Guid(3), 1, Template(11), 0), R::kDuplicate)
      << "the same bytes as another finger's";

  // Reopened with the same key, the file gives the same templates.
  store.reset();
  store = Open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Gallery()->size(), 1u);
  EXPECT_EQ(store->Gallery()->front().data, Template(11));
  EXPECT_TRUE(store->Find(store->DigestOf(FingerFeatures("bob"))));
}

// A gallery kept elsewhere reads the templates a page at a time, rows that do not authenticate
// skipped, then hears of every change in order: stored (the data in the clear), deleted (one
// finger, or every finger of an identity), and a reset after a bulk statement that may have
// undone anything (BEGIN and COMMIT change no row and tell nothing).
TEST_F(TemplateStoreTest, PagesReadEveryTemplateOnceAndWatchersHearEachChange) {
  auto store = Open();
  ASSERT_TRUE(store);
  for (std::uint32_t i = 1; i <= 5; ++i) {
    ASSERT_EQ(store->StoreTemplate(Guid(i), 1, Template(i), 1000), R::kNew);
  }
  ASSERT_EQ(store->Store(Guid(9), 1, store->DigestOf(FingerFeatures("bob")), 0), R::kNew);
  store.reset();
  Sql(Path(), "UPDATE templates SET sealed=X'00' WHERE identity=" + IdentityHex(Guid(3)));
  store = Open();
  ASSERT_TRUE(store);

  std::vector<std::vector<std::uint8_t>> read;
  std::int64_t after = 0;
  for (int pages = 0;; ++pages) {
    ASSERT_LT(pages, 10);
    const std::int64_t before = after;
    for (const StoredTemplate& stored : store->TemplatePage(after, 2)) {
      read.push_back(stored.data);
    }
    if (after == before) {
      break;
    }
  }
  EXPECT_EQ(read, (std::vector<std::vector<std::uint8_t>>{Template(1), Template(2), Template(4),
                                                          Template(5)}));

  std::vector<TemplateChange> heard;
  const std::uint64_t watch =
      store->Watch([&](const TemplateChange& change) { heard.push_back(change); });
  const auto before = store->Gallery();
  ASSERT_EQ(store->StoreTemplate(Guid(1), 2, Template(6), 1001), R::kNew);
  ASSERT_EQ(store->StoreTemplate(Guid(2), 2, Template(1), 1001), R::kDuplicate);
  ASSERT_EQ(store->StoreTemplate(Sid(4), 1, Template(9), 1001), R::kNew);
  ASSERT_EQ(store->StoreTemplate(Guid(4), 1, Template(7), 1001), R::kUpdated);
  ASSERT_EQ(store->Store(Guid(5), 1, store->DigestOf(FingerFeatures("eve")), 0), R::kUpdated);
  ASSERT_EQ(store->Delete(Guid(2), 1), 1);
  // The cached gallery follows the changes as the file has them, in its order.
  {
    auto reread = Open();
    ASSERT_TRUE(reread);
    const auto kept = store->Gallery();
    const auto fresh = reread->Gallery();
    ASSERT_EQ(kept->size(), fresh->size());
    for (std::size_t i = 0; i < kept->size(); ++i) {
      EXPECT_TRUE(SameIdentity((*kept)[i].record.identity, (*fresh)[i].record.identity)) << i;
      EXPECT_EQ((*kept)[i].record.subFactor, (*fresh)[i].record.subFactor) << i;
      EXPECT_EQ((*kept)[i].record.ownerUid, (*fresh)[i].record.ownerUid) << i;
      EXPECT_EQ((*kept)[i].data, (*fresh)[i].data) << i;
    }
    EXPECT_EQ(before->size(), 4u) << "a gallery handed out stays as it was";
  }
  ASSERT_EQ(store->Delete(Guid(1), WINBIO_SUBTYPE_ANY), 2);
  ASSERT_EQ(store->Delete(Guid(7), WINBIO_SUBTYPE_ANY), 0);
  ASSERT_TRUE(store->Execute("BEGIN"));
  ASSERT_EQ(store->StoreTemplate(Guid(8), 1, Template(8), 0), R::kNew);
  ASSERT_TRUE(store->Execute("ROLLBACK"));
  store->Unwatch(watch);
  ASSERT_EQ(store->StoreTemplate(Guid(8), 1, Template(8), 0), R::kNew);

  using Kind = TemplateChange::Kind;
  ASSERT_EQ(heard.size(), 8u);
  EXPECT_EQ(heard[0].kind, Kind::kStored);
  EXPECT_TRUE(SameIdentity(heard[0].record.identity, Guid(1)));
  EXPECT_EQ(heard[0].record.subFactor, 2);
  EXPECT_EQ(heard[0].record.ownerUid, 1001u);
  EXPECT_EQ(heard[0].data, Template(6));
  EXPECT_EQ(heard[1].kind, Kind::kStored);
  EXPECT_EQ(heard[2].kind, Kind::kStored);
  EXPECT_EQ(heard[2].data, Template(7));
  EXPECT_EQ(heard[3].kind, Kind::kDeleted) << "the finger's row became a digest sensor's";
  EXPECT_TRUE(SameIdentity(heard[3].record.identity, Guid(5)));
  EXPECT_EQ(heard[4].kind, Kind::kDeleted);
  EXPECT_TRUE(SameIdentity(heard[4].record.identity, Guid(2)));
  EXPECT_EQ(heard[4].record.subFactor, 1);
  EXPECT_EQ(heard[5].kind, Kind::kDeleted);
  EXPECT_EQ(heard[5].record.subFactor, WINBIO_SUBTYPE_ANY);
  EXPECT_EQ(heard[6].kind, Kind::kStored);
  EXPECT_EQ(heard[7].kind, Kind::kReset);
}

TEST_F(TemplateStoreTest, TheFileHoldsNoTemplateInTheClear) {
  const std::vector<std::uint8_t> data = Template(42);
  {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->StoreTemplate(Guid(1), 1, data, 0), R::kNew);
    ASSERT_EQ(store->Gallery()->front().data, data);
  }
  std::string bytes;
  for (const auto& entry : fs::directory_iterator(root_.Path())) {
    if (entry.path().filename().string().starts_with("templates.db")) {
      std::ifstream in(entry.path(), std::ios::binary);
      bytes.append(std::istreambuf_iterator<char>(in), {});
    }
  }
  ASSERT_GT(bytes.size(), data.size());
  // No 16 bytes in a row of the template appear anywhere in the files.
  for (std::size_t at = 0; at + 16 <= data.size(); at += 512) {
    const std::string piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                            data.begin() + static_cast<std::ptrdiff_t>(at + 16));
    EXPECT_EQ(bytes.find(piece), std::string::npos) << "at " << at;
  }
}

// Rows changed behind the store's back, beside rows left alone.
struct Tampering {
  const char* name;
  const char* set;  // applied to both rows of Guid(1): its engine template and its digest
  int refused;      // rows named in the log
};

class TamperedRowTest : public TemplateStoreTest, public testing::WithParamInterface<Tampering> {};

TEST_P(TamperedRowTest, IsRefusedOnceInTheLogAndTheOthersStayUsable) {
  // A database of its own for each case: the log writes a line repeated within a second once.
  static std::uint32_t cases = 0;
  WINBIO_GUID database = kDatabase;
  database.Data2 = static_cast<std::uint16_t>(++cases);
  auto store = Open(database);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->StoreTemplate(Guid(1), 1, Template(1), 1000), R::kNew);
  ASSERT_EQ(store->StoreTemplate(Guid(2), 1, Template(2), 1000), R::kNew);
  ASSERT_EQ(store->StoreTemplate(Guid(3), 1, Template(3), 1000), R::kNew);
  const Digest alice = store->DigestOf(FingerFeatures("alice"));
  const Digest bob = store->DigestOf(FingerFeatures("bob"));
  ASSERT_EQ(store->Store(Guid(1), 2, alice, 1000), R::kNew);
  ASSERT_EQ(store->Store(Guid(2), 2, bob, 1000), R::kNew);
  store.reset();

  Sql(Path(), std::string("UPDATE templates SET ") + GetParam().set +
                  " WHERE identity=" + IdentityHex(Guid(1)));

  store = Open(database);
  ASSERT_TRUE(store);
  testing::internal::CaptureStderr();
  const auto gallery = store->Gallery();
  const auto found = store->Find(alice);
  store->Find(alice);
  store->Gallery();
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(gallery->size(), 2u);
  EXPECT_EQ((*gallery)[0].data, Template(2));
  EXPECT_EQ((*gallery)[1].data, Template(3));
  EXPECT_FALSE(found) << "a digest sensor row that does not authenticate is no match";
  EXPECT_TRUE(store->Find(bob));

  // One line per refused row however often it is met, naming the database, identity and finger.
  int lines = 0;
  for (std::size_t at = 0; (at = log.find("does not authenticate", at)) != std::string::npos;
       ++at) {
    ++lines;
  }
  EXPECT_EQ(lines, GetParam().refused) << log;
  const std::string who = "database " + wyn::platform::ToUtf8(GUIDToText(database)) +
                          ": the template of " +
                          wyn::platform::ToUtf8(GUIDToText(Guid(1).Value.TemplateGuid));
  EXPECT_NE(log.find(who + " finger 2 "), std::string::npos) << log;
  if (GetParam().refused == 2) {
    EXPECT_NE(log.find(who + " finger 1 "), std::string::npos) << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TamperedRowTest,
    testing::Values(
        Tampering{"FlippedByte",
                  "sealed = substr(sealed, 1, 30) || CASE WHEN substr(sealed, 31, 1) = X'00'"
                  " THEN X'01' ELSE X'00' END || substr(sealed, 32)",
                  2},
        Tampering{"Truncated", "sealed = substr(sealed, 1, length(sealed) - 1)", 2},
        Tampering{"Emptied", "sealed = NULL", 2}, Tampering{"OwnerChanged", "owner = 0", 2},
        // The engine template turned digest row is simply no longer one; the digest row turned
        // engine template is refused.
        Tampering{"KindChanged", "kind = 1 - kind", 1}),
    [](const testing::TestParamInfo<Tampering>& p) { return std::string(p.param.name); });

TEST_F(TemplateStoreTest, RowsCopiedToAnotherIdentityFingerOrDatabaseAreForeign) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->StoreTemplate(Guid(1), 1, Template(1), 0), R::kNew);
    ASSERT_EQ(store->Store(Guid(1), 2, store->DigestOf(FingerFeatures("alice")), 0), R::kNew);
  }
  // The engine template copied under Guid(2) and under finger 3; the digest row copied under
  // Guid(2), taking over its digest (the column is unique) so the lookup lands on the copy.
  const std::string g1 = IdentityHex(Guid(1));
  const std::string g2 = IdentityHex(Guid(2));
  Sql(Path(),
      "INSERT INTO templates(identity, subfactor, digest, owner, kind, sealed)"
      " SELECT " +
          g2 +
          ", 1, randomblob(32), owner, kind, sealed FROM templates"
          " WHERE identity=" +
          g1 +
          " AND subfactor=1;"
          "INSERT INTO templates(identity, subfactor, digest, owner, kind, sealed)"
          " SELECT identity, 3, randomblob(32), owner, kind, sealed FROM templates"
          " WHERE identity=" +
          g1 +
          " AND subfactor=1;"
          "CREATE TEMP TABLE moved AS SELECT * FROM templates WHERE identity=" +
          g1 +
          " AND subfactor=2;"
          "UPDATE templates SET digest = randomblob(32) WHERE identity=" +
          g1 +
          " AND subfactor=2;"
          "INSERT INTO templates(identity, subfactor, digest, owner, kind, sealed)"
          " SELECT " +
          g2 + ", 2, digest, owner, kind, sealed FROM moved;");
  {
    auto store = Open();
    ASSERT_TRUE(store);
    testing::internal::CaptureStderr();
    const auto gallery = store->Gallery();
    const auto found = store->Find(store->DigestOf(FingerFeatures("alice")));
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(gallery->size(), 1u) << "only the original";
    EXPECT_TRUE(SameIdentity(gallery->front().record.identity, Guid(1)));
    EXPECT_EQ(gallery->front().record.subFactor, 1);
    EXPECT_FALSE(found) << "the digest sensor's copy under Guid(2) matches nobody";
    EXPECT_NE(
        log.find(wyn::platform::ToUtf8(GUIDToText(Guid(2).Value.TemplateGuid)) + " finger 1 "),
        std::string::npos)
        << log;
    EXPECT_EQ(store->Count(), 5u) << "nothing is deleted behind the administrator's back";
  }
  // The whole file under another database's name: nothing in it is that database's.
  auto elsewhere = Open(kOtherDatabase);
  ASSERT_TRUE(elsewhere);
  EXPECT_TRUE(elsewhere->Gallery()->empty());
}

TEST_F(TemplateStoreTest, AFileOfTheOlderFormatIsSealedInPlaceAndLosesNothing) {
  // The older format: digests in the clear under an HMAC key kept in the file.
  const std::vector<std::uint8_t> hmacKey = Template(7, 32);
  const auto oldDigest = [&](const std::string& finger) {
    const Features features = FingerFeatures(finger);
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, hmacKey.data(), hmacKey.size());
    g_hmac_update(hmac, features.data(), static_cast<gssize>(features.size()));
    Digest digest{};
    gsize size = digest.size();
    g_hmac_get_digest(hmac, digest.data(), &size);
    g_hmac_unref(hmac);
    return digest;
  };
  const WINBIO_IDENTITY alice = Guid(1);
  const WINBIO_IDENTITY bob = Sid(7);
  Sql(Path(),
      "CREATE TABLE meta(name TEXT PRIMARY KEY, value BLOB NOT NULL);"
      "CREATE TABLE templates(identity BLOB NOT NULL, subfactor INTEGER NOT NULL,"
      "  digest BLOB NOT NULL UNIQUE, owner INTEGER NOT NULL, PRIMARY KEY(identity, subfactor));"
      "INSERT INTO meta VALUES('key', " +
          Hex(hmacKey) +
          ");"
          "INSERT INTO templates VALUES(" +
          IdentityHex(alice) + ", 2, " + Hex(oldDigest("alice")) +
          ", 1000);"
          "INSERT INTO templates VALUES(" +
          IdentityHex(bob) + ", 6, " + Hex(oldDigest("bob")) + ", 1001);");
  ::chmod(Path().c_str(), 0600);

  testing::internal::CaptureStderr();
  auto store = Open();
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_NE(log.find("2 template(s) sealed"), std::string::npos) << log;
  EXPECT_EQ(store->Count(), 2u);
  const auto a = store->Find(store->DigestOf(FingerFeatures("alice")));
  ASSERT_TRUE(a);
  EXPECT_TRUE(SameIdentity(a->identity, alice));
  EXPECT_EQ(a->subFactor, 2);
  EXPECT_EQ(a->ownerUid, 1000u);
  const auto b = store->Find(store->DigestOf(FingerFeatures("bob")));
  ASSERT_TRUE(b);
  EXPECT_TRUE(SameIdentity(b->identity, bob));
  EXPECT_EQ(store->Store(Guid(3), 2, store->DigestOf(FingerFeatures("alice")), 0), R::kDuplicate)
      << "duplicate detection still sees the converted rows";
  EXPECT_EQ(store->StoreTemplate(Guid(3), 1, Template(1), 0), R::kNew);
  store.reset();

  // Converted once: a row slipped in afterwards without a seal is not sealed at the next open.
  Sql(Path(), "INSERT INTO templates(identity, subfactor, digest, owner) VALUES(" +
                  IdentityHex(Guid(4)) + ", 1, " + Hex(oldDigest("eve")) + ", 0)");
  testing::internal::CaptureStderr();
  store = Open();
  const std::string second = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_EQ(second.find("sealed"), std::string::npos) << second;
  EXPECT_FALSE(store->Find(store->DigestOf(FingerFeatures("eve"))));
  EXPECT_TRUE(store->Find(store->DigestOf(FingerFeatures("alice"))));
  EXPECT_EQ(store->Gallery()->size(), 1u);
}

// What an administrator's mistake or an intruder with the file leaves behind is refused with the
// file to blame and the fix, never served as if nothing happened.
TEST_F(TemplateStoreTest, AnotherKeyOrStrippedSealsRefuseTheFileAndForeignRowsAreNotListed) {
  {
    auto store = Open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->StoreTemplate(Guid(1), 1, Template(1), 0), R::kNew);
  }
  // A row copied under another identity is nobody's enrollment: not listed.
  Sql(Path(), "INSERT INTO templates(identity, subfactor, digest, owner, kind, sealed) SELECT " +
                  IdentityHex(Guid(2)) + ", 1, randomblob(32), owner, kind, sealed FROM templates");
  {
    auto store = Open();
    ASSERT_TRUE(store);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store->Records(Guid(2), 1).empty());
    EXPECT_TRUE(store->Records(Guid(2), WINBIO_SUBTYPE_ANY).empty());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store->Records(Guid(1), WINBIO_SUBTYPE_ANY).size(), 1u);
  }

  const std::string keyPath = TemplateKeyPath();
  const fs::path saved = root_.Path() / "saved.key";
  fs::copy_file(keyPath, saved);
  std::string error;
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* names;  // a part of the refusal's text
  } cases[] = {
      {"the key file lost and made anew", [&] { fs::remove(keyPath); }, "from a backup"},
      {"the seal columns dropped (moved rows would be sealed as they stand)",
       [&] {
         Sql(Path(),
             "ALTER TABLE templates DROP COLUMN sealed; ALTER TABLE templates DROP COLUMN kind;");
       },
       "behind the service's back"},
      {"both: nothing is sealed again with the new key",
       [&] {
         fs::remove(keyPath);
         Sql(Path(),
             "ALTER TABLE templates DROP COLUMN sealed; ALTER TABLE templates DROP COLUMN kind;");
       },
       "behind the service's back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path backup = root_.Path() / "backup.db";
    fs::copy_file(Path(), backup, fs::copy_options::overwrite_existing);
    c.change();
    auto key = TemplateKey::LoadOrCreate(keyPath, error);
    ASSERT_TRUE(key) << error;
    error.clear();
    EXPECT_FALSE(TemplateStore::Open(Path(), true, *key, kDatabase, error));
    EXPECT_NE(error.find(c.names), std::string::npos) << error;
    EXPECT_NE(error.find(keyPath), std::string::npos) << error;
    // The fix works and nothing was lost on the way.
    fs::copy_file(saved, keyPath, fs::copy_options::overwrite_existing);
    fs::copy_file(backup, Path(), fs::copy_options::overwrite_existing);
    key = TemplateKey::LoadOrCreate(keyPath, error);
    ASSERT_TRUE(key) << error;
    auto store = TemplateStore::Open(Path(), true, *key, kDatabase, error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->Gallery()->size(), 1u);
  }
}

}  // namespace
}  // namespace wyn::service
