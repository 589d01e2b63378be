/*
 * Plays PCM buffers through a waveOut device with a fixed set of slots. A play runs Open, Stop, a
 * Write for each slot to fill, then Resume; afterwards SlotBusy tells which slots can be written
 * again. No callback is used, so progress is polled from the header flags and the device position.
 * written_ counts the bytes queued since the last reset and must stay in step with that position
 * for Sounding to find the end.
 */
#include "platform/win32/wave_out.hpp"

#include <atomic>

namespace platform {
namespace {

// The system sets WHDR_DONE from its own thread.
DWORD flags_of(const WAVEHDR& header) {
  return std::atomic_ref<DWORD>(const_cast<DWORD&>(header.dwFlags)).load(std::memory_order_acquire);
}

}  // namespace

MMRESULT WaveOut::Open(const PlayFormat& format) {
  // An open device of the same format is kept along with whatever it has queued; Stop is what
  // empties it.
  if (device_ != nullptr && format == format_) return MMSYSERR_NOERROR;
  Close();
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<WORD>(format.channels);
  f.nSamplesPerSec = format.rate;
  f.wBitsPerSample = static_cast<WORD>(format.bits);
  f.nBlockAlign = static_cast<WORD>(format.block());
  f.nAvgBytesPerSec = format.rate * f.nBlockAlign;
  const MMRESULT result = waveOutOpen(&device_, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) device_ = nullptr;
  format_ = format;
  started_ = playing_ = false;
  written_ = 0;
  idle_since_ = position_since_ = 0;
  return result;
}

void WaveOut::Stop() {
  if (device_ == nullptr) return;
  waveOutPause(device_);
  waveOutReset(device_);  // marks every queued buffer done, the position 0
  // Only after the reset: a header still in the queue cannot be unprepared.
  for (int slot = 0; slot < kSlots; ++slot) Release(slot);
  playing_ = false;
  written_ = 0;
  idle_since_ = position_since_ = 0;
}

// The samples are not copied, so `data` must stay unchanged in memory until the slot is no longer
// busy. The slot must not be busy on entry, since its header is reused.
MMRESULT WaveOut::Write(int slot, const std::uint8_t* data, std::size_t bytes) {
  if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
  Release(slot);
  WAVEHDR& header = headers_[static_cast<std::size_t>(slot)];
  header = WAVEHDR{};
  header.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(data));
  header.dwBufferLength = static_cast<DWORD>(bytes);
  MMRESULT result = waveOutPrepareHeader(device_, &header, sizeof header);
  if (result != MMSYSERR_NOERROR) return result;
  prepared_[static_cast<std::size_t>(slot)] = true;
  result = waveOutWrite(device_, &header, sizeof header);
  if (result != MMSYSERR_NOERROR) {
    // Left prepared but never marked done, the slot would count as busy for good.
    Release(slot);
    return result;
  }
  written_ += bytes;
  return result;
}

MMRESULT WaveOut::Resume() {
  if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
  // started_ outlasts Stop, so RearmWhenIdle still acts on a device whose play was cut short.
  started_ = playing_ = true;
  return waveOutRestart(device_);
}

bool WaveOut::SlotBusy(int slot) const {
  const auto i = static_cast<std::size_t>(slot);
  return device_ != nullptr && prepared_[i] && (flags_of(headers_[i]) & WHDR_DONE) == 0;
}

bool WaveOut::AnySlotBusy() const {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (SlotBusy(slot)) return true;
  }
  return false;
}

std::size_t WaveOut::QueuedBytes() const {
  std::size_t bytes = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (SlotBusy(slot)) bytes += headers_[static_cast<std::size_t>(slot)].dwBufferLength;
  }
  return bytes;
}

// Buffers can all be done before the last samples are heard, so an empty queue is not yet the end:
// the device position must also reach written_, or stand still for kStalledMs.
bool WaveOut::Sounding() {
  if (device_ == nullptr || !playing_) return false;
  if (AnySlotBusy()) {
    position_since_ = 0;
    return true;
  }
  MMTIME time{};
  time.wType = TIME_BYTES;
  if (waveOutGetPosition(device_, &time, sizeof time) != MMSYSERR_NOERROR) return false;
  DWORD played = 0;
  // The driver may answer in another unit than the one asked for, and says so in wType.
  if (time.wType == TIME_BYTES) {
    played = time.u.cb;
  } else if (time.wType == TIME_SAMPLES) {
    played = time.u.sample * static_cast<DWORD>(format_.block());
  } else {
    return false;  // no position to go by: over once every buffer is taken
  }
  // The position is a 32-bit byte count: compare modulo 2^32.
  const std::uint32_t left = static_cast<std::uint32_t>(written_) - played;
  // A difference in the upper half means the position is past the end: 1000 written and 1004
  // played give 4294967292. A wrapped count still works: 500 less 4294967196 is 600 bytes left.
  if (left == 0 || left >= 0x80000000u) return false;
  const ULONGLONG now = GetTickCount64();
  // The stall clock restarts whenever the position moves; 0 means it is not running.
  if (position_since_ == 0 || played != last_position_) {
    last_position_ = played;
    position_since_ = now;
  }
  return now - position_since_ < kStalledMs;
}

void WaveOut::RearmWhenIdle() {
  if (device_ == nullptr || !started_) return;
  if (Sounding()) {
    idle_since_ = 0;
    return;
  }
  const ULONGLONG now = GetTickCount64();
  if (idle_since_ == 0) {
    // The first idle call only notes the time; a later one reopens the device.
    idle_since_ = now;
  } else if (now - idle_since_ >= kRearmAfterMs) {
    const PlayFormat format = format_;
    // Without this Open would return early, as the format is the same. It also clears started_, so
    // the fresh device is left alone until the next Resume.
    Close();
    Open(format);  // when it fails, the next play tries again
  }
}

void WaveOut::Release(int slot) {
  const auto i = static_cast<std::size_t>(slot);
  if (!prepared_[i]) return;
  waveOutUnprepareHeader(device_, &headers_[i], sizeof headers_[i]);
  prepared_[i] = false;
}

void WaveOut::Close() {
  if (device_ == nullptr) return;
  // A device with queued buffers refuses to close, and the headers need the open handle to be
  // unprepared, hence reset, release, close.
  waveOutReset(device_);
  for (int slot = 0; slot < kSlots; ++slot) Release(slot);
  waveOutClose(device_);
  device_ = nullptr;
  started_ = playing_ = false;
}

}  // namespace platform
