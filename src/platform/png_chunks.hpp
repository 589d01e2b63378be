// The walk over a PNG's chunks that every decoder reads through. A PNG is an
// 8-byte signature and a list of chunks (a 4-byte big-endian length, a 4-byte
// type of ASCII letters, the body, a CRC-32 of type and body), starting with
// IHDR and ending with IEND; a type whose first letter is upper case is
// critical, any other ancillary.
//
// The walk hands a decoder only the chunks a picture here is made of: IHDR,
// PLTE (of a palette picture), IDAT, IEND, and a valid transparency chunk
// (tRNS). Text, profiles, Exif and unknown ancillary chunks are read past and
// dropped, so no decoder ever holds one, whatever it claims to inflate to.
// It checks what libpng checks of the structure (critical chunks with good
// CRCs, in order, complete, ending in IEND) so that every decoder accepts and
// refuses the same files, and it keeps the header, the palette and the
// transparency chunk, from which the pixels' alpha is decided.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/png_decode.hpp"

namespace platform {

inline constexpr std::size_t kPngSignatureSize = 8;
// The signature and the whole IHDR chunk: what the header check needs.
inline constexpr std::size_t kPngHeadSize = kPngSignatureSize + 25;

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bit_depth = 0;
  int colour_type = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  bool interlaced = false;
};

// The signature and a valid IHDR (sides 1..kMaxPngSide, a depth the colour
// type allows), from the file's first kPngHeadSize bytes.
std::optional<PngHeader> read_png_header(std::span<const std::uint8_t> head);

// The bytes a file of this picture may have at most: the filtered rows, a
// stored (uncompressed) stream's overhead, and room for metadata. A longer
// file is not read.
std::uint64_t max_png_file_bytes(const PngHeader& header);

struct PngChunks {
  // The palette as 256 entries of 0xAARRGGBB: PLTE's colours, tRNS's alpha
  // (255 past its end), opaque black for indices past the palette.
  std::array<std::uint32_t, 256> palette{};
  int palette_size = 0;
  bool has_trns = false;
  std::array<std::uint16_t, 3> trns_colour{};  // grey in [0], or red, green, blue
};

// Whether the transparency chunk reaches the decoder, or only chunks().
enum class PngTransparency { kHandOn, kKeep };

// A PNG input that delivers the chunks of `source` a decoder is handed, in
// order, each with its own CRC. It delivers fewer bytes than asked (and
// never complete()) once the source breaks a rule.
class PngChunkWalk final : public PngInput {
 public:
  PngChunkWalk(PngInput& source, PngTransparency transparency);
  PngChunkWalk(const PngChunkWalk&) = delete;
  PngChunkWalk& operator=(const PngChunkWalk&) = delete;

  // Reads and checks the signature and IHDR, and refuses a file that a
  // picture of that header cannot have: longer than max_png_file_bytes, of
  // more than kMaxPicturePixels, or with more pixels than its bytes could
  // inflate to. False when the file is not to be decoded.
  bool Start();
  const PngHeader& header() const { return header_; }
  const PngChunks& chunks() const { return chunks_; }
  // True once IEND has been delivered after a whole, valid list of chunks.
  bool complete() const { return state_ == State::kDone && staged_at_ == staged_size_; }

  // Delivers nothing before Start() has succeeded.

  std::size_t Read(void* out, std::size_t n) override;
  // The source's size: no more than that is ever delivered.
  std::int64_t Size() override { return source_size_; }

 private:
  enum class State { kNew, kReady, kDone, kFailed };

  bool take(void* out, std::size_t n);
  bool skip(std::uint64_t n);
  bool next_chunk();
  bool take_small_chunk(std::uint32_t length, std::size_t& crc_at);
  bool end_body();
  void stage(std::size_t size) {
    staged_at_ = 0;
    staged_size_ = size;
  }

  PngInput& source_;
  const PngTransparency transparency_;
  const std::int64_t source_size_;
  std::uint64_t limit_ = 0;     // the most the source may be read
  std::uint64_t consumed_ = 0;  // what it has been
  State state_ = State::kNew;
  PngHeader header_;
  PngChunks chunks_;
  bool seen_plte_ = false;
  bool seen_idat_ = false;
  // Bytes ready to deliver: the head, a chunk's header, a small chunk whole
  // (at most a palette), or a CRC.
  std::array<std::uint8_t, 8 + 3 * 256 + 4> staged_{};
  std::size_t staged_at_ = 0;
  std::size_t staged_size_ = 0;
  // The IDAT body being delivered straight from the source, and its CRC so far.
  std::uint32_t body_left_ = 0;
  std::uint32_t body_crc_ = 0;
};

}  // namespace platform
