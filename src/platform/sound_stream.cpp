/*
 * Keeps one backend voice supplied from a SampleSource. Start rewinds the source, drops what was
 * pending and fills the voice; after that Feed has to be called regularly, as it alone refills the
 * slots and notices the end. Fill cuts each piece into slots, with pending_at_ marking how much of
 * pending_ is already queued. Once all_queued_ is set nothing more is queued until the next Start.
 */
#include "platform/sound_stream.hpp"

#include <algorithm>
#include <span>

namespace platform {

ClipStream::ClipStream(std::unique_ptr<SampleSource> source, int voice, std::function<void()> close)
    : source_(std::move(source)), voice_(voice), close_(std::move(close)) {
  const PlayFormat& f = source_->format();
  const std::size_t block = static_cast<std::size_t>(f.block());
  // A quarter second in frames. At 44100 Hz with 4-byte blocks it is 11025 frames, below the 16384
  // that kPieceBytes allows, so a slot takes 44100 bytes.
  const std::size_t quarter = std::max<std::size_t>(f.rate / 4, 1);
  slot_bytes_ = std::max<std::size_t>(std::min(kPieceBytes / block, quarter), 1) * block;
}

ClipStream::~ClipStream() {
  if (close_) close_();
}

bool ClipStream::Start() {
  playing_ = all_queued_ = false;
  if (!audio_stream_start(voice_, source_->format())) return false;
  source_->Rewind();
  pending_.clear();
  pending_at_ = 0;
  playing_ = true;
  Fill();
  return true;
}

void ClipStream::Feed() {
  if (!playing_) return;
  Fill();
  if (all_queued_ && !audio_sounding(voice_)) playing_ = false;
}

// Queues slot-sized parts of the source's pieces while the voice has room.
// A file or codec that fails ends the play with what was queued.
void ClipStream::Fill() {
  while (!all_queued_ && audio_stream_wants(voice_)) {
    if (pending_at_ == pending_.size()) {
      pending_at_ = 0;
      pending_.clear();
      if (!source_->finished() && !source_->Next(pending_)) {
        pending_.clear();
        all_queued_ = true;
        audio_stream_queue(voice_, {}, true);
        return;
      }
      if (pending_.empty() && !source_->finished()) continue;  // a codec's empty piece
    }
    // When the source finishes on an empty piece, n is 0 and the empty part still goes out with
    // `last` set, which tells the voice that the stream ends.
    const std::size_t n = std::min(slot_bytes_, pending_.size() - pending_at_);
    const std::span<const std::uint8_t> part(pending_.data() + pending_at_, n);
    pending_at_ += n;
    const bool last = pending_at_ == pending_.size() && source_->finished();
    if (!audio_stream_queue(voice_, part, last) || last) {
      all_queued_ = true;
      if (!last) audio_stream_queue(voice_, {}, true);
    }
  }
}

}  // namespace platform
