// The chunk walk every PNG decoder reads through, and the conversion of a
// system codec's pixels. The decode tables run against the backend being
// built (libpng, or the Windows Imaging Component under Wine) with the same
// expected results.
#include "platform/png_chunks.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/png_decode.hpp"
#include "platform/png_pixels.hpp"
#include "test_support.hpp"

// The PNG fixtures name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using platform_test::EncodePng;
using platform_test::PngSpec;

// These are the colour type numbers that PNG itself stores in IHDR, so they cannot be renumbered
// freely.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kRgba = 6;
const std::string kSignature = "\x89PNG\r\n\x1a\n";

// Writes the most significant byte first, the order PNG uses for lengths and CRCs. The cast keeps
// the low 8 bits of each shift, so 45455 (0xB18F) becomes 00 00 B1 8F.
std::string Be32(std::uint32_t v) {
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

// One chunk with its length and CRC.
std::string Chunk(const std::string& type, const std::string& body) {
  // A PNG chunk's CRC covers the type and the body but not the length field, so these two are
  // joined before the checksum is taken.
  const std::string crc_bytes = type + body;
  const auto crc = static_cast<std::uint32_t>(crc32(
      0, reinterpret_cast<const Bytef*>(crc_bytes.data()), static_cast<uInt>(crc_bytes.size())));
  return Be32(static_cast<std::uint32_t>(body.size())) + type + body + Be32(crc);
}

// The chunks of a well-formed file, as (type, body).
using ChunkList = std::vector<std::pair<std::string, std::string>>;
// Trusts the length fields and drops the CRCs without checking them, so pass it only well-formed
// files. Join computes the CRCs again.
ChunkList Split(const std::string& file) {
  ChunkList chunks;
  // 12 bytes is the smallest possible chunk: 4 of length, 4 of type, 4 of CRC and an empty body.
  // Fewer bytes than that at the end stop the loop.
  for (std::size_t at = kSignature.size(); at + 12 <= file.size();) {
    const auto length = static_cast<std::uint32_t>(static_cast<unsigned char>(file[at]) << 24 |
                                                   static_cast<unsigned char>(file[at + 1]) << 16 |
                                                   static_cast<unsigned char>(file[at + 2]) << 8 |
                                                   static_cast<unsigned char>(file[at + 3]));
    chunks.emplace_back(file.substr(at + 4, 4), file.substr(at + 8, length));
    at += 12 + length;
  }
  return chunks;
}

// Each CRC is computed from the body given here, so an edited or invented chunk still has a valid
// checksum. Tests that need a wrong CRC must alter the bytes of the finished file instead.
std::string Join(const ChunkList& chunks) {
  std::string out = kSignature;
  for (const auto& [type, body] : chunks) out += Chunk(type, body);
  return out;
}

// `chunks` with `extra` put before the first chunk of type `before`.
ChunkList Insert(ChunkList chunks, const std::string& before, const ChunkList& extra) {
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (chunks[i].first == before) {
      // `chunks` is this function's own copy, so the caller's list stays as it was. Returning at
      // once keeps the insertion to the first match; going on would meet the same chunk again,
      // moved up by the size of `extra`.
      chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i), extra.begin(), extra.end());
      return chunks;
    }
  }
  // With no chunk of type `before`, the extra chunks go at the very end.
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  return chunks;
}

// What the walk delivers of `file`, or nothing when it refuses the file.
std::optional<std::string> Walk(const std::string& file, PngTransparency transparency,
                                PngChunks* chunks = nullptr, std::size_t step = 7) {
  MemoryPngInput input(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  PngChunkWalk walk(input, transparency);
  if (!walk.Start()) return std::nullopt;
  std::string out;
  for (;;) {
    // The default step of 7 is smaller than a chunk's 12 bytes of framing, so reads end in the
    // middle of lengths, types and CRCs, and the walk has to resume from there.
    std::string part(step, '\0');
    part.resize(walk.Read(part.data(), step));
    out += part;
    // A short read is the only sign of the end. When the output is an exact multiple of `step`,
    // one more read returning 0 bytes is needed to see it.
    if (part.size() < step) break;
  }
  // A refusal in mid-file also shows up as a short read, so complete() is what tells it from a
  // proper end. `*chunks` is written only after this check and keeps its old contents when the
  // file is refused.
  if (!walk.complete()) return std::nullopt;
  if (chunks != nullptr) *chunks = walk.chunks();
  return out;
}

bool Decode(const std::string& file, DecodedPng& out, PngCost* cost = nullptr) {
  return decode_png(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()), out,
                    cost);
}

// A 3 x 1 RGB picture: black, (1, 2, 3), white.
const PngSpec kRgbSpec{
    .width = 3, .colour_type = kRgb, .samples = {0, 0, 0, 1, 2, 3, 255, 255, 255}};
// A 3 x 1 palette picture with alpha for its first two entries.
const PngSpec kPaletteSpec{.width = 3,
                           .colour_type = kPalette,
                           .samples = {0, 1, 2},
                           .palette = {10, 20, 30, 40, 50, 60, 70, 80, 90},
                           .palette_alpha = {0, 128}};

// A zTXt chunk whose text inflates to `megabytes` MiB of spaces.
std::string TextBomb(std::size_t megabytes) {
  const std::string text(megabytes << 20, ' ');
  // compress2 takes the buffer's capacity in `size` and puts the packed length back in it, so the
  // buffer starts at the worst-case bound and is cut down afterwards.
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
  packed.resize(size);
  // The explicit length 9 keeps both NULs: the one ending the 7-letter keyword and the compression
  // method byte 0. Callers that need just the zlib stream remove this prefix with substr(9).
  return std::string("Comment\0\0", 9) + packed;
}

TEST(PngChunkWalk, DecodersAreHandedOnlyTheChunksOfThePicture) {
  const ChunkList rgb = Split(EncodePng(kRgbSpec));
  const ChunkList palette = Split(EncodePng(kPaletteSpec));
  // The plain RGB fixture splits into IHDR, IDAT and IEND, so index 1 is the image data. The
  // palette fixture has PLTE and tRNS at indices 1 and 2, before its IDAT.
  const std::string idat = rgb[1].second;
  const ChunkList metadata = {{"tEXt", std::string("Title\0x", 7)},
                              {"zTXt", TextBomb(1)},
                              {"iCCP", std::string("icc\0\0", 5) + "not a profile"},
                              {"gAMA", Be32(45455)},
                              {"prIv", "anything at all"}};
  struct Case {
    const char* name;
    std::string file;
    ChunkList handed_on;  // what libpng is handed; the codec gets it without tRNS
  };
  // The image data split in two, with chunks between its parts.
  const ChunkList split = {rgb[0],
                           {"IDAT", idat.substr(0, 5)},
                           {"tEXt", "a\0b"},
                           {"IDAT", idat.substr(5)},
                           {"tIME", std::string(7, '\1')},
                           rgb.back()};
  // Each `handed_on` list is joined into a whole file and compared byte for byte, so the order of
  // the chunks, their boundaries and their CRCs count too. Image data split into two IDATs must
  // come out as two IDATs, not merged.
  const Case cases[] = {
      {"metadata before the image data", Join(Insert(rgb, "IDAT", metadata)), rgb},
      {"metadata after the image data", Join(Insert(rgb, "IEND", metadata)), rgb},
      {"chunks between parts of the image data",
       Join(split),
       {rgb[0], {"IDAT", idat.substr(0, 5)}, {"IDAT", idat.substr(5)}, rgb.back()}},
      {"a palette of suggestions beside RGB",
       Join(Insert(rgb, "IDAT",
                   {{"PLTE", "\1\2\3"}, {"sPLT", std::string("s\0\x08\1\2\3\4\0\1", 10)}})),
       rgb},
      {"a palette picture keeps PLTE and tRNS", Join(Insert(palette, "IDAT", metadata)), palette},
      {"a second tRNS, and one after the image data",
       Join(Insert(Insert(palette, "IDAT", {{"tRNS", "\7"}}), "IEND", {{"tRNS", "\5"}})), palette},
      {"tRNS for RGBA is dropped",
       Join(Insert(Split(EncodePng({.width = 1, .colour_type = kRgba})), "IDAT",
                   {{"tRNS", std::string(6, '\0')}})),
       Split(EncodePng({.width = 1, .colour_type = kRgba}))},
      {"a tRNS of the wrong size is dropped",
       Join(Insert(rgb, "IDAT", {{"tRNS", std::string(4, '\0')}})), rgb},
      {"bytes after IEND are not read", Join(rgb) + "trailing bytes", rgb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Walk(c.file, PngTransparency::kHandOn), Join(c.handed_on));
    // Under kKeep the expected stream is the same one without tRNS; for pictures that have none,
    // the two are equal. The step of 4096 also tries reads that span several chunks at once, where
    // the first walk took 7 bytes at a time.
    ChunkList without_trns;
    for (const auto& chunk : c.handed_on) {
      if (chunk.first != "tRNS") without_trns.push_back(chunk);
    }
    EXPECT_EQ(Walk(c.file, PngTransparency::kKeep, nullptr, 4096), Join(without_trns));
  }
}

TEST(PngChunkWalk, KeepsThePaletteAndTransparencyForTheAlphaRules) {
  PngChunks chunks;
  ASSERT_TRUE(Walk(EncodePng(kPaletteSpec), PngTransparency::kKeep, &chunks));
  EXPECT_EQ(chunks.palette_size, 3);
  EXPECT_TRUE(chunks.has_trns);
  // Entries are alpha, red, green, blue from the top byte down. Entry 0 is (10, 20, 30) with alpha
  // 0, giving 00 0A 14 1E; entry 1 is (40, 50, 60) with alpha 128, giving 80 28 32 3C. A fully
  // transparent entry keeps its colour.
  EXPECT_EQ(chunks.palette[0], 0x000A141Eu);
  EXPECT_EQ(chunks.palette[1], 0x8028323Cu);
  EXPECT_EQ(chunks.palette[2], 0xFF46505Au) << "past tRNS's end: opaque";
  EXPECT_EQ(chunks.palette[3], 0xFF000000u) << "past the palette: opaque black";

  PngSpec rgb_trns = kRgbSpec;
  rgb_trns.trns_colour = std::vector<std::uint16_t>{1, 2, 3};
  ASSERT_TRUE(Walk(EncodePng(rgb_trns), PngTransparency::kKeep, &chunks));
  EXPECT_TRUE(chunks.has_trns);
  EXPECT_EQ(chunks.trns_colour, (std::array<std::uint16_t, 3>{1, 2, 3}));

  // A damaged tRNS counts for nothing, in what is kept and in what is handed on.
  std::string damaged = EncodePng(rgb_trns);
  // find() gives the position of the type. Four type bytes and a body of three 16-bit values
  // follow it, so the offset 4 + 6 lands on the first CRC byte.
  const std::size_t trns = damaged.find("tRNS");
  damaged[trns + 4 + 6] ^= 0x01;  // its CRC
  ASSERT_TRUE(Walk(damaged, PngTransparency::kKeep, &chunks));
  // `chunks` still held a tRNS from the walk before, so this also shows that a new walk's result
  // replaces the old one.
  EXPECT_FALSE(chunks.has_trns);
  EXPECT_EQ(Walk(damaged, PngTransparency::kHandOn), Join(Split(EncodePng(kRgbSpec))));
}

// Files whose structure is broken: every decoder refuses them.
TEST(PngChunkWalk, BrokenStructureIsRefusedByEveryDecoder) {
  const std::string good = EncodePng(kRgbSpec);
  const ChunkList rgb = Split(good);
  const ChunkList palette = Split(EncodePng(kPaletteSpec));
  std::string bad_idat_crc = good;
  // IEND's type is preceded by its own 4-byte length, so 5 bytes back is the last byte of the
  // IDAT's CRC.
  bad_idat_crc[good.find("IEND") - 5] ^= 0x40;
  std::string bad_type = good;
  bad_type[good.find("IDAT") + 1] = '@';
  const std::string header = good.substr(0, kPngHeadSize);
  // The cuts count back from the end of the file. IEND has no body, so dropping 12 bytes removes
  // exactly that chunk. Cutting 9 bytes before its type removes its length field, the IDAT's CRC
  // and the last byte of image data.
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"image data with a wrong CRC", bad_idat_crc},
      {"a chunk type that is not letters", bad_type},
      {"an unknown critical chunk", Join(Insert(rgb, "IDAT", {{"ABCD", "x"}}))},
      {"a second IHDR", Join(Insert(rgb, "IDAT", {rgb[0]}))},
      {"palette picture without PLTE", Join({palette[0], palette[2], palette[3], palette[4]})},
      {"a second PLTE", Join(Insert(palette, "IDAT", {palette[1]}))},
      {"PLTE of a partial entry", Join({palette[0], {"PLTE", "\1\2\3\4"}, palette[3], palette[4]})},
      {"no image data", Join({rgb[0], rgb.back()})},
      {"no IEND", good.substr(0, good.size() - 12)},
      {"IEND with a wrong CRC", good.substr(0, good.size() - 1) + "\x83"},
      {"a text chunk running past the end", header + Be32(5000) + "tEXtComment"},
      {"a chunk claiming more than 2 GiB",
       header + Be32(0x80000000u) + "tEXt" + std::string(60, 'x')},
      {"image data cut short", good.substr(0, good.find("IEND") - 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Walk(c.file, PngTransparency::kHandOn));
    // A fresh image for each case, so that the check for empty pixels cannot be affected by an
    // earlier one.
    DecodedPng image;
    EXPECT_FALSE(Decode(c.file, image));
    EXPECT_TRUE(image.pixels.empty());
  }
}

// Whatever the metadata, a picture decodes to the same pixels on every system,
// and none of it is held.
TEST(PngChunkWalk, MetadataNeverChangesThePixels) {
  PngSpec rgb_trns = kRgbSpec;
  rgb_trns.trns_colour = std::vector<std::uint16_t>{1, 2, 3};
  // The compressed chunks are small in the file but inflate to 64 MiB and 8 MiB, which would show
  // in the memory peak if anything unpacked them. The 2 MiB prIv chunk is raw, so merely holding
  // it would show as well.
  const ChunkList metadata = {{"zTXt", TextBomb(64)},
                              {"iCCP", std::string("icc\0\0", 5) + TextBomb(8).substr(9)},
                              {"iTXt", std::string("T\0\1\0\0\0", 6) + TextBomb(8).substr(9)},
                              {"sRGB", "\0"},
                              {"gAMA", Be32(100000)},
                              {"sBIT", "\1\1\1"},
                              {"bKGD", std::string(6, '\x7F')},
                              {"prIv", std::string(2u << 20, 'u')}};
  // These are the pixels before finish_alpha is called, so black in a picture without transparency
  // is still opaque, 0xFF000000. A pixel matching the tRNS colour loses its alpha but keeps its
  // colour, 0x00010203. 16-bit grey keeps the high byte: 0x1234 becomes 0x12.
  const struct {
    const char* name;
    PngSpec spec;
    std::vector<std::uint32_t> pixels;
    bool has_alpha;
  } cases[] = {
      {"RGB", kRgbSpec, {0xFF000000u, 0xFF010203u, 0xFFFFFFFFu}, false},
      {"RGB with tRNS", rgb_trns, {0xFF000000u, 0x00010203u, 0xFFFFFFFFu}, true},
      {"palette with tRNS", kPaletteSpec, {0x000A141Eu, 0x8028323Cu, 0xFF46505Au}, true},
      {"16-bit grey",
       {.width = 2, .colour_type = kGrey, .bit_depth = 16, .samples = {0x12, 0x34, 0xFF, 0x00}},
       {0xFF121212u, 0xFFFFFFFFu},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChunkList plain = Split(EncodePng(c.spec));
    // Metadata is placed both ahead of the image data and between it and IEND, since chunks are
    // allowed in both places.
    for (const char* where : {"IDAT", "IEND"}) {
      SCOPED_TRACE(where);
      DecodedPng image;
      PngCost cost;
      ASSERT_TRUE(Decode(Join(Insert(plain, where, metadata)), image, &cost));
      EXPECT_EQ(image.pixels, c.pixels);
      EXPECT_EQ(image.has_alpha, c.has_alpha);
      // Not one of the chunks is held, inflated or not: 2 MiB of them are raw.
      EXPECT_LT(cost.peak_bytes, 1u << 20);
    }
  }
}

TEST(PngPixels, EveryCodecLayoutGivesTheFilesPixels) {
  // One 2 x 2 RGB picture: (1, 2, 3), (4, 5, 6) / (7, 8, 9), (10, 11, 12).
  const PngHeader header{.width = 2, .height = 2, .bit_depth = 8, .colour_type = kRgb};
  // Left at its defaults, with no palette or tRNS, so each layout must come out opaque.
  PngChunks chunks;
  const std::vector<std::uint32_t> want = {0xFF010203u, 0xFF040506u, 0xFF070809u, 0xFF0A0B0Cu};
  // `rows` ends with the last pixel, not with a full stride. In the padded case a row is 6 bytes
  // in a stride of 8, so two rows take 8 + 6 = 14 bytes. In the 16-bit case the low byte comes
  // first and is dropped without rounding: 0xFF, 7 is 0x07FF and gives 7.
  const struct {
    const char* name;
    PixelLayout layout;
    std::size_t stride;
    std::vector<std::uint8_t> rows;
  } cases[] = {
      {"BGR with padded rows",
       {Layout::kBgr, 8, 24},
       8,
       {3, 2, 1, 6, 5, 4, 0xEE, 0xEE, 9, 8, 7, 12, 11, 10}},
      {"RGB", {Layout::kRgb, 8, 24}, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"BGRX", {Layout::kBgrx, 8, 32}, 8, {3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 0}},
      {"BGRA, opaque",
       {Layout::kBgra, 8, 32},
       8,
       {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}},
      {"16-bit RGB, little-endian samples",
       {Layout::kRgb, 16, 48},
       12,
       {0x99, 1, 0x99, 2, 0x99, 3, 0, 4,  0, 5,  0, 6,
        0xFF, 7, 0xFF, 8, 0xFF, 9, 0, 10, 0, 11, 0, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedPng out;
    // convert_pixels is given a picture whose size is already set; it fills in the pixels and
    // has_alpha.
    out.width = out.height = 2;
    ASSERT_TRUE(convert_pixels(c.rows, c.stride, c.layout, header, chunks, out));
    EXPECT_EQ(out.pixels, want);
    EXPECT_FALSE(out.has_alpha);
    // One byte short of the last row: refused, nothing read past the rows.
    std::vector<std::uint8_t> short_rows(c.rows.begin(), c.rows.end() - 1);
    DecodedPng refused;
    refused.width = refused.height = 2;
    EXPECT_FALSE(convert_pixels(short_rows, c.stride, c.layout, header, chunks, refused));
    EXPECT_TRUE(refused.pixels.empty());
  }
  DecodedPng out;
  out.width = out.height = 2;
  EXPECT_FALSE(convert_pixels(cases[1].rows, 5, cases[1].layout, header, chunks, out))
      << "a stride shorter than a row";
  // Two pixels of 12 bits need only 3 bytes, so the stride of 6 and the 12 bytes of rows are
  // ample. That leaves the sample depth as the reason for refusal.
  EXPECT_FALSE(convert_pixels(cases[1].rows, 6, {Layout::kRgb, 4, 12}, header, chunks, out))
      << "RGB of 4-bit samples";
}

}  // namespace
}  // namespace platform
