// What every frame shows: the fixed layout, the two hands while a throw is
// held, and the result lines while a result is on screen.
#pragma once

#include "game/assets.hpp"
#include "game/play.hpp"

namespace game {

void DrawFixedLayout(const AssetSet& assets, const Scoreboard& score);
void DrawThrowPictures(const AssetSet& assets, Hand player, Hand opponent);
void DrawResultLines(Hand player, Hand opponent, Outcome outcome);

}  // namespace game
