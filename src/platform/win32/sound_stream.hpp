// A clip too long to hold, played from its file: the device's slots are
// refilled from the clip's sample source whenever events are pumped (every
// frame, and every millisecond while a clip plays), so at most kSlots pieces
// of it are in memory at any time, whatever its length. One play at a time: a
// new play starts it again from the top.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/win32/sound_source.hpp"
#include "platform/win32/wave_out.hpp"

namespace platform {

class ClipStream {
 public:
  explicit ClipStream(std::unique_ptr<SampleSource> source) : source_(std::move(source)) {}

  // Plays from the top, cutting an earlier play. MMSYSERR_NOERROR or the
  // device's error (MMSYSERR_ERROR when the file cannot be read).
  MMRESULT Start();
  // Refills the slots that have played; notices the end of the play, and
  // re-arms the device once it has been idle for a while.
  void Feed();
  // True from Start until the last piece has played and Feed has noticed, even
  // when the slots ran dry between two feeds.
  bool Playing() const { return playing_; }
  std::size_t QueuedBytes() const { return device_.QueuedBytes(); }
  // Stops playing and closes the device.
  void Close() {
    device_.Close();
    playing_ = false;
  }

 private:
  // Queues the next piece in the next slot; false at the end or on failure.
  bool QueueNext();

  std::unique_ptr<SampleSource> source_;
  std::array<std::vector<std::uint8_t>, WaveOut::kSlots> buffers_;
  int next_slot_ = 0;
  bool playing_ = false;
  bool failed_ = false;  // the file or codec failed: the play ends with what was queued
  WaveOut device_;       // last, so that it is closed before the buffers go
};

}  // namespace platform
