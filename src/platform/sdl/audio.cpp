// The audio backend over SDL2_mixer. A held clip is converted once from the
// played form to the mixer's format (converter.hpp); a voice is one mixer
// channel. A streamed voice loops a short silent chunk whose samples an effect
// callback replaces, on the audio thread, with the pieces the game's thread
// has queued and converted; the queue between the two threads is the only
// state they share, under one mutex.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_backend.hpp"
#include "platform/log.hpp"
#include "platform/sdl/converter.hpp"
#include "platform/sdl/sound_halt.hpp"

namespace platform {
namespace {

constexpr int kMixerRate = 44100;
constexpr int kMixerChannels = 2;
// The mixer's buffer, in sample frames: 512 at 44.1 kHz is 11.6 ms, so a clip
// started between two mixes waits at most that long for the next one. Added to
// up to a frame (16.7 ms) before the game sees a key released, that keeps a
// throw's sound within about 30 ms of the release; 1024 would allow 40.
constexpr int kMixerChunkSamples = 512;
// A streamed voice takes no more pieces while it holds this much converted
// sound: at low rates SDL's resampler gives its output in lumps of up to 512
// input frames (five seconds at 100 Hz), so four pieces could hold twenty.
constexpr std::size_t kStreamAheadBytes = 44100 * 4;
// What a streamed channel loops; the effect overwrites every sample of it.
std::uint8_t g_silence[4096];

struct Held {
  std::vector<std::uint8_t> samples;  // in the mixer's format
  Mix_Chunk* chunk = nullptr;         // null for a clip without samples
};

// A streamed voice's queue of converted pieces.
struct Stream {
  std::unique_ptr<SampleConverter> converter;
  std::mutex lock;  // guards the three below, which the audio thread reads
  std::deque<std::vector<std::uint8_t>> pieces;
  std::size_t read = 0;  // bytes of the first piece already mixed
  bool last = false;     // the last piece is queued
  std::atomic<bool> drained{false};
};

struct Voice {
  int channel = 0;
  bool streaming = false;
  std::unique_ptr<Stream> stream;
};

struct Device {
  bool open = false;
  bool audio_started = false;  // SDL's audio subsystem, open or not
  OutputFormat output;
  Mix_Chunk* silence = nullptr;
  std::vector<std::unique_ptr<Held>> held;
  std::vector<std::unique_ptr<Voice>> voices;
  std::string error;
};

Device& device() {
  static Device d;
  return d;
}

Voice* find_voice(int voice) {
  auto& voices = device().voices;
  if (voice < 0 || static_cast<std::size_t>(voice) >= voices.size()) return nullptr;
  return voices[static_cast<std::size_t>(voice)].get();
}

// Runs on the audio thread: replaces the looping silence with the stream.
void SDLCALL stream_effect(int, void* out, int length, void* data) {
  auto* s = static_cast<Stream*>(data);
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t wanted = static_cast<std::size_t>(length);
  std::lock_guard<std::mutex> guard(s->lock);
  while (wanted > 0 && !s->pieces.empty()) {
    const std::vector<std::uint8_t>& piece = s->pieces.front();
    const std::size_t n = std::min(wanted, piece.size() - s->read);
    std::memcpy(bytes, piece.data() + s->read, n);
    bytes += n;
    wanted -= n;
    s->read += n;
    if (s->read == piece.size()) {
      s->pieces.pop_front();
      s->read = 0;
    }
  }
  std::memset(bytes, 0, wanted);
  if (wanted > 0 && s->last) s->drained = true;
}

void stop_voice(Voice& v) {
  Mix_HaltChannel(v.channel);  // also drops the effect
  v.streaming = false;
}

}  // namespace

bool audio_open() {
  Device& d = device();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    log_format("オーディオの初期化に失敗しました：%s", SDL_GetError());
    return false;
  }
  // SDL's audio stays started until shutdown even when no device opens:
  // stopping it now would wait for its device-watching thread, which a busy
  // machine may not have run yet (up to 100 ms of start-up spent on a machine
  // without sound).
  d.audio_started = true;
  if (Mix_OpenAudioDevice(kMixerRate, AUDIO_S16LSB, kMixerChannels, kMixerChunkSamples, nullptr,
                          0) != 0) {
    log_format("サウンドデバイスを開けませんでした：%s", Mix_GetError());
    return false;
  }
  Uint16 format = 0;
  Mix_QuerySpec(&d.output.rate, &format, &d.output.channels);
  d.output.format = format;
  d.open = true;
  Mix_AllocateChannels(0);  // none until clips claim theirs
  d.silence = Mix_QuickLoad_RAW(g_silence, sizeof g_silence);
  log_format("サウンド：%s, %d Hz, %d ch, %d フレーム", SDL_GetCurrentAudioDriver(), d.output.rate,
             d.output.channels, kMixerChunkSamples);
  return true;
}

void audio_close() {
  Device& d = device();
  if (d.open) {
    Mix_HaltChannel(-1);
    for (auto& held : d.held) {
      if (held->chunk != nullptr) Mix_FreeChunk(held->chunk);
    }
    if (d.silence != nullptr) Mix_FreeChunk(d.silence);
    Mix_CloseAudio();
    Mix_Quit();
  }
  if (d.audio_started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  d.held.clear();
  d.voices.clear();
  d = Device{};
}

void halt_sound_for_exit() {
  // The mixer takes the audio device's lock for this, so the mix under way
  // ends first.
  if (device().open) Mix_HaltChannel(-1);
}

int audio_hold(const PlayFormat& format, std::uint64_t played_bytes, const PieceReader& next) {
  Device& d = device();
  if (!d.open) return -1;
  const PlainFormat input = plain_format(format);
  const std::unique_ptr<SampleConverter> converter = SampleConverter::Open(input, d.output);
  if (converter == nullptr) {
    d.error = SDL_GetError();
    return -1;
  }
  auto held = std::make_unique<Held>();
  held->samples.reserve(
      static_cast<std::size_t>(SampleConverter::OutputBytes(input, d.output, played_bytes)));
  std::vector<std::uint8_t> piece;
  for (;;) {
    if (!next(piece)) return -1;
    if (piece.empty()) break;
    if (!converter->Convert(piece.data(), piece.size(), held->samples)) return -1;
  }
  if (!converter->Finish(held->samples)) return -1;
  if (!held->samples.empty()) {
    held->chunk =
        Mix_QuickLoad_RAW(held->samples.data(), static_cast<Uint32>(held->samples.size()));
    if (held->chunk == nullptr) return -1;
  }
  d.held.push_back(std::move(held));
  return static_cast<int>(d.held.size()) - 1;
}

int audio_add_voice() {
  Device& d = device();
  if (!d.open) return -1;
  auto voice = std::make_unique<Voice>();
  voice->channel = static_cast<int>(d.voices.size());
  if (Mix_AllocateChannels(voice->channel + 1) != voice->channel + 1) return -1;
  d.voices.push_back(std::move(voice));
  return static_cast<int>(d.voices.size()) - 1;
}

bool audio_play(int voice, int held) {
  Device& d = device();
  Voice* v = find_voice(voice);
  if (v == nullptr || held < 0 || static_cast<std::size_t>(held) >= d.held.size()) return false;
  stop_voice(*v);
  Mix_Chunk* chunk = d.held[static_cast<std::size_t>(held)]->chunk;
  if (chunk == nullptr) return true;  // nothing to sound
  if (Mix_PlayChannel(v->channel, chunk, 0) < 0) {
    d.error = Mix_GetError();
    return false;
  }
  return true;
}

bool audio_sounding(int voice) {
  Voice* v = find_voice(voice);
  if (v == nullptr) return false;
  if (v->streaming && v->stream->drained) stop_voice(*v);
  return Mix_Playing(v->channel) != 0;
}

void audio_cut(int voice) {
  if (Voice* v = find_voice(voice)) stop_voice(*v);
}

bool audio_stream_start(int voice, const PlayFormat& format) {
  Device& d = device();
  Voice* v = find_voice(voice);
  if (v == nullptr || d.silence == nullptr) return false;
  stop_voice(*v);
  if (!v->stream) v->stream = std::make_unique<Stream>();
  Stream& s = *v->stream;
  s.converter = SampleConverter::Open(plain_format(format), d.output);
  if (s.converter == nullptr) {
    d.error = SDL_GetError();
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.pieces.clear();
    s.read = 0;
    s.last = false;
  }
  s.drained = false;
  if (Mix_RegisterEffect(v->channel, stream_effect, nullptr, &s) == 0 ||
      Mix_PlayChannel(v->channel, d.silence, -1) < 0) {
    d.error = Mix_GetError();
    Mix_HaltChannel(v->channel);
    return false;
  }
  v->streaming = true;
  return true;
}

namespace {

std::size_t queued_bytes(Stream& s) {
  std::size_t bytes = 0;
  for (const auto& piece : s.pieces) bytes += piece.size();
  return bytes - s.read;
}

}  // namespace

bool audio_stream_wants(int voice) {
  Voice* v = find_voice(voice);
  if (v == nullptr || !v->streaming) return false;
  Stream& s = *v->stream;
  std::lock_guard<std::mutex> guard(s.lock);
  return !s.last && s.pieces.size() < static_cast<std::size_t>(kStreamSlots) &&
         queued_bytes(s) < kStreamAheadBytes;
}

bool audio_stream_queue(int voice, std::span<const std::uint8_t> samples, bool last) {
  Voice* v = find_voice(voice);
  if (v == nullptr || !v->streaming) return false;
  Stream& s = *v->stream;
  std::vector<std::uint8_t> converted;
  bool ok = s.converter->Convert(samples.data(), samples.size(), converted);
  if (ok && last) ok = s.converter->Finish(converted);
  std::lock_guard<std::mutex> guard(s.lock);
  if (!converted.empty()) s.pieces.push_back(std::move(converted));
  s.last = last || !ok;  // SDL refused: end the clip with what it has
  return ok;
}

std::size_t audio_queued_bytes(int voice) {
  Voice* v = find_voice(voice);
  if (v == nullptr || !v->stream) return 0;
  std::lock_guard<std::mutex> guard(v->stream->lock);
  return queued_bytes(*v->stream);
}

const char* audio_error() { return device().error.c_str(); }

void audio_pump() {}

}  // namespace platform
