// Clips and the mixer that plays them, given the asset file layer at
// start-up.
#pragma once

namespace archive {
class FileLayer;
}

namespace platform {

// Starts the clips module on `files`, which must outlive it, and opens the
// mixer. False (logged) when there is no audio device: clips then still load
// and play silently.
bool sound_start(archive::FileLayer& files);

// Stops every clip and frees every clip and the mixer.
void sound_stop();

// Feeds the streamed clips that are playing and stops those that ran out;
// call whenever events are pumped.
void feed_streams();

inline constexpr int kSilentPlay = -2;

// Starts a clip from the top. Returns the mixer channel it plays on,
// kSilentPlay when it plays silently (no device or no samples), or -1 when
// there is no such clip or (logged) the mixer refuses to play it.
int start_clip(int sound);

// True while the mixer channel still sounds.
bool channel_playing(int channel);

}  // namespace platform
