/*
 * Compares the text SystemMessageText gives for a code with the exact string expected, line ending
 * included. Each row of the table at the end runs the one parameterized body once, so a new code
 * needs only a new row. An empty expected text stands for a code that has none.
 */
#include <gtest/gtest.h>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

struct MessageCase {
  std::uint32_t code;
  std::u16string text;
};

// GoogleTest finds this overload through the namespace of MessageCase and prints a failing row
// with it, so 5 shows as 0x5.
void PrintTo(const MessageCase& c, std::ostream* os) {
  *os << std::hex << "0x" << c.code;
}

class PlatformMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(PlatformMessages, GivesTheSystemText) {
  EXPECT_EQ(SystemMessageText(GetParam().code), GetParam().text);
}

// 0x80070005 is an HRESULT with the failure bit, facility 7 (Win32) and code 5, hence the same
// text as plain 5. 0x00070005 lacks the failure bit and gets none.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformMessages,
    ::testing::Values(MessageCase{0x80070005, u"Access is denied.\r\n"},
                      MessageCase{5, u"Access is denied.\r\n"},
                      MessageCase{0x80070057, u"The parameter is incorrect.\r\n"},
                      MessageCase{87, u"The parameter is incorrect.\r\n"},
                      MessageCase{0x80070002, u"The system cannot find the file specified.\r\n"},
                      MessageCase{0x80070006, u"The handle is invalid.\r\n"},
                      MessageCase{0x800706BA, u"The RPC server is unavailable.\r\n"},
                      MessageCase{0x80004001, u"Not implemented\r\n"},
                      MessageCase{0x80004003, u"Invalid pointer\r\n"},
                      MessageCase{0x80004005, u"Unspecified error\r\n"},
                      MessageCase{0x8007000E,
                                  u"Not enough memory resources are available to complete this "
                                  u"operation.\r\n"},
                      // Unknown codes, the framework's own among them, have no system text.
                      MessageCase{0x8009800A, u""}, MessageCase{0x80098004, u""},
                      MessageCase{0xFFFF, u""}, MessageCase{0x8007FFFF, u""},
                      MessageCase{0x80070000, u""}, MessageCase{0x00070005, u""},
                      MessageCase{0xFFFFFFFF, u""}));

}  // namespace
}  // namespace wyn::platform
