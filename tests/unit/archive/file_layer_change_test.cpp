// An archive overwritten in place while a file in it is being read (as `cp
// new.DXA サウンド.DXA` does while a streamed clip plays): the stream ends
// where the change is seen, and never delivers a byte of the new archive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

#ifndef _WIN32  // an open archive cannot be written on Windows

struct ChangeCase {
  const char* name;
  Bytes before;       // the archive when the stream is opened
  Bytes after;        // what is written over it
  std::string inner;  // the file read, inside the archive
  Bytes content;      // its bytes before
};

std::vector<ChangeCase> Cases() {
  const WriterOptions stored{.compress = false};
  return {
      {"stored, same size", Pack({{"clip.bin", Noise(300000, 1), false}}, stored),
       Pack({{"clip.bin", Noise(300000, 2), false}}, stored), "clip.bin",
       ToBytes(Noise(300000, 1))},
      {"stored, grown", Pack({{"clip.bin", Noise(300000, 1), false}}, stored),
       Pack({{"clip.bin", Noise(500000, 2), false}}, stored), "clip.bin",
       ToBytes(Noise(300000, 1))},
      // Decoded as it is read: 64 MiB of zeros, then of ones, from 2.6 MB of
      // body, far more than the decoder reads at a time.
      {"compressed, same size", ArchiveOfZeros(64u << 20, 0, 100),
       ArchiveOfZeros(64u << 20, 1, 100), "zeros.bin", Bytes(64u << 20, 0)},
  };
}

#endif

TEST(FileLayerChangeTest, AStreamEndsWhereItsArchiveWasOverwrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "an open archive cannot be written on Windows: it is open without write sharing";
#else
  for (const ChangeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string archive = dir / "サウンド.DXA";
    WriteBytes(archive, c.before);
    // Written an hour ago, as an archive is long before the game starts.
    fs::last_write_time(U8(archive), fs::file_time_type::clock::now() - std::chrono::hours(1));

    FileLayer files;
    const int stream = files.Open((dir / ("サウンド/" + c.inner)).c_str());
    ASSERT_GE(stream, 0);
    const std::size_t half = c.content.size() / 2;
    Bytes got(half);
    ASSERT_EQ(files.Read(stream, got.data(), half), half);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), c.content.begin()));

    {  // the same file, cut and written again
      std::ofstream out(U8(archive), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.after.data()),
                static_cast<std::streamsize>(c.after.size()));
    }
    Bytes rest(c.content.size() - half);
    std::size_t delivered = 0;
    while (const std::size_t n =
               files.Read(stream, rest.data() + delivered, rest.size() - delivered)) {
      delivered += n;
    }
    EXPECT_LT(delivered, rest.size()) << "read to the end of a changed archive";
    EXPECT_TRUE(std::equal(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(delivered),
                           c.content.begin() + static_cast<std::ptrdiff_t>(half)))
        << "bytes of the new archive";
    EXPECT_EQ(files.Read(stream, rest.data(), rest.size()), 0u) << "and nothing after";
    files.Close(stream);
  }
#endif
}

// Replaced by a rename (or removed), the open archive keeps its bytes: the
// stream reads on to its end, and the layer goes on opening files from the
// archive it has open, as it promises until the next start.
TEST(FileLayerChangeTest, AnArchiveReplacedByARenameServesItsOwnBytesToTheEnd) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows does not rename over a file that is open without delete sharing";
#else
  TempDir dir;
  const std::string archive = dir / "サウンド.DXA";
  const std::string content = Noise(300000, 1);
  WriteBytes(archive, Pack({{"clip.bin", content, false}, {"other.bin", "old", false}}));
  FileLayer files;
  const int stream = files.Open((dir / "サウンド/clip.bin").c_str());
  ASSERT_GE(stream, 0);
  std::string got(1000, '\0');
  ASSERT_EQ(files.Read(stream, got.data(), got.size()), got.size());

  const std::string replacement = dir / "new.DXA";
  WriteBytes(replacement,
             Pack({{"clip.bin", Noise(300000, 2), false}, {"other.bin", "new", false}}));
  fs::rename(U8(replacement), U8(archive));
  got.resize(content.size());
  got.resize(1000 + files.Read(stream, got.data() + 1000, content.size() - 1000));
  EXPECT_TRUE(got.substr(1000) == content.substr(1000));
  const int other = files.Open((dir / "サウンド/other.bin").c_str());
  char text[8];
  EXPECT_EQ(std::string(text, files.Read(other, text, sizeof text)), "old");
#endif
}

}  // namespace
}  // namespace archive::test
