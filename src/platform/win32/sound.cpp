// Clips and their playback through winmm's waveOut: WAVE files opened through
// the asset file layer, walked by our RIFF walker, decoded by our own
// conversion or the audio compression manager, and played at their own rate.
//
// A clip has `buffers` voices, each a waveOut device at the clip's format
// that plays it once at a time: that many plays of it overlap, and a further
// play cuts the oldest. A voice opens its device at its first play and keeps
// it (re-armed while idle, see wave_out.hpp), so that later plays start at
// once; the devices close when the sound module stops.
//
// The loader judges a clip by its headers: a clip longer than the streaming
// threshold (180 s), or whose decoded samples would not fit in memory, keeps
// its open file and plays from it (sound_stream.cpp); any other is decoded at
// load into exactly its played samples.
#include "platform/sound.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/wave.hpp"
#include "platform/win32/sound_source.hpp"
#include "platform/win32/sound_stream.hpp"
#include "platform/win32/wave_out.hpp"

namespace platform {
namespace {

constexpr int kMaxBuffers = 10;
constexpr double kDefaultStreamThresholdSeconds = 180.0;
// One clip holds at most this much in memory (180 s of 44.1 kHz 16-bit stereo
// is 31.8 MB), and all clips together at most kInMemoryBudget; a clip beyond
// either is streamed, whose memory does not grow with its length.
constexpr std::uint64_t kMaxInMemoryBytes = std::uint64_t{32} << 20;
constexpr std::uint64_t kInMemoryBudget = std::uint64_t{128} << 20;
// A format chunk is a few dozen bytes; a larger one is not read.
constexpr std::size_t kMaxFormatChunkBytes = 4096;

struct Clip {
  std::vector<std::uint8_t> samples;  // the played samples of an in-memory clip
  PlayFormat format;
  std::unique_ptr<ClipStream> stream;  // a streamed clip's, while there is a device
  // One device per overlapping play; declared after the samples, so that they
  // are closed before the samples are freed.
  std::vector<std::unique_ptr<WaveOut>> voices;
  int first_channel = 0;
  int next_voice = 0;
};

// A channel is one voice of one clip, or the stream of a streamed clip.
struct Channel {
  Clip* clip = nullptr;
  int voice = 0;
};

struct Mixer {
  archive::FileLayer* files = nullptr;  // null while stopped
  bool device = false;                  // a device to play on was there at start
  std::vector<std::unique_ptr<Clip>> clips;
  std::vector<Channel> channels;
  std::uint64_t in_memory_bytes = 0;
  double stream_threshold_seconds = kDefaultStreamThresholdSeconds;

  // Whatever ends the program (an exit without ShutdownPlatform runs this at
  // static destruction), every device is closed before the samples it plays
  // are freed. A streamed clip's open file is then left to the system: the
  // file layer that holds it may be gone already.
  ~Mixer() {
    silence();
    for (auto& clip : clips) static_cast<void>(clip->stream.release());
  }
  void silence() {
    for (auto& clip : clips) {
      if (clip->stream) clip->stream->Close();
      for (auto& voice : clip->voices) voice->Close();
    }
  }
};

Mixer& mixer() {
  static Mixer m;
  return m;
}

Clip* find_clip(int handle) {
  auto& clips = mixer().clips;
  if (handle < 1 || static_cast<std::size_t>(handle) > clips.size()) return nullptr;
  return clips[static_cast<std::size_t>(handle) - 1].get();
}

// The open file as the walker sees it: its size (seeking to the end and
// telling) and reads at an offset.
WaveSource wave_source(archive::FileLayer& files, int stream) {
  WaveSource source;
  files.Seek(stream, 0, archive::kSeekEnd);
  source.size = static_cast<std::uint64_t>(std::max<std::int64_t>(files.Tell(stream), 0));
  files.Seek(stream, 0, archive::kSeekSet);
  source.read = [&files, stream](std::uint64_t offset, std::span<std::uint8_t> out) {
    return files.Seek(stream, static_cast<std::int64_t>(offset), archive::kSeekSet) == 0 &&
           files.Read(stream, out.data(), out.size()) == out.size();
  };
  return source;
}

// The whole "fmt " chunk, or empty when it cannot be read.
std::vector<std::uint8_t> read_format_chunk(archive::FileLayer& files, int stream,
                                            const WaveLayout& at) {
  if (at.fmt_size > kMaxFormatChunkBytes) return {};
  std::vector<std::uint8_t> fmt(at.fmt_size);
  if (files.Seek(stream, static_cast<std::int64_t>(at.fmt_offset), archive::kSeekSet) != 0 ||
      files.Read(stream, fmt.data(), fmt.size()) != fmt.size()) {
    return {};
  }
  return fmt;
}

// The samples of the open file `stream`, which the source takes over; null,
// with the file closed, when the file is no clip we can play.
std::unique_ptr<SampleSource> open_source(archive::FileLayer& files, int stream) {
  const WaveWalk walk = walk_wave(wave_source(files, stream));
  std::vector<std::uint8_t> fmt;
  if (walk.error == WaveError::kNone) fmt = read_format_chunk(files, stream, walk.layout);
  if (fmt.empty()) {
    files.Close(stream);
    return nullptr;
  }
  return SampleSource::Open(files, stream, fmt, walk.layout.data_offset, walk.layout.data_size);
}

// Whether a clip is streamed, judged from its headers alone.
bool streams(const SampleSource& source, const Mixer& m) {
  const PlayFormat& f = source.format();
  const std::uint64_t bytes = source.output_bound();
  const double seconds = static_cast<double>(bytes) / f.block() / f.rate;
  return seconds > m.stream_threshold_seconds || bytes > kMaxInMemoryBytes ||
         bytes > kInMemoryBudget - m.in_memory_bytes;
}

// Decodes the whole of `source` into `clip`. Without a device the samples are
// still decoded, to judge the clip, but not kept.
bool decode_whole(SampleSource& source, bool keep, Clip& clip) {
  if (keep) clip.samples.reserve(static_cast<std::size_t>(source.output_bound()));
  std::vector<std::uint8_t> piece;
  while (!source.finished()) {
    if (!source.Next(piece)) return false;
    if (keep) clip.samples.insert(clip.samples.end(), piece.begin(), piece.end());
  }
  // A codec's bound may exceed what it gave by up to a piece.
  if (clip.samples.capacity() - clip.samples.size() > kPieceBytes) clip.samples.shrink_to_fit();
  return true;
}

// Reads the clip at `path` into a new Clip, or null (logged) on failure.
std::unique_ptr<Clip> load_clip(const char* path, Mixer& m) {
  archive::FileLayer& files = *m.files;
  const int stream = files.Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return nullptr;
  }
  auto clip = std::make_unique<Clip>();
  std::unique_ptr<SampleSource> source = open_source(files, stream);
  bool ok = source != nullptr;
  if (ok) {
    clip->format = source->format();
    if (streams(*source, m)) {
      // Without a device the clip is silent: nothing to stream.
      if (m.device) clip->stream = std::make_unique<ClipStream>(std::move(source));
    } else {
      try {
        ok = decode_whole(*source, m.device, *clip);
      } catch (const std::bad_alloc&) {
        ok = false;  // within the bounds, but more than this machine has
      }
    }
  }
  if (!ok) {
    log_line("音声ファイルのＰＣＭへの変換に失敗しました");
    log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return nullptr;
  }
  return clip;
}

// The voice for a new play of `clip`: the first idle one from the last play
// on, or else the oldest, which is cut.
int pick_voice(Clip& clip) {
  const int count = static_cast<int>(clip.voices.size());
  int voice = clip.next_voice;
  for (int i = 0; i < count; ++i) {
    const int candidate = (clip.next_voice + i) % count;
    if (!clip.voices[static_cast<std::size_t>(candidate)]->Sounding()) {
      voice = candidate;
      break;
    }
  }
  clip.next_voice = (voice + 1) % count;
  return voice;
}

void log_play_failure(MMRESULT result) {
  log_format("音声の再生に失敗しました：waveOut エラー %u", static_cast<unsigned>(result));
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  Mixer& m = mixer();
  m.files = &files;
  const UINT devices = waveOutGetNumDevs();
  m.device = devices > 0;
  if (m.device) log_format("サウンド：waveOut, 出力デバイス %u 台", static_cast<unsigned>(devices));
  return m.device;
}

void sound_stop() {
  Mixer& m = mixer();
  m.silence();
  m.channels.clear();
  m.clips.clear();
  const double threshold = m.stream_threshold_seconds;
  m.files = nullptr;
  m.device = false;
  m.in_memory_bytes = 0;
  m.stream_threshold_seconds = threshold;
}

void feed_streams() {
  for (auto& clip : mixer().clips) {
    if (clip->stream) clip->stream->Feed();
    for (auto& voice : clip->voices) voice->RearmWhenIdle();
  }
}

void SetStreamThresholdSeconds(double seconds) { mixer().stream_threshold_seconds = seconds; }

bool IsStreamedClip(int sound) {
  Clip* clip = find_clip(sound);
  return clip != nullptr && clip->stream != nullptr;
}

std::size_t StreamedClipQueuedBytes(int sound) {
  Clip* clip = find_clip(sound);
  return clip != nullptr && clip->stream != nullptr ? clip->stream->QueuedBytes() : 0;
}

int LoadSound(const char* path, int buffers, int /*shared_with*/) {
  Mixer& m = mixer();
  if (m.files == nullptr || path == nullptr) return -1;
  std::unique_ptr<Clip> clip = load_clip(path, m);
  if (!clip) return -1;
  if (m.device && !clip->samples.empty()) {
    m.in_memory_bytes += clip->samples.size();
    const int voices = std::clamp(buffers, 1, kMaxBuffers);
    for (int i = 0; i < voices; ++i) clip->voices.push_back(std::make_unique<WaveOut>());
  }
  // A streamed clip has one read position, so it plays once at a time, on
  // one channel; an in-memory clip has one channel per voice.
  clip->first_channel = static_cast<int>(m.channels.size());
  const int channels = clip->stream ? 1 : static_cast<int>(clip->voices.size());
  for (int i = 0; i < channels; ++i) m.channels.push_back({clip.get(), i});
  m.clips.push_back(std::move(clip));
  return static_cast<int>(m.clips.size());
}

int start_clip(int sound) {
  Clip* clip = find_clip(sound);
  if (clip == nullptr) return -1;
  if (clip->stream) {
    const MMRESULT result = clip->stream->Start();
    if (result != MMSYSERR_NOERROR) {
      log_play_failure(result);
      return -1;
    }
    return clip->first_channel;
  }
  if (clip->voices.empty()) return kSilentPlay;  // no device or no samples
  const int voice = pick_voice(*clip);
  WaveOut& out = *clip->voices[static_cast<std::size_t>(voice)];
  MMRESULT result = out.Open(clip->format);
  out.Stop();  // cuts what the voice played
  if (result == MMSYSERR_NOERROR) result = out.Write(0, clip->samples.data(), clip->samples.size());
  if (result == MMSYSERR_NOERROR) result = out.Resume();
  if (result != MMSYSERR_NOERROR) {
    out.Close();
    log_play_failure(result);
    return -1;
  }
  return clip->first_channel + voice;
}

bool channel_playing(int channel) {
  const auto& channels = mixer().channels;
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels.size()) return false;
  const Channel& c = channels[static_cast<std::size_t>(channel)];
  if (c.clip->stream) return c.clip->stream->Playing();
  return c.clip->voices[static_cast<std::size_t>(c.voice)]->Sounding();
}

}  // namespace platform
