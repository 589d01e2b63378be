// Fixtures for the platform's unit tests: a private working directory, files
// named in UTF-8 (as the platform names them) on every system, and tiny PNG
// and WAV writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform_test {

// A fresh directory that becomes the working directory for the test's life.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

// A file's name: a path as it is, or a UTF-8 string (which Windows would
// otherwise read in its ANSI code page).
struct FilePath {
  FilePath(const std::filesystem::path& p) : path(p) {}
  FilePath(const std::string& utf8);
  FilePath(const char* utf8) : FilePath(std::string(utf8)) {}
  std::filesystem::path path;
};

// Reads a whole file as bytes (empty when missing).
std::string ReadFile(const FilePath& file);
void WriteFile(const FilePath& file, const std::string& bytes);

// PNG writer. `samples` holds the rows one after the other in the colour
// type's own layout (1 byte per sample at depth 8, 2 big-endian at 16).
struct PngSpec {
  int width = 1;
  int height = 1;
  int colour_type = 2;  // PNG_COLOR_TYPE_*
  int bit_depth = 8;
  std::vector<std::uint8_t> samples;
  std::vector<std::uint8_t> palette;                      // RGB triples
  std::vector<std::uint8_t> palette_alpha;                // tRNS for palettes
  std::optional<std::vector<std::uint16_t>> trns_colour;  // tRNS for grey/RGB
  bool interlaced = false;                                // Adam7
  // Chunks written before IDAT, as (type, body); their CRCs are computed.
  std::vector<std::pair<std::string, std::string>> extra_chunks;
};
std::string EncodePng(const PngSpec& spec);
void WritePng(const FilePath& file, const PngSpec& spec);

// A RIFF file from raw chunks ("id", body); bodies of odd size get a pad.
struct RiffChunk {
  std::string id;
  std::string body;
};
std::string EncodeRiff(const std::vector<RiffChunk>& chunks, const std::string& form = "WAVE");
// The 16-byte "fmt " body of PCM.
std::string PcmFormat(int channels, int rate, int bits);
std::string Samples16(const std::vector<std::int16_t>& samples);

}  // namespace platform_test
