#include "platform/win32/sound_stream.hpp"

namespace platform {

MMRESULT ClipStream::Start() {
  device_.Close();
  failed_ = false;
  next_slot_ = 0;
  if (!source_->Rewind()) return MMSYSERR_ERROR;
  const MMRESULT opened = device_.Open(source_->format());
  if (opened != MMSYSERR_NOERROR) return opened;
  for (int slot = 0; slot < WaveOut::kSlots; ++slot) {
    if (!QueueNext()) break;
  }
  return MMSYSERR_NOERROR;
}

void ClipStream::Feed() {
  if (!device_.is_open()) return;
  while (!device_.SlotBusy(next_slot_) && QueueNext()) {
  }
  if (!device_.Busy()) device_.Close();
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
