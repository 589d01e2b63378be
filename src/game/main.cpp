// ジャンケン: rock-paper-scissors against a random opponent.
#include "game/assets.hpp"
#include "game/play.hpp"
#include "game/screen.hpp"
#include "platform/platform.hpp"

namespace {

// One snapshot of the keys the step looks at.
game::FrameKeys ReadFrameKeys() {
  game::FrameKeys keys;
  keys.digits = {platform::TestKey(platform::kKeyDigit1) == 1,
                 platform::TestKey(platform::kKeyDigit2) == 1,
                 platform::TestKey(platform::kKeyDigit3) == 1};
  keys.escape = platform::TestKey(platform::kKeyEscape) == 1;
  return keys;
}

// Draws what the step decided the frame shows, then plays a released throw's
// clip to its end.
void ShowStep(const game::StepResult& step, const game::AssetSet& assets) {
  if (step.show != game::Show::kNothing) {
    const game::ThrowRow& row = game::RowOf(step.shown);
    if (step.show == game::Show::kThrowPictures) {
      game::DrawThrowPictures(assets, row.player, row.opponent);
    } else {
      game::DrawResultLines(row.player, row.opponent, row.outcome);
    }
  }
  if (step.clip >= 0) platform::PlayClip(assets.sounds[step.clip], 0, 1);
}

}  // namespace

int main() {
  platform::ChangeWindowMode(1);
  // Any other failure (a second copy) shows at the first present and exits 0.
  // With no display at all the platform has told the user why; the exit status
  // says it too, so that a script or a menu sees the start failed.
  if (platform::InitPlatform() == platform::kNoDisplay) return 1;
  platform::SelectDrawTarget(platform::kBackBuffer);

  const game::AssetSet assets = game::LoadAssets();
  platform::SeedRandom(platform::ReadClock(0));

  game::PlayState state = game::kIdle;
  game::Scoreboard score;

  // Presenting first shows the frame drawn in the previous pass.
  while (platform::PresentBackBuffer() == 0 && platform::PumpMessages() == 0 &&
         platform::ClearBackBuffer(0) == 0) {
    const int opponent = platform::RandomInt(2);
    game::DrawFixedLayout(assets, score);
    const game::StepResult step = game::PlayStep(opponent, ReadFrameKeys(), state, score);
    ShowStep(step, assets);
    if (step.quit) break;
  }

  platform::ShutdownPlatform();
  return 0;
}
