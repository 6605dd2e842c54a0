// Synthetic fingers through libfprint itself: its virtual image reader, its enrollment stages,
// its minutiae detection and its matcher decide.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "synthetic_finger.h"
#include "virtual_reader.h"

namespace wyn::test {
namespace {

using wyn::service::BadTouch;
using wyn::service::SyntheticFinger;

class FprintSyntheticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    reader_ = VirtualReader::Open(error);
    ASSERT_TRUE(reader_) << error;
  }

  // Enrolls from touches 0, 1, ...; a touch the reader rejects is replaced by a spare one, so
  // touches from 20 on stay unseen.
  Print Enroll(const SyntheticFinger& finger, int& touches, int& retries) {
    std::string error;
    retries = 0;
    touches = 0;
    Print print = reader_->Enroll(
        [&](int n, int stages) {
          ++touches;
          return finger.Impression(static_cast<std::uint32_t>(n == stages ? stages : 100 + n));
        },
        retries, error);
    EXPECT_TRUE(print) << error;
    return print;
  }

  std::unique_ptr<VirtualReader> reader_;
};

TEST_F(FprintSyntheticTest, EnrollmentTakesOneTouchPerStageOfTheReader) {
  const SyntheticFinger finger("enrolled finger");
  int touches = 0, retries = 0;
  const Print print = Enroll(finger, touches, retries);
  ASSERT_TRUE(print);
  EXPECT_GT(reader_->EnrollStages(), 1);
  EXPECT_EQ(touches, reader_->EnrollStages() + retries);
  EXPECT_FALSE(print.Serialize().empty());
  // What libfprint saved, it reads back and still matches with.
  const Print restored = Print::Deserialize(print.Serialize());
  ASSERT_TRUE(restored);
  std::string error;
  EXPECT_EQ(reader_->Verify(restored, finger.Impression(20), error), Outcome::kMatch) << error;
}

TEST_F(FprintSyntheticTest, MostGenuineTouchesMatchAndImpostorsNever) {
  const std::array<SyntheticFinger, 4> fingers = {
      SyntheticFinger("finger one"), SyntheticFinger("finger two"), SyntheticFinger("finger three"),
      SyntheticFinger("finger four")};
  std::array<Print, 4> prints;
  for (std::size_t f = 0; f < fingers.size(); ++f) {
    int touches = 0, retries = 0;
    prints[f] = Enroll(fingers[f], touches, retries);
    ASSERT_TRUE(prints[f]);
  }
  int genuineMatches = 0, genuine = 0;
  std::size_t knownFinger = fingers.size();
  std::uint32_t knownTouch = 0;
  std::string error;
  for (std::size_t f = 0; f < fingers.size(); ++f) {
    std::vector<const Print*> others;
    for (std::size_t g = 0; g < prints.size(); ++g) {
      if (g != f)
        others.push_back(&prints[g]);
    }
    for (std::uint32_t touch = 20; touch < 24; ++touch) {
      const auto image = fingers[f].Impression(touch);
      ++genuine;
      if (reader_->Verify(prints[f], image, error) == Outcome::kMatch) {
        ++genuineMatches;
        if (knownFinger == fingers.size())
          knownFinger = f, knownTouch = touch;
      }
      int matched = -1;
      EXPECT_EQ(reader_->Identify(others, image, matched, error), Outcome::kNoMatch)
          << "finger " << f << " touch " << touch << " matched another finger's print " << matched
          << error;
    }
  }
  // Ordinary touches are hard on purpose, as real ones are: some genuine touches miss (about a
  // fifth over many fingers, as the accuracy bench measures; more or less in a sample this
  // small), but most must match.
  EXPECT_GT(genuineMatches * 2, genuine) << genuineMatches << " of " << genuine;

  // Identification finds a finger that verified among all of them, and nobody for a stranger.
  ASSERT_LT(knownFinger, fingers.size());
  const std::vector<const Print*> gallery = {&prints[0], &prints[1], &prints[2], &prints[3]};
  int matched = -1;
  EXPECT_EQ(reader_->Identify(gallery, fingers[knownFinger].Impression(knownTouch), matched, error),
            Outcome::kMatch)
      << error;
  EXPECT_EQ(matched, static_cast<int>(knownFinger));
  const SyntheticFinger stranger("stranger");
  EXPECT_EQ(reader_->Identify(gallery, stranger.Impression(0), matched, error), Outcome::kNoMatch)
      << error;
  EXPECT_EQ(matched, -1);
}

TEST_F(FprintSyntheticTest, BadTouchesNeverMatch) {
  const SyntheticFinger finger("smudging finger");
  int touches = 0, retries = 0;
  const Print print = Enroll(finger, touches, retries);
  ASSERT_TRUE(print);
  std::string error;
  for (const BadTouch kind : {BadTouch::kSmudged, BadTouch::kTooShort}) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      EXPECT_NE(reader_->Verify(print, finger.BadTouchImage(i, kind), error), Outcome::kMatch)
          << static_cast<int>(kind) << "/" << i;
    }
  }
}

// The feed's commands as the reader itself understands them: a retry during enrollment costs no
// stage, a retry during verification ends it as a retry, a device error as an error.
TEST_F(FprintSyntheticTest, ScriptedConditionsReachTheReader) {
  using wyn::service::VirtualImageFeed;
  using wyn::service::VirtualRetry;
  const SyntheticFinger finger("scripted finger");
  int retries = 0;
  int images = 0;
  std::string error;
  const Print print = reader_->EnrollWith(
      [&](VirtualImageFeed& feed, int n, int stages, std::string& e) {
        if (n == 1 || n == 3)
          return feed.SendRetry(VirtualRetry::kCentreFinger, e);
        ++images;
        return feed.SendImage(finger.Impression(static_cast<std::uint32_t>(stages)), e);
      },
      retries, error);
  ASSERT_TRUE(print) << error;
  EXPECT_EQ(retries, 2);
  EXPECT_EQ(images, reader_->EnrollStages());

  EXPECT_EQ(reader_->VerifyWith(
                print,
                [](VirtualImageFeed& feed, int, int, std::string& e) {
                  return feed.SendRetry(VirtualRetry::kTooShort, e);
                },
                error),
            Outcome::kRetry);
  EXPECT_EQ(reader_->VerifyWith(
                print,
                [](VirtualImageFeed& feed, int, int, std::string& e) {
                  return feed.SendDeviceError(5, e);  // a protocol error
                },
                error),
            Outcome::kError);
  // The reader still works after both.
  EXPECT_EQ(reader_->Verify(print, finger.Impression(20), error), Outcome::kMatch) << error;
}

TEST_F(FprintSyntheticTest, TheReaderFindsMinutiaeInTouchesButFewInSmudges) {
  const SyntheticFinger finger("minutiae finger");
  std::vector<VirtualReader::Minutia> good, smudged;
  std::string error;
  ASSERT_TRUE(reader_->Minutiae(finger.Impression(0), good, error)) << error;
  // A real touch of this size carries a few dozen minutiae.
  EXPECT_GE(good.size(), 15u);
  EXPECT_LE(good.size(), 120u);
  if (reader_->Minutiae(finger.BadTouchImage(0, BadTouch::kSmudged), smudged, error)) {
    EXPECT_LT(smudged.size(), good.size() / 2);
  }
}

}  // namespace
}  // namespace wyn::test
