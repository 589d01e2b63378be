// What a backend supplies: everything the shared platform asks of the system
// it runs on. A backend is one folder (sdl/, win32/, headless/) that defines
// these functions and nothing of the platform's policy: the present guard,
// the window's open/closed/inactive rules, the frame pacing, the pump's hold,
// the keyboard snapshot, the log and the life cycle's order are shared code
// and are compiled once. headless/ is the template a new port copies.
//
// The functions are called on the thread that entered the program, except
// the font's (glyphs.hpp), which the face choice calls on a thread of its own
// while the window opens, and monotonic_ms (from any thread). No system type
// appears in this header.
#pragma once

#include <cstdint>
#include <string>

// Three concerns state their part in a header of their own, included here:
// audio (audio_backend.hpp), the font's faces and glyphs (glyphs.hpp) and PNG
// pixels (png_decode.hpp's decode_png).
#include "platform/audio_backend.hpp"
#include "platform/glyphs.hpp"
#include "platform/png_decode.hpp"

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

// ---- The parts in their own headers ----
//
// Audio (audio_backend.hpp, 14 functions and the CodecDecoder interface):
// open and close a device, hold a clip's played samples, play them on voices,
// feed streamed voices their pieces, and decode codec data a piece at a time.
// Every clip rule (held, streamed or refused, and the reason logged) is
// sound.cpp's.
//
// Font (glyphs.hpp, 6 functions): list the faces the system has by name, the
// one shipped beside the program and those that cover given characters; open
// one and render its 1-bit glyphs. Which face is used is face_choice.cpp's.
// libs/ supplies them with fontconfig and FreeType.
//
// Pictures (png_decode.hpp, 1 function): decode_png(PngInput&, ...) turns the
// chunks that the shared walk (png_chunks.cpp) hands it into straight-alpha
// pixels; the alpha rules after it are shared. libs/ supplies it with libpng.
//
// With the 15 above, a backend supplies 36 functions.

}  // namespace platform
