// The template codecs: the project's own format and the ISO finger minutiae record. Round trips
// over a table of templates, the size bound, hand-written records that pin each layout, and
// tables of damaged records with the error each must give.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "wyn/engine/engine.h"

namespace {

using namespace wyn::engine;
using Bytes = std::vector<std::uint8_t>;

Impression MakeImpression(std::uint16_t width, std::uint16_t height, std::size_t minutiae,
                          std::uint32_t seed) {
  std::mt19937 rng(seed);
  Impression imp;
  imp.width = width;
  imp.height = height;
  imp.resolution = 197;
  imp.quality = static_cast<std::uint8_t>(rng() % 101);
  for (std::size_t i = 0; i < minutiae; ++i) {
    Minutia m;
    m.x = static_cast<std::uint16_t>(rng() % width);
    m.y = static_cast<std::uint16_t>(rng() % height);
    m.angle = static_cast<std::uint8_t>(rng());
    m.type = static_cast<MinutiaType>(rng() % 3);
    m.quality = static_cast<std::uint8_t>(rng() % 101);
    imp.minutiae.push_back(m);
  }
  // The corners, so that the largest coordinates are always exercised.
  if (minutiae >= 2) {
    imp.minutiae[0].x = 0;
    imp.minutiae[0].y = 0;
    imp.minutiae[1].x = static_cast<std::uint16_t>(width - 1);
    imp.minutiae[1].y = static_cast<std::uint16_t>(height - 1);
  }
  return imp;
}

FingerTemplate MakeTemplate(std::size_t impressions, std::size_t minutiae,
                            std::uint8_t finger = 2) {
  FingerTemplate t;
  t.finger = finger;
  for (std::size_t i = 0; i < impressions; ++i)
    t.impressions.push_back(MakeImpression(448, 478, minutiae, static_cast<std::uint32_t>(i + 7)));
  return t;
}

// CRC-32 computed bit by bit, independently of the codec's table.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k)
      c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t GetU32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// The largest record of the own format: header, the most impressions of the most minutiae, CRC.
constexpr std::size_t kMaxRecordBytes = 12 + kMaxImpressions * (8 + kMaxMinutiae * 6) + 4;

// Makes a changed own-format record consistent again: its length field and checksum.
Bytes Reseal(Bytes b) {
  PutU32(b, 8, static_cast<std::uint32_t>(b.size()));
  PutU32(b, b.size() - 4, Crc32(b.data(), b.size() - 4));
  return b;
}

// ---- Round trips --------------------------------------------------------------------------------

struct RoundTripCase {
  const char* name;
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
  std::size_t impressions;
  std::size_t minutiae;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, BothFormatsGiveBackTheSameTemplate) {
  const FingerTemplate t = MakeTemplate(GetParam().impressions, GetParam().minutiae);
  const Bytes own = EncodeTemplate(t);
  ASSERT_FALSE(own.empty());
  auto decoded = DecodeTemplate(own);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded.value(), t);

  const Bytes iso = ToIsoRecord(t);
  ASSERT_FALSE(iso.empty());
  auto fromIso = FromIsoRecord(iso);
  ASSERT_TRUE(fromIso) << fromIso.error().message;
  EXPECT_EQ(fromIso.value(), t);
  // And across: the ISO record of the decoded template is the same record.
  EXPECT_EQ(ToIsoRecord(decoded.value()), iso);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, RoundTrip,
    testing::Values(RoundTripCase{"one", 1, 40}, RoundTripCase{"several", 5, 33},
                    RoundTripCase{"no_minutiae", 2, 0},
                    RoundTripCase{"most_minutiae", 1, kMaxMinutiae},
                    RoundTripCase{"most_impressions", kMaxImpressions, kMaxMinutiae}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TemplateFormat, AnImpressionTakesAtMostOneKilobyte) {
  const Bytes one = EncodeTemplate(MakeTemplate(1, kMaxMinutiae));
  EXPECT_LE(one.size(), 1024u);
  const Bytes many = EncodeTemplate(MakeTemplate(kMaxImpressions, kMaxMinutiae));
  EXPECT_LE(many.size(), kMaxImpressions * 1024u);
  EXPECT_LE((many.size() - one.size()) / (kMaxImpressions - 1), 1024u);
}

TEST(TemplateFormat, EncodersWriteNothingForATemplateBeyondTheLimits) {
  std::vector<std::pair<const char*, std::function<void(FingerTemplate&)>>> breaks = {
      {"no impression", [](FingerTemplate& t) { t.impressions.clear(); }},
      {"too many impressions",
       [](FingerTemplate& t) {
         const Impression first = t.impressions[0];
         t.impressions.resize(kMaxImpressions + 1, first);
       }},
      {"too many minutiae",
       [](FingerTemplate& t) {
         const Minutia first = t.impressions[0].minutiae[0];
         t.impressions[0].minutiae.resize(kMaxMinutiae + 1, first);
       }},
      {"minutia outside", [](FingerTemplate& t) { t.impressions[0].minutiae[3].x = 448; }},
      {"unknown type",
       [](FingerTemplate& t) { t.impressions[0].minutiae[3].type = static_cast<MinutiaType>(3); }},
      {"finger code", [](FingerTemplate& t) { t.finger = 11; }},
      {"empty image", [](FingerTemplate& t) { t.impressions[0].width = 0; }},
  };
  for (auto& [name, change] : breaks) {
    FingerTemplate t = MakeTemplate(2, 20);
    change(t);
    EXPECT_TRUE(EncodeTemplate(t).empty()) << name;
    EXPECT_TRUE(ToIsoRecord(t).empty()) << name;
  }
}

// ---- Own format: layout and damage --------------------------------------------------------------

TEST(TemplateFormat, LayoutIsTheDocumentedOne) {
  FingerTemplate t;
  t.finger = 7;
  Impression imp;
  imp.width = 0x1C0;
  imp.height = 0x1DE;
  imp.resolution = 197;
  imp.quality = 80;
  imp.minutiae.push_back({0x123, 0x045, 0x80, MinutiaType::kBifurcation, 55});
  t.impressions.push_back(imp);
  const Bytes b = EncodeTemplate(t);
  const Bytes expected = {'W',  'Y',  'N',  'T',  1,    7,   1,  0, 0, 0, 0, 30,  //
                          0x01, 0xC0, 0x01, 0xDE, 0,    197, 80, 1,               //
                          0x81, 0x23, 0x00, 0x45, 0x80, 55};
  ASSERT_EQ(b.size(), expected.size() + 4);
  EXPECT_EQ(Bytes(b.begin(), b.end() - 4), expected);
  EXPECT_EQ(GetU32(b, b.size() - 4), Crc32(b.data(), b.size() - 4));
}

TEST(TemplateFormat, EveryTruncationIsRefusedAsTruncated) {
  const Bytes b = EncodeTemplate(MakeTemplate(2, 5));
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto r = DecodeTemplate(std::span(b.data(), n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().code, ErrorCode::kTruncated) << n << ": " << r.error().message;
  }
}

TEST(TemplateFormat, EveryFlippedByteIsRefused) {
  const Bytes good = EncodeTemplate(MakeTemplate(2, 5));
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes b = good;
    b[i] ^= 0x10;
    auto r = DecodeTemplate(b);
    ASSERT_FALSE(r) << i;
    ErrorCode expected = ErrorCode::kBadChecksum;
    if (i < 4)
      expected = ErrorCode::kBadMagic;
    else if (i == 4)
      expected = ErrorCode::kBadVersion;
    else if (i >= 8 && i < 12)  // the record length: more than the data, less, or beyond any
      expected = (GetU32(b, 8) > good.size() && GetU32(b, 8) <= kMaxRecordBytes)
                     ? ErrorCode::kTruncated
                     : ErrorCode::kOversized;
    EXPECT_EQ(r.error().code, expected) << i << ": " << r.error().message;
  }
}

struct Damage {
  const char* name;
  friend void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }
  std::function<Bytes(Bytes)> change;  // of a record of MakeTemplate(2, 5)
  ErrorCode code;
  const char* mentions;  // the message names the field
};

class TemplateDamage : public testing::TestWithParam<Damage> {};

TEST_P(TemplateDamage, IsRefusedWithItsCode) {
  const Bytes b = GetParam().change(EncodeTemplate(MakeTemplate(2, 5)));
  auto r = DecodeTemplate(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, GetParam().code) << r.error().message;
  EXPECT_NE(r.error().message.find(GetParam().mentions), std::string::npos) << r.error().message;
}

// Offsets in a record of two impressions of five minutiae: header 12, first impression at 12
// (its minutiae at 20), second at 50 (its count at 57).
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateDamage,
    testing::Values(
        Damage{"other_magic", [](Bytes b) { return b[0] = 'X', b; }, ErrorCode::kBadMagic, "magic"},
        Damage{"short_foreign",
               [](Bytes) {
                 return Bytes{'F', 'M'};
               },
               ErrorCode::kBadMagic, "magic"},
        Damage{"empty", [](Bytes) { return Bytes{}; }, ErrorCode::kTruncated, "truncated"},
        Damage{"next_version", [](Bytes b) { return b[4] = 2, Reseal(b); }, ErrorCode::kBadVersion,
               "version 2"},
        Damage{"trailing_byte", [](Bytes b) { return b.push_back(0), b; }, ErrorCode::kOversized,
               "trailing"},
        Damage{"beyond_any_record", [](Bytes b) { return PutU32(b, 8, 1u << 20), b; },
               ErrorCode::kOversized, "record length"},
        Damage{"zero_impressions", [](Bytes b) { return b[6] = 0, Reseal(b); },
               ErrorCode::kMalformed, "impression count"},
        Damage{"too_many_impressions",
               [](Bytes b) { return b[6] = kMaxImpressions + 1, Reseal(b); }, ErrorCode::kOversized,
               "impression count"},
        Damage{"more_impressions_than_bytes", [](Bytes b) { return b[6] = 3, Reseal(b); },
               ErrorCode::kMalformed, "impression 3"},
        Damage{"too_many_minutiae", [](Bytes b) { return b[19] = kMaxMinutiae + 1, Reseal(b); },
               ErrorCode::kOversized, "minutia count"},
        Damage{"minutiae_beyond_the_end", [](Bytes b) { return b[57] = 6, Reseal(b); },
               ErrorCode::kMalformed, "impression 2"},
        Damage{"bytes_after_the_last_impression",
               [](Bytes b) { return b.insert(b.end() - 4, 0), Reseal(b); }, ErrorCode::kMalformed,
               "after the last impression"},
        Damage{"minutia_right_of_the_image",
               [](Bytes b) { return b[20] = 0x41, b[21] = 0xC0, Reseal(b); },  // x = 448
               ErrorCode::kMalformed, "outside"},
        Damage{"minutia_below_the_image",
               [](Bytes b) { return b[22] = 0x01, b[23] = 0xDE, Reseal(b); },  // y = 478
               ErrorCode::kMalformed, "outside"},
        Damage{"unknown_type", [](Bytes b) { return b[20] |= 0xC0, Reseal(b); },
               ErrorCode::kMalformed, "type 3"},
        Damage{"reserved_bits", [](Bytes b) { return b[22] |= 0x40, Reseal(b); },
               ErrorCode::kMalformed, "reserved"},
        Damage{"minutia_quality", [](Bytes b) { return b[25] = 101, Reseal(b); },
               ErrorCode::kMalformed, "quality"},
        Damage{"empty_image", [](Bytes b) { return b[12] = 0, b[13] = 0, Reseal(b); },
               ErrorCode::kMalformed, "image size"},
        Damage{"finger_code", [](Bytes b) { return b[5] = 11, Reseal(b); }, ErrorCode::kMalformed,
               "finger position"},
        Damage{"flags", [](Bytes b) { return b[7] = 1, Reseal(b); }, ErrorCode::kMalformed,
               "flags"}),
    [](const auto& test) { return std::string(test.param.name); });

// ---- ISO record: layout and damage --------------------------------------------------------------

// A record written by hand from the published layout: two views of finger 3, 320x400 at
// 197 pixels/cm, the second view with an extended data block the reader skips.
const Bytes kHandRecord = {
    'F',  'M',  'R',  0,    ' ',  '2', '0',  0,  //
    0,    0,    0,    53,                        // record length
    0x00, 0x00,                                  // capture equipment
    0x01, 0x40, 0x01, 0x90,                      // 320 x 400
    0x00, 0xC5, 0x00, 0xC5,                      // 197 x 197 pixels/cm
    2,    0,                                     // views, reserved
    3,    0x00, 60,   1,               // view 0: finger 3, plain live-scan, quality 60, 1 minutia
    0x40, 0x0A, 0x00, 0x14, 0x40, 90,  //   ending at (10, 20), angle 64, quality 90
    0x00, 0x00,                        //   no extended data
    3,    0x10, 70,   1,               // view 1
    0x81, 0x3F, 0x01, 0x8F, 0xFF, 0,   //   bifurcation at (319, 399), angle 255, quality 0
    0x00, 0x05, 0xAB, 0xCD, 0,    5,   0x77,  //   5 bytes of extended data
};

TEST(IsoRecord, ReadsTheLayoutAsPublished) {
  auto r = FromIsoRecord(kHandRecord);
  ASSERT_TRUE(r) << r.error().message;
  FingerTemplate t;
  t.finger = 3;
  t.impressions = {{320, 400, 197, 60, {{10, 20, 64, MinutiaType::kEnding, 90}}},
                   {320, 400, 197, 70, {{319, 399, 255, MinutiaType::kBifurcation, 0}}}};
  EXPECT_EQ(r.value(), t);
  // Written back without the extended data: 7 bytes shorter, otherwise the same bytes.
  Bytes expected = kHandRecord;
  expected.resize(expected.size() - 7);
  expected.push_back(0);
  expected.push_back(0);
  PutU32(expected, 8, static_cast<std::uint32_t>(expected.size()));
  EXPECT_EQ(ToIsoRecord(t), expected);
}

TEST(IsoRecord, ImpressionsOfDifferentSizesShareTheLargest) {
  FingerTemplate t;
  t.impressions = {MakeImpression(300, 400, 10, 1), MakeImpression(320, 380, 10, 2)};
  auto r = FromIsoRecord(ToIsoRecord(t));
  ASSERT_TRUE(r) << r.error().message;
  for (const Impression& imp : r->impressions) {
    EXPECT_EQ(imp.width, 320);
    EXPECT_EQ(imp.height, 400);
  }
  EXPECT_EQ(r->impressions[1].minutiae, t.impressions[1].minutiae);
}

TEST(IsoRecord, EveryTruncationIsRefusedAsTruncated) {
  for (std::size_t n = 0; n < kHandRecord.size(); ++n) {
    auto r = FromIsoRecord(std::span(kHandRecord.data(), n));
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().code, ErrorCode::kTruncated) << n << ": " << r.error().message;
  }
}

class IsoDamage : public testing::TestWithParam<Damage> {};

TEST_P(IsoDamage, IsRefusedWithItsCode) {
  const Bytes b = GetParam().change(kHandRecord);
  auto r = FromIsoRecord(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, GetParam().code) << r.error().message;
  EXPECT_NE(r.error().message.find(GetParam().mentions), std::string::npos) << r.error().message;
}

// With the record length kept equal to the size, so that the field itself is what is refused.
Bytes Sized(Bytes b) {
  PutU32(b, 8, static_cast<std::uint32_t>(b.size()));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsoDamage,
    testing::Values(
        Damage{"identifier", [](Bytes b) { return b[2] = 'X', b; }, ErrorCode::kBadMagic,
               "identifier"},
        Damage{"own_format", [](Bytes) { return EncodeTemplate(MakeTemplate(1, 3)); },
               ErrorCode::kBadMagic, "identifier"},
        Damage{"version", [](Bytes b) { return b[5] = '3', b; }, ErrorCode::kBadVersion, "version"},
        Damage{"trailing_byte", [](Bytes b) { return b.push_back(0), b; }, ErrorCode::kOversized,
               "trailing"},
        Damage{"length_mismatch", [](Bytes b) { return b.push_back(0), Sized(b); },
               ErrorCode::kMalformed, "length mismatch"},
        Damage{"zero_views", [](Bytes b) { return b[22] = 0, b; }, ErrorCode::kMalformed,
               "views is zero"},
        Damage{"too_many_views", [](Bytes b) { return b[22] = kMaxImpressions + 1, b; },
               ErrorCode::kOversized, "views"},
        Damage{"more_views_than_bytes", [](Bytes b) { return b[22] = 3, b; }, ErrorCode::kTruncated,
               "finger view 3"},
        Damage{"no_image", [](Bytes b) { return b[14] = 0, b[15] = 0, b; }, ErrorCode::kMalformed,
               "image size"},
        Damage{"minutia_outside", [](Bytes b) { return b[17] = 0x30, b; },  // height 304 < 399
               ErrorCode::kMalformed, "finger view 2, minutia 1: position"},
        Damage{"unknown_type", [](Bytes b) { return b[28] = 0xC0, b; }, ErrorCode::kMalformed,
               "type 3"},
        Damage{"minutia_quality", [](Bytes b) { return b[33] = 101, b; }, ErrorCode::kMalformed,
               "quality"},
        Damage{"finger_quality", [](Bytes b) { return b[26] = 101, b; }, ErrorCode::kMalformed,
               "finger quality"},
        Damage{"two_fingers", [](Bytes b) { return b[36] = 4, b; }, ErrorCode::kMalformed,
               "finger position 4"},
        Damage{"finger_code", [](Bytes b) { return b[24] = 11, b[36] = 11, b; },
               ErrorCode::kMalformed, "finger position 11"},
        Damage{"too_many_minutiae", [](Bytes b) { return b[27] = kMaxMinutiae + 1, b; },
               ErrorCode::kOversized, "number of minutiae"},
        Damage{"extended_data_beyond_the_end", [](Bytes b) { return b[47] = 6, b; },
               ErrorCode::kTruncated, "extended data"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
