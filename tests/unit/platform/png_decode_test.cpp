// The PNG decoder and the alpha rules, fed from memory: a generated table of
// every colour type and bit depth, and files made to cost as much as they can.
#include "platform/png_decode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

// The PNG fixtures name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using platform_test::EncodePng;
using platform_test::PngSpec;

constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

bool Decode(const std::string& file, DecodedPng& out, PngCost* cost = nullptr) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  return decode_png(std::span(bytes, file.size()), out, cost);
}

// A small deterministic generator, so that every case has its own pixels.
struct Lcg {
  std::uint32_t state;
  std::uint32_t Next(std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

struct TableCase {
  int colour_type;
  int bit_depth;
  bool trns;
  bool interlaced;
};

std::string Describe(const TableCase& c) {
  return "colour type " + std::to_string(c.colour_type) + ", depth " + std::to_string(c.bit_depth) +
         (c.trns ? ", tRNS" : "") + (c.interlaced ? ", interlaced" : "");
}

// One test picture and the pixels that the alpha rules must give it.
struct Generated {
  PngSpec spec;
  std::vector<std::uint32_t> expected;
};

int Channels(int colour_type) {
  switch (colour_type) {
    case kRgb:
      return 3;
    case kGreyAlpha:
      return 2;
    case kRgba:
      return 4;
    default:
      return 1;
  }
}

// A sample scaled to 8 bits as libpng does: bit replication below 8, the high
// byte at 16.
std::uint32_t To8(std::uint32_t v, int depth) {
  if (depth == 16) return v >> 8;
  return v * 255 / ((1u << depth) - 1);
}

// Appends one sample of `depth` bits to a row (bits packed from the top of
// each byte, 16-bit samples big-endian).
void PutSample(std::vector<std::uint8_t>& row, int& bit, std::uint32_t v, int depth) {
  if (depth >= 8) {
    if (depth == 16) row.push_back(static_cast<std::uint8_t>(v >> 8));
    row.push_back(static_cast<std::uint8_t>(v));
    return;
  }
  if (bit == 0) row.push_back(0);
  row.back() |= static_cast<std::uint8_t>(v << (8 - depth - bit));
  bit = (bit + depth) % 8;
}

std::uint32_t Keyed(std::uint32_t rgb) { return rgb == 0 ? 0 : 0xFF000000u | rgb; }

Generated Generate(const TableCase& c, std::uint32_t seed) {
  Generated g;
  g.spec.width = 13;  // odd, and not a whole number of bytes at depths below 8
  g.spec.height = 9;  // every Adam7 pass has rows
  g.spec.colour_type = c.colour_type;
  g.spec.bit_depth = c.bit_depth;
  g.spec.interlaced = c.interlaced;
  Lcg random{seed};
  const std::uint32_t top = (1u << c.bit_depth) - 1;
  const int channels = Channels(c.colour_type);
  // The colour that tRNS makes transparent: a grey level or an RGB triple.
  std::vector<std::uint16_t> trns_colour(c.colour_type == kRgb ? 3 : 1);
  for (auto& v : trns_colour) v = static_cast<std::uint16_t>(random.Next(top + 1));
  if (c.trns && c.colour_type != kPalette) g.spec.trns_colour = trns_colour;
  const std::uint32_t palette_size = c.colour_type == kPalette ? std::min(top + 1, 6u) : 0;
  for (std::uint32_t i = 0; i < palette_size * 3; ++i) {
    g.spec.palette.push_back(i < 3 ? 0 : static_cast<std::uint8_t>(random.Next(256)));
  }
  // Fewer alpha values than entries: the entries past them are opaque.
  for (std::uint32_t i = 0; c.trns && i + 1 < palette_size; ++i) {
    g.spec.palette_alpha.push_back(static_cast<std::uint8_t>(i == 0 ? 0 : random.Next(256)));
  }

  for (int y = 0; y < g.spec.height; ++y) {
    std::vector<std::uint8_t> row;
    int bit = 0;
    for (int x = 0; x < g.spec.width; ++x) {
      std::uint32_t s[4] = {};
      const std::uint32_t kind = random.Next(4);
      for (int k = 0; k < channels; ++k) s[k] = random.Next(top + 1);
      if (c.colour_type == kPalette) s[0] = random.Next(palette_size);
      if (kind == 0 && c.colour_type != kPalette) s[0] = s[1] = s[2] = 0;  // black
      if (kind == 1 && c.colour_type != kPalette) {
        for (std::size_t k = 0; k < trns_colour.size(); ++k) s[k] = trns_colour[k];
      }
      // At 16 bits, the same high bytes as the tRNS colour but not its value.
      if (kind == 2 && c.bit_depth == 16 && c.colour_type == kRgb) {
        for (int k = 0; k < 3; ++k) s[k] = trns_colour[k] ^ 1u;
      }
      for (int k = 0; k < channels; ++k) PutSample(row, bit, s[k], c.bit_depth);

      std::uint32_t pixel = 0;
      if (c.colour_type == kPalette) {
        const std::uint8_t* p = &g.spec.palette[s[0] * 3];
        const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        const std::uint32_t alpha =
            s[0] < g.spec.palette_alpha.size() ? g.spec.palette_alpha[s[0]] : 255;
        pixel = c.trns ? alpha << 24 | rgb : Keyed(rgb);
      } else if (c.colour_type == kGrey || c.colour_type == kGreyAlpha) {
        const std::uint32_t v = To8(s[0], c.bit_depth);
        pixel = Keyed(v << 16 | v << 8 | v);  // grey keeps no alpha, tRNS or channel
      } else {
        const std::uint32_t rgb =
            To8(s[0], c.bit_depth) << 16 | To8(s[1], c.bit_depth) << 8 | To8(s[2], c.bit_depth);
        if (c.colour_type == kRgba) {
          pixel = To8(s[3], c.bit_depth) << 24 | rgb;
        } else if (c.trns) {
          const bool clear =
              s[0] == trns_colour[0] && s[1] == trns_colour[1] && s[2] == trns_colour[2];
          pixel = (clear ? 0u : 0xFF000000u) | rgb;
        } else {
          pixel = Keyed(rgb);
        }
      }
      g.expected.push_back(pixel);
    }
    g.spec.samples.insert(g.spec.samples.end(), row.begin(), row.end());
  }
  return g;
}

TEST(PngTable, EveryColourTypeAndDepthFollowsTheAlphaRules) {
  std::vector<TableCase> cases;
  for (int depth : {1, 2, 4, 8, 16}) cases.push_back({kGrey, depth, false, false});
  for (int depth : {1, 8, 16}) cases.push_back({kGrey, depth, true, false});
  for (int depth : {8, 16}) cases.push_back({kGreyAlpha, depth, false, false});
  for (int depth : {1, 2, 4, 8}) {
    for (bool trns : {false, true}) cases.push_back({kPalette, depth, trns, false});
  }
  for (int depth : {8, 16}) {
    for (bool trns : {false, true}) cases.push_back({kRgb, depth, trns, false});
    cases.push_back({kRgba, depth, false, false});
  }
  // Interlacing changes how rows arrive, not the rules: every type again.
  const std::size_t plain = cases.size();
  for (std::size_t i = 0; i < plain; ++i) {
    TableCase c = cases[i];
    c.interlaced = true;
    cases.push_back(c);
  }

  std::uint32_t seed = 1;
  for (const TableCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    const Generated g = Generate(c, seed++);
    DecodedPng image;
    ASSERT_TRUE(Decode(EncodePng(g.spec), image));
    ASSERT_EQ(image.width, g.spec.width);
    ASSERT_EQ(image.height, g.spec.height);
    const bool keeps_alpha =
        c.colour_type == kRgba || (c.trns && (c.colour_type == kPalette || c.colour_type == kRgb));
    EXPECT_EQ(image.has_alpha, keeps_alpha);
    EXPECT_EQ(finish_alpha(image, nullptr), CompanionUse::kNone);
    ASSERT_EQ(image.pixels.size(), g.expected.size());
    for (std::size_t i = 0; i < g.expected.size(); ++i) {
      ASSERT_EQ(image.pixels[i], g.expected[i])
          << "pixel (" << i % 13 << ", " << i / 13 << "): got " << std::hex << image.pixels[i]
          << ", want " << g.expected[i];
    }
  }
}

TEST(PngTable, CompanionGivesTheAlphaWhateverThePictureHad) {
  const PngSpec mask{.width = 3, .colour_type = kGrey, .samples = {0, 128, 255}};
  DecodedPng companion;
  ASSERT_TRUE(Decode(EncodePng(mask), companion));
  const PngSpec pictures[] = {
      {.width = 3, .colour_type = kRgb, .samples = {0, 0, 0, 1, 2, 3, 0, 0, 0}},
      {.width = 3, .colour_type = kRgba, .samples = {9, 9, 9, 255, 9, 9, 9, 0, 9, 9, 9, 7}},
      {.width = 3, .colour_type = kGrey, .bit_depth = 16, .samples = {0, 0, 0x80, 0, 0, 0}},
  };
  for (const PngSpec& spec : pictures) {
    SCOPED_TRACE(spec.colour_type);
    DecodedPng image;
    ASSERT_TRUE(Decode(EncodePng(spec), image));
    std::vector<std::uint32_t> colours;
    for (std::uint32_t p : image.pixels) colours.push_back(p & 0xFFFFFF);
    EXPECT_EQ(finish_alpha(image, &companion), CompanionUse::kApplied);
    EXPECT_TRUE(image.has_alpha);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(image.pixels[i], colours[i] | std::uint32_t{mask.samples[i]} << 24);
    }
  }
  DecodedPng narrower;
  ASSERT_TRUE(Decode(EncodePng({.width = 2, .colour_type = kRgb, .samples = {0, 0, 0, 5, 5, 5}}),
                     narrower));
  EXPECT_EQ(finish_alpha(narrower, &companion), CompanionUse::kWrongSize);
  EXPECT_EQ(narrower.pixels, (std::vector<std::uint32_t>{0, 0xFF050505u}));
}

// --- bounds ---------------------------------------------------------------------

// A chunk header claiming `length` bytes, then `body`, with no CRC: what a
// file cut off (or made) right after a chunk's first bytes looks like.
std::string ClaimedChunk(const std::string& type, std::uint32_t length, const std::string& body) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
  return out + type + body;
}

TEST(PngBounds, ChunksClaimingGigabytesCostNoMoreThanTheirBytes) {
  const std::string header = EncodePng({.width = 1, .colour_type = kRgb}).substr(0, 33);
  for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "PLTE", "abCd"}) {
    SCOPED_TRACE(type);
    std::string file = header + ClaimedChunk(type, 0x7FFFFFFFu, "Comment" + std::string(1, '\0'));
    file.resize(91, '\0');
    DecodedPng image;
    PngCost cost;
    EXPECT_FALSE(Decode(file, image, &cost));
    EXPECT_LT(cost.peak_bytes, 256u * 1024) << "a 91-byte file must not take more memory";
  }
}

TEST(PngBounds, PictureLargerThanItsFileCouldHoldIsRefusedBeforeItsBuffer) {
  // The IHDR of a 8192 x 8192 RGBA picture, one IDAT of 100 zero bytes.
  std::string file = EncodePng({.width = 8, .height = 8, .colour_type = kRgba});
  const std::string small = file;
  const auto put_be = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put_be(16, 8192);
  put_be(20, 8192);
  std::uint32_t crc = 0xFFFFFFFFu;  // the IHDR's CRC, over type and body
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<unsigned char>(file[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  put_be(29, ~crc);
  DecodedPng image;
  PngCost cost;
  EXPECT_FALSE(Decode(file, image, &cost));
  EXPECT_LT(cost.peak_bytes, 1u << 20);
  EXPECT_TRUE(Decode(small, image));
}

TEST(PngBounds, TheMostCompressiblePictureStillFitsItsFile) {
  // All-zero 1-bit rows deflate close to deflate's best ratio, and each bit
  // becomes four bytes: the file-size bound must still let it through.
  const PngSpec spec{.width = 2048, .height = 2048, .colour_type = kGrey, .bit_depth = 1};
  const std::string file = EncodePng(spec);
  DecodedPng image;
  ASSERT_TRUE(Decode(file, image)) << file.size() << "-byte file";
  EXPECT_EQ(image.pixels.size(), 2048u * 2048);
}

TEST(PngBounds, MetadataChunksAreSkippedAndThePictureStillLoads) {
  DecodedPng image;
  const std::string text = "Comment" + std::string(1, '\0') + std::string(5000, 'x');
  ASSERT_TRUE(Decode(EncodePng({.width = 2,
                                .colour_type = kRgb,
                                .samples = {1, 2, 3, 4, 5, 6},
                                .extra_chunks = {{"tEXt", text}, {"prIv", "anything"}}}),
                     image));
  EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0xFF010203u, 0xFF040506u}));
}

}  // namespace
}  // namespace platform
