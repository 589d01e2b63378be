// The pictures and clips the game loads once at start-up.
#pragma once

#include <array>

namespace game {

enum PictureSlot {
  kOpponentCharacter,
  kPlayerCharacter,
  kRockPicture,
  kScissorsPicture,
  kPaperPicture,
  kPictureCount
};

// Clips in load order: win, draw, lose, each with rock, scissors, paper.
enum SoundSlot {
  kWinRock,
  kWinScissors,
  kWinPaper,
  kDrawRock,
  kDrawScissors,
  kDrawPaper,
  kLoseRock,
  kLoseScissors,
  kLosePaper,
  kSoundCount
};

inline constexpr std::array<const char*, kPictureCount> kPictureFiles = {
    "画像/ゆっくり霊夢.png", "画像/しょぼん.png", "画像/グー.png",
    "画像/チョキ.png",       "画像/パー.png",
};

inline constexpr std::array<const char*, kSoundCount> kSoundFiles = {
    "サウンド/勝ち１.wav",   "サウンド/勝ち２.wav",   "サウンド/勝ち３.wav",
    "サウンド/あいこ１.wav", "サウンド/あいこ２.wav", "サウンド/あいこ３.wav",
    "サウンド/負け１.wav",   "サウンド/負け２.wav",   "サウンド/負け３.wav",
};

// Platform handles; -1 where loading failed (drawing or playing -1 does nothing).
struct AssetSet {
  std::array<int, kPictureCount> pictures;
  std::array<int, kSoundCount> sounds;
};

// Loads the five pictures, then the nine clips, in the order above. Failures
// are not reported here: the handle stays -1 and the game carries on.
AssetSet LoadAssets();

}  // namespace game
