/*
 * Gives out a clip's played samples piece by piece. Open checks the ranges, chooses between plain
 * conversion and a codec, and fixes the sizes that limit each read and each result. Next then tops
 * up input_, converts or decodes it, and sets finished_ with the call that reads the last data
 * byte. Bytes a codec leaves unused stay in input_ for the following call, so Rewind has to reset
 * input_, consumed_ and first_ together.
 */
#include "platform/sound_source.hpp"

#include <algorithm>

#include "platform/sound_pcm.hpp"

namespace platform {
namespace {

constexpr std::size_t kMaxInputPiece = std::size_t{1} << 20;

bool plays_as_is(const PlainLayout& layout) {
  const PlayFormat played = play_format(layout);
  return played.block() == layout.block &&
         (layout.kind == SampleKind::kUnsigned8 || layout.kind == SampleKind::kSigned16);
}

// Bytes of played samples that `bytes` of samples laid out as `layout` become.
std::uint64_t played_bytes(const PlainLayout& layout, std::uint64_t bytes) {
  // Dividing first drops a partial frame: 100 bytes in blocks of 6 are 16 frames, or 64 bytes when
  // played in blocks of 4.
  return bytes / static_cast<std::uint64_t>(layout.block) *
         static_cast<std::uint64_t>(play_format(layout).block());
}

}  // namespace

std::unique_ptr<SampleSource> SampleSource::Open(WaveSource file, std::span<const std::uint8_t> fmt,
                                                 std::uint64_t data_offset, std::uint64_t data_size,
                                                 const CodecOpener& open_codec) {
  // The offset is tested before the subtraction so that the unsigned difference cannot wrap.
  if (fmt.size() < kFormatRecordSize || data_offset > file.size ||
      data_size > file.size - data_offset) {
    return nullptr;
  }
  std::unique_ptr<SampleSource> s(new SampleSource(std::move(file)));
  s->data_offset_ = data_offset;
  s->data_size_ = data_size;
  const ClipFormat format = read_format(fmt);
  if (format.kind == FormatKind::kPlain) {
    s->layout_ = format.plain;
    // About kPieceBytes of output, from at most kMaxInputPiece of wide samples.
    const auto in_block = static_cast<std::size_t>(s->layout_.block);
    const auto out_block = static_cast<std::size_t>(play_format(s->layout_).block());
    // Blocks of 18 bytes played as 4 give 65536 / 4 = 16384 frames, so 294912 bytes are read per
    // piece. At least one frame is kept so that Next always advances.
    const std::size_t frames = std::min(kPieceBytes / out_block, kMaxInputPiece / in_block);
    s->input_piece_ = std::max<std::size_t>(frames, 1) * in_block;
    s->output_bound_ = played_bytes(s->layout_, data_size);
  } else if (format.kind == FormatKind::kCodec) {
    s->codec_ = open_codec(fmt, kPieceBytes);
    if (!s->codec_ || s->codec_->input_piece() == 0) return nullptr;
    s->layout_ = s->codec_->output();
    // The block size is a divisor in played_bytes, so it is checked before the first use.
    if (s->layout_.block <= 0 || s->layout_.channels < 1) return nullptr;
    s->input_piece_ = s->codec_->input_piece();
    s->output_bound_ = played_bytes(s->layout_, s->codec_->output_bound(data_size));
  } else {
    return nullptr;
  }
  s->format_ = play_format(s->layout_);
  const std::size_t decoded = s->codec_ ? s->codec_->output_capacity() : s->input_piece_;
  s->piece_capacity_ = static_cast<std::size_t>(played_bytes(s->layout_, decoded));
  s->input_.reserve(s->input_piece_);
  s->Rewind();
  return s;
}

void SampleSource::Rewind() {
  input_.clear();
  consumed_ = 0;
  first_ = true;
  // An empty plain clip is over at once, but a codec still gets one Convert call with `last` set.
  finished_ = data_size_ == 0 && !codec_;
}

// Appends up to `bytes` more of the data chunk to the input.
bool SampleSource::Read(std::size_t bytes) {
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(bytes, data_size_ - consumed_));
  const std::size_t had = input_.size();
  input_.resize(had + want);
  if (want != 0 && !file_.read(data_offset_ + consumed_, std::span(input_).subspan(had))) {
    // A failed read leaves input_ and consumed_ as they were, so the zeros added by the resize are
    // never taken for data.
    input_.resize(had);
    return false;
  }
  consumed_ += want;
  return true;
}

bool SampleSource::Next(std::vector<std::uint8_t>& out) {
  out.clear();
  if (finished_) return true;
  // Only the gap is read: with a piece of 4096 bytes and 96 left over from the codec, 4000 more
  // are asked for.
  if (!Read(input_piece_ - input_.size())) return false;
  const bool last = consumed_ == data_size_;
  if (!codec_) {
    const std::size_t whole =
        input_.size() - input_.size() % static_cast<std::size_t>(layout_.block);
    convert_frames(layout_, std::span(input_).first(whole), out);
    input_.clear();
    finished_ = last;
    return true;
  }
  std::size_t used = 0;
  if (!codec_->Convert(input_, first_, last, pcm_, used)) return false;
  first_ = false;
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
  if (last) {
    finished_ = true;  // what the codec left of an unfinished block is dropped
  } else if (used == 0) {
    // input_ is full here, so later calls could read nothing and would make no progress.
    return false;  // a whole piece the codec takes nothing of
  }
  if (plays_as_is(layout_)) {
    // The swap skips convert_frames, which would have ignored a partial frame, so it is cut here.
    pcm_.resize(pcm_.size() - pcm_.size() % static_cast<std::size_t>(layout_.block));
    out.swap(pcm_);
  } else {
    convert_frames(layout_, pcm_, out);
  }
  return true;
}

}  // namespace platform
