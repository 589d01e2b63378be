#include "platform/win32/acm_decoder.hpp"

#include <algorithm>
#include <cstring>

#include "archive/bytes.hpp"
#include "platform/wave.hpp"

namespace platform {
namespace {

// About this much codec data goes into one conversion.
constexpr std::size_t kInputTarget = 16384;
// A block of any codec we know decodes to a few kilobytes; a format whose one
// block would decode to more than this is not a clip.
constexpr DWORD kMaxBlockOutput = DWORD{4} << 20;
constexpr std::size_t kFormatHeaderSize = 18;  // a format record with its cbSize

// The source format as the manager takes it: the 18-byte header whose cbSize
// counts the codec's extra bytes that follow it. A bare 16-byte record has no
// extra bytes; a cbSize that claims more than the chunk holds is cut to it.
std::vector<std::uint8_t> source_format(std::span<const std::uint8_t> fmt) {
  std::vector<std::uint8_t> source(std::max(fmt.size(), sizeof(WAVEFORMATEX)));
  std::memcpy(source.data(), fmt.data(), fmt.size());
  std::size_t extra = 0;
  if (fmt.size() >= kFormatHeaderSize) {
    extra = std::min<std::size_t>(archive::ReadLe16(fmt, 16), fmt.size() - kFormatHeaderSize);
  }
  source.resize(kFormatHeaderSize + extra);
  source[16] = static_cast<std::uint8_t>(extra);
  source[17] = static_cast<std::uint8_t>(extra >> 8);
  return source;
}

}  // namespace

std::unique_ptr<AcmDecoder> AcmDecoder::Open(std::span<const std::uint8_t> fmt,
                                             std::size_t piece_output) {
  std::vector<std::uint8_t> source = source_format(fmt);
  auto* from = reinterpret_cast<WAVEFORMATEX*>(source.data());
  if (from->nBlockAlign == 0) return nullptr;
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  if (acmFormatSuggest(nullptr, from, &pcm, sizeof pcm, ACM_FORMATSUGGESTF_WFORMATTAG) != 0) {
    return nullptr;
  }
  const ClipFormat suggested =
      read_format(std::span(reinterpret_cast<const std::uint8_t*>(&pcm), kFormatRecordSize));
  if (suggested.kind != FormatKind::kPlain) return nullptr;

  std::unique_ptr<AcmDecoder> d(new AcmDecoder);
  d->layout_ = suggested.plain;
  if (acmStreamOpen(&d->stream_, nullptr, from, &pcm, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) !=
      0) {
    d->stream_ = nullptr;
    return nullptr;
  }
  const DWORD block = from->nBlockAlign;
  DWORD block_output = 0;
  if (acmStreamSize(d->stream_, block, &block_output, ACM_STREAMSIZEF_SOURCE) != 0 ||
      block_output == 0 || block_output > kMaxBlockOutput) {
    return nullptr;
  }
  const std::size_t blocks =
      std::max<std::size_t>(std::min(kInputTarget / block, piece_output / block_output), 1);
  DWORD piece_bytes = 0;
  if (acmStreamSize(d->stream_, static_cast<DWORD>(blocks * block), &piece_bytes,
                    ACM_STREAMSIZEF_SOURCE) != 0 ||
      piece_bytes < block_output || piece_bytes > blocks * block_output + block_output) {
    return nullptr;
  }
  d->input_piece_ = blocks * block;
  d->buffer_.resize(piece_bytes);
  return d;
}

std::unique_ptr<CodecDecoder> audio_open_codec(std::span<const std::uint8_t> fmt,
                                               std::size_t piece_output) {
  return AcmDecoder::Open(fmt, piece_output);
}

AcmDecoder::~AcmDecoder() {
  if (stream_ != nullptr) acmStreamClose(stream_, 0);
}

std::uint64_t AcmDecoder::output_bound(std::uint64_t source_bytes) const {
  const std::uint64_t pieces = (source_bytes + input_piece_ - 1) / input_piece_;
  return pieces * buffer_.size();
}

bool AcmDecoder::Convert(std::span<const std::uint8_t> in, bool first, bool last,
                         std::vector<std::uint8_t>& out, std::size_t& used) {
  out.clear();
  used = 0;
  if (in.size() > input_piece_) return false;
  ACMSTREAMHEADER header{};
  header.cbStruct = sizeof header;
  header.pbSrc = const_cast<BYTE*>(in.data());
  header.cbSrcLength = static_cast<DWORD>(in.size());
  header.pbDst = buffer_.data();
  header.cbDstLength = static_cast<DWORD>(buffer_.size());
  if (acmStreamPrepareHeader(stream_, &header, 0) != 0) return false;
  // Whole blocks only, except at the end, where a codec may finish a short one.
  const DWORD flags = (first ? ACM_STREAMCONVERTF_START : 0) |
                      (last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN);
  const MMRESULT result = acmStreamConvert(stream_, &header, flags);
  acmStreamUnprepareHeader(stream_, &header, 0);
  if (result != 0 || header.cbSrcLengthUsed > header.cbSrcLength ||
      header.cbDstLengthUsed > header.cbDstLength) {
    return false;
  }
  used = header.cbSrcLengthUsed;
  out.assign(buffer_.data(), buffer_.data() + header.cbDstLengthUsed);
  return true;
}

}  // namespace platform
