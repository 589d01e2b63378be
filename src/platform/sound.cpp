// Clips: WAVE files read whole through the asset file layer, walked by our
// RIFF walker, decoded to PCM by SDL's WAV decoder (PCM, ADPCM, float, A-law,
// mu-law), converted once to the mixer's format and mixed by SDL2_mixer.
// Every clip owns `buffers` mixer channels, so that many plays of it overlap.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "platform/internal.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/wave.hpp"
#include "platform/window.hpp"

namespace platform {
namespace {

constexpr int kMixerRate = 44100;
constexpr int kMixerChannels = 2;
constexpr int kMixerChunkSamples = 1024;
constexpr int kMaxBuffers = 10;
// Larger files are not read into memory.
constexpr std::int64_t kMaxWaveFileSize = std::int64_t{1} << 31;

struct Clip {
  std::vector<std::uint8_t> samples;  // in the mixer's format
  Mix_Chunk* chunk = nullptr;         // null for a silent clip
  int first_channel = 0;
  int channel_count = 0;
  int next_channel = 0;
};

struct Mixer {
  bool open = false;
  int rate = 0;
  Uint16 format = 0;
  int channels = 0;
  int allocated_channels = 0;
  std::vector<std::unique_ptr<Clip>> clips;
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
  std::memcpy(out.data() + 4, &riff_size, 4);  // little-endian host
  return out;
}

// Converts decoded PCM to the mixer's format. Mono 16-bit at the mixer's
// rate is only duplicated, so such clips reach the output bit for bit.
bool convert_to_mixer(const Mixer& m, const SDL_AudioSpec& spec, const Uint8* pcm, Uint32 length,
                      std::vector<std::uint8_t>& out) {
  if (spec.format == m.format && spec.channels == m.channels && spec.freq == m.rate) {
    out.assign(pcm, pcm + length);
    return true;
  }
  if (spec.format == AUDIO_S16LSB && m.format == AUDIO_S16LSB && spec.channels == 1 &&
      m.channels == 2 && spec.freq == m.rate) {
    std::size_t samples = length / 2;
    out.resize(samples * 4);
    for (std::size_t i = 0; i < samples; ++i) {
      std::memcpy(&out[i * 4], pcm + i * 2, 2);
      std::memcpy(&out[i * 4 + 2], pcm + i * 2, 2);
    }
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

bool decode_clip(std::span<const std::uint8_t> file, Mixer& m, Clip& clip) {
  WaveWalk walk = walk_wave(file);
  if (walk.error != WaveError::kNone) return false;
  std::vector<std::uint8_t> wave = minimal_wave(file, walk.layout);
  SDL_RWops* rw = SDL_RWFromConstMem(wave.data(), static_cast<int>(wave.size()));
  if (rw == nullptr) return false;
  SDL_AudioSpec spec{};
  Uint8* pcm = nullptr;
  Uint32 length = 0;
  if (SDL_LoadWAV_RW(rw, 1, &spec, &pcm, &length) == nullptr) return false;
  bool ok = true;
  if (m.open && length > 0) ok = convert_to_mixer(m, spec, pcm, length, clip.samples);
  SDL_FreeWAV(pcm);
  if (!ok || clip.samples.empty()) return ok;
  clip.chunk = Mix_QuickLoad_RAW(clip.samples.data(), static_cast<Uint32>(clip.samples.size()));
  return clip.chunk != nullptr;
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

}  // namespace

bool audio_open() {
  Mixer& m = mixer();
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
  m.allocated_channels = Mix_AllocateChannels(0);
  log_format("サウンド：%s, %d Hz, %d ch", SDL_GetCurrentAudioDriver(), rate, channels);
  return true;
}

void audio_close() {
  Mixer& m = mixer();
  if (m.open) Mix_HaltChannel(-1);
  for (auto& clip : m.clips) {
    if (clip && clip->chunk != nullptr) Mix_FreeChunk(clip->chunk);
  }
  m.clips.clear();
  if (m.open) {
    Mix_CloseAudio();
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  m = Mixer{};
}

int LoadSound(const char* path, int buffers, int /*shared_with*/) {
  archive::FileLayer* files = file_layer();
  if (files == nullptr || path == nullptr) return -1;
  Mixer& m = mixer();
  int stream = files->Open(path);
  if (stream < 0) {
    log_format("右記のファイルのオープンに失敗しました：%s", path);
    log_format("右記の音声ファイルのロードに失敗しました_1：%s", path);
    return -1;
  }
  std::vector<std::uint8_t> file;
  bool read = read_whole(*files, stream, file);
  files->Close(stream);

  auto clip = std::make_unique<Clip>();
  if (!read || !decode_clip(file, m, *clip)) {
    log_line("音声ファイルのＰＣＭへの変換に失敗しました");
    log_format("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return -1;
  }
  if (m.open) {
    clip->channel_count = std::clamp(buffers, 1, kMaxBuffers);
    clip->first_channel = m.allocated_channels;
    m.allocated_channels = Mix_AllocateChannels(m.allocated_channels + clip->channel_count);
  }
  m.clips.push_back(std::move(clip));
  return static_cast<int>(m.clips.size());
}

int PlayClip(int sound, int play_type, int /*from_top*/) {
  Clip* clip = find_clip(sound);
  if (clip == nullptr || !platform_running()) return -1;
  if (clip->chunk == nullptr) return 0;  // silent: no device or no samples
  int channel = pick_channel(*clip);
  if (Mix_PlayChannel(channel, clip->chunk, 0) < 0) {
    log_format("音声の再生に失敗しました：%s", Mix_GetError());
    return -1;
  }
  if (play_type != 0) return 0;
  // Blocking play: keep the window responsive, give up once it has closed.
  while (Mix_Playing(channel)) {
    if (pump_events() != 0) break;
    SDL_Delay(1);
  }
  return 0;
}

}  // namespace platform
