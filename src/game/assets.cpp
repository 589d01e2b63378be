#include "game/assets.hpp"

#include "platform/platform.hpp"

namespace game {

AssetSet LoadAssets() {
  AssetSet assets{};
  for (int i = 0; i < kPictureCount; ++i)
    assets.pictures[i] = platform::LoadPicture(kPictureFiles[i], 0);
  // Three playback buffers per clip; the clip shares its data with no other handle.
  for (int i = 0; i < kSoundCount; ++i)
    assets.sounds[i] = platform::LoadSound(kSoundFiles[i], 3, -1);
  return assets;
}

}  // namespace game
