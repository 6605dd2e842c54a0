// Extraction and sample quality: argument errors, the verdicts a reader acts on, and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "synthetic_finger.h"
#include "wyn/engine/engine.h"

namespace wyn::engine {
namespace {

using service::BadTouch;
using service::GreyImage;
using service::SyntheticFinger;

constexpr service::TouchConditions kClean{0, 0, 0, 0, 0, 0};

ImageView View(const GreyImage& image) {
  return ImageView{image.pixels.data(), image.width, image.height, image.ppmm};
}

Extraction MustExtract(const GreyImage& image) {
  auto result = Extract(View(image));
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : Extraction{};
}

// One master print shared by the tests (a finger costs about half a second to grow).
const GreyImage& CleanPrint() {
  static const GreyImage image = SyntheticFinger("finger-7").Impression(0, kClean);
  return image;
}

// Moves the picture by (dx, dy) pixels; what comes in from outside is the bare sensor.
GreyImage Shifted(const GreyImage& in, int dx, int dy) {
  GreyImage out = in;
  const std::uint8_t bare = in.pixels[0];
  for (int y = 0; y < static_cast<int>(in.height); ++y)
    for (int x = 0; x < static_cast<int>(in.width); ++x) {
      const int sx = x - dx, sy = y - dy;
      const bool inside =
          sx >= 0 && sy >= 0 && sx < static_cast<int>(in.width) && sy < static_cast<int>(in.height);
      out.pixels[y * in.width + x] = inside ? in.pixels[sy * in.width + sx] : bare;
    }
  return out;
}

TEST(ExtractTest, UnusableArgumentsAreErrorsThatNameTheProblem) {
  const std::vector<std::uint8_t> pixels(3000 * 100, 200);
  struct Case {
    const char* what;
    ImageView view;
    const char* mentions;
  };
  const Case cases[] = {
      {"null pixels", {nullptr, 256, 256, 0}, "null"},
      {"too narrow", {pixels.data(), 63, 256, 0}, "63x256"},
      {"too low", {pixels.data(), 256, 63, 0}, "256x63"},
      {"too wide", {pixels.data(), 2049, 100, 0}, "2049x100"},
      {"no pixels", {pixels.data(), 0, 0, 0}, "0x0"},
      {"resolution too low", {pixels.data(), 256, 256, 7.9}, "resolution"},
      {"resolution too high", {pixels.data(), 256, 256, 80.1}, "resolution"},
      {"negative resolution", {pixels.data(), 256, 256, -19.7}, "resolution"},
      {"resolution not a number", {pixels.data(), 256, 256, std::nan("")}, "resolution"},
  };
  for (const Case& c : cases) {
    const auto result = Extract(c.view);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().code, ErrorCode::kBadArgument) << c.what;
    EXPECT_NE(result.error().message.find(c.mentions), std::string::npos)
        << c.what << ": " << result.error().message;
  }
  // The limits themselves are accepted.
  EXPECT_TRUE(Extract({pixels.data(), 64, 64, 8}).ok());
  EXPECT_TRUE(Extract({pixels.data(), 2048, 100, 80}).ok());
}

TEST(ExtractTest, BlankAndSaturatedImagesHaveTooLittleForeground) {
  for (std::uint8_t level : {0, 255, 200}) {
    GreyImage image{300, 400, std::vector<std::uint8_t>(300 * 400, level), 0};
    const Extraction e = MustExtract(image);
    EXPECT_EQ(e.quality.verdict, Verdict::kTooLittleForeground) << int(level);
    EXPECT_LT(e.quality.foreground, 0.05f);
    EXPECT_TRUE(e.impression.minutiae.empty());
    EXPECT_EQ(e.impression.width, 300);
    EXPECT_EQ(e.impression.height, 400);
  }
}

TEST(ExtractTest, GoodPrintIsGoodWithPlausibleMinutiae) {
  const Extraction e = MustExtract(CleanPrint());
  EXPECT_EQ(e.quality.verdict, Verdict::kGood) << VerdictText(e.quality.verdict);
  EXPECT_GE(e.quality.score, 60);
  EXPECT_GE(e.quality.reliableMinutiae, 20u);
  EXPECT_GE(e.impression.minutiae.size(), 25u);
  EXPECT_LE(e.impression.minutiae.size(), kMaxMinutiae);
  EXPECT_EQ(e.impression.resolution, 197);
  EXPECT_EQ(e.impression.quality, e.quality.score);
  std::size_t endings = 0;
  for (const Minutia& m : e.impression.minutiae) {
    EXPECT_LT(m.x, CleanPrint().width);
    EXPECT_LT(m.y, CleanPrint().height);
    EXPECT_GE(m.quality, 1);
    EXPECT_LE(m.quality, 100);
    EXPECT_NE(m.type, MinutiaType::kOther);
    endings += m.type == MinutiaType::kEnding;
  }
  // Both kinds are found, as on any real finger.
  EXPECT_GT(endings, 3u);
  EXPECT_LT(endings, e.impression.minutiae.size() - 3);
}

TEST(ExtractTest, PrintCutOffAtOneEdgeAndBareAtTheOtherNamesTheDirection) {
  const GreyImage& print = CleanPrint();
  const int w = static_cast<int>(print.width), h = static_cast<int>(print.height);
  struct Case {
    int dx, dy;
    Verdict verdict;
  };
  // Two thirds of the finger off the sensor is worth a retry that names the way back; with two
  // fifths off, the rest still matches about as well as a centred touch, so it is good.
  const int sx = w * 2 / 3, sy = h * 2 / 3;
  const Case cases[] = {
      {0, -sy, Verdict::kTooHigh}, {0, sy, Verdict::kTooLow},   {-sx, 0, Verdict::kTooLeft},
      {sx, 0, Verdict::kTooRight}, {0, -h / 5, Verdict::kGood}, {w / 5, 0, Verdict::kGood},
  };
  for (const Case& c : cases) {
    const Extraction e = MustExtract(Shifted(print, c.dx, c.dy));
    EXPECT_EQ(e.quality.verdict, c.verdict)
        << c.dx << "," << c.dy << ": " << VerdictText(e.quality.verdict) << ", foreground "
        << e.quality.foreground;
  }
}

TEST(ExtractTest, BadTouchesAreNotGood) {
  const SyntheticFinger finger("finger-3");
  for (BadTouch kind : {BadTouch::kSmudged, BadTouch::kTooShort})
    for (std::uint32_t i = 0; i < 3; ++i) {
      const Extraction e = MustExtract(finger.BadTouchImage(i, kind));
      EXPECT_NE(e.quality.verdict, Verdict::kGood) << int(kind) << " #" << i;
      EXPECT_LE(e.quality.score, 50) << int(kind) << " #" << i;
    }
}

TEST(ExtractTest, SameImageGivesTheSameResult) {
  const GreyImage image = SyntheticFinger("finger-11").Impression(2);
  const Extraction a = MustExtract(image);
  const Extraction b = MustExtract(image);
  EXPECT_EQ(a.impression, b.impression);
  EXPECT_EQ(a.quality.verdict, b.quality.verdict);
  EXPECT_EQ(a.quality.score, b.quality.score);
  EXPECT_EQ(a.quality.foreground, b.quality.foreground);
  EXPECT_FALSE(a.impression.minutiae.empty());
}

}  // namespace
}  // namespace wyn::engine
