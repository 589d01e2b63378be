// Writes fuzz seeds made by our own packer and encoder:
//   DIR/archive/*  small archives of every version, both keys, code pages
//   DIR/decode/*   compressed blocks of a few kinds of content
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/encode.hpp"
#include "archive/writer.hpp"

namespace {

// Binary mode keeps newline bytes as they are on Windows. A file of the same name is replaced, and
// the folder must already exist.
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Adds numbered lines until there are at least n bytes, then cuts to exactly n, if need be inside
// a line or a UTF-8 character. Lines take 16 or 17 bytes, so Text(100) is six whole lines and
// "jank".
std::string Text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    s += "janken ";
    s += std::to_string(i % 97);
    s += " グー\n";
  }
  return s.substr(0, n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: fuzz_seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "archive");
  std::filesystem::create_directories(dir / "decode");

  const std::vector<archive::MemoryEntry> tree = {
      {"グー.png", Text(300), false},
      {"画像/パー.png", std::string(200, 'p'), false},
      {"画像/深い/a.txt", "abc", false},
      {"empty", "", false},
      {"サウンド", "", true},
  };
  int n = 0;
  // Up to ten archives, v0 and v0alt to v4alt; a combination that the packer turns down is neither
  // written nor counted.
  for (std::uint16_t version = 0; version <= 4; ++version) {
    for (bool alternate : {false, true}) {
      archive::WriterOptions options;
      options.version = version;
      options.alternate_key = alternate;
      if (auto bytes = archive::PackInMemory(tree, options)) {
        // The name piece by piece: GCC 12 warns falsely (-Wrestrict) on a + chain.
        std::string name = "v";
        name += std::to_string(version);
        if (alternate) name += "alt";
        WriteFile(dir / "archive" / name, *bytes);
        ++n;
      }
    }
  }
  archive::WriterOptions chinese;
  // 936 is the Windows code page for Simplified Chinese, so the names here must be ones it can
  // hold.
  chinese.code_page = 936;
  if (auto bytes = archive::PackInMemory({{"目录/文件.txt", Text(100), false}}, chinese)) {
    WriteFile(dir / "archive" / "cp936", *bytes);
    ++n;
  }

  std::vector<std::string> contents = {Text(2000), std::string(5000, '\0'),
                                       "abcabcabcabcabcabcabc"};
  std::string mixed;
  // 251 is prime and does not divide 7919, so 251 different bytes (0, 138, 25, ...) pass before
  // the sequence repeats.
  for (int i = 0; i < 3000; ++i) mixed += static_cast<char>((i * 7919) % 251);
  contents.push_back(mixed + mixed);
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(contents[i].data());
    const auto block = archive::EncodeBlock(std::span(data, contents[i].size()));
    // An empty block means the encoder produced none. Names follow the index in contents, so a
    // skipped one leaves a gap.
    if (!block.empty()) {
      std::string name = "block";
      name += std::to_string(i);
      WriteFile(dir / "decode" / name, block);
      ++n;
    }
  }
  std::printf("%d seeds written to %s\n", n, argv[1]);
  return 0;
}
