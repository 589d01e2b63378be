// Arbitrary bytes as a PNG file, read as the Windows decoder reads it: the
// chunk walk delivers what the system codec is handed, and the conversion of
// the codec's pixels runs over the same bytes as rows of any layout. Checks
// that the walk hands on only the picture's own chunks, each whole and with a
// good CRC, never more bytes than the file has, and the same chunks (less
// tRNS) whichever way the transparency chunk goes.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "archive/bytes.hpp"
#include "platform/png_chunks.hpp"
#include "platform/png_decode.hpp"
#include "platform/png_pixels.hpp"

namespace {

using platform::PngTransparency;

struct Walked {
  bool started = false;
  bool complete = false;
  platform::PngHeader header;
  platform::PngChunks chunks;
  std::vector<std::uint8_t> bytes;
};

Walked Walk(std::span<const std::uint8_t> file, PngTransparency transparency, std::size_t step) {
  platform::MemoryPngInput input(file);
  platform::PngChunkWalk walk(input, transparency);
  Walked out;
  out.started = walk.Start();
  if (!out.started) return out;
  for (;;) {
    const std::size_t have = out.bytes.size();
    out.bytes.resize(have + step);
    const std::size_t got = walk.Read(out.bytes.data() + have, step);
    out.bytes.resize(have + got);
    if (got < step) break;
  }
  out.complete = walk.complete();
  out.header = walk.header();
  out.chunks = walk.chunks();
  return out;
}

// The delivered chunks, less tRNS; aborts on any chunk a decoder must not get.
std::vector<std::uint8_t> CheckChunks(const std::vector<std::uint8_t>& bytes, bool trns_allowed) {
  std::vector<std::uint8_t> kept(bytes.begin(), bytes.begin() + 8);
  std::size_t at = 8;
  std::string_view last;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) std::abort();
    const std::uint32_t length = archive::ReadBe32(&bytes[at]);
    if (length > bytes.size() - at - 12) std::abort();
    const std::string_view type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    const auto crc = static_cast<std::uint32_t>(crc32(0, &bytes[at + 4], length + 4));
    if (crc != archive::ReadBe32(&bytes[at + 8 + length])) std::abort();
    if (type != "IHDR" && type != "PLTE" && type != "IDAT" && type != "IEND" &&
        !(trns_allowed && type == "tRNS")) {
      std::abort();
    }
    if (at == 8 && type != "IHDR") std::abort();
    if (type != "tRNS") kept.insert(kept.end(), &bytes[at], &bytes[at + 12 + length]);
    last = type;
    at += 12 + std::size_t{length};
  }
  if (last != "IEND") std::abort();
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const Walked kept = Walk(file, PngTransparency::kKeep, 4096);
  const Walked handed = Walk(file, PngTransparency::kHandOn, 1 + size % 13);
  if (kept.started != handed.started || kept.complete != handed.complete) std::abort();
  if (kept.bytes.size() > size || handed.bytes.size() > size) std::abort();
  if (kept.complete) {
    if (CheckChunks(kept.bytes, false) != kept.bytes) std::abort();
    if (CheckChunks(handed.bytes, true) != kept.bytes) std::abort();
  }
  if (!kept.started || size < 2) return 0;

  // The same bytes as the codec's rows, in a layout and stride the first
  // bytes choose: convert_pixels reads only what the rows hold.
  static const platform::PixelLayout kLayouts[] = {
      {platform::Layout::kGrey, 1, 1},    {platform::Layout::kGrey, 2, 2},
      {platform::Layout::kGrey, 4, 4},    {platform::Layout::kGrey, 16, 16},
      {platform::Layout::kIndexed, 1, 1}, {platform::Layout::kIndexed, 8, 8},
      {platform::Layout::kBgr, 8, 24},    {platform::Layout::kRgb, 16, 48},
      {platform::Layout::kBgrx, 8, 32},   {platform::Layout::kBgra, 8, 32},
      {platform::Layout::kRgba, 16, 64},  {platform::Layout::kBgra, 8, 24},
  };
  const platform::PixelLayout& layout = kLayouts[data[0] % std::size(kLayouts)];
  const std::size_t stride =
      (std::size_t{kept.header.width} * layout.bits_per_pixel + 7) / 8 + data[1] % 4;
  platform::DecodedPng out;
  out.width = static_cast<int>(kept.header.width);
  out.height = static_cast<int>(kept.header.height);
  if (platform::convert_pixels(file, stride, layout, kept.header, kept.chunks, out) &&
      out.pixels.size() != std::size_t{kept.header.width} * kept.header.height) {
    std::abort();
  }
  return 0;
}
