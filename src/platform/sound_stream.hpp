// A clip too long to hold, played from its file: its voice's slots are
// refilled from the clip's sample source whenever events are pumped (every
// frame, and every millisecond while a clip plays), so at most kStreamSlots
// pieces of it are queued at any time, whatever its length. A piece is cut to
// a quarter of a second, so that a backend that converts it to its mixer's
// rate holds little whatever the clip's own. One play at a time: a new play
// starts it again from the top.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/sound_source.hpp"

namespace platform {

class ClipStream {
 public:
  // Plays `source` on the backend's `voice`; `close` runs when the stream goes.
  ClipStream(std::unique_ptr<SampleSource> source, int voice, std::function<void()> close);
  ~ClipStream();
  ClipStream(const ClipStream&) = delete;
  ClipStream& operator=(const ClipStream&) = delete;

  // Plays from the top, cutting an earlier play. False when the backend refuses.
  bool Start();
  // Refills the slots that have played, and notices the end of the play.
  void Feed();
  // True from Start until the last piece has sounded and Feed has noticed, even
  // when the slots ran dry between two feeds.
  bool Playing() const { return playing_; }
  int voice() const { return voice_; }

 private:
  void Fill();

  std::unique_ptr<SampleSource> source_;
  const int voice_;
  std::function<void()> close_;
  std::size_t slot_bytes_ = 0;         // the most bytes one slot takes
  std::vector<std::uint8_t> pending_;  // the source's piece being queued
  std::size_t pending_at_ = 0;
  bool playing_ = false;
  bool all_queued_ = false;  // the last piece is queued (or the file failed)
};

}  // namespace platform
