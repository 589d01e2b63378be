// Without any font on Linux (fontconfig told of none), text is skipped and
// the log says so.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ReadFile;
using platform_test::ScratchDirectory;

TEST(Font, WithoutAnyFontTextIsSkippedAndSaidSoInTheLog) {
  ScratchDirectory dir;
  // A fontconfig setup that knows no font directory at all.
  platform_test::WriteFile("fonts.conf", "<?xml version=\"1.0\"?><fontconfig></fontconfig>");
  const char* previous = std::getenv("FONTCONFIG_FILE");
  std::string saved = previous ? previous : "";
  setenv("FONTCONFIG_FILE", (dir.path() / "fonts.conf").c_str(), 1);
  ASSERT_EQ(InitPlatform(), 0);
  EXPECT_EQ(MeasureText("A"), -1);
  EXPECT_EQ(DrawFormattedText(0, 0, PackColour(255, 255, 255), "スコア:勝ち[%d]", 1), -1);
  EXPECT_EQ(ClearBackBuffer(0), 0);
  ShutdownPlatform();
  if (previous) {
    setenv("FONTCONFIG_FILE", saved.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }
  EXPECT_NE(ReadFile("Log.txt").find(":フォントが見つかりません。文字は描画されません\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
