#include "archive/stream_decoders.hpp"

#include <algorithm>
#include <optional>

namespace archive {
namespace {

// Decoders this thread has borrowed and not returned. A thread that holds one
// never waits for another (an archive read from a file inside an archive
// borrows two at once): it goes beyond the budget instead.
thread_local int g_borrowed_here = 0;

// The decoded bytes `decoder` must still produce to reach `offset`; nullopt
// when it has gone past, holding only later bytes, or has failed (a damaged
// block is decoded again, and found damaged again, by every read).
std::optional<std::uint64_t> WorkTo(const BlockDecoder& decoder, std::uint64_t offset) {
  if (decoder.failed()) return std::nullopt;
  const std::uint64_t end = decoder.position();
  if (offset < end - decoder.held().size()) return std::nullopt;
  return offset >= end ? offset - end : 0;
}

}  // namespace

DecoderPool::DecoderPool(std::size_t budget, const StreamDecodeSizes& sizes)
    : budget_(budget), sizes_(sizes) {}

DecoderPool::Member DecoderPool::Join(const BlockKey& key, const ArchiveBlockHeader& header) {
  const std::lock_guard<std::mutex> guard(lock_);
  const Member member = next_member_++;
  Slot slot;
  slot.key = key;
  slot.header = header;
  slots_.emplace(member, std::move(slot));
  return member;
}

void DecoderPool::Leave(Member member) {
  std::unique_ptr<BlockDecoder> gone;  // freed outside the lock
  {
    const std::lock_guard<std::mutex> guard(lock_);
    const auto it = slots_.find(member);
    if (it == slots_.end()) return;
    in_use_ -= it->second.bytes;
    gone = std::move(it->second.decoder);
    slots_.erase(it);
  }
  returned_.notify_all();
}

bool DecoderPool::DropOne(Member keep) {
  Slot* oldest = nullptr;
  for (auto& [member, slot] : slots_) {
    if (member == keep || slot.busy || !slot.decoder) continue;
    if (oldest == nullptr || slot.last_use < oldest->last_use) oldest = &slot;
  }
  if (oldest == nullptr) return false;
  in_use_ -= oldest->bytes;
  oldest->bytes = 0;
  oldest->decoder.reset();
  return true;
}

BlockDecoder* DecoderPool::Borrow(Member member, std::uint64_t offset) {
  std::unique_lock<std::mutex> lock(lock_);
  Slot* slot = &slots_.at(member);
  slot->busy = true;
  slot->last_use = ++clock_;
  // The nearest decoder of this block: the member's own, unless another
  // stream's, idle, stands nearer; the two swap.
  Slot* nearest = nullptr;
  std::uint64_t nearest_work = 0;
  const auto consider = [&](Slot& candidate) {
    if (!candidate.decoder) return;
    const auto work = WorkTo(*candidate.decoder, offset);
    if (work && (nearest == nullptr || *work < nearest_work)) {
      nearest = &candidate;
      nearest_work = *work;
    }
  };
  consider(*slot);
  if (nearest == nullptr || nearest_work != 0) {
    for (auto& [other, candidate] : slots_) {
      if (other != member && !candidate.busy && candidate.key == slot->key) consider(candidate);
    }
  }
  if (nearest != nullptr && nearest != slot) {
    std::swap(slot->decoder, nearest->decoder);
    std::swap(slot->bytes, nearest->bytes);
  }
  if (slot->decoder) {
    if (nearest == nullptr) {  // its own, gone past the offset or failed
      slot->decoder->Restart();
      ++starts_;
    }
    ++g_borrowed_here;
    return slot->decoder.get();
  }

  const ArchiveBlockHeader header = slot->header;
  const std::size_t need = BlockDecoder::Footprint(header, sizes_);
  while (in_use_ != 0 && in_use_ + need > budget_) {
    if (DropOne(member)) continue;
    // Every decoder left is being read: wait for one to come back.
    if (g_borrowed_here != 0) break;
    returned_.wait(lock);
  }
  in_use_ += need;
  slot->bytes = need;
  peak_ = std::max(peak_, in_use_);
  ++starts_;
  lock.unlock();
  std::unique_ptr<BlockDecoder> decoder = BlockDecoder::Create(header, sizes_);
  lock.lock();
  slot = &slots_.at(member);  // only the member itself leaves
  if (!decoder) {
    in_use_ -= need;
    slot->bytes = 0;
    slot->busy = false;
    lock.unlock();
    returned_.notify_all();
    return nullptr;
  }
  slot->decoder = std::move(decoder);
  ++g_borrowed_here;
  return slot->decoder.get();
}

void DecoderPool::Return(Member member) {
  {
    const std::lock_guard<std::mutex> guard(lock_);
    Slot& slot = slots_.at(member);
    if (!slot.busy) return;
    slot.busy = false;
    slot.last_use = ++clock_;
    --g_borrowed_here;
  }
  returned_.notify_all();
}

std::size_t DecoderPool::in_use() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return in_use_;
}

std::uint64_t DecoderPool::starts() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return starts_;
}

std::size_t DecoderPool::peak() const {
  const std::lock_guard<std::mutex> guard(lock_);
  return peak_;
}

}  // namespace archive
