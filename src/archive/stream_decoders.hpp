// The decoders of compressed files that are read as they are decoded, under
// one memory budget for every stream that shares the pool, however many are
// open. A stream keeps its decoder from one read to the next. When a read
// starts, a decoder of another stream of the same file that stands nearer
// (holds the bytes, or needs less decoding to reach them) is swapped in, so
// that several readers of one file going through it side by side share the
// decoding. When a new decoder would not fit, the pool drops the one used
// longest ago that no read is using, and the stream that had it decodes from
// the top again at its next read. Only when every decoder in the pool is in
// use does a read wait for one to come back.
//
// The pool may be shared between threads; each stream is read by one thread
// at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "archive/decode_stream.hpp"
#include "archive/format.hpp"

namespace archive {

// Sizes of a pooled decoder: a 16 MiB window, 16 MiB of output beyond it (the
// window is copied once per chunk) and 256 KiB of body at a time (so a read
// near the start of a file decodes little more than it needs), about 32 MiB
// in all for a file larger than that; a smaller file's decoder holds just its
// content.
inline constexpr StreamDecodeSizes kPooledDecoderSizes{std::size_t{256} << 10,
                                                       std::size_t{16} << 20};
// A file up to this size fits in a pooled decoder whole: it is decoded to its
// end, and so checked, before its first byte is handed on. A larger file is
// handed on as it is decoded, and damage in it comes to light part way.
inline constexpr std::uint64_t kPooledWholeSize =
    kMaxMatchDistance + kPooledDecoderSizes.output_chunk;
// Room for two large decoders at once, and small ones beside them.
inline constexpr std::size_t kDefaultDecoderBudget = std::size_t{80} << 20;

class DecoderPool {
 public:
  // `budget` bytes of decoders at most; a single decoder larger than the
  // budget is still made when no other is left in the pool.
  explicit DecoderPool(std::size_t budget = kDefaultDecoderBudget,
                       const StreamDecodeSizes& sizes = kPooledDecoderSizes);
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  using Member = std::uint64_t;

  // What a decoder decodes: a block of one archive.
  struct BlockKey {
    const void* archive = nullptr;
    std::uint64_t offset = 0;  // of the block in the archive file
    bool operator==(const BlockKey&) const = default;
  };

  // A new stream of the pool, reading the block `header` of `key`, without a
  // decoder yet.
  Member Join(const BlockKey& key, const ArchiveBlockHeader& header);
  // The stream is gone, and its decoder with it.
  void Leave(Member member);

  // A decoder for `member` that holds the decoded byte at `offset` or can
  // reach it by decoding on, which no one else uses until Return: the
  // member's own, or a nearer one of the same block, or one back at the
  // start (restarted, or new when the pool had dropped the member's).
  // nullptr when there is no memory for one.
  BlockDecoder* Borrow(Member member, std::uint64_t offset);
  void Return(Member member);

  // Bytes that the pool's decoders take now, and the most they ever took.
  std::size_t in_use() const;
  std::size_t peak() const;
  std::size_t budget() const { return budget_; }
  // Reads that had to decode from the start of a block: with a new decoder,
  // or one restarted.
  std::uint64_t starts() const;

 private:
  struct Slot {
    BlockKey key;
    ArchiveBlockHeader header;
    std::unique_ptr<BlockDecoder> decoder;
    std::size_t bytes = 0;
    std::uint64_t last_use = 0;
    bool busy = false;
  };
  // Drops the idle decoder used longest ago, other than `keep`'s; false when
  // there is none.
  bool DropOne(Member keep);

  const std::size_t budget_;
  const StreamDecodeSizes sizes_;
  mutable std::mutex lock_;
  std::condition_variable returned_;
  std::unordered_map<Member, Slot> slots_;
  Member next_member_ = 1;
  std::uint64_t clock_ = 0;
  std::size_t in_use_ = 0;  // decoders made or being made
  std::size_t peak_ = 0;
  std::uint64_t starts_ = 0;
};

}  // namespace archive
