#include "game/play.hpp"

namespace game {

StepResult PlayStep(int opponent, const FrameKeys& keys, PlayState& state, Scoreboard& score) {
  // The throw test runs in every state; 1 wins over 2, and 2 over 3.
  for (int digit = 0; digit < 3; ++digit) {
    if (keys.digits[digit]) {
      state = 1 + 3 * digit + opponent;
      break;
    }
  }

  StepResult result;
  result.shown = state;
  if (IsThrowHeld(state)) {
    result.show = Show::kThrowPictures;
    if (keys.digits[0] || keys.digits[1] || keys.digits[2]) return result;
    // Released: the throw is settled with the last hand drawn while it was held.
    const ThrowRow& row = RowOf(state);
    result.clip = row.clip;
    switch (row.outcome) {
      case Outcome::kWin:
        ++score.wins;
        break;
      case Outcome::kDraw:
        ++score.draws;
        break;
      case Outcome::kLose:
        ++score.losses;
        break;
    }
    state += kResultOffset;
  } else if (IsResult(state)) {
    result.show = Show::kResultLines;
    result.quit = keys.escape;
  }
  return result;
}

}  // namespace game
