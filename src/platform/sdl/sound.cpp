// Clips and the mixer: WAVE files opened through the asset file layer, walked
// by our RIFF walker and mixed by SDL2_mixer. Every clip owns `buffers` mixer
// channels, so that many plays of it overlap.
//
// The loader reads the chunk headers first and decides from them: a PCM or
// float clip longer than the streaming threshold (180 s) keeps that same open
// file and plays from it (clip_stream.cpp); any other clip has its format and
// data chunks read and decoded once to the mixer's format (memory_clip.cpp),
// unless it would decode to more than the threshold's length or is slower
// than the converter takes, when it is refused.
#include "platform/sound.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sdl/clip_stream.hpp"
#include "platform/sdl/converter.hpp"
#include "platform/sdl/memory_clip.hpp"
#include "platform/sdl/pcm.hpp"
#include "platform/sdl/sound_halt.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

constexpr int kMixerRate = 44100;
constexpr int kMixerChannels = 2;
// The mixer's buffer, in sample frames: 512 at 44.1 kHz is 11.6 ms, so a clip
// started between two mixes waits at most that long for the next one. Added to
// up to a frame (16.7 ms) before the game sees a key released, that keeps a
// throw's sound within about 30 ms of the release; 1024 would allow 40.
constexpr int kMixerChunkSamples = 512;
constexpr int kMaxBuffers = 10;
constexpr double kDefaultStreamThresholdSeconds = 180.0;
// Plain samples beyond this many bytes are streamed whatever their length.
constexpr std::uint64_t kMaxInMemoryBytes = std::uint64_t{64} << 20;
// Converted samples of all the clips held in memory together: a plain clip
// beyond is streamed, any other refused. With the pictures' 64 MiB and the
// file layer's 24 MiB of decoders, the game stays below 300 MB whatever its
// assets (docs/performance.md).
constexpr std::uint64_t kMaxClipsInMemoryBytes = std::uint64_t{64} << 20;
// A format chunk is a few dozen bytes; a larger one is not read.
constexpr std::size_t kMaxFormatChunkBytes = 4096;

struct Clip {
  std::vector<std::uint8_t> samples;  // in the mixer's format
  Mix_Chunk* chunk = nullptr;         // null for a silent or streamed clip
  std::unique_ptr<ClipStream> stream;
  int first_channel = 0;
  int channel_count = 0;
  int next_channel = 0;
};

struct Mixer {
  archive::FileLayer* files = nullptr;  // null while stopped
  bool open = false;
  bool audio_started = false;  // SDL's audio subsystem, open or not
  OutputFormat output;
  int allocated_channels = 0;
  std::vector<std::unique_ptr<Clip>> clips;
  std::uint64_t in_memory_bytes = 0;  // samples of the clips held in memory
  double stream_threshold_seconds = kDefaultStreamThresholdSeconds;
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

int pick_channel(Clip& clip) {
  for (int i = 0; i < clip.channel_count; ++i) {
    int channel = clip.first_channel + (clip.next_channel + i) % clip.channel_count;
    if (!Mix_Playing(channel)) {
      clip.next_channel = (channel - clip.first_channel + 1) % clip.channel_count;
      return channel;
    }
  }
  // Every buffer is sounding: the oldest play is cut off.
  int channel = clip.first_channel + clip.next_channel;
  clip.next_channel = (clip.next_channel + 1) % clip.channel_count;
  Mix_HaltChannel(channel);
  return channel;
}

void free_clip(Clip& clip) {
  clip.stream.reset();
  if (clip.chunk != nullptr) Mix_FreeChunk(clip.chunk);
  clip.chunk = nullptr;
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

enum class ClipPlan { kInMemory, kStream, kTooLong };

// How a walked clip is loaded, judged from its headers alone. Clips slower
// than kMinClipRate are refused. Plain samples longer than the streaming
// threshold, or too many to hold (alone, or with the clips already held), are
// streamed; the others are converted a piece at a time into a buffer of
// exactly their output's size.
// Other codecs can only be decoded whole, by SDL's decoder, so their decoded
// length is bounded instead, from the bits per sample the header states (SDL
// refuses a header whose bits do not match its codec; no codec takes fewer
// than the 4 of ADPCM): no clip decoding to more than the threshold, or to
// more than kMaxInMemoryBytes at up to 32 bits a sample, is decoded at all.
// So no allocation is ever larger than the threshold's worth of output,
// whatever rate or size the header claims; one whose output would not fit
// beside the clips already held is refused.
ClipPlan plan_clip(const WaveWalk& walk, const Mixer& m) {
  const std::uint64_t data = walk.layout.data_size;
  // Without a device nothing is held.
  const auto fits = [&m](std::uint64_t output_bytes) {
    return !m.open || m.in_memory_bytes + output_bytes <= kMaxClipsInMemoryBytes;
  };
  if (const auto plain = plain_format(walk.format_record)) {
    if (plain->rate < kMinClipRate) return ClipPlan::kTooLong;
    const double seconds = static_cast<double>(data) / plain->block / plain->rate;
    if (seconds <= m.stream_threshold_seconds && data <= kMaxInMemoryBytes &&
        fits(SampleConverter::OutputBytes(*plain, m.output, data))) {
      return ClipPlan::kInMemory;
    }
    return ClipPlan::kStream;
  }
  const std::span<const std::uint8_t> record(walk.format_record);
  const std::uint64_t channels = std::max<std::uint16_t>(read_le16(record, 2), 1);
  const std::uint64_t rate = read_le32(record, 4);
  const std::uint64_t bits = std::clamp<std::uint16_t>(read_le16(record, 14), 4, 32);
  const std::uint64_t frames = data * 8 / bits / channels;
  if (rate < kMinClipRate || static_cast<double>(frames) / rate > m.stream_threshold_seconds ||
      frames * channels * 4 > kMaxInMemoryBytes) {
    return ClipPlan::kTooLong;
  }
  return fits(SampleConverter::OutputBytesOfFrames(frames, rate, m.output)) ? ClipPlan::kInMemory
                                                                            : ClipPlan::kTooLong;
}

// Reads the format and data chunks (nothing else of the file) and decodes
// them into `clip`.
bool load_in_memory(const WaveSource& file, const WaveWalk& walk, const Mixer& m, Clip& clip) {
  if (walk.layout.fmt_size > kMaxFormatChunkBytes) return false;
  if (!decode_clip(file, walk, m.open ? &m.output : nullptr, clip.samples)) return false;
  if (clip.samples.empty()) return true;
  clip.chunk = Mix_QuickLoad_RAW(clip.samples.data(), static_cast<Uint32>(clip.samples.size()));
  return clip.chunk != nullptr;
}

// Reads the clip at `path` into a new Clip, or null (logged) on failure.
std::unique_ptr<Clip> load_clip(const char* path, Mixer& m) {
  archive::FileLayer& files = *m.files;
  int stream = files.Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return nullptr;
  }
  auto clip = std::make_unique<Clip>();
  const WaveSource file = wave_source(files, stream);
  const WaveWalk walk = walk_wave(file);
  bool ok = walk.error == WaveError::kNone;
  const ClipPlan plan = ok ? plan_clip(walk, m) : ClipPlan::kInMemory;
  if (ok && plan == ClipPlan::kTooLong) {
    log_format("長すぎるか遅すぎるため読み込みません：%s", path);
    ok = false;
  } else if (ok && plan == ClipPlan::kStream) {
    if (m.open) {  // without a device the clip is silent: nothing to stream
      clip->stream = ClipStream::Open(files, stream, *plain_format(walk.format_record),
                                      walk.layout.data_offset, walk.layout.data_size, m.output);
      stream = -1;  // the clip stream owns it now, or has closed it
      ok = clip->stream != nullptr;
    }
  } else if (ok) {
    try {
      ok = load_in_memory(file, walk, m, *clip);
    } catch (const std::bad_alloc&) {
      ok = false;  // within the bounds, but more than this machine has
    }
  }
  if (stream >= 0) files.Close(stream);
  if (ok && !clip->stream) m.in_memory_bytes += clip->samples.size();
  if (!ok) {
    free_clip(*clip);
    log_line("音声ファイルのＰＣＭへの変換に失敗しました");
    log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return nullptr;
  }
  return clip;
}

bool open_mixer(Mixer& m) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_format("オーディオの初期化に失敗しました：%s", SDL_GetError());
    return false;
  }
  if (Mix_OpenAudioDevice(kMixerRate, AUDIO_S16LSB, kMixerChannels, kMixerChunkSamples, nullptr,
                          0) != 0) {
    log_format("サウンドデバイスを開けませんでした：%s", Mix_GetError());
    // SDL's audio stays started until shutdown: stopping it now would wait
    // for its device-watching thread, which a busy machine may not have run
    // yet (up to 100 ms of start-up spent on a machine without sound).
    m.audio_started = true;
    return false;
  }
  Uint16 format = 0;
  Mix_QuerySpec(&m.output.rate, &format, &m.output.channels);
  m.output.format = format;
  m.open = m.audio_started = true;
  m.allocated_channels = Mix_AllocateChannels(0);  // none until clips claim theirs
  log_format("サウンド：%s, %d Hz, %d ch, %d フレーム", SDL_GetCurrentAudioDriver(), m.output.rate,
             m.output.channels, kMixerChunkSamples);
  return true;
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  Mixer& m = mixer();
  m.files = &files;
  return open_mixer(m);
}

void sound_stop() {
  Mixer& m = mixer();
  if (m.open) Mix_HaltChannel(-1);
  for (auto& clip : m.clips) {
    if (clip) free_clip(*clip);
  }
  m.clips.clear();
  if (m.open) {
    Mix_CloseAudio();
    Mix_Quit();
  }
  if (m.audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  double threshold = m.stream_threshold_seconds;
  m = Mixer{};
  m.stream_threshold_seconds = threshold;
}

void halt_sound_for_exit() {
  // The mixer takes the audio device's lock for this, so the mix under way
  // ends first.
  if (mixer().open) Mix_HaltChannel(-1);
}

void feed_streams() {
  for (auto& clip : mixer().clips) {
    if (clip && clip->stream) clip->stream->Feed();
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
  if (m.open) {
    // A streamed clip has one read position, so it plays once at a time.
    clip->channel_count = clip->stream ? 1 : std::clamp(buffers, 1, kMaxBuffers);
    clip->first_channel = m.allocated_channels;
    m.allocated_channels = Mix_AllocateChannels(m.allocated_channels + clip->channel_count);
  }
  m.clips.push_back(std::move(clip));
  return static_cast<int>(m.clips.size());
}

int start_clip(int sound) {
  Clip* clip = find_clip(sound);
  if (clip == nullptr) return -1;
  int channel = -1;
  if (clip->stream) {
    if (clip->stream->Start(clip->first_channel)) channel = clip->first_channel;
  } else if (clip->chunk != nullptr) {
    channel = pick_channel(*clip);
    if (Mix_PlayChannel(channel, clip->chunk, 0) < 0) channel = -1;
  } else {
    return kSilentPlay;  // no device or no samples
  }
  if (channel < 0) log_format("音声の再生に失敗しました：%s", Mix_GetError());
  return channel;
}

bool channel_playing(int channel) { return Mix_Playing(channel) != 0; }

}  // namespace platform
