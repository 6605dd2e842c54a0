// The calling user's SID on POSIX.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "wyn/platform.h"

namespace wyn::platform {
namespace {

TEST(PlatformSidEdges, CurrentUserIsUnixUserSid) {
  const auto sid = CurrentUserSid();
  EXPECT_EQ(SidToText(sid.data(), sid.size()),
            u"S-1-22-1-" + FromUtf8(std::to_string(::geteuid())));
}

}  // namespace
}  // namespace wyn::platform
