// The streaming decoder against decoding the whole block at once, on one
// 64 MiB block of varied log text (about 5:1): what keeping only a 16 MiB
// window costs in speed. Both decode from memory; the stream hands its output
// to a sink that drops it. A buffer used for the first time costs a page fault
// per 4 KiB, which is a good part of the time on a virtual machine.
//   archive_stream_bench [google benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/decode.hpp"
#include "archive/decode_stream.hpp"
#include "archive/encode.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& Input() {
  static const Bytes input = [] {
    std::string s;
    for (std::uint64_t i = 1; s.size() < (std::size_t{64} << 20); ++i) {
      s += "line " + std::to_string(i) + " of the janken log: " + std::to_string(i * 7919 % 1009) +
           " gu choki pa " + std::to_string(i % 13) + "\n";
    }
    s.resize(std::size_t{64} << 20);
    return Bytes(s.begin(), s.end());
  }();
  return input;
}

const Bytes& Block() {
  static const Bytes block = archive::EncodeBlock(Input(), {.level = archive::Level::kDefault});
  return block;
}

// Argument 1: a new output buffer every round, as OpenEntry has it (the
// stream allocates its buffers every round too); 0: one buffer throughout.
void BM_DecodeWhole(benchmark::State& state) {
  const bool allocate = state.range(0) != 0;
  std::unique_ptr<std::uint8_t[]> kept(new std::uint8_t[Input().size()]);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> fresh(allocate ? new std::uint8_t[Input().size()] : nullptr);
    const std::span out(allocate ? fresh.get() : kept.get(), Input().size());
    if (archive::DecodeBlock(Block(), out) != archive::DecodeResult::kOk) {
      state.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Input().size()));
}

void BM_DecodeStream(benchmark::State& state) {
  const Bytes& block = Block();
  const auto header = archive::ReadBlockHeader(block);
  for (auto _ : state) {
    std::size_t at = archive::kBlockHeaderSize;
    const auto result = archive::DecodeBlockStream(
        *header,
        [&](std::span<std::uint8_t> body) {
          std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), body.size(), body.begin());
          at += body.size();
          return true;
        },
        [](std::span<const std::uint8_t> bytes) {
          benchmark::DoNotOptimize(bytes.data());
          return true;
        },
        {.output_chunk = static_cast<std::size_t>(state.range(0)) << 20});
    if (result != archive::StreamDecodeResult::kOk) {
      state.SkipWithError("decode failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Input().size()));
}

BENCHMARK(BM_DecodeWhole)->Name("decode/whole")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The argument is the output chunk in MiB: 16 as the tool has it; 64 holds
// the whole output, so nothing slides.
BENCHMARK(BM_DecodeStream)->Name("decode/stream")->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("block: %zu bytes for %zu\n", Block().size(), Input().size());  // made before timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
