/*
 * Draws a frame's text and pictures into the back buffer through the platform's drawing calls. The
 * fixed layout is a table walked in order, while hands and result lines are picked from small
 * arrays indexed by enum value. Nothing is kept between calls, so what should stay visible must be
 * drawn again after each clear.
 */
#include "game/screen.hpp"

#include <array>
#include <cstdint>

#include "platform/platform.hpp"

namespace game {
namespace {

struct Rgb {
  int r, g, b;
};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{255, 255, 0};

std::uint32_t Colour(Rgb c) { return platform::PackColour(c.r, c.g, c.b); }

// One item of the fixed layout: a text (optionally with one score), or a picture.
struct LayoutItem {
  int x, y;
  const char* text;                 // nullptr for a picture
  std::int32_t Scoreboard::*score;  // the number a "%d" text receives
  // Text rows hold kPictureCount as a filler; it is one past the last slot and must not reach the
  // pictures array.
  PictureSlot picture;
};

// Drawn in this order, so a later item covers an earlier one where they overlap.
constexpr std::array<LayoutItem, 9> kFixedLayout = {{
    {0, 0, "「ジャンケン!」", nullptr, kPictureCount},
    {0, 20, "あなたの手を入力して下さい(グー:1 チョキ:2 パー:3)", nullptr, kPictureCount},
    {395, 250, nullptr, nullptr, kOpponentCharacter},
    {1, 335, nullptr, nullptr, kPlayerCharacter},
    {445, 460, "[ゆっくり霊夢]", nullptr, kPictureCount},
    {110, 460, "[あなた]", nullptr, kPictureCount},
    {280, 50, "スコア:勝ち[%d]", &Scoreboard::wins, kPictureCount},
    {410, 50, "あいこ[%d]", &Scoreboard::draws, kPictureCount},
    {500, 50, "負け[%d]", &Scoreboard::losses, kPictureCount},
}};

// Indexed by Hand, so the order must stay rock, scissors, paper.
constexpr std::array<PictureSlot, 3> kHandPictures = {kRockPicture, kScissorsPicture,
                                                      kPaperPicture};
constexpr std::array<const char*, 3> kPlayerLines = {"あなた:グー", "あなた:チョキ", "あなた:パー"};
constexpr std::array<const char*, 3> kOpponentLines = {"あいて:グー", "あいて:チョキ",
                                                       "あいて:パー"};
// Indexed by Outcome: win 0, draw 1, lose 2.
constexpr std::array<const char*, 3> kOutcomeLines = {
    "結果:あなたの勝ちです！", "結果:あいこです。", "結果:あなたの負けです・・・"};

int Index(Hand h) { return static_cast<int>(h); }

// Going through "%s" keeps a percent sign in the text from being read as a conversion.
void DrawLine(int x, int y, Rgb colour, const char* text) {
  platform::DrawFormattedText(x, y, Colour(colour), "%s", text);
}

}  // namespace

void DrawFixedLayout(const AssetSet& assets, const Scoreboard& score) {
  for (const LayoutItem& item : kFixedLayout) {
    if (item.text == nullptr) {
      platform::DrawPicture(item.x, item.y, assets.pictures[item.picture], 1);
    } else if (item.score != nullptr) {
      // Here the text is itself the format, so it needs exactly one %d: with 3 wins, 勝ち[%d] shows
      // 勝ち[3].
      platform::DrawFormattedText(item.x, item.y, Colour(kWhite), item.text, score.*item.score);
    } else {
      DrawLine(item.x, item.y, kWhite, item.text);
    }
  }
}

void DrawThrowPictures(const AssetSet& assets, Hand player, Hand opponent) {
  platform::DrawPicture(155, 88, assets.pictures[kHandPictures[Index(player)]], 1);
  platform::DrawPicture(330, 88, assets.pictures[kHandPictures[Index(opponent)]], 1);
}

void DrawResultLines(Hand player, Hand opponent, Outcome outcome) {
  // Starts at y 40, below the fixed lines at 0 and 20, and keeps their 20-pixel step.
  DrawLine(0, 40, kWhite, "「ポン!」");
  DrawLine(0, 60, kWhite, kPlayerLines[Index(player)]);
  DrawLine(0, 80, kWhite, kOpponentLines[Index(opponent)]);
  DrawLine(0, 100, kWhite, kOutcomeLines[static_cast<int>(outcome)]);
  DrawLine(0, 120, kYellow, "ESCキーで終了します。");
}

}  // namespace game
