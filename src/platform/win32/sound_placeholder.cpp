// Silent clips, until the Windows mixer is in: a clip is loaded through the
// asset file layer and judged by the WAVE walker as on Linux, and plays
// silently, taking no time.
#include <memory>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sound.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

struct Clips {
  archive::FileLayer* files = nullptr;  // null while stopped
  int count = 0;
};

Clips& clips() {
  static Clips c;
  return c;
}

WaveSource wave_source(archive::FileLayer& files, int stream) {
  WaveSource source;
  files.Seek(stream, 0, archive::kSeekEnd);
  source.size = static_cast<std::uint64_t>(std::max<std::int64_t>(files.Tell(stream), 0));
  source.read = [&files, stream](std::uint64_t offset, std::span<std::uint8_t> out) {
    return files.Seek(stream, static_cast<std::int64_t>(offset), archive::kSeekSet) == 0 &&
           files.Read(stream, out.data(), out.size()) == out.size();
  };
  return source;
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  clips().files = &files;
  return false;  // no device yet: every clip is silent
}

void sound_stop() { clips() = Clips{}; }

void feed_streams() {}

int LoadSound(const char* path, int /*buffers*/, int /*shared_with*/) {
  Clips& c = clips();
  if (c.files == nullptr || path == nullptr) return -1;
  const int stream = c.files->Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  const WaveWalk walk = walk_wave(wave_source(*c.files, stream));
  c.files->Close(stream);
  if (walk.error != WaveError::kNone) {
    log_line("音声ファイルのＰＣＭへの変換に失敗しました");
    log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return -1;
  }
  return ++c.count;
}

int start_clip(int sound) { return sound >= 1 && sound <= clips().count ? kSilentPlay : -1; }

bool channel_playing(int /*channel*/) { return false; }

void SetStreamThresholdSeconds(double /*seconds*/) {}

bool IsStreamedClip(int /*sound*/) { return false; }

std::size_t StreamedClipQueuedBytes(int /*sound*/) { return 0; }

}  // namespace platform
