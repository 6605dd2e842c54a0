#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "temp_root.h"
#include "template_store.h"
#include "virtual_sensor.h"

namespace wyn::service {
namespace {

WINBIO_IDENTITY Guid(std::uint32_t n) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = n;
  return identity;
}

class TemplateStoreTest : public testing::Test {
 protected:
  std::string Path() const { return (root_.Path() / "templates.db").string(); }
  wyn::test::TempRoot root_;
};

TEST_F(TemplateStoreTest, KeepsOneTemplatePerFingerAndRefusesDuplicates) {
  std::string error;
  auto store = TemplateStore::Open(Path(), true, error);
  ASSERT_TRUE(store) << error;
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Digest index = store->DigestOf(FingerFeatures("alice-index"));
  const Digest thumb = store->DigestOf(FingerFeatures("alice-thumb"));
  using R = TemplateStore::StoreResult;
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
  auto other = TemplateStore::Open((root_.Path() / "other.db").string(), true, otherError);
  ASSERT_TRUE(other);
  EXPECT_NE(other->DigestOf(FingerFeatures("alice-index")), index);
}

TEST_F(TemplateStoreTest, GalleryFollowsEveryChangeOfWholeTemplates) {
  std::string error;
  auto store = TemplateStore::Open(Path(), true, error);
  ASSERT_TRUE(store) << error;
  using R = TemplateStore::StoreResult;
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
  EXPECT_FALSE(TemplateStore::Open(Path(), false, error)) << "created without AutoCreate";
  std::ofstream(root_.Path() / "target") << "x";
  std::filesystem::create_symlink(root_.Path() / "target", root_.Path() / "link.db");
  EXPECT_FALSE(TemplateStore::Open((root_.Path() / "link.db").string(), true, error));
  std::ofstream(root_.Path() / "junk.db") << "this is not a database, and long enough to tell";
  EXPECT_FALSE(TemplateStore::Open((root_.Path() / "junk.db").string(), false, error));
}

}  // namespace
}  // namespace wyn::service
