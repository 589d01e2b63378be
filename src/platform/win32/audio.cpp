// The audio backend over winmm's waveOut: the played form goes to a device as
// it is, at the clip's own rate. A voice is one waveOut device (wave_out.hpp),
// opened at its first play and kept, re-armed while idle. A streamed voice
// copies each piece into one of its slots, which the device plays in turn.
// Codec data is decoded by the audio compression manager (acm_decoder.cpp).
#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_backend.hpp"
#include "platform/log.hpp"
#include "platform/win32/wave_out.hpp"

namespace platform {
namespace {

struct Held {
  PlayFormat format;
  std::vector<std::uint8_t> samples;
};

struct Voice {
  // A streamed voice's pieces, one a slot; declared before the device, so
  // that it is closed before they are freed.
  std::array<std::vector<std::uint8_t>, WaveOut::kSlots> slots;
  int next_slot = 0;
  bool streaming = false;  // from audio_stream_start until its last piece has sounded
  bool last = false;
  WaveOut device;
};

static_assert(WaveOut::kSlots == kStreamSlots);
// The most bytes a piece of a stream holds (sound_stream.cpp cuts them).
constexpr std::size_t kPieceBytesMost = 65536;

struct Device {
  bool open = false;
  std::vector<std::unique_ptr<Held>> held;
  std::vector<std::unique_ptr<Voice>> voices;
  std::string error;

  // Whatever ends the program (an exit without ShutdownPlatform runs this at
  // static destruction), every device is closed before the samples it plays
  // are freed.
  ~Device() { close(); }
  void close() {
    for (auto& voice : voices) voice->device.Close();
    voices.clear();
    held.clear();
    open = false;
  }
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

// Keeps the text of a failed waveOut call for audio_error.
bool succeeded(MMRESULT result) {
  if (result == MMSYSERR_NOERROR) return true;
  device().error = "waveOut エラー " + std::to_string(static_cast<unsigned>(result));
  return false;
}

}  // namespace

bool audio_open() {
  Device& d = device();
  const UINT devices = waveOutGetNumDevs();
  d.open = devices > 0;
  if (d.open) log_format("サウンド：waveOut, 出力デバイス %u 台", static_cast<unsigned>(devices));
  return d.open;
}

void audio_close() { device().close(); }

int audio_hold(const PlayFormat& format, std::uint64_t played_bytes, const PieceReader& next) {
  Device& d = device();
  auto held = std::make_unique<Held>();
  held->format = format;
  held->samples.reserve(static_cast<std::size_t>(played_bytes));
  std::vector<std::uint8_t> piece;
  for (;;) {
    if (!next(piece)) return -1;
    if (piece.empty()) break;
    held->samples.insert(held->samples.end(), piece.begin(), piece.end());
  }
  // A codec's bound may exceed what it gave by up to a piece.
  if (held->samples.capacity() - held->samples.size() > 65536) held->samples.shrink_to_fit();
  d.held.push_back(std::move(held));
  return static_cast<int>(d.held.size()) - 1;
}

int audio_add_voice() {
  Device& d = device();
  d.voices.push_back(std::make_unique<Voice>());
  return static_cast<int>(d.voices.size()) - 1;
}

bool audio_play(int voice, int held) {
  Device& d = device();
  Voice* v = find_voice(voice);
  if (v == nullptr || held < 0 || static_cast<std::size_t>(held) >= d.held.size()) return false;
  const Held& h = *d.held[static_cast<std::size_t>(held)];
  v->streaming = false;
  WaveOut& out = v->device;
  MMRESULT result = out.Open(h.format);
  out.Stop();  // cuts what the voice played
  if (h.samples.empty()) return true;
  if (result == MMSYSERR_NOERROR) result = out.Write(0, h.samples.data(), h.samples.size());
  if (result == MMSYSERR_NOERROR) result = out.Resume();
  if (result != MMSYSERR_NOERROR) out.Close();
  return succeeded(result);
}

bool audio_sounding(int voice) {
  Voice* v = find_voice(voice);
  return v != nullptr && v->device.Sounding();
}

void audio_cut(int voice) {
  if (Voice* v = find_voice(voice)) {
    v->device.Stop();
    v->streaming = false;
  }
}

bool audio_stream_start(int voice, const PlayFormat& format) {
  Voice* v = find_voice(voice);
  if (v == nullptr) return false;
  v->device.Stop();
  v->streaming = v->last = false;
  v->next_slot = 0;
  // Room for the largest piece, so that a slot's buffer never moves while the
  // device still knows it.
  for (auto& slot : v->slots) slot.reserve(kPieceBytesMost);
  MMRESULT result = v->device.Open(format);
  if (result == MMSYSERR_NOERROR) {
    v->device.Stop();
    result = v->device.Resume();
  }
  v->streaming = result == MMSYSERR_NOERROR;
  return succeeded(result);
}

bool audio_stream_wants(int voice) {
  Voice* v = find_voice(voice);
  return v != nullptr && v->streaming && !v->last && !v->device.SlotBusy(v->next_slot);
}

bool audio_stream_queue(int voice, std::span<const std::uint8_t> samples, bool last) {
  Voice* v = find_voice(voice);
  if (v == nullptr || !v->streaming) return false;
  v->last = last;
  if (samples.empty()) return true;
  if (v->device.SlotBusy(v->next_slot) || samples.size() > kPieceBytesMost) return false;
  auto& slot = v->slots[static_cast<std::size_t>(v->next_slot)];
  slot.assign(samples.begin(), samples.end());
  if (!succeeded(v->device.Write(v->next_slot, slot.data(), slot.size()))) {
    v->last = true;
    return false;
  }
  v->next_slot = (v->next_slot + 1) % WaveOut::kSlots;
  return true;
}

std::size_t audio_queued_bytes(int voice) {
  Voice* v = find_voice(voice);
  return v != nullptr ? v->device.QueuedBytes() : 0;
}

const char* audio_error() { return device().error.c_str(); }

void audio_pump() {
  // A device is re-armed once idle, except while a stream that ran dry between
  // two pumps still has pieces to come.
  for (auto& voice : device().voices) {
    if (voice->streaming && !voice->last) continue;
    if (voice->streaming && !voice->device.Sounding()) voice->streaming = false;
    voice->device.RearmWhenIdle();
  }
}

}  // namespace platform
