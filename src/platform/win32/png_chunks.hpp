// What the Windows PNG decoder reads from a PNG's chunks itself rather than
// take from the system's codec: the header, the palette and the transparency
// chunk, which decide the alpha rules and the pixel values exactly as libpng
// would, and the checks libpng makes on the chunk structure (critical chunks
// with good CRCs, complete, ending in IEND).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace platform::win32 {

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

// The bytes a decode of this picture could take from its file at most: the
// filtered rows, a stored (uncompressed) stream's overhead, and room for
// metadata. A longer file is not read.
std::uint64_t max_png_file_bytes(const PngHeader& header);

struct PngChunks {
  // The palette as 256 entries of 0xAARRGGBB: PLTE's colours, tRNS's alpha
  // (255 past its end), black for indices past the palette.
  std::array<std::uint32_t, 256> palette{};
  int palette_size = 0;
  bool has_trns = false;
  std::array<std::uint16_t, 3> trns_colour{};  // grey in [0], or red, green, blue
};

// Walks the whole file's chunks. Nothing when the structure is broken: a chunk
// runs past the end, a critical chunk's CRC is wrong, a palette picture has
// no PLTE, there is no IDAT, or the file does not end with IEND. An ancillary
// tRNS with a wrong CRC is ignored, as libpng ignores it.
std::optional<PngChunks> read_png_chunks(std::span<const std::uint8_t> file,
                                         const PngHeader& header);

// Renames every tRNS chunk of a file that read_png_chunks accepted to a
// private chunk the codec skips (with a CRC to match), so that the codec
// decodes the file's own samples and indices: codecs apply tRNS in ways of
// their own (one turns 1-bit grey with tRNS into black), and the alpha rules
// are ours to apply.
void hide_transparency(std::span<std::uint8_t> file);

}  // namespace platform::win32
