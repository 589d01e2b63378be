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

}  // namespace
}  // namespace archive::test
