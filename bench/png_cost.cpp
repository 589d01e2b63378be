// What hostile PNG files cost the picture decoder of this build (libpng on
// Linux, the Windows Imaging Component on Windows): each file is written to a
// scratch folder, then decoded from there in a process of its own, read a
// piece at a time as the game's file layer reads it, and the process's peak
// resident memory is printed before and after the decode, with the decode's
// own count of what it held (PngCost) and its time.
//
//   png_cost                     every file, one child process each
//   png_cost --decode PATH N     file N of the list, at PATH, in this process
//
// The figures are the point; nothing here passes or fails.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/png_decode.hpp"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

double PeakMiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024;  // KiB
#endif
}

void PutBe32(std::string& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i)));
}

std::string Chunk(const std::string& type, const std::string& body) {
  std::string out;
  PutBe32(out, static_cast<std::uint32_t>(body.size()));
  out += type + body;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  PutBe32(out, static_cast<std::uint32_t>(crc));
  return out;
}

// A zlib stream of `bytes` bytes that `row(y, out)` gives a row at a time
// (`count` rows), deflated as they come so that no whole copy is held.
std::string DeflateRows(std::size_t count,
                        const std::function<void(std::size_t, std::string&)>& row,
                        int strategy = Z_DEFAULT_STRATEGY) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15, 9, strategy);
  std::string out, piece;
  std::vector<unsigned char> buffer(1 << 16);
  for (std::size_t y = 0; y <= count; ++y) {
    piece.clear();
    if (y < count) row(y, piece);
    z.next_in = reinterpret_cast<Bytef*>(piece.data());
    z.avail_in = static_cast<uInt>(piece.size());
    const int flush = y < count ? Z_NO_FLUSH : Z_FINISH;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

std::string Header(std::uint32_t width, std::uint32_t height, int depth, int colour_type) {
  std::string body;
  PutBe32(body, width);
  PutBe32(body, height);
  body += {static_cast<char>(depth), static_cast<char>(colour_type), 0, 0, 0};
  return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", body);
}

// A W x H RGB picture of grey rows, with `extra` before its image data.
std::string Picture(std::uint32_t side, const std::string& extra) {
  const std::string idat = DeflateRows(side, [side](std::size_t y, std::string& row) {
    row.push_back('\0');
    row.append(std::size_t{side} * 3, static_cast<char>(y));
  });
  return Header(side, side, 8, 2) + extra + Chunk("IDAT", idat) + Chunk("IEND", "");
}

// A zlib stream that inflates to `gib` GiB of zero bytes, about 1 MiB a GiB
// (made once: a few seconds a GiB).
const std::string& Bomb(std::size_t gib) {
  static std::string stream;
  if (stream.empty()) {
    stream = DeflateRows(
        gib << 10, [](std::size_t, std::string& row) { row.assign(1 << 20, '\0'); }, Z_RLE);
  }
  return stream;
}

struct HostileFile {
  const char* name;
  std::function<std::string()> make;
};

const std::vector<HostileFile>& Files() {
  static const std::vector<HostileFile> files = {
      {"plain 256 x 256 RGB", [] { return Picture(256, ""); }},
      {"zTXt inflating to 1 GiB",
       [] { return Picture(256, Chunk("zTXt", std::string("Comment\0\0", 9) + Bomb(1))); }},
      {"iCCP inflating to 1 GiB",
       [] { return Picture(256, Chunk("iCCP", std::string("icc\0\0", 5) + Bomb(1))); }},
      {"iTXt inflating to 1 GiB",
       [] { return Picture(256, Chunk("iTXt", std::string("Comment\0\1\0\0\0", 12) + Bomb(1))); }},
      {"unknown chunk of 15 MiB",
       [] { return Picture(256, Chunk("prIv", std::string(15u << 20, 'u'))); }},
      {"100000 text chunks",
       [] {
         std::string chunks;
         for (int i = 0; i < 100000; ++i)
           chunks += Chunk("tEXt", "Comment" + std::string(1, '\0') + "x");
         return Picture(256, chunks);
       }},
      {"image data inflating to 1 GiB, past its rows",
       [] { return Header(256, 256, 8, 0) + Chunk("IDAT", Bomb(1)) + Chunk("IEND", ""); }},
      {"image data in 100000 chunks",
       [] {
         const std::string idat = DeflateRows(
             1024,
             [](std::size_t y, std::string& row) {
               row.push_back('\0');
               for (int x = 0; x < 1024 * 3; ++x) row.push_back(static_cast<char>(x * y));
             },
             Z_HUFFMAN_ONLY);
         std::string file = Header(1024, 1024, 8, 2);
         const std::size_t piece = idat.size() / 100000 + 1;
         for (std::size_t at = 0; at < idat.size(); at += piece) {
           file += Chunk("IDAT", idat.substr(at, piece));
         }
         return file + Chunk("IEND", "");
       }},
      {"8192 x 8192 declared, 100 bytes of data",
       [] {
         return Header(8192, 8192, 8, 6) + Chunk("IDAT", std::string(100, '\0')) +
                Chunk("IEND", "");
       }},
      {"8192 x 8192 1-bit, every other pixel clear",
       [] {
         const std::string idat = DeflateRows(8192, [](std::size_t, std::string& row) {
           row.push_back('\0');
           row.append(1024, '\x55');
         });
         return Header(8192, 8192, 1, 3) + Chunk("PLTE", std::string("\0\0\0\xFF\xFF\xFF", 6)) +
                Chunk("tRNS", std::string(1, '\0')) + Chunk("IDAT", idat) + Chunk("IEND", "");
       }},
      {"2048 x 2048 with its image data cut in half",
       [] {
         const std::string whole = Picture(2048, "");
         return whole.substr(0, whole.size() / 2);
       }},
      {"text chunk claiming 2 GiB",
       [] {
         std::string file = Picture(16, "");
         file.resize(33);
         PutBe32(file, 0x7FFFFFFFu);
         return file + "tEXtComment" + std::string(64, '\0');
       }},
      {"largest allowed, 2896 x 2896 RGB", [] { return Picture(2896, ""); }},
  };
  return files;
}

// A file read a piece at a time, as the decoder's input.
class FileInput final : public platform::PngInput {
 public:
  explicit FileInput(std::FILE* file) : file_(file) {}
  std::size_t Read(void* out, std::size_t n) override { return std::fread(out, 1, n, file_); }
  std::int64_t Size() override {
    const long at = std::ftell(file_);
    std::fseek(file_, 0, SEEK_END);
    const long size = std::ftell(file_);
    std::fseek(file_, at, SEEK_SET);
    return size;
  }

 private:
  std::FILE* file_;
};

int Measure(const char* path, const char* name) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 2;
  }
  FileInput input(file);
  const std::int64_t size = input.Size();
  const double before = PeakMiB();
  platform::DecodedPng image;
  platform::PngCost cost;
  const auto start = std::chrono::steady_clock::now();
  const bool ok = platform::decode_png(input, image, &cost);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fclose(file);
  std::printf("%-46s %10lld bytes  %-8s  peak %7.1f MiB (%5.1f before)  held %7.1f MiB  %6.3f s\n",
              name, static_cast<long long>(size), ok ? "decoded" : "refused", PeakMiB(), before,
              static_cast<double>(cost.peak_bytes) / (1 << 20), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--decode") {
    const std::size_t index = std::strtoul(argv[3], nullptr, 10);
    if (index < Files().size()) return Measure(argv[2], Files()[index].name);
  }
  if (argc != 1) {
    std::fprintf(stderr, "usage: png_cost [--decode PATH INDEX]\n");
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "janken-png-cost";
  std::filesystem::create_directories(folder);
  std::printf("%-46s %16s  %-8s  peak resident memory of its process\n", "file", "size", "result");
  std::fflush(stdout);
  int failures = 0, index = 0;
  for (const HostileFile& file : Files()) {
    const std::filesystem::path path = folder / (std::to_string(index++) + ".png");
    {
      const std::string bytes = file.make();
      std::FILE* out = std::fopen(path.string().c_str(), "wb");
      if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        return 2;
      }
      std::fclose(out);
    }
    std::string command = std::string("\"") + argv[0] + "\" --decode \"" + path.string() + "\" " +
                          std::to_string(index - 1);
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd takes off the outer quotes
#endif
    failures += std::system(command.c_str()) != 0;
    std::fflush(stdout);
    std::filesystem::remove(path);
  }
  std::filesystem::remove(folder);
  return failures == 0 ? 0 : 1;
}
