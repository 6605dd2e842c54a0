// GLib calls the service back from C: whatever a callback's body throws stays in the service,
// logged, and the callback gives GLib its fallback answer.
#include "callback_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace wyn::service {
namespace {

TEST(CallbackGuardTest, ABodyThatThrowsGivesTheFallbackAndOneThatReturnsItsResult) {
  EXPECT_EQ(Guarded("a body that returns", 0, [] { return 7; }), 7);
  EXPECT_EQ(Guarded("a standard exception", 1, []() -> int { throw std::runtime_error("lost"); }),
            1);
  EXPECT_EQ(Guarded("anything else", 2, []() -> int { throw 42; }), 2);
  testing::internal::CaptureStderr();
  Guarded("reading a request", 0, []() -> int { throw std::length_error("vector too long"); });
  EXPECT_NE(testing::internal::GetCapturedStderr().find("reading a request: vector too long"),
            std::string::npos);
}

}  // namespace
}  // namespace wyn::service
