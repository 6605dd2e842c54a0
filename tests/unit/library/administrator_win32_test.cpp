// The administrator probe against the machine's registry.
#include <gtest/gtest.h>

#include "temp_root.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"

namespace wyn {
namespace {

constexpr char16_t kProbeKey[] = u"Software\\Wynetic\\wynBiometrics";

// Whether the probe answers true depends on the user (Wine grants every process administrator
// rights, Windows only an elevated one); what both guarantee is that a true answer leaves the
// key there and empty, and a false one creates nothing.
TEST(IsAdministratorTest, ATrueAnswerLeavesTheKeyEmptyAFalseOneCreatesNothing) {
  test::TempRoot root;
  const bool administrator = IsAdministrator();
  EXPECT_EQ(IsAdministrator(), administrator) << "a second probe answers the same";

  platform::Registry registry(platform::kKeyRead);
  ASSERT_EQ(registry.OpenKeyReadOnly(kProbeKey), administrator);
  EXPECT_TRUE(registry.GetValueNames().empty());
  EXPECT_TRUE(registry.GetKeyNames().empty());
}

}  // namespace
}  // namespace wyn
