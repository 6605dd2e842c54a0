// Texts the window turns into records and back: the error box's text and the pad's command
// lines.
#include <gtest/gtest.h>

#include "FFingerPrint.h"
#include "pad_commands.h"
#include "wyn/platform.h"

namespace wyn::test {
namespace {

std::string U8(std::u16string_view s) {
  return platform::ToUtf8(s);
}

TEST(ErrorBox, AddsAFullStopAfterALetterOrDigit) {
  EXPECT_EQ(U8(demo::ErrorBoxText(u"'x' is not a valid GUID value")),
            "'x' is not a valid GUID value.");
  EXPECT_EQ(U8(demo::ErrorBoxText(u"Code 5")), "Code 5.");
  EXPECT_EQ(U8(demo::ErrorBoxText(u"privileges!")), "privileges!");
  EXPECT_EQ(U8(demo::ErrorBoxText(u"done.")), "done.");
  EXPECT_EQ(U8(demo::ErrorBoxText(u"")), "");
}

TEST(Pad, QuotedArgumentsSplitBackUnchanged) {
  for (const char16_t* argument :
       {u"RH_THUMB", u"alice right index", u"", u"say \"hi\"", u"back\\slash", u"end\\",
        u"two\\\\\"quotes\"", u"tab\there", u"trailing\\\\"}) {
    const std::u16string line = u"tool " + demo::QuoteArgument(argument);
    const auto args = platform::SplitCommandLine(line);
    ASSERT_EQ(args.size(), 2u) << U8(line);
    EXPECT_EQ(U8(args[1]), U8(argument)) << U8(line);
  }
}

TEST(Pad, CommandLinesOfTheSensorTool) {
  const std::u16string tool = demo::SensorToolCommand(u"/opt/wyn bio/bin/wbiopad");
  EXPECT_EQ(U8(tool), "\"/opt/wyn bio/bin/wbiosensor\"");
  EXPECT_EQ(U8(demo::SensorToolCommand(u"/usr/bin/wbiopad")), "/usr/bin/wbiosensor");

  const auto touch =
      platform::SplitCommandLine(demo::TouchCommandLine(tool, 3, u"bob's left thumb"));
  std::vector<std::string> args;
  for (const auto& a : touch) {
    args.push_back(U8(a));
  }
  EXPECT_EQ(args, (std::vector<std::string>{"/opt/wyn bio/bin/wbiosensor", "touch", "--unit", "3",
                                            "--finger", "bob's left thumb"}));
  EXPECT_EQ(U8(demo::BadTouchCommandLine(u"wbiosensor", 4294967295u, WINBIO_FP_TOO_FAST)),
            "wbiosensor touch --unit 4294967295 --bad 5");
  EXPECT_EQ(U8(demo::TouchCommandLine(u"wbiosensor", demo::kWaitingUnit, u"x")),
            "wbiosensor touch --unit waiting --finger x");
}

TEST(Pad, FingerKeysThatCannotBeSent) {
  EXPECT_TRUE(demo::IsUsableFingerKey(u"RH_THUMB"));
  EXPECT_TRUE(demo::IsUsableFingerKey(u"a-b c"));
  EXPECT_FALSE(demo::IsUsableFingerKey(u""));
  EXPECT_FALSE(demo::IsUsableFingerKey(u"--bad"));
  EXPECT_FALSE(demo::IsUsableFingerKey(u"line\nbreak"));
  EXPECT_TRUE(demo::IsUsableFingerKey(std::u16string(256, u'k')));
  EXPECT_FALSE(demo::IsUsableFingerKey(std::u16string(129, u'\u00E9'))) << "258 bytes in UTF-8";
}

TEST(Pad, ResultTextSaysWhyATouchFailed) {
  const struct {
    bool started;
    std::uint32_t exitCode;
    const char* begins;
  } cases[] = {
      {true, 0, "Sent: "},
      {true, 1, "The service refused the touch"},
      {true, 2, "wbiosensor did not accept the command line"},
      {true, 3, "The biometric service is not running"},
      {true, 4, "Not allowed"},
      {true, 5, "Nothing waited for a touch on this unit"},
      {true, 9, "wbiosensor ended with exit code 9"},
      {false, 0, "Cannot run \"wbiosensor touch\""},
  };
  for (const auto& c : cases) {
    const std::string text = U8(demo::TouchResultText(c.started, c.exitCode, u"wbiosensor touch"));
    EXPECT_EQ(text.rfind(c.begins, 0), 0u) << text;
  }
  // A taken touch says which unit took it, as wbiosensor printed it.
  EXPECT_EQ(U8(demo::TouchResultText(true, 0, u"wbiosensor touch --unit waiting",
                                     u"unit 2 took the touch")),
            "Unit 2 took the touch\n(wbiosensor touch --unit waiting)");
}

}  // namespace
}  // namespace wyn::test
