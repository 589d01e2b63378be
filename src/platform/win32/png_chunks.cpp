/*
 * Checks a PNG's header and walks its chunks without inflating any pixel data. The header that
 * read_png_header accepts is what max_png_file_bytes and read_png_chunks work from, so it has to
 * be read first. Both chunk walks start just past the signature and subtract offsets from an
 * unsigned size, so the file they get must be at least kPngSignatureSize bytes long.
 * hide_transparency rewrites the file in place, after which read_png_chunks no longer finds a tRNS
 * in it.
 */
#include "platform/win32/png_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/png_decode.hpp"

namespace platform::win32 {
namespace {

constexpr std::uint8_t kSignature[kPngSignatureSize] = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t kMetadataRoom = 16u << 20;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// The table is built once, on the first call. The term 0u - (c & 1) is all ones when the low bit
// is set and zero otherwise, which applies the polynomial without a branch.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool depth_allowed(int colour_type, int depth) {
  switch (colour_type) {
    case 0:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

// Indexed without a check, so the colour type must be 0 to 6; depth_allowed has already turned
// away 1 and 5, whose entries are 0.
int channels(int colour_type) {
  constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  return kChannels[colour_type];
}

// tRNS for grey or RGB: one 16-bit sample per channel, big-endian.
void read_trns(std::span<const std::uint8_t> body, const PngHeader& header, PngChunks& chunks) {
  if (header.colour_type == 3) {
    // Out of place (before PLTE), empty or longer than the palette: ignored.
    if (body.empty() || body.size() > static_cast<std::size_t>(chunks.palette_size)) return;
    // Only the alpha byte is replaced. Entries beyond a short tRNS keep the 0xFF they got from
    // PLTE and stay opaque.
    for (std::size_t i = 0; i < body.size(); ++i) {
      chunks.palette[i] = (chunks.palette[i] & 0x00FFFFFFu) | std::uint32_t{body[i]} << 24;
    }
    chunks.has_trns = true;
    return;
  }
  const std::size_t samples = header.colour_type == 0 ? 1 : 3;
  if (header.colour_type == 4 || header.colour_type == 6 || body.size() != samples * 2) return;
  for (std::size_t k = 0; k < samples; ++k) {
    chunks.trns_colour[k] = static_cast<std::uint16_t>(body[2 * k] << 8 | body[2 * k + 1]);
  }
  chunks.has_trns = true;
}

}  // namespace

std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> head) {
  // The size test comes first because the others index up to byte 32. The CRC covers the type and
  // the 13 body bytes, 17 from offset 12, and is stored at 29.
  if (head.size() < kPngHeadSize || std::memcmp(head.data(), kSignature, sizeof kSignature) != 0 ||
      be32(head, 8) != 13 || std::memcmp(head.data() + 12, "IHDR", 4) != 0 ||
      crc32(head.subspan(12, 17)) != be32(head, 29)) {
    return std::nullopt;
  }
  PngHeader h;
  h.width = be32(head, 16);
  h.height = be32(head, 20);
  h.bit_depth = head[24];
  h.colour_type = head[25];
  h.interlaced = head[28] == 1;
  if (h.width == 0 || h.height == 0 || h.width > kMaxPngSide || h.height > kMaxPngSide ||
      !depth_allowed(h.colour_type, h.bit_depth) || head[26] != 0 || head[27] != 0 ||
      head[28] > 1) {
    return std::nullopt;
  }
  return h;
}

// Each row is rounded up to whole bytes plus one filter byte, and an eighth is added for data that
// does not compress. For 100 x 10 RGB at 8 bits: 301 bytes a row, 3010 in all, plus 376, the head
// and kMetadataRoom.
std::uint64_t max_png_file_bytes(const PngHeader& h) {
  const std::uint64_t row_bits = std::uint64_t{h.width} * channels(h.colour_type) * h.bit_depth;
  const std::uint64_t rows = std::uint64_t{h.height} * ((row_bits + 7) / 8 + 1);
  return kPngHeadSize + rows + rows / 8 + kMetadataRoom;
}

std::optional<PngChunks> read_png_chunks(std::span<const std::uint8_t> file,
                                         const PngHeader& header) {
  PngChunks chunks;
  chunks.palette.fill(0xFF000000u);
  bool seen_idat = false, seen_plte = false;
  std::size_t at = kPngSignatureSize;
  // Twelve bytes are a chunk's length, type and CRC. The length check below keeps `at` from
  // passing the end, so the subtraction cannot wrap.
  while (file.size() - at >= 12) {
    const std::uint32_t length = be32(file, at);
    if (length > file.size() - at - 12) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    const auto body = file.subspan(at + 8, length);
    const bool crc_good = crc32(file.subspan(at + 4, length + 4)) == be32(file, at + 8 + length);
    // Bit 0x20 is the lower-case bit: clear in "IDAT", set in "tRNS". A damaged critical chunk
    // rejects the file, a damaged ancillary one is passed over.
    const bool critical = (type[0] & 0x20) == 0;
    if (critical && !crc_good) return std::nullopt;
    at += 12 + std::size_t{length};
    if (type == "IEND") {
      if (!seen_idat) return std::nullopt;
      return chunks;
    }
    if (type == "IDAT") {
      if (header.colour_type == 3 && !seen_plte) return std::nullopt;
      seen_idat = true;
    } else if (type == "PLTE" && header.colour_type == 3) {
      if (seen_plte || seen_idat) return std::nullopt;  // duplicate or out of place
      if (length % 3 != 0 || length == 0 || length / 3 > 256) return std::nullopt;
      seen_plte = true;
      // No more entries than the depth can index. (Other colour types' PLTE
      // is only a suggestion, not read.)
      chunks.palette_size = static_cast<int>(std::min(length / 3, 1u << header.bit_depth));
      for (int i = 0; i < chunks.palette_size; ++i) {
        chunks.palette[i] = 0xFF000000u | std::uint32_t{body[3 * i]} << 16 |
                            std::uint32_t{body[3 * i + 1]} << 8 | body[3 * i + 2];
      }
    } else if (type == "tRNS" && crc_good && !seen_idat && !chunks.has_trns) {
      read_trns(body, header, chunks);
    }
  }
  return std::nullopt;  // no IEND
}

void hide_transparency(std::span<std::uint8_t> file) {
  static constexpr char kHidden[4] = {'t', 'r', 'N', 's'};  // ancillary, private
  for (std::size_t at = kPngSignatureSize; file.size() - at >= 12;) {
    const std::uint32_t length = be32(file, at);
    if (length > file.size() - at - 12) return;
    if (std::memcmp(file.data() + at + 4, "tRNS", 4) == 0) {
      std::memcpy(file.data() + at + 4, kHidden, 4);
      // The CRC covers the type, so the new name needs a new one, stored big-endian. The length is
      // unchanged, and no other chunk moves.
      const std::uint32_t crc = crc32(file.subspan(at + 4, length + 4));
      for (int i = 0; i < 4; ++i)
        file[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    }
    at += 12 + std::size_t{length};
  }
}

}  // namespace platform::win32
