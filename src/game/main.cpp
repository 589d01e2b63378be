// ジャンケン: rock-paper-scissors against a random opponent.
#include "game/assets.hpp"
#include "game/play.hpp"
#include "game/screen.hpp"
#include "platform/platform.hpp"

int main() {
  platform::ChangeWindowMode(1);
  platform::InitPlatform();  // a failure shows at the first present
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
    if (!game::RunPlayStep(opponent, assets, state, score)) break;
  }

  platform::ShutdownPlatform();
  return 0;
}
