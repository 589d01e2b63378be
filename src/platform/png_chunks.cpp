#include "platform/png_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "archive/bytes.hpp"

namespace platform {
namespace {

constexpr std::uint8_t kSignature[kPngSignatureSize] = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint64_t kMetadataRoom = 16u << 20;
// Deflate expands at most 1032 times, and one bit of a 1-bit picture becomes
// 32 bits of a pixel: a picture needs at least width * height * 4 /
// (1032 * 32) bytes of file.
constexpr std::uint64_t kMaxExpansion = 1032 * 32;
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
// The IEND every decoder is handed, whatever body the file's own claimed.
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

const std::array<std::uint32_t, 256>& crc_table() {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// CRC-32 in steps: start at 0xFFFFFFFF, and the CRC is the last value's
// complement.
std::uint32_t crc_step(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  const auto& table = crc_table();
  for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return ~crc_step(0xFFFFFFFFu, bytes); }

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

int channels(int colour_type) {
  constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  return kChannels[colour_type];
}

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A tRNS body into `chunks`; false (and `chunks` unchanged) when libpng would
// ignore it: for a palette, empty or longer than the palette (as it is before
// PLTE); for grey or RGB, not one 16-bit sample per channel; for pictures with
// an alpha channel, any.
bool read_trns(std::span<const std::uint8_t> body, const PngHeader& header, PngChunks& chunks) {
  if (header.colour_type == 3) {
    if (body.empty() || body.size() > static_cast<std::size_t>(chunks.palette_size)) return false;
    for (std::size_t i = 0; i < body.size(); ++i) {
      chunks.palette[i] = (chunks.palette[i] & 0x00FFFFFFu) | std::uint32_t{body[i]} << 24;
    }
    chunks.has_trns = true;
    return true;
  }
  const std::size_t samples = header.colour_type == 0 ? 1 : 3;
  if (header.colour_type == 4 || header.colour_type == 6 || body.size() != samples * 2) {
    return false;
  }
  for (std::size_t k = 0; k < samples; ++k) {
    chunks.trns_colour[k] = archive::ReadBe16(body, 2 * k);
  }
  chunks.has_trns = true;
  return true;
}

}  // namespace

std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> head) {
  if (head.size() < kPngHeadSize || std::memcmp(head.data(), kSignature, sizeof kSignature) != 0 ||
      archive::ReadBe32(head, 8) != 13 || std::memcmp(head.data() + 12, "IHDR", 4) != 0 ||
      crc32(head.subspan(12, 17)) != archive::ReadBe32(head, 29)) {
    return std::nullopt;
  }
  PngHeader h;
  h.width = archive::ReadBe32(head, 16);
  h.height = archive::ReadBe32(head, 20);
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

std::uint64_t max_png_file_bytes(const PngHeader& h) {
  const std::uint64_t row_bits = std::uint64_t{h.width} * channels(h.colour_type) * h.bit_depth;
  const std::uint64_t rows = std::uint64_t{h.height} * ((row_bits + 7) / 8 + 1);
  return kPngHeadSize + rows + rows / 8 + kMetadataRoom;
}

PngChunkWalk::PngChunkWalk(PngInput& source, PngTransparency transparency)
    : source_(source), transparency_(transparency), source_size_(source.Size()) {
  chunks_.palette.fill(0xFF000000u);
}

bool PngChunkWalk::take(void* out, std::size_t n) {
  const std::size_t got = source_.Read(out, n);
  consumed_ += got;
  return got == n && (limit_ == 0 || consumed_ <= limit_);
}

bool PngChunkWalk::skip(std::uint64_t n) {
  std::uint8_t scratch[4096];
  while (n > 0) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
    if (!take(scratch, step)) return false;
    n -= step;
  }
  return true;
}

bool PngChunkWalk::Start() {
  if (state_ != State::kNew) return false;
  state_ = State::kFailed;
  if (!take(staged_.data(), kPngHeadSize)) return false;
  const std::optional<PngHeader> header =
      read_png_header(std::span<const std::uint8_t>(staged_.data(), kPngHeadSize));
  if (!header) return false;
  header_ = *header;
  limit_ = max_png_file_bytes(header_);
  const std::uint64_t pixels = std::uint64_t{header_.width} * header_.height;
  if (pixels > kMaxPicturePixels) return false;
  if (source_size_ >= 0) {
    const auto size = static_cast<std::uint64_t>(source_size_);
    if (size > limit_ || pixels * 4 > size * kMaxExpansion) return false;
  }
  stage(kPngHeadSize);
  state_ = State::kReady;
  return true;
}

// Reads a chunk's body and CRC (at most a palette's) into the staging area
// after its header; `crc_at` is where the CRC landed.
bool PngChunkWalk::take_small_chunk(std::uint32_t length, std::size_t& crc_at) {
  if (!take(staged_.data() + 8, std::size_t{length} + 4)) return false;
  crc_at = 8 + std::size_t{length};
  return true;
}

// Ends an IDAT body: its CRC must match what went by.
bool PngChunkWalk::end_body() {
  if (!take(staged_.data(), 4) || ~body_crc_ != archive::ReadBe32(staged_.data())) return false;
  stage(4);
  return true;
}

// Reads the next chunk's header and stages what the decoder gets of it.
bool PngChunkWalk::next_chunk() {
  std::uint8_t head[8];
  if (!take(head, sizeof head)) return false;  // ends before IEND
  const std::uint32_t length = archive::ReadBe32(head);
  if (length > kMaxChunkLength) return false;
  if (source_size_ >= 0 &&
      (consumed_ > static_cast<std::uint64_t>(source_size_) ||
       std::uint64_t{length} + 4 > static_cast<std::uint64_t>(source_size_) - consumed_)) {
    return false;  // runs past the end: nothing of it is read
  }
  if (!std::all_of(head + 4, head + 8, is_letter)) return false;
  const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
  const bool critical = (head[4] & 0x20) == 0;
  std::memcpy(staged_.data(), head, sizeof head);

  if (type == "IDAT") {
    if (header_.colour_type == 3 && !seen_plte_) return false;
    seen_idat_ = true;
    body_left_ = length;
    body_crc_ = crc_step(0xFFFFFFFFu, std::span<const std::uint8_t>(head + 4, 4));
    stage(8);
    if (length == 0) {
      // The CRC follows at once; stage it behind the header.
      std::uint8_t crc[4];
      if (!take(crc, 4) || ~body_crc_ != archive::ReadBe32(crc)) return false;
      std::memcpy(staged_.data() + 8, crc, 4);
      stage(12);
    }
    return true;
  }
  if (type == "IEND") {
    // Its body, which should be empty, is read past; its CRC still counts.
    std::uint32_t crc = crc_step(0xFFFFFFFFu, std::span<const std::uint8_t>(head + 4, 4));
    std::uint8_t scratch[4096];
    for (std::uint32_t left = length; left > 0;) {
      const std::size_t step = std::min<std::size_t>(left, sizeof scratch);
      if (!take(scratch, step)) return false;
      crc = crc_step(crc, std::span<const std::uint8_t>(scratch, step));
      left -= static_cast<std::uint32_t>(step);
    }
    if (!take(scratch, 4) || ~crc != archive::ReadBe32(scratch) || !seen_idat_) return false;
    std::memcpy(staged_.data(), kIend, sizeof kIend);
    stage(sizeof kIend);
    state_ = State::kDone;
    return true;
  }
  if (type == "PLTE" && header_.colour_type == 3) {
    // Once, before the image data, of whole entries, at most 256 of them.
    if (seen_plte_ || seen_idat_ || length == 0 || length % 3 != 0 || length > 3 * 256) {
      return false;
    }
    std::size_t crc_at = 0;
    if (!take_small_chunk(length, crc_at) ||
        crc32(std::span<const std::uint8_t>(staged_.data() + 4, length + 4)) !=
            archive::ReadBe32(staged_.data() + crc_at)) {
      return false;
    }
    seen_plte_ = true;
    // No more entries than the depth can index.
    chunks_.palette_size = static_cast<int>(std::min(length / 3, 1u << header_.bit_depth));
    const std::uint8_t* body = staged_.data() + 8;
    for (int i = 0; i < chunks_.palette_size; ++i) {
      chunks_.palette[i] = 0xFF000000u | std::uint32_t{body[3 * i]} << 16 |
                           std::uint32_t{body[3 * i + 1]} << 8 | body[3 * i + 2];
    }
    stage(crc_at + 4);
    return true;
  }
  if (type == "tRNS" && length <= 256) {
    // The first one before the image data, with a good CRC and a body the
    // colour type admits; any other is dropped, as libpng ignores it.
    std::size_t crc_at = 0;
    if (!take_small_chunk(length, crc_at)) return false;
    const bool crc_good = crc32(std::span<const std::uint8_t>(staged_.data() + 4, length + 4)) ==
                          archive::ReadBe32(staged_.data() + crc_at);
    const bool used =
        crc_good && !seen_idat_ && !chunks_.has_trns &&
        read_trns(std::span<const std::uint8_t>(staged_.data() + 8, length), header_, chunks_);
    stage(used && transparency_ == PngTransparency::kHandOn ? crc_at + 4 : 0);
    return true;
  }
  // A second IHDR and unknown critical chunks break the file; every other
  // chunk (a palette of suggestions too) is dropped unread.
  if (critical && type != "PLTE") return false;
  stage(0);
  return skip(std::uint64_t{length} + 4);
}

std::size_t PngChunkWalk::Read(void* out, std::size_t n) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    if (staged_at_ < staged_size_) {
      const std::size_t step = std::min(n - done, staged_size_ - staged_at_);
      std::memcpy(bytes + done, staged_.data() + staged_at_, step);
      staged_at_ += step;
      done += step;
      continue;
    }
    if (state_ != State::kReady) break;
    if (body_left_ > 0) {
      const std::size_t step = std::min<std::size_t>(n - done, body_left_);
      if (!take(bytes + done, step)) {
        state_ = State::kFailed;
        break;
      }
      body_crc_ = crc_step(body_crc_, std::span<const std::uint8_t>(bytes + done, step));
      body_left_ -= static_cast<std::uint32_t>(step);
      done += step;
      if (body_left_ == 0 && !end_body()) state_ = State::kFailed;
      continue;
    }
    if (!next_chunk()) {
      state_ = State::kFailed;
      stage(0);
    }
  }
  return done;
}

}  // namespace platform
