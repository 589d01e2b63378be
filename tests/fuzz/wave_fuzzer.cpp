// Arbitrary bytes as a WAVE file: the chunk walk, the format record, and the
// sample source that decodes the data chunk piece by piece to the played form
// (plain samples by our own conversion, codec data by a stub codec that, like
// a real one, takes whole blocks and may leave some for the next piece), so
// that the sanitizers see any layout that reaches outside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "archive/bytes.hpp"
#include "platform/audio_backend.hpp"
#include "platform/sound_format.hpp"
#include "platform/sound_pcm.hpp"
#include "platform/sound_source.hpp"
#include "platform/wave.hpp"

namespace {

// Each block becomes one 16-bit sample a byte, as many channels as the
// record says; a block of the record's own size, at least one byte.
class StubCodec final : public platform::CodecDecoder {
 public:
  StubCodec(std::size_t block, int channels) : block_(block) {
    layout_.kind = platform::SampleKind::kSigned16;
    layout_.channels = channels;
    layout_.rate = 8000;
    layout_.block = 2 * channels;
    piece_ = std::max<std::size_t>(16384 / block_, 1) * block_;
  }
  const platform::PlainLayout& output() const override { return layout_; }
  std::size_t input_piece() const override { return piece_; }
  std::size_t output_capacity() const override { return piece_ * 2; }
  std::uint64_t output_bound(std::uint64_t bytes) const override { return bytes * 2; }
  bool Convert(std::span<const std::uint8_t> in, bool, bool last, std::vector<std::uint8_t>& out,
               std::size_t& used) override {
    if (in.size() > piece_) std::abort();  // the source never gives more than a piece
    const std::size_t blocks = in.size() / block_;
    used = last ? in.size() : (blocks > 1 ? blocks - 1 : blocks) * block_;
    out.clear();
    for (std::size_t i = 0; i < used; ++i) out.insert(out.end(), {in[i], 0});
    return true;
  }

 private:
  std::size_t block_;
  std::size_t piece_ = 1;
  platform::PlainLayout layout_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const platform::WaveWalk walk = platform::walk_wave(file);
  if (walk.error != platform::WaveError::kNone) return 0;
  const platform::WaveLayout& l = walk.layout;
  if (l.fmt_size < 16 || l.fmt_offset + l.fmt_size > size || l.data_offset + l.data_size > size ||
      l.fmt_offset < 20 || l.data_offset < l.fmt_offset + l.fmt_size) {
    std::abort();
  }
  const std::span<const std::uint8_t> fmt = file.subspan(l.fmt_offset, l.fmt_size);

  // The plain conversion straight over the data chunk.
  const platform::ClipFormat format = platform::read_format(fmt);
  if (format.kind == platform::FormatKind::kPlain) {
    std::vector<std::uint8_t> out;
    platform::convert_frames(format.plain, file.subspan(l.data_offset, l.data_size), out);
    if (out.size() > l.data_size / static_cast<std::size_t>(format.plain.block) * 4) std::abort();
  }

  // The sample source over the same file, read at offsets as a file is.
  platform::WaveSource source;
  source.size = size;
  source.read = [file](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > file.size() || out.size() > file.size() - offset) return false;
    std::memcpy(out.data(), file.data() + offset, out.size());
    return true;
  };
  const auto stub = [](std::span<const std::uint8_t> record, std::size_t) {
    const std::size_t block = std::max<std::uint16_t>(archive::ReadLe16(record, 12), 1);
    const int channels = std::clamp<int>(archive::ReadLe16(record, 2), 1, 2);
    return std::make_unique<StubCodec>(block, channels);
  };
  auto samples = platform::SampleSource::Open(source, fmt, l.data_offset, l.data_size, stub);
  if (!samples) return 0;
  std::vector<std::uint8_t> piece;
  std::uint64_t total = 0;
  for (int pass = 0; pass < 2; ++pass) {
    samples->Rewind();
    total = 0;
    while (!samples->finished()) {
      if (!samples->Next(piece)) break;
      if (piece.size() > samples->piece_capacity()) std::abort();
      total += piece.size();
    }
    if (total > samples->output_bound()) std::abort();
  }
  return 0;
}
