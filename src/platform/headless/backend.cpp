// The headless backend: the template a new port copies. It runs the whole
// platform on any POSIX system with no window system at all: the window is
// the back buffer alone, nothing is shown, presents are paced by the shared
// pacing at 60 Hz, no key is ever down, the clock is CLOCK_MONOTONIC, the
// single-instance lock is an flock on a file, and there is no audio device,
// so clips load and play silently. Text and pictures come from libs/
// (FreeType with fontconfig, libpng), as they do for the SDL backend.
//
// Every function below is one of backend.hpp's; each says what a port puts
// in its place. A port with a real window reports its events to the shared
// state from system_pump_events (window_close_requested, window_focus_changed,
// window_minimised_changed, window_exposed); everything else the game relies
// on (the present guard, the inactive hold, the pacing, the key snapshot) is
// shared already.
#include "platform/backend.hpp"

#include <span>

#include "platform/audio_backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"

namespace platform {

// ---- Life cycle ----

// A port on a POSIX system takes the single-instance lock, the working
// directory and the line for the user (take_instance_lock,
// release_instance_lock, current_directory, change_directory, tell_user,
// LockPath) from posix/process.cpp, as this one does; another system supplies
// its own (a named mutex, a window of the class; its console or debugger).

// A port: starts the window system and its event queue (kNoDisplay when
// there is no display), and the settings held while the game runs (the
// timer's resolution, for one). There is nothing to start here.
int system_start() { return 0; }

void system_stop() {}

// ---- The window ----

// A port: creates the 640 x 480 window titled "ジャンケン", switches the
// screen saver and the input method off. Here the back buffer is the window.
int system_open_window(bool /*windowed*/) {
  log_line("ウィンドウ：なし（裏画面のみ）");
  return 0;
}

// A port: destroys the window and undoes what opening it set.
void system_close_window() {}

// A port: copies the 640 x 480 XRGB8888 pixels into the window, and says
// whether that waited for the display's retrace. Nothing is shown here, so
// nothing waits: the shared pacing keeps the frame loop to the display's rate.
FrameShown system_show_frame(const std::uint32_t* pixels) {
  return pixels != nullptr ? FrameShown::kShown : FrameShown::kFailed;
}

// A port: the display's refresh rate; 0 lets the pacing take 60 Hz.
int system_refresh_rate() { return 0; }

// A port: takes the system's pending events (a few at most, if the system
// asks for that) and reports what they mean: a close or quit with
// window_close_requested, focus with window_focus_changed, minimising with
// window_minimised_changed, and a lost content by showing window_exposed()'s
// pixels again. Keys are noted for system_key_down. There are no events here.
void system_pump_events() {}

// ---- Keyboard and clock ----

// A port: the key with that classic PC scan code (1 Esc, 2..11 the main-row
// digits 1..9, 0), down now as far as the pumped events tell; keypad keys
// never match. There is no keyboard here.
bool system_key_down(int /*scan_code*/) { return false; }

// A port: milliseconds of a clock that never goes back (monotonic_ms). A
// POSIX port takes CLOCK_MONOTONIC's from posix/clock.cpp, as this one does.

// ---- Audio (audio_backend.hpp) ----
//
// A port opens its audio device in audio_open and logs what it opened, holds
// each clip's played samples in audio_hold, plays them on voices, feeds
// streamed voices the pieces they ask for, and decodes what codecs the system
// has in audio_open_codec. Every rule about clips (which are held, streamed
// or refused, and what is logged) is the shared sound module's. Here there is
// no device: clips are still walked and judged by the shared code, with the
// same log lines as everywhere, and play silently, taking no time.

bool audio_open() {
  log_line("サウンドデバイスを開けませんでした：このバックエンドには音声出力がありません");
  return false;
}
void audio_close() {}
void audio_halt() {}
// Never called without a device; each says it failed.
int audio_hold(const PlayFormat& /*format*/, std::uint64_t /*played_bytes*/,
               const PieceReader& /*next*/) {
  return -1;
}
int audio_add_voice() { return -1; }
bool audio_play(int /*voice*/, int /*held*/) { return false; }
bool audio_sounding(int /*voice*/) { return false; }
bool audio_stream_start(int /*voice*/, const PlayFormat& /*format*/) { return false; }
bool audio_stream_wants(int /*voice*/) { return false; }
bool audio_stream_queue(int /*voice*/, std::span<const std::uint8_t> /*samples*/, bool /*last*/) {
  return false;
}
std::size_t audio_queued_bytes(int /*voice*/) { return 0; }
const char* audio_error() { return "no audio device"; }
void audio_pump() {}
// No codec: a clip in one is refused with the shared "no decoder" reason.
std::unique_ptr<CodecDecoder> audio_open_codec(std::span<const std::uint8_t> /*fmt*/,
                                               std::size_t /*piece_output*/) {
  return nullptr;
}

}  // namespace platform
