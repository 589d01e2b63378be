// Start-up and shutdown hooks of the modules that hold resources; the window
// module calls them from InitPlatform and ShutdownPlatform.
#pragma once

namespace platform {

// text.cpp: finds the face and creates the font. False when there is none.
bool font_open();
void font_close();

// sound.cpp: opens the mixer. False when there is no audio device.
bool audio_open();
// Stops every clip and frees every clip and the mixer.
void audio_close();
// Feeds the streamed clips that are playing and stops those that ran out;
// called whenever events are pumped.
void service_streams();

// picture.cpp: frees every picture.
void pictures_release();

// input.cpp: forgets the keyboard snapshot.
void input_reset();

}  // namespace platform
