// The play state machine: one step per frame decides what the frame shows,
// resolves a released throw and keeps the score.
#pragma once

#include <array>
#include <cstdint>

#include "game/assets.hpp"

namespace game {

enum class Hand { kRock = 0, kScissors = 1, kPaper = 2 };
enum class Outcome { kWin, kDraw, kLose };

// 0 idle; 1..9 a throw held (1 + 3 * player + opponent); 10..18 its result.
using PlayState = int;
inline constexpr PlayState kIdle = 0;
inline constexpr PlayState kResultOffset = 9;

struct Scoreboard {
  std::int32_t wins = 0;
  std::int32_t draws = 0;
  std::int32_t losses = 0;
};

struct ThrowRow {
  Hand player;
  Hand opponent;
  Outcome outcome;
  SoundSlot clip;
};

// Row i describes throw state i + 1 (and result state i + 10).
inline constexpr std::array<ThrowRow, 9> kThrowTable = {{
    {Hand::kRock, Hand::kRock, Outcome::kDraw, kDrawRock},
    {Hand::kRock, Hand::kScissors, Outcome::kWin, kWinRock},
    {Hand::kRock, Hand::kPaper, Outcome::kLose, kLoseRock},
    {Hand::kScissors, Hand::kRock, Outcome::kLose, kLoseScissors},
    {Hand::kScissors, Hand::kScissors, Outcome::kDraw, kDrawScissors},
    {Hand::kScissors, Hand::kPaper, Outcome::kWin, kWinScissors},
    {Hand::kPaper, Hand::kRock, Outcome::kWin, kWinPaper},
    {Hand::kPaper, Hand::kScissors, Outcome::kLose, kLosePaper},
    {Hand::kPaper, Hand::kPaper, Outcome::kDraw, kDrawPaper},
}};

constexpr bool IsThrowHeld(PlayState s) { return s >= 1 && s <= 9; }
constexpr bool IsResult(PlayState s) { return s >= 10 && s <= 18; }

// The row of a held throw (1..9) or of a result (10..18).
constexpr const ThrowRow& RowOf(PlayState s) { return kThrowTable[(s - 1) % 9]; }

// The keys of one frame. Every key test within a frame sees one snapshot, so
// the step takes them together.
struct FrameKeys {
  bool escape = false;
  std::array<bool, 3> digits{};  // main-row 1, 2, 3
};

enum class Show { kNothing, kThrowPictures, kResultLines };

// What the frame has to do after the step: draw the pictures or lines of
// `shown` (the state the frame is about), then play `clip` to its end if set.
struct StepResult {
  Show show = Show::kNothing;
  PlayState shown = kIdle;
  int clip = -1;  // a SoundSlot, or -1
  bool quit = false;
};

// One frame of the state machine, given this frame's random opponent hand (0..2).
StepResult PlayStep(int opponent, const FrameKeys& keys, PlayState& state, Scoreboard& score);

}  // namespace game
