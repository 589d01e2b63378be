// The platform's life cycle: the order in which InitPlatform starts and
// ShutdownPlatform stops everything, and what belongs to the running platform
// as a whole: the single-instance lock, the log, the working directory to go
// back to, the system's window machinery, the asset file layer and the back
// buffer. The modules are handed what they need here and never call back into
// this file; what each system does differently is behind backend.hpp.
//
// Start-up order: lock, log, working directory, file layer, system, window and
// back buffer, drawing, pictures, font, sound. Shutdown releases in reverse,
// and copes with a start-up that stopped part way.
//
// Two starts end early with one line for the person who started the game: a
// second copy (exit 0 as before: the game sees -1), and no display to show the
// window on (kNoDisplay, which the game turns into a non-zero exit).
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/back_buffer.hpp"
#include "platform/backend.hpp"
#include "platform/draw.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/picture.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sound.hpp"
#include "platform/text.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

constexpr char kLogPath[] = "Log.txt";

struct Lifecycle {
  bool windowed = true;  // kept across runs, as ChangeWindowMode asks
  bool running = false;
  bool locked = false;
  std::string lock_problem;  // why the lock could not be taken, for the log
  std::string start_directory;
  std::unique_ptr<archive::FileLayer> files;
  std::vector<std::uint32_t> back_buffer;
};

Lifecycle& lifecycle() {
  static Lifecycle l;
  return l;
}

// The modules that need nothing but a running window and the file layer;
// none of them can stop the start-up.
void start_modules(Lifecycle& l, const FaceChoice& face) {
  draw_start(l.back_buffer.data());
  pictures_start(*l.files);
  if (!font_open(face)) log_line("フォントが見つかりません。文字は描画されません");
  if (!sound_start(*l.files)) log_line("サウンドデバイスがありません。音声は鳴りません");
}

void stop_modules() {
  sound_stop();
  pictures_stop();
  font_close();
  input_reset();
  draw_stop();
}

}  // namespace

int ChangeWindowMode(int windowed) {
  lifecycle().windowed = windowed != 0;
  return 0;
}

int InitPlatform() {
  Lifecycle& l = lifecycle();
  if (l.running) return -1;
  // The lock comes first: a second copy must not touch the running copy's log.
  if (take_instance_lock(l.lock_problem) == InstanceLock::kHeldElsewhere) return -1;
  l.locked = true;

  log_open(kLogPath);
  log_line("初期化を開始します");
  if (!l.lock_problem.empty()) {
    log_format("多重起動を防ぐロックを取れないため、ロックなしで動きます：%s",
               l.lock_problem.c_str());
  }
  l.start_directory = current_directory();
  l.files = std::make_unique<archive::FileLayer>([](std::string_view line) { log_line(line); });
  l.back_buffer.assign(static_cast<std::size_t>(kScreenWidth) * kScreenHeight, kBlack);
  if (const int started = system_start(); started != 0) {
    ShutdownPlatform();
    return started;
  }
  // The face lookup (fontconfig reading its caches) runs while the window
  // opens instead of after it. Not before the system starts: SDL may fork
  // there (D-Bus), and a child forked while this thread holds the allocator's
  // lock would wait for it for ever.
  std::future<FaceChoice> face = std::async(std::launch::async, choose_default_face);
  if (const int opened = window_open(l.windowed, l.back_buffer.data()); opened != 0) {
    ShutdownPlatform();
    return opened;
  }
  l.running = true;
  start_modules(l, face.get());
  log_line("初期化が完了しました");
  return 0;
}

int ShutdownPlatform() {
  Lifecycle& l = lifecycle();
  if (l.running) log_line("終了処理を開始します");
  stop_modules();
  window_close();
  system_stop();
  l.files.reset();
  l.back_buffer.clear();
  l.back_buffer.shrink_to_fit();
  if (!l.start_directory.empty() && !change_directory(l.start_directory)) {
    log_line("作業フォルダを戻せませんでした");
  }
  l.start_directory.clear();
  if (l.running) log_line("終了しました");
  log_close();
  if (l.locked) release_instance_lock();
  l.locked = false;
  l.lock_problem.clear();
  l.running = false;
  return 0;
}

}  // namespace platform
