// The platform: one window, a software back buffer, pictures, text, keyboard,
// clips, a clock and a random generator. This is the only header the game
// includes. Texts and paths are UTF-8.
//
// Handles are positive integers; -1 means that loading failed, and every call
// given -1 does nothing. Calls report failure by their result (-1).
#pragma once

#include <cstdint>

namespace platform {

// Scan codes understood by TestKey.
inline constexpr int kKeyEscape = 1;
inline constexpr int kKeyDigit1 = 2;  // main-row 1
inline constexpr int kKeyDigit2 = 3;  // main-row 2
inline constexpr int kKeyDigit3 = 4;  // main-row 3

// Drawing target value that selects the back buffer.
inline constexpr int kBackBuffer = -2;

// Asks for windowed (1) rather than full-screen mode; call before InitPlatform.
int ChangeWindowMode(int windowed);

// InitPlatform's result when there is no display to show the window on (no
// X server or Wayland compositor answers; SDL's offscreen and dummy drivers
// count only when SDL_VIDEODRIVER names them). A line on stderr and in the log
// has said what is missing and what to set.
inline constexpr int kNoDisplay = -3;

// Opens the 640 x 480 window titled "ジャンケン", takes the single-instance lock,
// creates the font and a fresh "Log.txt". Returns 0, kNoDisplay, or -1 for any
// other failure (for example when another copy already runs, which a line on
// stderr reports).
int InitPlatform();

// Selects where drawing goes; only kBackBuffer is supported.
int SelectDrawTarget(int target);

// Loads a PNG through the asset file layer. Returns a picture handle or -1.
int LoadPicture(const char* path, int unused = 0);

// Loads a WAVE clip through the asset file layer with `buffers` playback
// buffers (1..10). Returns a sound handle or -1.
int LoadSound(const char* path, int buffers = 3, int shared_with = -1);

// Milliseconds of a monotonic clock, masked to 31 bits.
int ReadClock(int unused = 0);

// Seeds the MT19937 generator.
int SeedRandom(int seed);

// One draw from the generator, reduced to 0..max inclusive.
int RandomInt(int max);

// Shows the back buffer and waits for the display's retrace. Returns -1 when
// the platform is not running or the window has been closed.
int PresentBackBuffer();

// Handles pending window events. Returns -1 from the first close or quit on.
// Holds (sleeping) while the window has no focus or is minimised.
int PumpMessages();

// Fills the back buffer with black. Only rect == 0 (everything) is supported.
int ClearBackBuffer(int rect = 0);

// Returns 1 while the key with that scan code is down, 0 while it is up.
int TestKey(int scan_code);

// Plays a clip from the top at full volume and returns when it has finished,
// or early once the window has been closed. play_type 0 is the blocking mode.
int PlayClip(int sound, int play_type = 0, int from_top = 1);

// The back buffer's colour value for (r, g, b).
std::uint32_t PackColour(int r, int g, int b);

// printf-style text at (x, y) in the 16-pixel default font, no background.
int DrawFormattedText(int x, int y, std::uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Draws a whole picture with its top-left corner at (x, y), clipped; with
// transparent == 1 its alpha (or colour key) is honoured.
int DrawPicture(int x, int y, int picture, int transparent = 1);

// Closes the window and releases everything; safe after a failed InitPlatform.
int ShutdownPlatform();

}  // namespace platform
