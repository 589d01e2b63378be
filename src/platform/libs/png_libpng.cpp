// PNG decoding through libpng with the alpha rules: RGBA pictures keep their
// alpha, palette and RGB pictures gain one from a transparency (tRNS) chunk,
// grey pictures lose theirs.
//
// Bounds. libpng reads the file through PngChunkWalk (png_chunks.hpp), which
// hands it only IHDR, PLTE, tRNS, IDAT and IEND, and has already refused
// files larger than their header allows, sides above kMaxPngSide, pictures
// of more than kMaxPicturePixels and pictures larger than their file could
// fill. libpng's own limits are set as well (sides, the size of any chunk it
// would buffer, the number of chunks it keeps, every chunk but those five
// skipped unread), and every libpng allocation goes through an allocator that
// counts it against a fixed budget.
//
// Memory. Within those bounds the machine may still have too little: then
// decode_png throws std::bad_alloc, as the other decoders do, once libpng has
// freed all it held. No exception ever passes through libpng, which is C and
// leaves by longjmp: where one could arise below it (our buffers, the input),
// it is caught and turned into a libpng error, and thrown again only once
// libpng is gone.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/png_chunks.hpp"
#include "platform/png_decode.hpp"

namespace platform {
namespace {

constexpr std::size_t kChunkMallocMax = 8u << 20;  // libpng's own safe default
constexpr png_uint_32 kChunkCacheMax = 128;
// Row buffers of an 8192-pixel row at 16 bits, zlib's window and state, the
// few small chunks libpng keeps, and one chunk of kChunkMallocMax.
constexpr std::size_t kLibpngBudget = kChunkMallocMax + (4u << 20);

// Counts every libpng allocation against kLibpngBudget. Each block carries
// its size in front of it so that the free function can give it back.
struct Budget {
  std::size_t held = 0;  // libpng's bytes
  std::size_t ours = 0;  // the image buffers
  std::size_t peak = 0;
  bool out_of_memory = false;  // the machine, not the budget, said no
  void note() { peak = std::max(peak, held + ours); }
};
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

png_voidp budget_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<Budget*>(png_get_mem_ptr(png));
  if (size > kLibpngBudget - std::min(budget->held, kLibpngBudget)) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    budget->out_of_memory = true;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  budget->held += size;
  budget->note();
  return block + kBlockHeader;
}

void budget_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<Budget*>(png_get_mem_ptr(png))->held -= size;
  std::free(block);
}

// Buffers of one decode. They live outside the function that libpng may leave
// by longjmp, so that a damaged file cannot skip their destructors.
struct PngScratch {
  PngInput* input = nullptr;
  Budget budget;
  std::vector<std::uint32_t> pixels;
  std::vector<png_bytep> rows;
};

// The input's Read, with an exception turned into false: `length` bytes or
// nothing to libpng.
bool read_exactly(PngScratch& scratch, png_bytep out, png_size_t length) noexcept {
  try {
    return scratch.input->Read(out, length) == length;
  } catch (const std::bad_alloc&) {
    scratch.budget.out_of_memory = true;
    return false;
  } catch (...) {
    return false;
  }
}

void read_input(png_structp png, png_bytep out, png_size_t length) {
  auto* scratch = static_cast<PngScratch*>(png_get_io_ptr(png));
  if (!read_exactly(*scratch, out, length)) png_error(png, "truncated");
}

// The image's buffers, or false when the machine has not the memory.
bool take_buffers(PngScratch& scratch, std::size_t pixels, png_uint_32 height) noexcept {
  try {
    scratch.pixels.resize(pixels);
    scratch.rows.resize(height);
    return true;
  } catch (const std::bad_alloc&) {
    scratch.budget.out_of_memory = true;
    return false;
  }
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// Sets the transformations that give 8-bit RGBA and the alpha rules.
void choose_transforms(png_structp png, png_infop info, DecodedPng& out) {
  const int bit_depth = png_get_bit_depth(png, info);
  const int colour_type = png_get_color_type(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  switch (colour_type) {
    case PNG_COLOR_TYPE_PALETTE:
      png_set_palette_to_rgb(png);  // also turns a tRNS chunk into alpha
      out.has_alpha = has_trns;
      break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      if (bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
      if (colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_strip_alpha(png);
      png_set_gray_to_rgb(png);
      out.has_alpha = false;
      break;
    case PNG_COLOR_TYPE_RGB:
      if (has_trns) png_set_tRNS_to_alpha(png);
      out.has_alpha = has_trns;
      break;
    default:  // RGBA
      out.has_alpha = true;
      break;
  }
  if (bit_depth == 16) png_set_strip_16(png);
  if (!out.has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// Everything that may raise a libpng error, kept out of the function that
// holds the setjmp so that no local of that function changes after it.
// It must hold no object with a destructor: a libpng error leaves it by longjmp.
__attribute__((noinline)) void read_png_body(png_structp png, png_infop info, PngScratch& scratch,
                                             DecodedPng& out) {
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  choose_transforms(png, info, out);
  if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_error(png, "unexpected layout");
  }
  // The walk has bounded the pixels (and both sides are at most kMaxPngSide,
  // libpng's user limits), so no product below overflows.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > kMaxPicturePixels) png_error(png, "more pixels than a picture may have");
  scratch.budget.ours = static_cast<std::size_t>(pixels) * 4 + height * sizeof(png_bytep);
  scratch.budget.note();
  // libpng writes RGBA bytes straight into the pixels, which are then turned
  // into ARGB values in place: each value is made from its own four bytes.
  if (!take_buffers(scratch, static_cast<std::size_t>(pixels), height)) {
    png_error(png, "out of memory");
  }
  png_bytep bytes = reinterpret_cast<png_bytep>(scratch.pixels.data());
  for (png_uint_32 y = 0; y < height; ++y) scratch.rows[y] = bytes + std::size_t{y} * width * 4;
  png_read_image(png, scratch.rows.data());
  png_read_end(png, nullptr);

  for (std::size_t i = 0; i < scratch.pixels.size(); ++i) {
    const png_byte* p = bytes + i * 4;
    scratch.pixels[i] =
        std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.swap(scratch.pixels);
}

void set_limits(png_structp png) {
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_chunk_cache_max(png, kChunkCacheMax);
  // Every chunk but IHDR, PLTE, tRNS, IDAT and IEND, known or not.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
}

bool run_decode(PngScratch& scratch, DecodedPng& out) {
  png_byte signature[8];
  if (scratch.input->Read(signature, sizeof signature) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return false;
  }
  png_structp png =
      png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning,
                               &scratch.budget, budget_malloc, budget_free);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &scratch, read_input);
  png_set_sig_bytes(png, sizeof signature);
  set_limits(png);
  read_png_body(png, info, scratch, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

bool decode_png(PngInput& input, DecodedPng& out, PngCost* cost) {
  PngChunkWalk walk(input, PngTransparency::kHandOn);
  PngScratch scratch;
  scratch.input = &walk;
  out = DecodedPng{};
  bool ok = walk.Start() && run_decode(scratch, out) && walk.complete();
  if (cost != nullptr) cost->peak_bytes = scratch.budget.peak;
  if (!ok) out = DecodedPng{};
  if (!ok && scratch.budget.out_of_memory) throw std::bad_alloc();
  return ok;
}

}  // namespace platform
