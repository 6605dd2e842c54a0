// The text form of binary SIDs, which both backends give alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "host.h"
#include "wyn/platform.h"

namespace wyn::platform {
namespace {

// One row of the conversion table. An empty `text` marks a SID that must be refused, since
// SidToText answers with an empty string then.
struct SidCase {
  const char* label;
  std::vector<std::uint8_t> bytes;
  std::size_t maxBytes;  // bytes.size() when 0
  std::u16string text;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names the row instead of
// dumping its bytes.
void PrintTo(const SidCase& c, std::ostream* os) {
  *os << c.label;
}

// The buffer really holds all 16 sub-authorities (8 + 16 * 4 = 72 bytes), so only the count itself
// can be the reason for refusing it, not a short length.
std::vector<std::uint8_t> SixteenSubAuthorities() {
  std::vector<std::uint8_t> sid(8 + 16 * 4, 0);
  sid[0] = 1;
  sid[1] = 16;
  sid[7] = 5;
  return sid;
}

// The identifier authority, bytes 2 to 7 of a SID, most significant first.
std::uint64_t Authority(const std::vector<std::uint8_t>& sid) {
  std::uint64_t authority = 0;
  // The second bound keeps the loop inside arrays shorter than a full header. Bytes 0, 1, 0, 0, 0,
  // 0 give 2^32.
  for (std::size_t i = 2; i < 8 && i < sid.size(); ++i) {
    authority = authority << 8 | sid[i];
  }
  return authority;
}

class PlatformSid : public ::testing::TestWithParam<SidCase> {};

// Each SID is copied to a heap block of exactly maxBytes, so a read past the limit is caught by
// the address sanitizer.
TEST_P(PlatformSid, ConvertsToText) {
  const SidCase& c = GetParam();
  if (test::RunsUnderWine() && Authority(c.bytes) >= 0x80000000u) {
    GTEST_SKIP() << "Wine's ConvertSidToStringSidW writes an authority of 2^31 or more wrongly "
                    "(as a signed number, or not at all); Windows writes it as expected here";
  }
  // Only the header_cut row sets a limit: 7 of its 8 bytes, one short of a whole header.
  const std::size_t size = c.maxBytes != 0 ? c.maxBytes : c.bytes.size();
  auto block = std::make_unique<std::uint8_t[]>(size);
  std::memcpy(block.get(), c.bytes.data(), std::min(size, c.bytes.size()));
  EXPECT_EQ(SidToText(block.get(), size), c.text);
}

// Sub-authorities are little-endian, unlike the authority: E8 03 00 00 is 1000. An authority below
// 2^32 is written in decimal, a larger one as 0x and twelve hex digits. In count_beyond_limit the
// count of 2 needs 16 bytes but only 12 are there.
INSTANTIATE_TEST_SUITE_P(
    Layout, PlatformSid,
    ::testing::Values(
        SidCase{"local_system", {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0}, 0, u"S-1-5-18"},
        SidCase{"no_sub_authorities", {1, 0, 0, 0, 0, 0, 0, 1}, 0, u"S-1-1"},
        SidCase{"unix_user",
                {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0},
                0,
                u"S-1-22-1-1000"},
        SidCase{"largest_sub_authority",
                {1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF},
                0,
                u"S-1-5-4294967295"},
        SidCase{"authority_below_2_32", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0, u"S-1-4294967295"},
        SidCase{"authority_2_32", {1, 0, 0, 1, 0, 0, 0, 0}, 0, u"S-1-0x000100000000"},
        SidCase{"authority_hex",
                {1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0},
                0,
                u"S-1-0x123456789ABC-7"},
        SidCase{"trailing_bytes_ignored",
                {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0, 0xAA, 0xBB},
                0,
                u"S-1-5-18"},
        SidCase{"revision_2", {2, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0}, 0, u""},
        SidCase{"sixteen_sub_authorities", SixteenSubAuthorities(), 0, u""},
        SidCase{"count_beyond_limit", {1, 2, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0}, 0, u""},
        SidCase{"header_cut", {1, 0, 0, 0, 0, 0, 0, 5}, 7, u""}),
    [](const auto& test) { return std::string(test.param.label); });

// A null pointer gives empty text even with a nonzero size, and fifteen sub-authorities, the most
// a SID may have, still convert.
TEST(PlatformSidEdges, NullAndFifteenSubAuthorities) {
  EXPECT_EQ(SidToText(nullptr, 100), u"");
  std::vector<std::uint8_t> sid = {1, 15, 0, 0, 0, 0, 0, 5};
  std::u16string expected = u"S-1-5";
  for (std::uint8_t i = 1; i <= 15; ++i) {
    // Each round adds one little-endian sub-authority and its text, ending at 68 bytes and
    // S-1-5-1-2 and so on up to -15.
    sid.insert(sid.end(), {i, 0, 0, 0});
    expected += u"-" + FromUtf8(std::to_string(i));
  }
  EXPECT_EQ(SidToText(sid.data(), sid.size()), expected);
  // With 67 of the 68 bytes the whole SID is refused; the last number is not just dropped.
  EXPECT_EQ(SidToText(sid.data(), sid.size() - 1), u"");
}

}  // namespace
}  // namespace wyn::platform
