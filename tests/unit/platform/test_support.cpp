/*
 * Builds test files byte by byte and gives each test a working directory of its own. PNG output is
 * assembled from big-endian chunks with CRCs around zlib-compressed rows, WAV output from
 * little-endian RIFF chunks. The encoders do not check that their input makes a valid file, so
 * tests can also produce broken ones. ScratchDirectory changes the working directory of the whole
 * process, so relative names in ReadFile and WriteFile resolve inside it while it lives.
 */
#include "test_support.hpp"

#include <zlib.h>

#include <array>
#include <atomic>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>

namespace platform_test {
namespace {

// Appends the low `bytes` bytes, lowest first: 0x0102 in two bytes becomes 02 01. Higher bits are
// dropped silently.
void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// The same with the highest byte first, as PNG wants its numbers: 0x0102 becomes 01 02.
void put_be(std::string& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A directory of its own under the system's temporary folder.
std::filesystem::path make_unique_directory() {
  static std::atomic<unsigned> counter{0};
  // The random number keeps separate processes apart, the counter separate calls within one
  // process.
  std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate =
        base /
        ("janken-platform-test-" + std::to_string(entropy()) + "-" + std::to_string(counter++));
    // create_directory returns false when the name already exists, so a directory made by someone
    // else is never taken over; the loop tries another name.
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot make a scratch directory");
}

// The length counts the body alone, while the CRC covers the type and the body but not the length.
void put_chunk(std::string& out, const std::string& type, const std::string& body) {
  put_be(out, static_cast<std::uint32_t>(body.size()), 4);
  const std::string typed = type + body;
  out += typed;
  put_be(out,
         static_cast<std::uint32_t>(
             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())),
         4);
}

int channels(int colour_type) {
  // Indexed by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4. Types 1 and 5
  // do not exist in PNG and give 0 channels, hence rows without any pixel bytes.
  constexpr int kChannels[] = {1, 0, 3, 1, 2, 0, 4};
  return colour_type >= 0 && colour_type <= 6 ? kChannels[colour_type] : 1;
}

// The pixel at (x, y) of `samples`, `bits` wide, appended to a row being
// packed from the top of each byte.
void copy_pixel(const std::vector<std::uint8_t>& samples, std::size_t row_bytes, int bits, int x,
                int y, std::vector<std::uint8_t>& row, std::size_t& bit) {
  const std::uint8_t* from = samples.data() + row_bytes * static_cast<std::size_t>(y);
  if (bits >= 8) {
    const std::size_t bytes = static_cast<std::size_t>(bits / 8);
    row.insert(row.end(), from + bytes * x, from + bytes * (x + 1));
    return;
  }
  const std::size_t at = static_cast<std::size_t>(x) * bits;
  // Shifts the pixel down to the low bits and masks off its neighbours. With 2 bits per pixel, x =
  // 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4. Widths of 1, 2 and 4 divide 8, so
  // a pixel never straddles two bytes.
  const unsigned value = (from[at / 8] >> (8 - bits - at % 8)) & ((1u << bits) - 1);
  // `bit` counts the bits packed into this row so far; at each multiple of 8 a fresh zero byte is
  // needed before anything can be or-ed into it.
  if (bit % 8 == 0) row.push_back(0);
  row.back() |= static_cast<std::uint8_t>(value << (8 - bits - bit % 8));
  bit += static_cast<std::size_t>(bits);
}

// The filtered rows (filter type 0) of the whole picture, or of each Adam7
// pass in turn.
std::string filtered_rows(const PngSpec& spec, const std::vector<std::uint8_t>& samples,
                          std::size_t row_bytes) {
  // The first column and row of a pass, then the steps between its columns and rows.
  struct Pass {
    int x0, y0, dx, dy;
  };
  constexpr std::array<Pass, 7> kAdam7 = {{{0, 0, 8, 8},
                                           {4, 0, 8, 8},
                                           {0, 4, 4, 8},
                                           {2, 0, 4, 4},
                                           {0, 2, 2, 4},
                                           {1, 0, 2, 2},
                                           {0, 1, 1, 2}}};
  const std::array<Pass, 1> whole = {{{0, 0, 1, 1}}};
  const std::span<const Pass> passes = spec.interlaced ? std::span<const Pass>(kAdam7) : whole;
  const int bits = channels(spec.colour_type) * spec.bit_depth;
  std::string out;
  for (const Pass& pass : passes) {
    // A pass without columns must leave no rows behind. A picture 4 pixels wide has none in the
    // second pass, which starts at column 4, and the row loop below would still emit filter bytes
    // for it.
    if (pass.x0 >= spec.width) continue;
    for (int y = pass.y0; y < spec.height; y += pass.dy) {
      std::vector<std::uint8_t> row;
      // Starts again for each row, because PNG rows begin on a byte boundary even when the
      // previous one ended inside a byte.
      std::size_t bit = 0;
      for (int x = pass.x0; x < spec.width; x += pass.dx) {
        copy_pixel(samples, row_bytes, bits, x, y, row, bit);
      }
      out.push_back('\0');
      out.append(row.begin(), row.end());
    }
  }
  return out;
}

std::string deflate(const std::string& raw) {
  // compressBound gives the worst-case size. compress2 replaces it with the length really written,
  // to which the string is cut below.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  // Remembered before anything changes. If no directory can be made, the exception leaves the
  // working directory as it was.
  previous_ = std::filesystem::current_path();
  path_ = make_unique_directory();
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // Steps out first, because Windows does not remove a directory that is in use as the working
  // directory. The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

FilePath::FilePath(const std::string& utf8)
    : path(std::filesystem::path(std::u8string(utf8.begin(), utf8.end()))) {}

std::string ReadFile(const FilePath& file) {
  std::ifstream in(file.path, std::ios::binary);
  std::ostringstream bytes;
  // With a missing file nothing can be inserted, so the string stays empty; callers cannot tell
  // that from an empty file.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const FilePath& file, const std::string& bytes) {
  if (file.path.has_parent_path()) std::filesystem::create_directories(file.path.parent_path());
  // Replaces earlier content. The temporary stream is closed at the end of this statement, so the
  // bytes are in the file when the function returns.
  std::ofstream(file.path, std::ios::binary) << bytes;
}

std::string EncodePng(const PngSpec& spec) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be(header, static_cast<std::uint32_t>(spec.width), 4);
  put_be(header, static_cast<std::uint32_t>(spec.height), 4);
  header += {static_cast<char>(spec.bit_depth), static_cast<char>(spec.colour_type), 0, 0,
             static_cast<char>(spec.interlaced ? 1 : 0)};
  put_chunk(out, "IHDR", header);
  if (!spec.palette.empty()) {
    // Drops a trailing incomplete triple: 7 bytes of palette are written as 6.
    put_chunk(out, "PLTE",
              std::string(spec.palette.begin(), spec.palette.end() - spec.palette.size() % 3));
  }
  // A transparent colour takes precedence over palette alpha; at most one tRNS chunk comes from
  // these two fields.
  if (spec.trns_colour) {
    std::string trns;
    for (std::uint16_t v : *spec.trns_colour) put_be(trns, v, 2);
    put_chunk(out, "tRNS", trns);
  } else if (!spec.palette_alpha.empty()) {
    put_chunk(out, "tRNS", std::string(spec.palette_alpha.begin(), spec.palette_alpha.end()));
  }
  for (const auto& [type, body] : spec.extra_chunks) put_chunk(out, type, body);
  // Rounds up to whole bytes: 5 grey pixels at depth 1 take (5 + 7) / 8 = 1 byte.
  const std::size_t row_bytes =
      (static_cast<std::size_t>(spec.width) * channels(spec.colour_type) * spec.bit_depth + 7) / 8;
  std::vector<std::uint8_t> samples = spec.samples;
  // Missing samples become zeros and surplus ones are cut, so copy_pixel stays inside the buffer
  // however few samples a test supplies.
  samples.resize(row_bytes * spec.height);
  put_chunk(out, "IDAT", deflate(filtered_rows(spec, samples, row_bytes)));
  put_chunk(out, "IEND", "");
  return out;
}

void WritePng(const FilePath& file, const PngSpec& spec) { WriteFile(file, EncodePng(spec)); }

std::string EncodeRiff(const std::vector<RiffChunk>& chunks, const std::string& form) {
  std::string body = form;
  for (const RiffChunk& chunk : chunks) {
    body += chunk.id;
    put_le(body, static_cast<std::uint32_t>(chunk.body.size()), 4);
    body += chunk.body;
    // The pad byte is left out of the chunk's own size but counted in the RIFF size: a body "abc"
    // is announced as 3 and takes 4 bytes.
    if (chunk.body.size() % 2) body.push_back('\0');
  }
  std::string out = "RIFF";
  put_le(out, static_cast<std::uint32_t>(body.size()), 4);
  return out + body;
}

// The fields are tag, channels, rate, bytes per second, block size and bits, at offsets 0, 2, 4,
// 8, 12 and 14. Tests overwrite single bytes at these offsets, so the order must hold. Stereo at
// 22050 Hz and 16 bits gives a block of 4 and 88200 bytes per second.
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
  // Negative samples are stored as two's complement: -2 becomes FE FF.
  for (std::int16_t s : samples) put_le(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

}  // namespace platform_test
