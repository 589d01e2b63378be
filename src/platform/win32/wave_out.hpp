// One waveOut device, opened for one play at the clip's own format and closed
// once the play is over. Its buffers are queued in slots; the device plays
// them in the order they were queued. No thread and no callback: whether a
// slot is done is read from its header, which the system marks.
#pragma once

// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/win32/sound_format.hpp"

namespace platform {

class WaveOut {
 public:
  static constexpr int kSlots = 4;

  WaveOut() = default;
  ~WaveOut() { Close(); }
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  // Opens the default device (through the wave mapper, which converts what
  // the device itself does not take) for `format`, closing any earlier one.
  // MMSYSERR_NOERROR or the error.
  MMRESULT Open(const PlayFormat& format);
  bool is_open() const { return device_ != nullptr; }

  // Queues the `bytes` at `data`, which must stay put until the slot is done
  // or the device is closed, in `slot`, which must not be busy.
  MMRESULT Write(int slot, const std::uint8_t* data, std::size_t bytes);

  // True while the slot's buffer is queued or playing.
  bool SlotBusy(int slot) const;
  // True while any slot is busy.
  bool Busy() const;
  // Bytes queued and not yet played through.
  std::size_t QueuedBytes() const;

  // Stops playing at once, releases every buffer and closes the device; after
  // it nothing of the queued samples is touched any more.
  void Close();

 private:
  void Release(int slot);

  HWAVEOUT device_ = nullptr;
  std::array<WAVEHDR, kSlots> headers_{};
  std::array<bool, kSlots> prepared_{};
};

}  // namespace platform
