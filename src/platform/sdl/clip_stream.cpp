#include "platform/sdl/clip_stream.hpp"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "archive/file_layer.hpp"

namespace platform {
namespace {

// A streamed clip keeps about this much converted sound ready.
constexpr std::size_t kStreamAheadBytes = 44100 * 4;
constexpr std::size_t kStreamReadBytes = 16384;
// What the channel loops; the effect overwrites every sample of it.
std::uint8_t g_silence[4096];

}  // namespace

std::unique_ptr<ClipStream> ClipStream::Open(archive::FileLayer& files, int file,
                                             const PlainFormat& plain, std::size_t data_offset,
                                             std::size_t data_size, const OutputFormat& output) {
  std::unique_ptr<ClipStream> s(new ClipStream(files, file));
  s->data_offset_ = data_offset;
  s->data_size_ = data_size - data_size % static_cast<std::size_t>(plain.block);
  s->block_ = static_cast<std::size_t>(plain.block);
  s->output_per_block_ = static_cast<double>(output.rate) * output.channels *
                         SDL_AUDIO_BITSIZE(output.format) / 8 / plain.rate;
  s->converter_ = SampleConverter::Open(plain, output);
  if (s->converter_ == nullptr) return nullptr;
  s->silence_ = Mix_QuickLoad_RAW(g_silence, sizeof g_silence);
  if (s->silence_ == nullptr) return nullptr;
  return s;
}

ClipStream::~ClipStream() {
  Stop();
  if (silence_ != nullptr) Mix_FreeChunk(silence_);
  files_.Close(file_);
}

bool ClipStream::Start(int channel) {
  Stop();
  files_.Seek(file_, static_cast<std::int64_t>(data_offset_), archive::kSeekSet);
  consumed_ = 0;
  converter_->Restart();
  {
    std::lock_guard<std::mutex> guard(lock_);
    ready_.clear();
    source_done_ = false;
  }
  drained_ = false;
  TopUp();
  if (Mix_RegisterEffect(channel, Effect, nullptr, this) == 0 ||
      Mix_PlayChannel(channel, silence_, -1) < 0) {
    Mix_HaltChannel(channel);
    return false;
  }
  channel_ = channel;
  return true;
}

void ClipStream::Stop() {
  if (channel_ >= 0) Mix_HaltChannel(channel_);  // also drops the effect
  channel_ = -1;
}

std::size_t ClipStream::QueuedBytes() {
  std::lock_guard<std::mutex> guard(lock_);
  return ready_.size();
}

void ClipStream::Feed() {
  if (channel_ < 0) return;
  if (drained_) {
    Stop();
  } else {
    TopUp();
  }
}

// Reads and converts on the game's thread until enough sound is queued. Each
// read takes only the sample frames that fill the room left, so that a clip
// at a low rate (1 Hz: one byte is a second of output) never converts more
// than about kStreamAheadBytes at a time.
void ClipStream::TopUp() {
  std::vector<std::uint8_t> raw(kStreamReadBytes);
  std::vector<std::uint8_t> converted;
  const std::size_t max_frames = std::max<std::size_t>(kStreamReadBytes / block_, 1);
  for (;;) {
    std::size_t room = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (source_done_ || ready_.size() >= kStreamAheadBytes) return;
      room = kStreamAheadBytes - ready_.size();
    }
    const double frames = std::ceil(static_cast<double>(room) / output_per_block_);
    const std::size_t frames_wanted =
        frames >= static_cast<double>(max_frames)
            ? max_frames
            : std::max(static_cast<std::size_t>(frames), std::size_t{1});
    std::size_t want = std::min(frames_wanted * block_, data_size_ - consumed_);
    std::size_t got = want == 0 ? 0 : files_.Read(file_, raw.data(), want);
    consumed_ += got;
    bool at_end = got < want || consumed_ >= data_size_;
    converted.clear();
    if (!converter_->Convert(raw.data(), got, converted) ||
        (at_end && !converter_->Finish(converted))) {
      at_end = true;  // SDL refused: end the clip with what it has
    }
    std::lock_guard<std::mutex> guard(lock_);
    ready_.insert(ready_.end(), converted.begin(), converted.end());
    source_done_ = at_end;
  }
}

// Runs on the audio thread: replaces the looping silence with the stream.
void SDLCALL ClipStream::Effect(int, void* out, int length, void* self) {
  auto* s = static_cast<ClipStream*>(self);
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t wanted = static_cast<std::size_t>(length);
  std::lock_guard<std::mutex> guard(s->lock_);
  std::size_t n = std::min(wanted, s->ready_.size());
  std::copy_n(s->ready_.begin(), n, bytes);
  s->ready_.erase(s->ready_.begin(), s->ready_.begin() + static_cast<std::ptrdiff_t>(n));
  std::memset(bytes + n, 0, wanted - n);
  if (n < wanted && s->source_done_) s->drained_ = true;
}

}  // namespace platform
