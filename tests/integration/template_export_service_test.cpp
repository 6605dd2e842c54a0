// Export and import through the running service: the pool's engine templates leave in a sealed
// file and come back after being deleted, equal to what was enrolled; only an administrator may
// ask; a template already enrolled refuses the whole file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service_harness.h"
#include "template_export.h"
#include "template_store.h"
#include "wbio_channel.h"
#include "wyn/engine/engine.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

using namespace wyn::service;

engine::FingerTemplate Finger(std::uint32_t seed) {
  engine::FingerTemplate finger;
  finger.finger = static_cast<std::uint8_t>(seed % 10 + 1);
  engine::Impression impression{320, 420, 197, 75, {}};
  for (std::uint32_t i = 0; i < 25; ++i) {
    const std::uint32_t x = (seed * 104729u + i * 2654435761u) >> 5;
    impression.minutiae.push_back(
        {static_cast<std::uint16_t>(x % 320), static_cast<std::uint16_t>((x / 320) % 420),
         static_cast<std::uint8_t>(x >> 9), engine::MinutiaType::kEnding, 50});
  }
  finger.impressions.push_back(impression);
  return finger;
}

WINBIO_IDENTITY Guid(std::uint32_t n) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = n;
  return identity;
}

class TemplateExportServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    WINBIO_STORAGE_SCHEMA* schemas = nullptr;
    SIZE_T count = 0;
    ASSERT_EQ(WinBioDLL()->EnumDatabases(WINBIO_TYPE_FINGERPRINT, &schemas, &count), S_OK);
    ASSERT_GE(count, 1u);
    database_ = schemas[0].DatabaseId;
    path_ = platform::ToUtf8(platform::NativePath(WinBioStringToText(schemas[0].FilePath)));
    WinBioDLL()->Free(schemas);
    header_ = NewExportHeader(FastKdfLimits());
    std::string error;
    const auto key = DeriveExportKey("a long passphrase", header_, error);
    ASSERT_TRUE(key) << error;
    key_ = *key;
  }
  // The pool's database as a second reader sees it, beside the service.
  std::unique_ptr<TemplateStore> OpenPool() {
    std::string error;
    const auto key = TemplateKey::LoadOrCreate(TemplateKeyPath(), error);
    EXPECT_TRUE(key) << error;
    auto store = TemplateStore::Open(path_, false, *key, database_, error);
    EXPECT_TRUE(store) << error;
    return store;
  }
  TemplatesReply Call(Op op, const std::vector<std::uint8_t>& payload) {
    Channel channel;
    EXPECT_TRUE(channel.Connect());
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(channel.Call(op, payload, bytes));
    const auto reply = DecodeTemplatesReply(bytes);
    EXPECT_TRUE(reply);
    return reply.value_or(TemplatesReply{E_FAIL, {}, 0, {}});
  }
  std::vector<std::uint8_t> ExportRequest() const {
    Writer w;
    Encode(w, ExportTemplatesRequest{database_, header_.opsLimit, header_.memLimit, header_.salt,
                                     key_});
    return w.Take();
  }
  std::vector<std::uint8_t> ImportRequest(const std::vector<std::uint8_t>& file) const {
    Writer w;
    Encode(w, ImportTemplatesRequest{database_, key_, file});
    return w.Take();
  }

  WINBIO_GUID database_{};
  std::string path_;
  ExportHeader header_;
  ExportKey key_{};
};

TEST_F(TemplateExportServiceTest, TemplatesComeBackAfterDeletionAndOnlyForAnAdministrator) {
  {
    // Two engine templates, as an image reader's enrollment would have stored them, written
    // before the service's store first reads its gallery.
    auto pool = OpenPool();
    ASSERT_TRUE(pool);
    for (std::uint32_t n : {1u, 2u}) {
      ASSERT_EQ(pool->StoreTemplate(Guid(n), n + 1, engine::EncodeTemplate(Finger(n)), 1000 + n),
                TemplateStore::StoreResult::kNew);
    }
  }

  // Someone who is neither root nor the root's owner is refused.
  const std::vector<std::uint8_t> exportRequest = ExportRequest();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(99);
    }
    Channel channel;
    std::vector<std::uint8_t> bytes;
    const bool answered =
        channel.Connect() && channel.Call(Op::kExportTemplates, exportRequest, bytes);
    const auto reply = DecodeTemplatesReply(bytes);
    ::_exit(answered && reply && reply->result == E_ACCESSDENIED && reply->file.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  const TemplatesReply exported = Call(Op::kExportTemplates, exportRequest);
  ASSERT_EQ(exported.result, S_OK);
  EXPECT_EQ(exported.count, 2u);

  // Still enrolled: the whole file is refused, naming the template.
  const TemplatesReply twice = Call(Op::kImportTemplates, ImportRequest(exported.file));
  EXPECT_EQ(twice.result, WINBIO_E_DUPLICATE_ENROLLMENT);
  ASSERT_EQ(twice.notes.size(), 1u);
  EXPECT_NE(twice.notes[0].find(IdentityText(Guid(1))), std::string::npos) << twice.notes[0];

  // Deleted through the service, then imported back.
  TwynWinBioFingerPrint client;
  ASSERT_TRUE(client.InitializeSensors());
  client.DeleteTemplate(Guid(1), 2);
  client.DeleteTemplate(Guid(2), 3);
  const TemplatesReply imported = Call(Op::kImportTemplates, ImportRequest(exported.file));
  ASSERT_EQ(imported.result, S_OK) << (imported.notes.empty() ? "" : imported.notes[0]);
  EXPECT_EQ(imported.count, 2u);

  // The service sees them (its listing), and the file holds them as they were enrolled.
  WINBIO_IDENTITY who = Guid(2);
  WINBIO_BIOMETRIC_SUBTYPE* fingers = nullptr;
  SIZE_T count = 0;
  ASSERT_EQ(WinBioDLL()->EnumEnrollments(client.Session(), client.UnitId(), &who, &fingers, &count),
            S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(fingers[0], 3);
  WinBioDLL()->Free(fingers);
  client.CloseSession();
  auto pool = OpenPool();
  ASSERT_TRUE(pool);
  const auto gallery = pool->Gallery();
  ASSERT_EQ(gallery->size(), 2u);
  for (std::uint32_t n : {1u, 2u}) {
    const StoredTemplate& stored = (*gallery)[n - 1];
    EXPECT_TRUE(SameIdentity(stored.record.identity, Guid(n)));
    EXPECT_EQ(stored.record.ownerUid, 1000 + n);
    const auto finger = engine::DecodeTemplate(stored.data);
    ASSERT_TRUE(finger.ok());
    EXPECT_EQ(finger.value(), Finger(n));
  }
}

}  // namespace
}  // namespace wyn::test
