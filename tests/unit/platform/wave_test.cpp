/*
 * Checks how walk_wave finds the format record and the samples in a WAV file, and which error it
 * gives when it cannot. The first test feeds it whole files held in memory, most of them built by
 * EncodeRiff and some then damaged by the two helpers. The second hands it a read callback that
 * fails at one chosen byte, which shows which parts of the file the walk touches. In both, offsets
 * in the resulting layout count from the start of the file.
 */
#include "platform/wave.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;
using platform_test::RiffChunk;

// One file and the verdict expected for it.
struct WalkCase {
  const char* name;
  std::string file;
  WaveError error;
  std::string expected_data;  // when accepted
};

// `drop` must not exceed the string's size: the subtraction would wrap around and the string would
// come back uncut.
std::string Truncated(std::string s, std::size_t drop) { return s.substr(0, s.size() - drop); }

// Overwrites four bytes in place, so the file keeps its length and only the stated size changes.
// In the files below, offset 4 is the RIFF size, 16 the size of a leading fmt chunk, and 40 the
// size of the chunk after a 16-byte fmt body: 12 + 8 + 16 + 4.
std::string WithLe32At(std::string s, std::size_t offset, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<char>(v >> (8 * i));
  return s;
}

// One bext chunk may stand before fmt; a second one, or any other chunk tried here, may not. A
// RIFF size beyond the file is tolerated, whereas a smaller one ends the walk early. With 4 + 8 +
// 16 = 28 it stops right behind the fmt chunk, so the data chunk goes unseen; 8 + 2 more takes in
// the data header but only two of its four bytes, which makes that chunk too large.
TEST(WalkWave, FollowsTheChunkRules) {
  const std::string fmt = PcmFormat(1, 44100, 16);
  const std::string data = "\x01\x02\x03\x04";
  const WalkCase cases[] = {
      {"fmt first", EncodeRiff({{"fmt ", fmt}, {"data", data}}), WaveError::kNone, data},
      {"bext then fmt", EncodeRiff({{"bext", "xyz"}, {"fmt ", fmt}, {"data", data}}),
       WaveError::kNone, data},
      {"two bext before fmt",
       EncodeRiff({{"bext", "a"}, {"bext", "b"}, {"fmt ", fmt}, {"data", data}}),
       WaveError::kFmtNotFirst, ""},
      {"LIST before fmt", EncodeRiff({{"LIST", "info"}, {"fmt ", fmt}, {"data", data}}),
       WaveError::kFmtNotFirst, ""},
      {"data before fmt", EncodeRiff({{"data", data}, {"fmt ", fmt}}), WaveError::kFmtNotFirst, ""},
      {"odd chunks skipped with their pad byte",
       EncodeRiff({{"fmt ", fmt}, {"LIST", "odd"}, {"fact", "12345"}, {"data", data}}),
       WaveError::kNone, data},
      {"odd data", EncodeRiff({{"fmt ", fmt}, {"data", "abc"}}), WaveError::kNone, "abc"},
      {"empty data", EncodeRiff({{"fmt ", fmt}, {"data", ""}}), WaveError::kNone, ""},
      {"no data chunk", EncodeRiff({{"fmt ", fmt}, {"LIST", "info"}}), WaveError::kNoData, ""},
      {"no chunks at all", EncodeRiff({}), WaveError::kFmtNotFirst, ""},
      {"fmt too small", EncodeRiff({{"fmt ", fmt.substr(0, 14)}, {"data", data}}),
       WaveError::kFmtTooSmall, ""},
      {"not RIFF", "RIFX" + EncodeRiff({{"fmt ", fmt}}).substr(4), WaveError::kNotRiffWave, ""},
      {"not WAVE", EncodeRiff({{"fmt ", fmt}, {"data", data}}, "AVI "), WaveError::kNotRiffWave,
       ""},
      {"shorter than a header", "RIFF\x04\0\0\0WAV", WaveError::kNotRiffWave, ""},
      {"data runs past the end", Truncated(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 1),
       WaveError::kChunkTooLarge, ""},
      {"skipped chunk runs past the end",
       WithLe32At(EncodeRiff({{"fmt ", fmt}, {"LIST", "ab"}, {"data", data}}), 40, 0xFFFFFFF0u),
       WaveError::kChunkTooLarge, ""},
      {"fmt size near 2^32", WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 16, ~0u),
       WaveError::kChunkTooLarge, ""},
      {"header cut inside a chunk header",
       EncodeRiff({{"fmt ", fmt}}) + std::string("data\x04\0", 6), WaveError::kNoData, ""},
      // An unfinished recording holds a RIFF size of 0; no size below the
      // four bytes of "WAVE" may let the walk start past its own end.
      {"RIFF size 0", WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 0),
       WaveError::kRiffTooSmall, ""},
      {"RIFF size 3", WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 3),
       WaveError::kRiffTooSmall, ""},
      {"RIFF size 4 holds no chunk", WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 4),
       WaveError::kFmtNotFirst, ""},
      {"RIFF size ends inside the data chunk",
       WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 4 + 8 + 16 + 8 + 2),
       WaveError::kChunkTooLarge, ""},
      {"RIFF size larger than the file",
       WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 0xFFFFFFFFu), WaveError::kNone,
       data},
      {"RIFF size shorter than the file ends the walk",
       WithLe32At(EncodeRiff({{"fmt ", fmt}, {"data", data}}), 4, 4 + 8 + 16), WaveError::kNoData,
       ""},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of exactly the file's size, so that ASan sees any read past it.
    std::vector<std::uint8_t> file(c.file.begin(), c.file.end());
    WaveWalk walk = walk_wave(file);
    EXPECT_EQ(walk.error, c.error);
    // After an error there is no layout to compare.
    if (c.error != WaveError::kNone) continue;
    EXPECT_EQ(walk.layout.fmt_size, fmt.size());
    EXPECT_EQ(c.file.substr(walk.layout.fmt_offset, walk.layout.fmt_size), fmt);
    // The size is the one stated in the chunk, without the pad byte, so "abc" must come back as
    // three bytes.
    EXPECT_EQ(c.file.substr(walk.layout.data_offset, walk.layout.data_size), c.expected_data);
  }
}

// A failing byte inside a skipped body or inside the samples must go unnoticed, while one in the
// format record or in a chunk header must surface as kUnreadable.
TEST(WalkWave, ReadsOnlyTheChunkHeadersAndTheFormatRecord) {
  const std::string fmt = PcmFormat(2, 22050, 16);
  const std::string file =
      EncodeRiff({{"bext", "bext body"}, {"fmt ", fmt}, {"LIST", "list body"}, {"data", "abcd"}});
  // Skips the four bytes of the id and the four of the size.
  const std::size_t fmt_body = file.find("fmt ") + 8;
  // The failing byte is an offset from the start of the file. Adding 15 to fmt_body picks the last
  // byte of the 16-byte record, so the record has to be read to its very end.
  struct Case {
    const char* name;
    std::size_t failing_byte;  // a read that covers it fails
    WaveError error;
  };
  const Case cases[] = {
      {"bext body", file.find("bext body"), WaveError::kNone},
      {"LIST body", file.find("list body"), WaveError::kNone},
      {"data body", file.find("abcd"), WaveError::kNone},
      {"format record", fmt_body + 15, WaveError::kUnreadable},
      {"a chunk header", file.find("LIST"), WaveError::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaveSource source;
    source.size = file.size();
    // Captures the file and the current case by reference, so the source must not outlive this
    // round of the loop.
    source.read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
      // Fails when the byte lies in the half-open range from offset to offset + size; a read that
      // stops just before it still succeeds.
      if (offset <= c.failing_byte && c.failing_byte < offset + out.size()) return false;
      // Copies without a bounds check, relying on the walk to stay within source.size.
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
      return true;
    };
    WaveWalk walk = walk_wave(source);
    EXPECT_EQ(walk.error, c.error);
    if (c.error != WaveError::kNone) continue;
    // The walk hands back the bytes of the record itself, not only their position, so they can be
    // compared without another read.
    EXPECT_EQ(std::string(walk.format_record.begin(), walk.format_record.end()), fmt);
    EXPECT_EQ(file.substr(walk.layout.data_offset, walk.layout.data_size), "abcd");
  }
}

}  // namespace
}  // namespace platform
