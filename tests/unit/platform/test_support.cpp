#include "test_support.hpp"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform_test {
namespace {

// Every test process gets SDL's headless drivers and a runtime directory of
// its own (the single-instance lock lives there), before any test runs.
struct HeadlessEnvironment {
  std::filesystem::path runtime_dir;
  HeadlessEnvironment() {
    char pattern[] = "/tmp/janken-platform-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    runtime_dir = pattern;
    setenv("XDG_RUNTIME_DIR", pattern, 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
  }
  ~HeadlessEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(runtime_dir, ignored);
  }
};
HeadlessEnvironment headless_environment;

void write_to_string(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}
void flush_nothing(png_structp) {}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  previous_ = std::filesystem::current_path();
  std::string pattern = (headless_environment.runtime_dir / "work-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string EncodePng(const PngSpec& spec) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png encoding failed");
  }
  png_set_write_fn(png, &out, write_to_string, flush_nothing);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3) {
    palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
  }
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  std::vector<std::uint8_t> palette_alpha = spec.palette_alpha;
  png_color_16 trns{};
  if (spec.trns_colour) {
    const auto& c = *spec.trns_colour;
    if (c.size() == 1) {
      trns.gray = c[0];
    } else {
      trns.red = c[0];
      trns.green = c[1];
      trns.blue = c[2];
    }
    png_set_tRNS(png, info, nullptr, 0, &trns);
  } else if (!palette_alpha.empty()) {
    png_set_tRNS(png, info, palette_alpha.data(), static_cast<int>(palette_alpha.size()), nullptr);
  }
  png_write_info(png, info);
  for (const auto& [type, body] : spec.extra_chunks) {
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(type.c_str()),
                    reinterpret_cast<png_const_bytep>(body.data()), body.size());
  }
  std::size_t row_bytes = png_get_rowbytes(png, info);
  std::vector<std::uint8_t> samples = spec.samples;
  samples.resize(row_bytes * spec.height);
  std::vector<png_bytep> rows;
  for (int y = 0; y < spec.height; ++y) rows.push_back(samples.data() + row_bytes * y);
  png_write_image(png, rows.data());  // passes over the rows as often as interlacing needs
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void WritePng(const std::filesystem::path& path, const PngSpec& spec) {
  WriteFile(path, EncodePng(spec));
}

std::string EncodeRiff(const std::vector<RiffChunk>& chunks, const std::string& form) {
  std::string body = form;
  for (const RiffChunk& chunk : chunks) {
    body += chunk.id;
    put_le(body, static_cast<std::uint32_t>(chunk.body.size()), 4);
    body += chunk.body;
    if (chunk.body.size() % 2) body.push_back('\0');
  }
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

std::string PcmFormat(int channels, int rate, int bits) {
  std::string fmt;
  int block = channels * bits / 8;
  put_le(fmt, 1, 2);
  put_le(fmt, static_cast<std::uint32_t>(channels), 2);
  put_le(fmt, static_cast<std::uint32_t>(rate), 4);
  put_le(fmt, static_cast<std::uint32_t>(rate * block), 4);
  put_le(fmt, static_cast<std::uint32_t>(block), 2);
  put_le(fmt, static_cast<std::uint32_t>(bits), 2);
  return fmt;
}

std::string Samples16(const std::vector<std::int16_t>& samples) {
  std::string out;
  for (std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

}  // namespace platform_test
