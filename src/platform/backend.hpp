// What a backend supplies: everything the shared platform asks of the system
// it runs on. A backend is one folder (sdl/, win32/, headless/) that defines
// these functions and nothing of the platform's policy: the present guard,
// the window's open/closed/inactive rules, the frame pacing, the pump's hold,
// the keyboard snapshot, the log and the life cycle's order are shared code
// and are compiled once. headless/ is the template a new port copies.
//
// The functions are called on the thread that entered the program, except
// find_default_face (on a thread of its own while the window opens) and
// monotonic_ms (from any thread). No system type appears in this header.
#pragma once

#include <cstdint>
#include <string>

// The parts stated in their modules' own headers (see the end): glyph
// rendering and the face lookup, PNG decoding, clips, and the test hooks.
#include "platform/glyphs.hpp"
#include "platform/platform_testing.hpp"
#include "platform/png_decode.hpp"
#include "platform/sound.hpp"
#include "platform/text.hpp"

namespace platform {

// ---- Life cycle: the system around the window (lifecycle.cpp's order) ----

enum class InstanceLock {
  kTaken,          // this copy may run (with `problem` set, it runs without the check)
  kHeldElsewhere,  // another copy runs: this one must not start (reported to the user)
};

// Takes the single-instance lock named after the window class "D123987X"
// without waiting. A lock that cannot be taken for another reason is not a
// running copy: `problem` then says why, and the copy runs.
InstanceLock take_instance_lock(std::string& problem);
// Releases the lock; safe when it was not taken.
void release_instance_lock();

// The working directory (UTF-8), read at start-up.
std::string current_directory();
// Goes back to `directory` at shutdown; false when the system refuses.
bool change_directory(const std::string& directory);

// One line for the person who started the game (stderr, or what the system
// has instead); the log is for later.
void tell_user(const std::string& text);

// Starts the system's window and event machinery: 0; kNoDisplay (said to the
// user and logged) when there is nothing to show a window on; -1 otherwise.
int system_start();
// Stops it and undoes what system_start set; safe after a failed start.
void system_stop();

// ---- The window (window.cpp holds its state and rules) ----

// Opens the 640 x 480 window titled "ジャンケン" (full-screen unless `windowed`),
// with the screen saver and the input method off while it exists: 0;
// kNoDisplay (said to the user and logged) when the display takes no window
// the game can draw in; -1 (logged) on any other failure.
int system_open_window(bool windowed);
// Closes what system_open_window made, undoing its settings; safe when
// nothing was made.
void system_close_window();

// How showing a frame went.
enum class FrameShown {
  kFailed,          // the system refused: the present fails
  kShown,           // shown without waiting: the shared pacing sleeps instead
  kShownAtRetrace,  // shown, and the call waited for the display's retrace
};
// Shows the 640 x 480 XRGB8888 back buffer in the window.
FrameShown system_show_frame(const std::uint32_t* pixels);

// The display's refresh rate in Hz, or 0 when it reports none (the pacing
// then keeps 60 Hz). Asked once the window is open.
int system_refresh_rate();

// Handles the system's pending events without waiting (a backend may stop
// after a few and leave the rest to the next call), and tells the shared code
// what they mean through the window_* reports below.
void system_pump_events();

// What the backend reports from its events (defined in window.cpp):
// a close box, a quit request, a window that went away under the game.
void window_close_requested();
// Input focus came to the window (true) or went elsewhere (false).
void window_focus_changed(bool focused);
// The window was minimised (true) or restored (false).
void window_minimised_changed(bool minimised);
// The window's content was lost (uncovered, for example): the back buffer to
// show again as it stands, or null when nothing should be shown (closed).
const std::uint32_t* window_exposed();

// ---- Keyboard and clock ----

// Whether the key with that scan code (1..kHighestScanCode: Esc and the
// main-row digits 1..9, 0) is down now, as far as the events pumped so far
// tell. Keypad keys never match a scan code of the main row.
bool system_key_down(int scan_code);

// Milliseconds of the system's monotonic clock, unmasked (ReadClock masks it
// to 31 bits for the game; the keyboard snapshot, the log and the pacing of
// clips use it as it is).
std::int64_t monotonic_ms();

// ---- Test hook (platform_testing.hpp) ----
//
// LockPath(): the name of what keeps a second copy out (a lock file's path, a
// mutex's name), for tests that play a running copy.

// ---- Parts other modules state in their own headers ----
//
// Text (glyphs.hpp, text.hpp): find_default_face looks the default face up
// (it may run on another thread while the window opens); glyphs_open,
// glyphs_close and render_glyph render its 1-bit glyphs for a 16-pixel cell.
// libs/glyphs_freetype.cpp supplies them with fontconfig and FreeType for any
// backend that has those libraries.
//
// Pictures (png_decode.hpp): decode_png(PngInput&, ...) turns a PNG file into
// straight-alpha pixels; the alpha rules after it are shared. libs/png_libpng.cpp
// supplies it with libpng.
//
// Clips (sound.hpp, with LoadSound of platform.hpp and the three clip hooks of
// platform_testing.hpp): loading, mixing and playing; a backend without an
// audio device loads clips and plays them silently.

}  // namespace platform
