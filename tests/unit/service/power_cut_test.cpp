// What the service acknowledged is still there after a power cut: every enrollment stored and
// every deletion made, in a template database and in the machine's registry. The power cut drops
// whatever the disk had not been asked to keep (power_cut_vfs.h), then the files are opened again
// as after a reboot.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "power_cut_vfs.h"
#include "temp_root.h"
#include "template_store.h"
#include "wyn/platform.h"

namespace wyn::service {
namespace {

using wyn::test::PowerCutVfs;
using wyn::test::TempRoot;

constexpr WINBIO_GUID kDatabase{0x5eed0003, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

WINBIO_IDENTITY Guid(std::uint32_t n) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid.Data1 = n;
  return identity;
}

std::vector<std::uint8_t> Template(std::uint32_t seed) {
  std::vector<std::uint8_t> data(700);
  std::uint32_t x = seed * 2654435761u + 7;
  for (auto& byte : data) {
    x = x * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return data;
}

class PowerCutTest : public ::testing::Test {
 protected:
  std::unique_ptr<TemplateStore> OpenStore() {
    std::string error;
    auto key = TemplateKey::LoadOrCreate(root_.File("templates.key"), error);
    EXPECT_TRUE(key) << error;
    auto store =
        key ? TemplateStore::Open(root_.File("pool.db"), true, *key, kDatabase, error) : nullptr;
    EXPECT_TRUE(store) << error;
    return store;
  }

  TempRoot root_;
  PowerCutVfs disk_;
};

TEST_F(PowerCutTest, AcknowledgedEnrollmentsAndDeletionsOfATemplateDatabaseSurvive) {
  constexpr std::uint32_t kStored = 40;
  {
    auto store = OpenStore();
    ASSERT_TRUE(store);
    for (std::uint32_t i = 0; i < kStored; ++i) {
      ASSERT_EQ(store->StoreTemplate(Guid(i), 1, Template(i), 1000),
                TemplateStore::StoreResult::kNew);
    }
    for (std::uint32_t i = 0; i < kStored; i += 4) {
      ASSERT_EQ(store->Delete(Guid(i), 1), 1);
    }
    disk_.Cut();
  }
  disk_.Restore();

  auto store = OpenStore();
  ASSERT_TRUE(store);
  for (std::uint32_t i = 0; i < kStored; ++i) {
    EXPECT_EQ(store->Records(Guid(i), 1).size(), i % 4 == 0 ? 0u : 1u) << "template " << i;
  }
  const auto gallery = store->Gallery();
  ASSERT_EQ(gallery->size(), kStored - kStored / 4);
  EXPECT_EQ(gallery->front().data, Template(1)) << "a surviving row still opens";
}

TEST_F(PowerCutTest, AcknowledgedRegistryWritesAndDeletionsSurvive) {
  ASSERT_TRUE(platform::CreateMachineStore());
  {
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Wynetic\\PowerCut", true));
    for (int i = 0; i < 20; ++i) {
      reg.WriteInteger(u"Value" + platform::FromUtf8(std::to_string(i)), i);
    }
    ASSERT_TRUE(reg.DeleteValue(u"Value3"));
    ASSERT_TRUE(reg.OpenKey(u"\\Software\\Wynetic\\Gone", true));
    reg.CloseKey();
    ASSERT_TRUE(reg.DeleteKey(u"\\Software\\Wynetic\\Gone"));
    // Cut while the key is still open: the machine goes down with the program still running.
    disk_.Cut();
  }
  disk_.Restore();

  platform::Registry reg(platform::kKeyRead);
  ASSERT_TRUE(reg.OpenKey(u"\\Software\\Wynetic\\PowerCut", false));
  for (int i = 0; i < 20; ++i) {
    const std::u16string name = u"Value" + platform::FromUtf8(std::to_string(i));
    if (i == 3) {
      EXPECT_FALSE(reg.ValueExists(name));
    } else {
      EXPECT_EQ(reg.ReadInteger(name), i);
    }
  }
  EXPECT_FALSE(reg.KeyExists(u"\\Software\\Wynetic\\Gone"));
}

}  // namespace
}  // namespace wyn::service
