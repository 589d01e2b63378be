// What a system's audio backend supplies to the shared sound module
// (sound.cpp), which holds every rule: the clip registry, the load plan, the
// limits, the reasons logged, the voice rotation and the streaming policy.
// A backend only opens a device, plays or feeds samples in the played form
// (PlayFormat: 8-bit unsigned or 16-bit signed, mono or stereo, at the clip's
// own rate) and decodes codec data to PCM a piece at a time.
//
// Voices and held samples are small integers the backend hands out; they stay
// valid until audio_close. Everything is called from the game's one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/sound_format.hpp"

namespace platform {

// Codec data decoded to PCM one piece at a time, so that neither side of a
// conversion is ever larger than one piece.
class CodecDecoder {
 public:
  virtual ~CodecDecoder() = default;
  // The PCM it gives.
  virtual const PlainLayout& output() const = 0;
  // The source bytes one conversion takes: whole blocks of the codec.
  virtual std::size_t input_piece() const = 0;
  // The most PCM bytes one conversion gives.
  virtual std::size_t output_capacity() const = 0;
  // A bound on the PCM that `source_bytes` of data decode to.
  virtual std::uint64_t output_bound(std::uint64_t source_bytes) const = 0;
  // Converts `in` (at most input_piece() bytes) and replaces `out` with the
  // PCM; `first` starts afresh, `last` flushes what it holds. `used` is the
  // source bytes taken (an unfinished block may be left). False on failure.
  virtual bool Convert(std::span<const std::uint8_t> in, bool first, bool last,
                       std::vector<std::uint8_t>& out, std::size_t& used) = 0;
};

// A streamed voice takes at most this many pieces ahead of what it sounds.
inline constexpr int kStreamSlots = 4;

// Replaces `out` with the next piece of a clip's played samples (empty once
// all were given); false when the clip cannot be read or decoded.
using PieceReader = std::function<bool(std::vector<std::uint8_t>& out)>;

// Opens the audio device and logs what it opened, or why not; false without one.
bool audio_open();
// Cuts every voice, frees every voice and held clip, closes the device.
void audio_close();
// Holds a clip of `played_bytes` in `format`, read with `next` to its end: an id, or -1.
int audio_hold(const PlayFormat& format, std::uint64_t played_bytes, const PieceReader& next);
// A new voice that plays one clip at a time: an id, or -1.
int audio_add_voice();
// Cuts what `voice` sounds and plays the held clip from its top; false (see audio_error) on
// failure.
bool audio_play(int voice, int held);
// True while `voice` still sounds what it was last given.
bool audio_sounding(int voice);
// Cuts what `voice` sounds.
void audio_cut(int voice);
// Cuts what `voice` sounds and readies it for pieces in `format`; false (see audio_error) on
// failure.
bool audio_stream_start(int voice, const PlayFormat& format);
// True while a streamed voice has a free slot for another piece.
bool audio_stream_wants(int voice);
// Queues a piece of a streamed voice (copied); `last` ends the play after it.
bool audio_stream_queue(int voice, std::span<const std::uint8_t> samples, bool last);
// Bytes a streamed voice holds queued and not yet sounded.
std::size_t audio_queued_bytes(int voice);
// The system's words for the last failure to play.
const char* audio_error();
// Housekeeping of the device on every pump of events.
void audio_pump();
// A decoder of the codec that the "fmt " chunk `fmt` names, giving about
// `piece_output` bytes of PCM a conversion, or null when the system has none.
std::unique_ptr<CodecDecoder> audio_open_codec(std::span<const std::uint8_t> fmt,
                                               std::size_t piece_output);

}  // namespace platform
