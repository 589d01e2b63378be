#include "game/play.hpp"

#include "game/screen.hpp"
#include "platform/platform.hpp"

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

bool RunPlayStep(int opponent, const AssetSet& assets, PlayState& state, Scoreboard& score) {
  FrameKeys keys;
  keys.digits = {platform::TestKey(platform::kKeyDigit1) == 1,
                 platform::TestKey(platform::kKeyDigit2) == 1,
                 platform::TestKey(platform::kKeyDigit3) == 1};
  keys.escape = platform::TestKey(platform::kKeyEscape) == 1;

  const StepResult step = PlayStep(opponent, keys, state, score);
  if (step.show == Show::kThrowPictures) {
    DrawThrowPictures(assets, RowOf(step.shown).player, RowOf(step.shown).opponent);
  } else if (step.show == Show::kResultLines) {
    const ThrowRow& row = RowOf(step.shown);
    DrawResultLines(row.player, row.opponent, row.outcome);
  }
  if (step.clip >= 0) platform::PlayClip(assets.sounds[step.clip], 0, 1);
  return !step.quit;
}

}  // namespace game
