// The default face on Linux under different font configurations: each test
// points fontconfig at a configuration of its own (FONTCONFIG_FILE) and starts
// the platform, which reads it afresh.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/face_choice.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/text.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

using platform_test::ReadFile;
using platform_test::ScratchDirectory;

// FONTCONFIG_FILE set to a configuration that knows only `dirs` (and reads
// the configuration files `includes`), for the fixture's life.
class FontConfiguration {
 public:
  FontConfiguration(const std::filesystem::path& folder, const std::vector<std::string>& dirs,
                    const std::vector<std::string>& includes = {}) {
    std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n";
    for (const std::string& dir : dirs) conf += "  <dir>" + dir + "</dir>\n";
    for (const std::string& file : includes) {
      conf += "  <include ignore_missing=\"yes\">" + file + "</include>\n";
    }
    conf += "  <cachedir>" + (folder / "font-cache").string() + "</cachedir>\n</fontconfig>\n";
    platform_test::WriteFile(folder / "fonts.conf", conf);
    const char* previous = std::getenv("FONTCONFIG_FILE");
    had_previous_ = previous != nullptr;
    if (had_previous_) previous_ = previous;
    setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);
  }
  ~FontConfiguration() {
    if (had_previous_) {
      setenv("FONTCONFIG_FILE", previous_.c_str(), 1);
    } else {
      unsetenv("FONTCONFIG_FILE");
    }
  }

 private:
  bool had_previous_ = false;
  std::string previous_;
};

// The game's texts, as the screen draws them.
const char* const kTexts[] = {
    "「ジャンケン!」",      "あなたの手を入力して下さい(グー:1 チョキ:2 パー:3)",
    "[ゆっくり霊夢]",       "[あなた]",
    "スコア:勝ち[0]",       "あいこ[123]",
    "負け[456789]",         "「ポン!」",
    "あなた:チョキ",        "あいて:パー",
    "あなた:グー",          "結果:あなたの勝ちです！",
    "結果:あいこです。",    "結果:あなたの負けです・・・",
    "ESCキーで終了します。"};

// Every text, one a line, into a cleared back buffer; a copy of it.
std::vector<std::uint32_t> draw_the_texts() {
  ClearBackBuffer(0);
  int y = 0;
  for (const char* text : kTexts) {
    DrawFormattedText(0, y, PackColour(255, 255, 255), "%s", text);
    y += 20;
  }
  const std::uint32_t* pixels = BackBufferPixels();
  return std::vector<std::uint32_t>(pixels, pixels + 640 * 480);
}

int count_lines(const std::string& text, const std::string& part) {
  int lines = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++lines;
  }
  return lines;
}

// A face of the configuration in force; an empty path when it has none.
FaceFile installed(const char* family) {
  const std::vector<FaceFile> faces = faces_named(family);
  return faces.empty() ? FaceFile{} : faces.front();
}

// IPAGothic as Debian installs it, or wherever fontconfig has it.
std::string ipa_gothic_file() {
  const std::filesystem::path debian = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
  return std::filesystem::exists(debian) ? debian.string() : installed("IPAGothic").path;
}

constexpr char kChineseFontsMissing[] =
    "WenQuanYi Zen Hei Mono or Noto Sans Mono CJK JP is not installed: "
    "install fonts-wqy-zenhei and fonts-noto-cjk (scripts/install-deps)";

TEST(Font, WithWenQuanYiAndNotoCjkInstalledTheGameStillDrawsIpaGothicsPixels) {
  // With both installed, fontconfig's answer for Japanese monospace text is
  // one of them; both draw some of the game's characters out of the cell.
  ASSERT_FALSE(installed("WenQuanYi Zen Hei Mono").path.empty()) << kChineseFontsMissing;
  ASSERT_FALSE(installed("Noto Sans Mono CJK JP").path.empty()) << kChineseFontsMissing;
  const std::string ipa = ipa_gothic_file();
  ASSERT_FALSE(ipa.empty()) << "install fonts-ipafont-gothic";
  ScratchDirectory dir;
  ASSERT_EQ(InitPlatform(), 0);
  const std::vector<std::uint32_t> drawn = draw_the_texts();
  // The same texts from IPAGothic's own file through FreeType.
  ASSERT_TRUE(font_open(FaceChoice{FaceFile{ipa, 0, "IPAGothic"}, {}}));
  const std::vector<std::uint32_t> expected = draw_the_texts();
  ShutdownPlatform();
  int differ = 0, inked = 0;
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    differ += drawn[i] != expected[i];
    inked += expected[i] != PackColour(0, 0, 0);
  }
  EXPECT_GT(inked, 3000);
  EXPECT_EQ(differ, 0);
  const std::string log = ReadFile("Log.txt");
  EXPECT_EQ(count_lines(log, ":フォント：IPAGothic "), 2) << log;
  EXPECT_EQ(log.find("描けない文字"), std::string::npos) << log;
}

TEST(Font, WithoutIpaGothicAFaceThatDrawsOutsideTheCellIsTakenOnlyWithALineSayingSo) {
  // Only WenQuanYi Zen Hei and Noto Sans CJK: WenQuanYi Zen Hei Mono's ink
  // rises above the cell, Noto's "「" is cut. The face that falls short least
  // is used, and the line names what is cut.
  const FaceFile wqy = installed("WenQuanYi Zen Hei Mono");
  const FaceFile noto = installed("Noto Sans Mono CJK JP");
  ASSERT_FALSE(wqy.path.empty() || noto.path.empty()) << kChineseFontsMissing;
  ScratchDirectory dir;
  FontConfiguration config(dir.path(), {std::filesystem::path(wqy.path).parent_path().string(),
                                        std::filesystem::path(noto.path).parent_path().string()});
  const FaceChoice choice = choose_default_face();
  const FaceFit wqy_fit = measure_face(wqy, kGameCharacters);
  ASSERT_TRUE(wqy_fit.opened);
  EXPECT_FALSE(wqy_fit.outside.empty()) << "WenQuanYi Zen Hei Mono now fits the cell";
  EXPECT_NE(choice.face.family, "WenQuanYi Zen Hei Mono");
  const FaceFit fit = measure_face(choice.face, kGameCharacters);
  EXPECT_LT(fit.outside.size(), wqy_fit.outside.size());
  EXPECT_NE(choice.shortfall.find(" beyond its 16-pixel cell, cut ("), std::string::npos)
      << choice.shortfall;
  EXPECT_NE(choice.shortfall.find("install fonts-ipafont-gothic"), std::string::npos);
}

TEST(Font, ANamedStepTakesOnlyTheFamilyItselfNeverFontconfigsStandIn) {
  // fontconfig answers "MS Gothic" with DejaVu Sans: that is no MS Gothic.
  struct Case {
    std::vector<FaceStep> order;
    const char* family;  // "" for no face
  };
  const Case cases[] = {
      {{{FaceStep::kNamed, "MS Gothic"}}, ""},
      {{{FaceStep::kNamed, "ＭＳ ゴシック"}}, ""},
      {{{FaceStep::kNamed, "IPAGothic"}}, "IPAGothic"},
      {{{FaceStep::kNamed, "MS Gothic"}, {FaceStep::kNamed, "IPAGothic"}}, "IPAGothic"},
      {{{FaceStep::kShipped, "IPAGothic", "ipag.ttf"}}, ""},  // Linux ships none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order.back().family);
    const FaceChoice choice = choose_face(c.order, kGameCharacters);
    EXPECT_EQ(choice.face.family, c.family);
    EXPECT_EQ(choice.shortfall.empty(), *c.family != '\0') << choice.shortfall;
  }
}

TEST(Font, WithNoJapaneseFaceOneLineSaysSoAndTheLatinTextStillDraws) {
  ScratchDirectory dir;
  FontConfiguration config(dir.path(), {"/usr/share/fonts/truetype/dejavu"});
  testing::internal::CaptureStderr();
  ASSERT_EQ(InitPlatform(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  const std::uint32_t white = PackColour(255, 255, 255);
  ClearBackBuffer(0);
  EXPECT_EQ(DrawFormattedText(0, 0, white, "ESCキーで終了します。"), 0);
  EXPECT_EQ(MeasureText("ESC"), 24);
  int latin = 0, outside = 0;
  const std::uint32_t* pixels = BackBufferPixels();
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (pixels[y * 640 + x] != white) continue;
      latin += x < 24;
      outside += y >= kCellHeight;
    }
  }
  ShutdownPlatform();
  EXPECT_GT(latin, 40) << "\"ESC\" did not draw";
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(count_lines(said, "\n"), 1) << said;
  const std::string line =
      "no Japanese font is installed: DejaVu Sans Mono draws only the Latin "
      "letters of the game's texts; install fonts-ipafont-gothic";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  const std::string log = ReadFile("Log.txt");
  EXPECT_EQ(count_lines(log, line), 1) << log;
}

TEST(Font, WithoutAnyFontTextIsSkippedAndSaidSoOnStderrAndInTheLog) {
  ScratchDirectory dir;
  // A fontconfig setup that knows no font directory at all.
  FontConfiguration config(dir.path(), {});
  testing::internal::CaptureStderr();
  ASSERT_EQ(InitPlatform(), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(MeasureText("A"), -1);
  EXPECT_EQ(DrawFormattedText(0, 0, PackColour(255, 255, 255), "スコア:勝ち[%d]", 1), -1);
  EXPECT_EQ(ClearBackBuffer(0), 0);
  ShutdownPlatform();
  EXPECT_NE(said.find("no font is installed that the game can draw its texts with; install "
                      "fonts-ipafont-gothic"),
            std::string::npos)
      << said;
  const std::string log = ReadFile("Log.txt");
  EXPECT_NE(log.find(":フォントが見つかりません。文字は描画されません\r\n"), std::string::npos);
  EXPECT_EQ(count_lines(log, "no font is installed"), 1) << log;
}

}  // namespace
}  // namespace platform
