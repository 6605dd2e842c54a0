// System message texts on Windows. Windows and Wine word their texts differently, so only what
// both guarantee is checked: a known code has a text ending its line, the HRESULT made from a
// Win32 code has that code's text, and a code no system knows has none.
#include <gtest/gtest.h>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

class PlatformMessagesWin32 : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(PlatformMessagesWin32, AWin32CodeAndItsHresultShareOneText) {
  const std::uint32_t code = GetParam();
  const std::u16string text = SystemMessageText(code);
  ASSERT_GT(text.size(), 2u);
  EXPECT_EQ(text.substr(text.size() - 2), u"\r\n");
  EXPECT_EQ(SystemMessageText(0x80070000u | code), text);
}

INSTANTIATE_TEST_SUITE_P(Codes, PlatformMessagesWin32,
                         ::testing::Values(2u /* file not found */, 5u /* access denied */,
                                           6u /* invalid handle */, 87u /* invalid parameter */,
                                           1722u /* RPC server unavailable */));

TEST(PlatformMessagesWin32Unknown, HaveNoText) {
  EXPECT_EQ(SystemMessageText(0x8007FFFF), u"");
  EXPECT_EQ(SystemMessageText(0xFFFFFFFF), u"");
}

}  // namespace
}  // namespace wyn::platform
