#include "platform/win32/sound_stream.hpp"

namespace platform {

MMRESULT ClipStream::Start() {
  device_.Stop();
  playing_ = failed_ = false;
  next_slot_ = 0;
  if (!source_->Rewind()) return MMSYSERR_ERROR;
  MMRESULT result = device_.Open(source_->format());
  if (result != MMSYSERR_NOERROR) return result;
  device_.Stop();
  for (int slot = 0; slot < WaveOut::kSlots; ++slot) {
    if (!QueueNext()) break;
  }
  result = device_.Resume();
  playing_ = result == MMSYSERR_NOERROR;
  return result;
}

void ClipStream::Feed() {
  if (!playing_) {
    device_.RearmWhenIdle();
    return;
  }
  while (!device_.SlotBusy(next_slot_) && QueueNext()) {
  }
  if (!device_.Sounding()) playing_ = false;
}

bool ClipStream::QueueNext() {
  auto& buffer = buffers_[static_cast<std::size_t>(next_slot_)];
  // An empty piece before the end cannot happen with whole frames in every
  // read, but a codec may give one: ask again rather than stop early.
  while (!failed_ && !source_->finished()) {
    if (!source_->Next(buffer)) {
      failed_ = true;
      break;
    }
    if (buffer.empty()) continue;
    if (device_.Write(next_slot_, buffer.data(), buffer.size()) != MMSYSERR_NOERROR) {
      failed_ = true;
      break;
    }
    next_slot_ = (next_slot_ + 1) % WaveOut::kSlots;
    return true;
  }
  return false;
}

}  // namespace platform
