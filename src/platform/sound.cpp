// Clips: WAVE files opened through the asset file layer, walked by our RIFF
// walker, decoded to the played form by our own conversion or the backend's
// codec decoder, and played on the backend's voices (audio_backend.hpp).
// Every rule lives here, the same on every system; the backend only does what
// its system does.
//
// A clip has `buffers` voices (1 to 10), each playing it once at a time:
// that many plays of it overlap, and a further play cuts the oldest.
//
// The loader judges a clip by its headers alone. It is refused, with one log
// line naming the reason before the pair that every failed load writes, when
// its chunks break the rules, its format record contradicts itself, no
// decoder takes its codec or its rate is outside kMinPlayRate..kMaxPlayRate.
// Otherwise it is held in memory, or streamed from its open file when it is
// longer than the streaming threshold (180 s) or costs more memory than
// kMaxClipBytes alone or than what kAllClipsBytes leaves: never refused for
// its size. A clip's cost is the larger of what any backend holds for it: its
// played form at its own rate, or the SDL mixer's 44.1 kHz 16-bit stereo, so
// that the decision and the bound are the same on every system.
#include "platform/sound.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/file_layer.hpp"
#include "platform/audio_backend.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sound_format.hpp"
#include "platform/sound_source.hpp"
#include "platform/sound_stream.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

constexpr int kMaxBuffers = 10;
constexpr double kDefaultStreamThresholdSeconds = 180.0;
// The form the SDL mixer holds every clip in, which counts on every system.
constexpr std::uint64_t kMixerRate = 44100;
constexpr std::uint64_t kMixerFrameBytes = 4;
// One clip holds at most this much: 180 s at 44.1 kHz 16-bit stereo is
// 31,752,000 bytes, so every clip up to the streaming threshold at that rate
// fits. All clips together hold at most kAllClipsBytes, which with the
// pictures' 72 MiB and the file layer's 24 MiB keeps the game below 190 MB
// whatever its assets (docs/performance.md).
constexpr std::uint64_t kMaxClipBytes = std::uint64_t{32} << 20;
constexpr std::uint64_t kAllClipsBytes = std::uint64_t{64} << 20;

struct Clip {
  bool streamed = false;  // judged from the headers, with a device or not
  int held = -1;          // the backend's samples of an in-memory clip
  std::vector<int> voices;
  int next_voice = 0;
  std::unique_ptr<ClipStream> stream;  // a streamed clip's, while there is a device
  int first_channel = 0;
};

// A channel is one voice of one clip.
struct Channel {
  Clip* clip = nullptr;
  int voice = 0;  // index into the clip's voices
};

struct Registry {
  archive::FileLayer* files = nullptr;  // null while stopped
  bool device = false;
  std::vector<std::unique_ptr<Clip>> clips;
  std::vector<Channel> channels;
  std::uint64_t in_memory_bytes = 0;  // the cost of the clips held in memory
  double stream_threshold_seconds = kDefaultStreamThresholdSeconds;
};

// Never destroyed: a backend's device may outlive static destruction, and a
// streamed clip's file belongs to a file layer that may be gone by then.
Registry& registry() {
  static Registry& r = *new Registry;
  return r;
}

Clip* find_clip(int handle) {
  auto& clips = registry().clips;
  if (handle < 1 || static_cast<std::size_t>(handle) > clips.size()) return nullptr;
  return clips[static_cast<std::size_t>(handle) - 1].get();
}

// Why a clip is refused: each reason has its own log line.
enum class Refusal {
  kNone,
  kNotWave,
  kChunks,
  kFormat,
  kCodec,
  kRate,
  kUnreadable,
  kNoMemory,
};

void log_refusal(Refusal why, const char* path, std::uint32_t value) {
  switch (why) {
    case Refusal::kNone:
      return;
    case Refusal::kNotWave:
      log_format("RIFF WAVE ファイルではありません：%s", path);
      break;
    case Refusal::kChunks:
      log_format("WAVE ファイルのチャンクの並びか大きさが正しくありません：%s", path);
      break;
    case Refusal::kFormat:
      log_format("音声フォーマットの記述が正しくありません：%s", path);
      break;
    case Refusal::kCodec:
      log_format("音声フォーマット 0x%04X をＰＣＭに変換できるデコーダがありません：%s",
                 static_cast<unsigned>(value), path);
      break;
    case Refusal::kRate:
      log_format("サンプリングレート %u Hz は再生できません（%u～%u Hz）：%s",
                 static_cast<unsigned>(value), static_cast<unsigned>(kMinPlayRate),
                 static_cast<unsigned>(kMaxPlayRate), path);
      break;
    case Refusal::kUnreadable:
      log_format("音声データの読み込みかデコードに失敗しました：%s", path);
      break;
    case Refusal::kNoMemory:
      log_format("音声データを格納するメモリの確保に失敗しました：%s", path);
      break;
  }
  log_line("音声ファイルのＰＣＭへの変換に失敗しました");
  log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
}

Refusal refusal_of(WaveError error) {
  switch (error) {
    case WaveError::kNone:
      return Refusal::kNone;
    case WaveError::kNotRiffWave:
      return Refusal::kNotWave;
    case WaveError::kUnreadable:
      return Refusal::kUnreadable;
    case WaveError::kRiffTooSmall:
    case WaveError::kFmtNotFirst:
    case WaveError::kFmtTooSmall:
    case WaveError::kChunkTooLarge:
    case WaveError::kNoData:
      break;
  }
  return Refusal::kChunks;
}

// The open file as the walker and the sample source see it: its size
// (seeking to the end and telling) and reads at an offset.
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

// The sample frames a clip's headers promise: exactly for plain samples, and
// for a codec from the bits a sample its record states (at least the 4 of
// ADPCM, at most 32). From the headers alone, so that every system judges
// alike: ADPCM, mu-law and A-law decode to no more than that, their block
// headers being counted as samples. A codec whose decoder says it may give
// more (GSM states no bits) is judged by the decoder's bound instead.
std::uint64_t frames_of(std::span<const std::uint8_t> fmt, const ClipFormat& format,
                        std::uint64_t data_bytes, const SampleSource& source) {
  if (format.kind == FormatKind::kPlain) {
    return data_bytes / static_cast<std::uint64_t>(format.plain.block);
  }
  const std::uint64_t channels = std::max<std::uint16_t>(archive::ReadLe16(fmt, 2), 1);
  const std::uint64_t bits = std::clamp<std::uint16_t>(archive::ReadLe16(fmt, 14), 4, 32);
  const std::uint64_t decoded =
      source.output_bound() / static_cast<std::uint64_t>(source.format().block());
  return std::max(data_bytes * 8 / bits / channels, decoded);
}

// What a clip of `frames` at `rate` costs held in memory: the larger of its
// played form and the mixer's form.
std::uint64_t cost_of(std::uint64_t frames, std::uint32_t rate, const PlayFormat& played) {
  const std::uint64_t own = frames * static_cast<std::uint64_t>(played.block());
  // At most 2^32 frames times 44,100: no overflow.
  const std::uint64_t mixer = (frames * kMixerRate + rate - 1) / rate * kMixerFrameBytes;
  return std::max(own, mixer);
}

struct Loaded {
  std::unique_ptr<Clip> clip;
  std::unique_ptr<SampleSource> source;  // kept by a streamed clip
  std::uint64_t cost = 0;
};

// Judges and loads the clip in `file`, an open stream that the caller closes
// unless a streamed clip has taken it. Kind of refusal in `why`, and the value
// it names in `value`.
Loaded load_clip(archive::FileLayer& files, int stream, Registry& r, Refusal& why,
                 std::uint32_t& value) {
  Loaded loaded;
  const WaveSource file = wave_source(files, stream);
  const WaveWalk walk = walk_wave(file);
  why = refusal_of(walk.error);
  if (why != Refusal::kNone) return loaded;
  if (walk.layout.fmt_size > kMaxFormatChunkBytes) {
    why = Refusal::kFormat;
    return loaded;
  }
  std::vector<std::uint8_t> fmt(walk.layout.fmt_size);
  if (!file.read(walk.layout.fmt_offset, fmt)) {
    why = Refusal::kUnreadable;
    return loaded;
  }
  const ClipFormat format = read_format(fmt);
  if (format.kind == FormatKind::kInvalid) {
    why = Refusal::kFormat;
    return loaded;
  }
  value = archive::ReadLe32(fmt, 4);
  if (!playable_rate(value)) {
    why = Refusal::kRate;
    return loaded;
  }
  loaded.source = SampleSource::Open(file, fmt, walk.layout.data_offset, walk.layout.data_size,
                                     audio_open_codec);
  if (!loaded.source) {
    why = format.kind == FormatKind::kCodec ? Refusal::kCodec : Refusal::kUnreadable;
    value = archive::ReadLe16(fmt, 0);
    return loaded;
  }
  const PlayFormat& played = loaded.source->format();
  if (!playable_rate(played.rate)) {  // a codec that decodes to another rate
    why = Refusal::kRate;
    value = played.rate;
    return loaded;
  }
  const std::uint64_t frames = frames_of(fmt, format, walk.layout.data_size, *loaded.source);
  const double seconds = static_cast<double>(frames) / value;
  loaded.cost = cost_of(frames, value, played);
  auto clip = std::make_unique<Clip>();
  clip->streamed = seconds > r.stream_threshold_seconds || loaded.cost > kMaxClipBytes ||
                   loaded.cost > kAllClipsBytes - r.in_memory_bytes;
  if (!clip->streamed) {
    // What is held never passes what was counted: a decoder that gives more
    // than its bound fails the load.
    SampleSource& source = *loaded.source;
    std::uint64_t given = 0;
    const PieceReader next = [&source, &given](std::vector<std::uint8_t>& out) {
      out.clear();
      if (!source.finished() && !source.Next(out)) return false;
      given += out.size();
      return given <= source.output_bound();
    };
    try {
      if (r.device) {
        clip->held = audio_hold(played, source.output_bound(), next);
        if (clip->held < 0) why = Refusal::kUnreadable;
      } else {
        // Without a device the clip is still decoded, to judge it, but not kept.
        std::vector<std::uint8_t> piece;
        while (!source.finished()) {
          if (!next(piece)) {
            why = Refusal::kUnreadable;
            break;
          }
        }
      }
    } catch (const std::bad_alloc&) {
      why = Refusal::kNoMemory;  // within the bounds, but more than this machine has
    }
    loaded.source.reset();
    if (why != Refusal::kNone) return loaded;
  }
  loaded.clip = std::move(clip);
  return loaded;
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  Registry& r = registry();
  r.files = &files;
  r.device = audio_open();
  return r.device;
}

void sound_stop() {
  Registry& r = registry();
  for (auto& clip : r.clips) clip->stream.reset();  // closes their files
  if (r.device) audio_close();
  r.channels.clear();
  r.clips.clear();
  r.files = nullptr;
  r.device = false;
  r.in_memory_bytes = 0;
}

void feed_streams() {
  Registry& r = registry();
  for (auto& clip : r.clips) {
    if (clip->stream) clip->stream->Feed();
  }
  if (r.device) audio_pump();
}

void SetStreamThresholdSeconds(double seconds) { registry().stream_threshold_seconds = seconds; }

bool IsStreamedClip(int sound) {
  Clip* clip = find_clip(sound);
  return clip != nullptr && clip->streamed;
}

std::size_t StreamedClipQueuedBytes(int sound) {
  Clip* clip = find_clip(sound);
  return clip != nullptr && clip->stream ? audio_queued_bytes(clip->stream->voice()) : 0;
}

int LoadSound(const char* path, int buffers, int /*shared_with*/) {
  Registry& r = registry();
  if (r.files == nullptr || path == nullptr) return -1;
  archive::FileLayer& files = *r.files;
  const int stream = files.Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  Refusal why = Refusal::kNone;
  std::uint32_t value = 0;
  Loaded loaded = load_clip(files, stream, r, why, value);
  if (!loaded.clip) {
    loaded.source.reset();
    files.Close(stream);
    log_refusal(why, path, value);
    return -1;
  }
  Clip& clip = *loaded.clip;
  if (clip.streamed && r.device) {
    // A streamed clip has one read position, so it plays once at a time, on
    // one voice; it keeps its file open.
    const int voice = audio_add_voice();
    if (voice >= 0) {
      clip.voices.push_back(voice);
      clip.stream = std::make_unique<ClipStream>(std::move(loaded.source), voice,
                                                 [&files, stream] { files.Close(stream); });
    }
  } else if (r.device && clip.held >= 0) {
    for (int i = 0; i < std::clamp(buffers, 1, kMaxBuffers); ++i) {
      const int voice = audio_add_voice();
      if (voice >= 0) clip.voices.push_back(voice);
    }
  }
  if (!clip.stream) {
    loaded.source.reset();
    files.Close(stream);
  }
  if (!clip.streamed) r.in_memory_bytes += loaded.cost;
  clip.first_channel = static_cast<int>(r.channels.size());
  for (std::size_t i = 0; i < clip.voices.size(); ++i) {
    r.channels.push_back({&clip, static_cast<int>(i)});
  }
  r.clips.push_back(std::move(loaded.clip));
  return static_cast<int>(r.clips.size());
}

namespace {

// The voice for a new play of `clip`: the first idle one from the last play
// on, or else the oldest, which is cut.
int pick_voice(Clip& clip) {
  const int count = static_cast<int>(clip.voices.size());
  int voice = clip.next_voice;
  for (int i = 0; i < count; ++i) {
    const int candidate = (clip.next_voice + i) % count;
    if (!audio_sounding(clip.voices[static_cast<std::size_t>(candidate)])) {
      voice = candidate;
      break;
    }
  }
  clip.next_voice = (voice + 1) % count;
  return voice;
}

}  // namespace

int start_clip(int sound) {
  Clip* clip = find_clip(sound);
  if (clip == nullptr) return -1;
  if (clip->voices.empty()) return kSilentPlay;  // no device
  bool ok = false;
  int voice = 0;
  if (clip->stream) {
    ok = clip->stream->Start();
  } else {
    voice = pick_voice(*clip);
    ok = audio_play(clip->voices[static_cast<std::size_t>(voice)], clip->held);
  }
  if (!ok) {
    log_format("音声の再生に失敗しました：%s", audio_error());
    return -1;
  }
  return clip->first_channel + voice;
}

bool channel_playing(int channel) {
  const auto& channels = registry().channels;
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels.size()) return false;
  const Channel& c = channels[static_cast<std::size_t>(channel)];
  if (c.clip->stream) return c.clip->stream->Playing();
  return audio_sounding(c.clip->voices[static_cast<std::size_t>(c.voice)]);
}

}  // namespace platform
