// The clips held in memory share one budget: once their converted samples
// would pass it, a plain clip is streamed instead and a clip of another codec
// is refused, so that no set of clips, each within its own bounds, adds up to
// more than the game's memory bound.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::EncodeRiff;
using platform_test::PcmFormat;
using platform_test::ReadFile;
using platform_test::ScratchDirectory;
using platform_test::WriteFile;

class SoundBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(InitPlatform(), 0);
  }
  void TearDown() override { ShutdownPlatform(); }
  ScratchDirectory dir_;
};

TEST_F(SoundBudgetTest, ClipsBeyondWhatTheOthersLeftAreStreamedOrRefused) {
  // 179 s of 8 kHz mono: 1.4 MB of samples, 31.6 MB at the mixer's 44.1 kHz
  // 16-bit stereo, under the streaming threshold. Two fit in 64 MiB.
  const std::string samples(8000 * 179, '\x80');
  WriteFile("plain.wav", EncodeRiff({{"fmt ", PcmFormat(1, 8000, 8)}, {"data", samples}}));
  std::string mu_law = PcmFormat(1, 8000, 8);
  mu_law[0] = 7;  // the same samples as mu-law, which only SDL's decoder reads
  WriteFile("mu-law.wav", EncodeRiff({{"fmt ", mu_law}, {"data", samples}}));

  const int first = LoadSound("plain.wav");
  const int second = LoadSound("plain.wav");
  const int third = LoadSound("plain.wav");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  ASSERT_GT(third, 0);
  EXPECT_FALSE(IsStreamedClip(first));
  EXPECT_FALSE(IsStreamedClip(second));
  EXPECT_TRUE(IsStreamedClip(third));
  EXPECT_EQ(LoadSound("mu-law.wav"), -1);
  EXPECT_NE(ReadFile("Log.txt").find("右記の音声ファイルのロードに失敗しました_2：mu-law.wav"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
