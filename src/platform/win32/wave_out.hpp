// One waveOut device at a clip's own format. Opening a device takes several
// milliseconds (15 ms under Wine), starting an open one next to nothing, so a
// device is opened at its voice's first play and kept until the sound module
// stops. A device that has played keeps costing the system something even when
// paused (about 1 % of a core each under Wine), one that was never started
// nothing: once idle, a device is re-armed, closed and opened afresh.
//
// Its buffers are queued in slots, which it plays in the order they were
// queued. A device marks a buffer done once it has taken the samples, before
// they are heard, so a play has ended only when the device's position has
// reached the last sample; and a device is re-armed only once it has been idle
// for a while, so that the end of a play still on its way to the speaker is
// not cut. No thread and no callback: headers and the position are polled.
#pragma once

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/sound_format.hpp"

namespace platform {

class WaveOut {
 public:
  static constexpr int kSlots = 4;

  WaveOut() = default;
  ~WaveOut() { Close(); }
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // Opens the default device (through the wave mapper, which converts what
  // the device itself does not take) for `format`, unless it is open for it
  // already. MMSYSERR_NOERROR or the error.
  MMRESULT Open(const PlayFormat& format);

  // Cuts what plays and pauses the device with every slot free, ready for a
  // new play: Write its buffers, then Resume.
  void Stop();
  // Queues the `bytes` at `data`, which must stay put until the slot is done
  // or the device is closed, in `slot`, which must not be busy.
  MMRESULT Write(int slot, const std::uint8_t* data, std::size_t bytes);
  // Sounds what is queued.
  MMRESULT Resume();

  // True while the slot's buffer is queued or being taken.
  bool SlotBusy(int slot) const;
  // Bytes queued and not yet taken.
  std::size_t QueuedBytes() const;
  // True from Resume until every sample written since Stop has been played.
  bool Sounding();
  // Closes and reopens a device that has played, once it has sounded nothing
  // for kRearmAfterMs.
  void RearmWhenIdle();

  // Stops playing at once, releases every buffer and closes the device; after
  // it nothing of the queued samples is touched any more.
  void Close();

 private:
  static constexpr ULONGLONG kRearmAfterMs = 500;
  // A position that stays short of the end this long is taken as the end.
  static constexpr ULONGLONG kStalledMs = 500;

  void Release(int slot);
  bool AnySlotBusy() const;

  HWAVEOUT device_ = nullptr;
  PlayFormat format_;
  bool started_ = false;       // since it was opened
  bool playing_ = false;       // from Resume to Stop
  std::uint64_t written_ = 0;  // bytes written since Stop
  DWORD last_position_ = 0;    // for the stall guard
  ULONGLONG position_since_ = 0;
  ULONGLONG idle_since_ = 0;  // 0 while sounding
  std::array<WAVEHDR, kSlots> headers_{};
  std::array<bool, kSlots> prepared_{};
};

}  // namespace platform
