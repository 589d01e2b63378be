// Picture loading: PNG through libpng, fed from the asset file layer.
//
// The alpha rules: RGBA pictures keep their alpha, palette and RGB pictures
// gain one from a transparency (tRNS) chunk, grey pictures lose theirs. A
// companion picture named with "_a" before the extension, when present,
// replaces the alpha channel with its brightness. A picture left without alpha
// is colour-keyed: pixels exactly black become transparent.
#include "platform/picture.hpp"

#include <png.h>

#include <csetjmp>
#include <memory>
#include <optional>
#include <string>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

// Larger pictures are refused before any memory is taken for them.
constexpr png_uint_32 kMaxSide = 8192;
constexpr std::uint32_t kColourKey = 0x000000;

struct DecodedPng {
  int width = 0;
  int height = 0;
  bool has_alpha = false;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB
};

struct PngSource {
  archive::FileLayer* files;
  int stream;
};

// Buffers of one decode. They live outside the function that libpng may leave
// by longjmp, so that a damaged file cannot skip their destructors.
struct PngScratch {
  std::vector<png_byte> rgba;
  std::vector<png_bytep> rows;
};

void read_from_layer(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->files->Read(source->stream, out, length) != length) png_error(png, "truncated");
}

[[noreturn]] void on_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_png_warning(png_structp, png_const_charp) {}

// Everything that may raise a libpng error, kept out of the function that
// holds the setjmp so that no local of that function changes after it.
// It must hold no object with a destructor: a libpng error leaves it by longjmp.
__attribute__((noinline)) void read_png_body(png_structp png, png_infop info, PngScratch& scratch,
                                             DecodedPng& out) {
  png_read_info(png, info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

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
  if (png_get_channels(png, info) != 4 || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) {
    png_error(png, "unexpected layout");
  }

  std::vector<png_byte>& rgba = scratch.rgba;
  rgba.resize(static_cast<std::size_t>(width) * height * 4);
  scratch.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) {
    scratch.rows[y] = rgba.data() + std::size_t{y} * width * 4;
  }
  png_read_image(png, scratch.rows.data());
  png_read_end(png, nullptr);

  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    const png_byte* p = &rgba[i * 4];
    out.pixels[i] =
        std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
}

bool decode_png(archive::FileLayer& files, int stream, PngScratch& scratch, DecodedPng& out) {
  png_byte signature[8];
  if (files.Read(stream, signature, sizeof signature) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return false;
  }
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{&files, stream};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, read_from_layer);
  png_set_sig_bytes(png, sizeof signature);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  read_png_body(png, info, scratch, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

enum class LoadResult { kOk, kMissing, kUndecodable };

LoadResult load_png(archive::FileLayer& files, const std::string& path, DecodedPng& out) {
  int stream = files.Open(path.c_str());
  if (stream < 0) return LoadResult::kMissing;
  PngScratch scratch;
  bool ok = decode_png(files, stream, scratch, out);
  files.Close(stream);
  return ok ? LoadResult::kOk : LoadResult::kUndecodable;
}

// "画像/グー.png" -> "画像/グー_a.png"; a name without extension gets "_a" appended.
std::string companion_path(const std::string& path) {
  std::size_t name_start = path.find_last_of("/\\");
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < name_start) return path + "_a";
  return path.substr(0, dot) + "_a" + path.substr(dot);
}

struct Pictures {
  archive::FileLayer* files = nullptr;  // null while stopped
  std::vector<std::optional<Picture>> table;
};

Pictures& pictures() {
  static Pictures p;
  return p;
}

}  // namespace

Picture make_picture(int width, int height, std::vector<std::uint32_t> pixels) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels = std::move(pixels);
  picture.row_starts.reserve(static_cast<std::size_t>(height) + 1);
  for (int y = 0; y < height; ++y) {
    picture.row_starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
    const std::uint32_t* row = picture.pixels.data() + static_cast<std::size_t>(y) * width;
    int x = 0;
    while (x < width) {
      std::uint32_t alpha = row[x] >> 24;
      if (alpha == 0) {
        ++x;
        continue;
      }
      bool opaque = alpha == 0xFF;
      int start = x;
      while (x < width && (row[x] >> 24) != 0 && ((row[x] >> 24) == 0xFF) == opaque) ++x;
      picture.runs.push_back({start, x - start, opaque});
    }
  }
  picture.row_starts.push_back(static_cast<std::uint32_t>(picture.runs.size()));
  return picture;
}

const Picture* find_picture(int handle) {
  auto& table = pictures().table;
  if (handle < 1 || static_cast<std::size_t>(handle) > table.size()) return nullptr;
  const auto& slot = table[static_cast<std::size_t>(handle) - 1];
  return slot ? &*slot : nullptr;
}

void pictures_start(archive::FileLayer& files) { pictures().files = &files; }

void pictures_stop() { pictures() = Pictures{}; }

int LoadPicture(const char* path, int /*unused*/) {
  archive::FileLayer* files = pictures().files;
  if (files == nullptr || path == nullptr) return -1;
  DecodedPng image;
  switch (load_png(*files, path, image)) {
    case LoadResult::kMissing:
      log_format("グラフィックファイル %s がありません", path);
      return -1;
    case LoadResult::kUndecodable:
      log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", path);
      return -1;
    case LoadResult::kOk:
      break;
  }

  std::string mask_path = companion_path(path);
  DecodedPng mask;
  switch (load_png(*files, mask_path, mask)) {
    case LoadResult::kMissing:
      break;
    case LoadResult::kUndecodable:
      log_format("右記のグラフィックファイルのロードに失敗しました：%s \n", mask_path.c_str());
      break;
    case LoadResult::kOk:
      if (mask.width != image.width || mask.height != image.height) {
        log_format("アルファ画像 %s の大きさが %s と違うため使いません", mask_path.c_str(), path);
        break;
      }
      // The mask's brightness (its red channel; masks are grey) is the alpha.
      for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        image.pixels[i] = (image.pixels[i] & 0x00FFFFFFu) | (mask.pixels[i] & 0x00FF0000u) << 8;
      }
      image.has_alpha = true;
      break;
  }

  if (!image.has_alpha) {
    for (std::uint32_t& p : image.pixels) {
      p = (p & 0x00FFFFFFu) == kColourKey ? (p & 0x00FFFFFFu) : (p | 0xFF000000u);
    }
  }

  auto& table = pictures().table;
  table.emplace_back(make_picture(image.width, image.height, std::move(image.pixels)));
  return static_cast<int>(table.size());
}

}  // namespace platform
