// The touches a scripted reader holds: the room they take, when they are refused, and the order in
// which a waiting capture takes them. The service's tests drive the same rule through the digest
// sensor and libfprint's virtual image reader; these pin what those runs cannot time.
#include "held_touches.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace wyn::service {
namespace {

using namespace std::chrono_literals;

class HeldTouchesTest : public testing::Test {
 protected:
  // Holds touch `name`; its answer lands in answers[name].
  bool Hold(const std::string& name, bool hold, const bool* present = nullptr) {
    TouchSensor::Present there;
    if (present != nullptr) {
      there = [present] { return *present; };
    }
    return touches.Hold(
        name, hold, [this, name](bool taken) { answers[name] = taken; }, std::move(there));
  }

  // Runs the default main context for `span`.
  static void RunFor(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
  }

  HeldTouches<std::string> touches;
  std::map<std::string, bool> answers;
};

TEST_F(HeldTouchesTest, HoldsAtMostTheLimitAndASenderWhoLeftFreesItsRoomUnanswered) {
  bool present = true;
  ASSERT_TRUE(Hold("gone", true, &present));
  for (std::size_t i = 1; i < kTouchQueueLimit; ++i) {
    ASSERT_TRUE(Hold("touch " + std::to_string(i), true));
  }
  EXPECT_FALSE(Hold("one too many", true));
  EXPECT_EQ(touches.Queued(), kTouchQueueLimit);

  present = false;
  EXPECT_EQ(touches.Queued(), kTouchQueueLimit - 1) << "a sender who left is not counted";
  EXPECT_TRUE(Hold("in its place", true));
  EXPECT_FALSE(Hold("again too many", true));
  EXPECT_TRUE(answers.empty()) << "neither the refused nor the dropped touches are answered";

  EXPECT_EQ(touches.Discard(), kTouchQueueLimit);
  EXPECT_EQ(answers.size(), kTouchQueueLimit);
  EXPECT_EQ(answers.count("gone"), 0u);
  EXPECT_FALSE(answers.at("in its place"));
  EXPECT_EQ(touches.Queued(), 0u);
}

TEST_F(HeldTouchesTest, AWaitingCaptureTakesTheFirstTouchOnceItCanGo) {
  EXPECT_FALSE(touches.Take()) << "no capture waits";
  ASSERT_TRUE(Hold("first", false));
  ASSERT_TRUE(Hold("second", true));
  EXPECT_FALSE(touches.Take()) << "no capture waits";

  touches.SetWaiting(true);
  EXPECT_FALSE(touches.Take([](const std::string&) { return false; })) << "not ready yet";
  EXPECT_TRUE(touches.Waiting());

  std::optional<HeldTouches<std::string>::Taken> taken = touches.Take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->payload, "first");
  EXPECT_FALSE(touches.Waiting()) << "one capture takes one touch";
  EXPECT_TRUE(answers.empty()) << "the taker answers, not the queue";
  taken->answer(true);
  EXPECT_TRUE(answers.at("first"));
  EXPECT_FALSE(touches.Take()) << "the capture that took a touch waits no more";
  EXPECT_EQ(touches.Queued(), 1u);
}

// One run past kTouchHold: a touch with no capture waiting is refused, one held for its sender
// stays, and while a capture waits nothing expires (it is about to take the touch).
TEST_F(HeldTouchesTest, ATouchNoCaptureTakesIsRefusedAfterTheHoldUnlessACaptureWaits) {
  ASSERT_TRUE(Hold("brief", false));
  ASSERT_TRUE(Hold("held", true));
  RunFor(kTouchHold / 2);
  EXPECT_TRUE(answers.empty()) << "refused too early";
  touches.SetWaiting(true);
  RunFor(kTouchHold / 2 + 300ms);
  EXPECT_TRUE(answers.empty()) << "expired while a capture waited for it";
  EXPECT_EQ(touches.Queued(), 2u);

  touches.SetWaiting(false);
  EXPECT_TRUE(answers.empty()) << "refused from inside SetWaiting";
  RunFor(100ms);
  ASSERT_EQ(answers.count("brief"), 1u) << "not refused once the capture stopped waiting";
  EXPECT_FALSE(answers.at("brief"));
  EXPECT_EQ(answers.count("held"), 0u);
  EXPECT_EQ(touches.Queued(), 1u);

  ASSERT_TRUE(Hold("late", false));
  RunFor(kTouchHold + 300ms);
  EXPECT_FALSE(answers.at("late"));
  EXPECT_EQ(answers.count("held"), 0u) << "a held touch stays until its sender leaves";
}

}  // namespace
}  // namespace wyn::service
