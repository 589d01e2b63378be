// Clips: WAVE files read whole through the asset file layer, walked by our
// RIFF walker, decoded to PCM by SDL's WAV decoder (PCM, ADPCM, float, A-law,
// mu-law), converted once to the mixer's format and mixed by SDL2_mixer.
// Every clip owns `buffers` mixer channels, so that many plays of it overlap.
//
// A PCM or float clip longer than the streaming threshold (180 s) is not
// decoded whole: it keeps its file open and plays from it. Its channel loops a
// short silent chunk whose samples an effect callback replaces, on the audio
// thread, with samples that the game's thread reads from the file and
// converts whenever events are pumped (every frame, and every millisecond
// while a clip plays).
#include "platform/sound.hpp"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

constexpr int kMixerRate = 44100;
constexpr int kMixerChannels = 2;
constexpr int kMixerChunkSamples = 1024;
constexpr int kMaxBuffers = 10;
// Larger files are not read into memory.
constexpr std::int64_t kMaxWaveFileSize = std::int64_t{1} << 31;
constexpr double kDefaultStreamThresholdSeconds = 180.0;
// A streamed clip keeps about this much converted sound ready.
constexpr std::size_t kStreamAheadBytes = 44100 * 4;
constexpr std::size_t kStreamReadBytes = 16384;
constexpr std::size_t kSilenceBytes = 4096;

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;

// The source side of a streamed clip and the queue it shares with the mixer.
struct ClipStream {
  std::string path;
  int file = -1;  // file layer stream, open for the clip's life
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
  std::size_t consumed = 0;
  SDL_AudioFormat format = 0;
  int channels = 0;
  int rate = 0;
  bool duplicate_mono = false;  // mono 16-bit at the mixer's rate: copied, bit-exact
  SDL_AudioStream* converter = nullptr;
  int channel = -1;  // the mixer channel while playing

  std::mutex lock;  // guards `ready` and `source_done`
  std::deque<std::uint8_t> ready;
  bool source_done = false;
  std::atomic<bool> drained{false};
};

struct Clip {
  std::vector<std::uint8_t> samples;  // in the mixer's format
  Mix_Chunk* chunk = nullptr;         // null for a silent clip
  std::unique_ptr<ClipStream> stream;
  int first_channel = 0;
  int channel_count = 0;
  int next_channel = 0;
};

struct Mixer {
  archive::FileLayer* files = nullptr;  // null while stopped
  bool open = false;
  int rate = 0;
  Uint16 format = 0;
  int channels = 0;
  int allocated_channels = 0;
  std::vector<std::unique_ptr<Clip>> clips;
  std::vector<std::uint8_t> silence;
  Mix_Chunk* silence_chunk = nullptr;
  double stream_threshold_seconds = kDefaultStreamThresholdSeconds;
};

Mixer& mixer() {
  static Mixer m;
  return m;
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* id, std::span<const std::uint8_t> body) {
  out.insert(out.end(), id, id + 4);
  put_le32(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() & 1) out.push_back(0);
}

// A WAVE holding only the walked "fmt " and "data" chunks, so that SDL's
// decoder sees exactly what our walker accepted.
std::vector<std::uint8_t> minimal_wave(std::span<const std::uint8_t> file, const WaveLayout& l) {
  std::vector<std::uint8_t> out;
  out.reserve(l.fmt_size + l.data_size + 32);
  out.insert(out.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  put_chunk(out, "fmt ", file.subspan(l.fmt_offset, l.fmt_size));
  put_chunk(out, "data", file.subspan(l.data_offset, l.data_size));
  std::uint32_t riff_size = static_cast<std::uint32_t>(out.size() - 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  return out;
}

bool is_mono16_at_mixer_rate(const Mixer& m, SDL_AudioFormat format, int channels, int rate) {
  return format == AUDIO_S16LSB && m.format == AUDIO_S16LSB && channels == 1 && m.channels == 2 &&
         rate == m.rate;
}

void duplicate_mono16(const std::uint8_t* pcm, std::size_t length, std::vector<std::uint8_t>& out) {
  std::size_t samples = length / 2;
  std::size_t base = out.size();
  out.resize(base + samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    std::memcpy(&out[base + i * 4], pcm + i * 2, 2);
    std::memcpy(&out[base + i * 4 + 2], pcm + i * 2, 2);
  }
}

// Converts decoded PCM to the mixer's format. Mono 16-bit at the mixer's
// rate is only duplicated, so such clips reach the output bit for bit (SDL's
// general converter goes through float and is not exact).
bool convert_to_mixer(const Mixer& m, const SDL_AudioSpec& spec, const Uint8* pcm, Uint32 length,
                      std::vector<std::uint8_t>& out) {
  if (spec.format == m.format && spec.channels == m.channels && spec.freq == m.rate) {
    out.assign(pcm, pcm + length);
    return true;
  }
  if (is_mono16_at_mixer_rate(m, spec.format, spec.channels, spec.freq)) {
    duplicate_mono16(pcm, length, out);
    return true;
  }
  SDL_AudioCVT cvt;
  if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, m.format,
                        static_cast<Uint8>(m.channels), m.rate) < 0) {
    return false;
  }
  cvt.len = static_cast<int>(length);
  std::vector<std::uint8_t> work(static_cast<std::size_t>(length) * std::max(cvt.len_mult, 1));
  std::memcpy(work.data(), pcm, length);
  cvt.buf = work.data();
  if (SDL_ConvertAudio(&cvt) != 0) return false;
  work.resize(static_cast<std::size_t>(cvt.len_cvt));
  out = std::move(work);
  return true;
}

// The SDL sample format of plain PCM or float data, or 0 for another codec.
SDL_AudioFormat plain_sample_format(std::uint16_t tag, int bits) {
  if (tag == kFormatPcm && bits == 8) return AUDIO_U8;
  if (tag == kFormatPcm && bits == 16) return AUDIO_S16LSB;
  if (tag == kFormatPcm && bits == 32) return AUDIO_S32LSB;
  if (tag == kFormatFloat && bits == 32) return AUDIO_F32LSB;
  return 0;
}

// The layout of plain PCM or float samples, which need no decoding.
struct PlainFormat {
  SDL_AudioFormat format;
  int channels;
  int rate;
  int block;  // bytes per sample frame
};

// The plain layout of a clip, or nullopt for a codec that SDL's decoder must
// handle (or a format record whose fields contradict each other).
std::optional<PlainFormat> plain_format(std::span<const std::uint8_t> file,
                                        const WaveLayout& layout) {
  PlainFormat plain{};
  plain.format = plain_sample_format(read_le16(file, layout.fmt_offset),
                                     read_le16(file, layout.fmt_offset + 14));
  plain.channels = read_le16(file, layout.fmt_offset + 2);
  plain.rate = static_cast<int>(read_le32(file, layout.fmt_offset + 4));
  plain.block = read_le16(file, layout.fmt_offset + 12);
  const int bits = SDL_AUDIO_BITSIZE(plain.format);
  if (plain.format == 0 || plain.channels < 1 || plain.channels > 8 || plain.rate <= 0 ||
      plain.block != plain.channels * bits / 8) {
    return std::nullopt;
  }
  return plain;
}

// Decodes a clip held in memory into the mixer's format. Plain samples are
// taken straight from the file; other codecs go through SDL's WAV decoder.
bool decode_clip(std::span<const std::uint8_t> file, const WaveLayout& layout, Mixer& m,
                 Clip& clip) {
  bool ok = true;
  if (const auto plain = plain_format(file, layout)) {
    const std::size_t length =
        layout.data_size - layout.data_size % static_cast<std::size_t>(plain->block);
    SDL_AudioSpec spec{};
    spec.freq = plain->rate;
    spec.format = plain->format;
    spec.channels = static_cast<Uint8>(plain->channels);
    if (m.open && length > 0) {
      ok = convert_to_mixer(m, spec, file.data() + layout.data_offset, static_cast<Uint32>(length),
                            clip.samples);
    }
  } else {
    std::vector<std::uint8_t> wave = minimal_wave(file, layout);
    SDL_RWops* rw = SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size()));
    if (rw == nullptr) return false;
    SDL_AudioSpec spec{};
    Uint8* pcm = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &length) == nullptr) return false;
    if (m.open && length > 0) ok = convert_to_mixer(m, spec, pcm, length, clip.samples);
    SDL_FreeWAV(pcm);
  }
  if (!ok || clip.samples.empty()) return ok;
  clip.chunk = Mix_QuickLoad_RAW(clip.samples.data(), static_cast<Uint32>(clip.samples.size()));
  return clip.chunk != nullptr;
}

// A ClipStream for a long plain clip, or null when the clip is short or its
// codec needs decoding whole.
std::unique_ptr<ClipStream> plan_stream(std::span<const std::uint8_t> file,
                                        const WaveLayout& layout, const Mixer& m) {
  const auto plain = plain_format(file, layout);
  if (!plain) return nullptr;
  double seconds = static_cast<double>(layout.data_size) / plain->block / plain->rate;
  if (seconds <= m.stream_threshold_seconds) return nullptr;
  auto stream = std::make_unique<ClipStream>();
  stream->data_offset = layout.data_offset;
  stream->data_size = layout.data_size - layout.data_size % static_cast<std::size_t>(plain->block);
  stream->format = plain->format;
  stream->channels = plain->channels;
  stream->rate = plain->rate;
  return stream;
}

// Opens the clip's own file stream and its converter. False on failure.
bool open_stream(ClipStream& s, const char* path, const Mixer& m) {
  s.path = path;
  s.file = m.files->Open(path);
  if (s.file < 0) return false;
  s.duplicate_mono = is_mono16_at_mixer_rate(m, s.format, s.channels, s.rate);
  if (!s.duplicate_mono) {
    s.converter = SDL_NewAudioStream(s.format, static_cast<Uint8>(s.channels), s.rate, m.format,
                                     static_cast<Uint8>(m.channels), m.rate);
    if (s.converter == nullptr) return false;
  }
  return true;
}

void close_stream(ClipStream& s, archive::FileLayer& files) {
  if (s.converter != nullptr) SDL_FreeAudioStream(s.converter);
  s.converter = nullptr;
  if (s.file >= 0) files.Close(s.file);
  s.file = -1;
}

// Reads and converts on the game's thread until enough sound is queued.
void top_up(ClipStream& s, archive::FileLayer& files) {
  std::vector<std::uint8_t> raw(kStreamReadBytes);
  std::vector<std::uint8_t> converted;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(s.lock);
      if (s.source_done || s.ready.size() >= kStreamAheadBytes) return;
    }
    std::size_t want = std::min(kStreamReadBytes, s.data_size - s.consumed);
    std::size_t got = want == 0 ? 0 : files.Read(s.file, raw.data(), want);
    s.consumed += got;
    bool at_end = got < want || s.consumed >= s.data_size;
    converted.clear();
    if (s.duplicate_mono) {
      duplicate_mono16(raw.data(), got, converted);
    } else {
      if (got > 0) SDL_AudioStreamPut(s.converter, raw.data(), static_cast<int>(got));
      if (at_end) SDL_AudioStreamFlush(s.converter);
      converted.resize(static_cast<std::size_t>(SDL_AudioStreamAvailable(s.converter)));
      int n = SDL_AudioStreamGet(s.converter, converted.data(), static_cast<int>(converted.size()));
      converted.resize(static_cast<std::size_t>(std::max(n, 0)));
    }
    std::lock_guard<std::mutex> guard(s.lock);
    s.ready.insert(s.ready.end(), converted.begin(), converted.end());
    s.source_done = at_end;
  }
}

// Runs on the audio thread: replaces the looping silence with the stream.
void SDLCALL stream_effect(int, void* out, int length, void* user) {
  auto* s = static_cast<ClipStream*>(user);
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t wanted = static_cast<std::size_t>(length);
  std::lock_guard<std::mutex> guard(s->lock);
  std::size_t n = std::min(wanted, s->ready.size());
  std::copy_n(s->ready.begin(), n, bytes);
  s->ready.erase(s->ready.begin(), s->ready.begin() + static_cast<std::ptrdiff_t>(n));
  std::memset(bytes + n, 0, wanted - n);
  if (n < wanted && s->source_done) s->drained = true;
}

void stop_stream(ClipStream& s) {
  if (s.channel >= 0) Mix_HaltChannel(s.channel);  // also drops the effect
  s.channel = -1;
}

int start_stream(Mixer& m, Clip& clip) {
  ClipStream& s = *clip.stream;
  stop_stream(s);
  m.files->Seek(s.file, static_cast<std::int64_t>(s.data_offset), archive::kSeekSet);
  s.consumed = 0;
  if (s.converter != nullptr) SDL_AudioStreamClear(s.converter);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.ready.clear();
    s.source_done = false;
  }
  s.drained = false;
  top_up(s, *m.files);
  int channel = clip.first_channel;
  if (Mix_RegisterEffect(channel, stream_effect, nullptr, &s) == 0 ||
      Mix_PlayChannel(channel, m.silence_chunk, -1) < 0) {
    Mix_HaltChannel(channel);
    return -1;
  }
  s.channel = channel;
  return channel;
}

// Reads the whole file: size by seeking to the end, then one read.
bool read_whole(archive::FileLayer& files, int stream, std::vector<std::uint8_t>& out) {
  files.Seek(stream, 0, archive::kSeekEnd);
  std::int64_t size = files.Tell(stream);
  files.Seek(stream, 0, archive::kSeekSet);
  if (size < 0 || size > kMaxWaveFileSize) return false;
  out.resize(static_cast<std::size_t>(size));
  return files.Read(stream, out.data(), out.size()) == out.size();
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

void free_clip(Clip& clip, archive::FileLayer& files) {
  if (clip.stream) {
    stop_stream(*clip.stream);
    close_stream(*clip.stream, files);
  }
  if (clip.chunk != nullptr) Mix_FreeChunk(clip.chunk);
  clip.chunk = nullptr;
}

void log_decode_failure(const char* path) {
  log_line("音声ファイルのＰＣＭへの変換に失敗しました");
  log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
}

}  // namespace

bool sound_start(archive::FileLayer& files) {
  Mixer& m = mixer();
  m.files = &files;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_format("オーディオの初期化に失敗しました：%s", SDL_GetError());
    return false;
  }
  if (Mix_OpenAudioDevice(kMixerRate, AUDIO_S16LSB, kMixerChannels, kMixerChunkSamples, nullptr,
                          0) != 0) {
    log_format("サウンドデバイスを開けませんでした：%s", Mix_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  int rate = 0;
  Uint16 format = 0;
  int channels = 0;
  Mix_QuerySpec(&rate, &format, &channels);
  m.open = true;
  m.rate = rate;
  m.format = format;
  m.channels = channels;
  m.allocated_channels = Mix_AllocateChannels(0);  // none until clips claim theirs
  m.silence.assign(kSilenceBytes, 0);
  m.silence_chunk = Mix_QuickLoad_RAW(m.silence.data(), static_cast<Uint32>(m.silence.size()));
  log_format("サウンド：%s, %d Hz, %d ch", SDL_GetCurrentAudioDriver(), rate, channels);
  return true;
}

void sound_stop() {
  Mixer& m = mixer();
  if (m.open) Mix_HaltChannel(-1);
  for (auto& clip : m.clips) {
    if (clip) free_clip(*clip, *m.files);
  }
  m.clips.clear();
  if (m.silence_chunk != nullptr) Mix_FreeChunk(m.silence_chunk);
  if (m.open) {
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  double threshold = m.stream_threshold_seconds;
  m = Mixer{};
  m.stream_threshold_seconds = threshold;
}

void feed_streams() {
  Mixer& m = mixer();
  for (auto& clip : m.clips) {
    if (!clip || !clip->stream || clip->stream->channel < 0) continue;
    ClipStream& s = *clip->stream;
    if (s.drained) {
      stop_stream(s);
    } else {
      top_up(s, *m.files);
    }
  }
}

void SetStreamThresholdSeconds(double seconds) { mixer().stream_threshold_seconds = seconds; }

bool IsStreamedClip(int sound) {
  Clip* clip = find_clip(sound);
  return clip != nullptr && clip->stream != nullptr;
}

int LoadSound(const char* path, int buffers, int /*shared_with*/) {
  Mixer& m = mixer();
  archive::FileLayer* files = m.files;
  if (files == nullptr || path == nullptr) return -1;
  int stream = files->Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  std::vector<std::uint8_t> file;
  bool read = read_whole(*files, stream, file);
  files->Close(stream);
  WaveWalk walk = walk_wave(file);
  if (!read || walk.error != WaveError::kNone) {
    log_decode_failure(path);
    return -1;
  }

  auto clip = std::make_unique<Clip>();
  clip->stream = plan_stream(file, walk.layout, m);
  if (clip->stream) {
    file.clear();
    file.shrink_to_fit();
    if (!m.open) {
      clip->stream.reset();  // silent anyway: nothing to stream
    } else if (!open_stream(*clip->stream, path, m)) {
      close_stream(*clip->stream, *files);
      log_decode_failure(path);
      return -1;
    }
  } else if (!decode_clip(file, walk.layout, m, *clip)) {
    log_decode_failure(path);
    return -1;
  }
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
  Mixer& m = mixer();
  Clip* clip = find_clip(sound);
  if (clip == nullptr) return -1;
  int channel = -1;
  if (clip->stream) {
    channel = start_stream(m, *clip);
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
