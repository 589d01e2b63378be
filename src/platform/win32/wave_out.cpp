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
  return result;
}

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
  if (result != MMSYSERR_NOERROR) Release(slot);
  return result;
}

bool WaveOut::SlotBusy(int slot) const {
  const auto i = static_cast<std::size_t>(slot);
  return device_ != nullptr && prepared_[i] && (flags_of(headers_[i]) & WHDR_DONE) == 0;
}

bool WaveOut::Busy() const {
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

void WaveOut::Release(int slot) {
  const auto i = static_cast<std::size_t>(slot);
  if (!prepared_[i]) return;
  waveOutUnprepareHeader(device_, &headers_[i], sizeof headers_[i]);
  prepared_[i] = false;
}

void WaveOut::Close() {
  if (device_ == nullptr) return;
  waveOutReset(device_);  // marks every queued buffer done
  for (int slot = 0; slot < kSlots; ++slot) Release(slot);
  waveOutClose(device_);
  device_ = nullptr;
}

}  // namespace platform
