// Encoding speed and ratio of each level of the archive block coder, and its
// decoding speed, against LZ4 (its fast mode and its high-compression mode at
// level 9) and a plain memcpy, all on the same corpus in the same run:
//   - every file below the game's assets folder (as found at run time), and
//   - a tar of a system include folder, made in a temporary folder at start.
// Each file is coded on its own, as the packer does. A file the coder cannot
// shrink is stored as is, so "decoding" it is a copy; LZ4 is given the same
// rule for its ratio. Ratios are printed at the end, with decode speeds also
// measured interleaved (ours, LZ4, memcpy, round after round, best of each in
// thread CPU time), which keeps a busy machine from favouring one of them.
// Random data shows how quickly input with no repeats is given up on, and the
// segmented encode how much a second thread gains.
//   archive_bench [google benchmark flags] [--include-dir=/usr/include/c++]
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <lz4hc.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "archive/decode.hpp"
#include "archive/encode.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct Item {
  std::string name;
  Bytes data;
  Bytes ours;  // our block, or empty when stored as is
  Bytes lz4;   // LZ4 HC output
};

std::vector<Item> g_corpus;
std::uint64_t g_total = 0;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool LoadCorpus(const std::string& include_dir) {
  if (fs::is_directory(JANKEN_ASSETS_DIR)) {
    for (const auto& e : fs::recursive_directory_iterator(JANKEN_ASSETS_DIR)) {
      if (e.is_regular_file()) g_corpus.push_back({e.path().string(), ReadFile(e.path()), {}, {}});
    }
  }
  std::string temp = (fs::temp_directory_path() / "janken-bench-XXXXXX").string();
  if (mkdtemp(temp.data()) == nullptr) return false;
  const fs::path tar = fs::path(temp) / "include.tar";
  const fs::path dir = include_dir;
  const std::string command = "tar -cf '" + tar.string() + "' -C '" + dir.parent_path().string() +
                              "' '" + dir.filename().string() + "' 2>/dev/null";
  const int rc = std::system(command.c_str());
  if (rc == 0) g_corpus.push_back({"tar of " + include_dir, ReadFile(tar), {}, {}});
  fs::remove_all(temp);
  if (rc != 0) {
    std::fprintf(stderr, "archive_bench: cannot make a tar of %s\n", include_dir.c_str());
    return false;
  }
  for (const Item& item : g_corpus) g_total += item.data.size();
  return true;
}

void EncodeCorpus(int lz4_level) {
  for (Item& item : g_corpus) {
    item.ours = archive::EncodeBlock(item.data);  // the default level
    item.lz4.resize(
        static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(item.data.size()))));
    const int n = LZ4_compress_HC(
        reinterpret_cast<const char*>(item.data.data()), reinterpret_cast<char*>(item.lz4.data()),
        static_cast<int>(item.data.size()), static_cast<int>(item.lz4.size()), lz4_level);
    item.lz4.resize(static_cast<std::size_t>(n));
  }
}

void BM_DecodeArchiveBlocks(benchmark::State& state) {
  std::vector<Bytes> out;
  for (const Item& item : g_corpus) out.emplace_back(item.data.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      const Item& item = g_corpus[i];
      if (item.ours.empty()) {
        std::memcpy(out[i].data(), item.data.data(), item.data.size());
      } else if (archive::DecodeBlock(item.ours, out[i]) != archive::DecodeResult::kOk) {
        state.SkipWithError("decode failed");
        return;
      }
      benchmark::DoNotOptimize(out[i].data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
}

void BM_DecodeLz4(benchmark::State& state) {
  std::vector<Bytes> out;
  for (const Item& item : g_corpus) out.emplace_back(item.data.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      const Item& item = g_corpus[i];
      const int n = LZ4_decompress_safe(
          reinterpret_cast<const char*>(item.lz4.data()), reinterpret_cast<char*>(out[i].data()),
          static_cast<int>(item.lz4.size()), static_cast<int>(out[i].size()));
      if (n != static_cast<int>(item.data.size())) {
        state.SkipWithError("LZ4 decode failed");
        return;
      }
      benchmark::DoNotOptimize(out[i].data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<Bytes> out;
  for (const Item& item : g_corpus) out.emplace_back(item.data.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      std::memcpy(out[i].data(), g_corpus[i].data.data(), g_corpus[i].data.size());
      benchmark::DoNotOptimize(out[i].data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
}

// Encodes every file of the corpus at one level (the benchmark's argument), as
// the packer does; the ratio counts a file that does not shrink at its size.
void BM_EncodeArchive(benchmark::State& state) {
  const auto level = static_cast<archive::Level>(state.range(0));
  std::uint64_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (const Item& item : g_corpus) {
      const Bytes block = archive::EncodeBlock(item.data, {.level = level});
      stored += block.empty() ? item.data.size() : block.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
  state.counters["ratio"] = static_cast<double>(g_total) / static_cast<double>(stored);
}

// The default level over files cut into segments, on 1 or 2 threads.
void BM_EncodeArchiveSegmented(benchmark::State& state) {
  const archive::EncodeOptions options{.level = archive::Level::kDefault,
                                       .segment_size = archive::kSegmentSize,
                                       .jobs = static_cast<int>(state.range(0))};
  std::uint64_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (const Item& item : g_corpus) {
      const Bytes block = archive::EncodeBlock(item.data, options);
      stored += block.empty() ? item.data.size() : block.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
  state.counters["ratio"] = static_cast<double>(g_total) / static_cast<double>(stored);
}

// 32 MiB of random bytes: must be found not worth compressing, quickly.
void BM_EncodeRandom(benchmark::State& state) {
  const auto level = static_cast<archive::Level>(state.range(0));
  Bytes data(std::size_t{32} << 20);
  std::uint64_t x = 88172645463325252ULL;
  for (auto& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 32);
  }
  for (auto _ : state) {
    if (!archive::EncodeBlock(data, {.level = level}).empty()) {
      state.SkipWithError("random data compressed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// LZ4's fast mode (its command line's level 1) and its high-compression mode.
void BM_EncodeLz4(benchmark::State& state) {
  const int level = static_cast<int>(state.range(0));
  std::uint64_t stored = 0;
  Bytes out;
  for (auto _ : state) {
    stored = 0;
    for (const Item& item : g_corpus) {
      out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(item.data.size()))));
      const auto* src = reinterpret_cast<const char*>(item.data.data());
      auto* dst = reinterpret_cast<char*>(out.data());
      const int size = static_cast<int>(item.data.size());
      const int capacity = static_cast<int>(out.size());
      const int n = level <= 1 ? LZ4_compress_default(src, dst, size, capacity)
                               : LZ4_compress_HC(src, dst, size, capacity, level);
      stored += std::min<std::uint64_t>(static_cast<std::uint64_t>(n), item.data.size());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_total));
  state.counters["ratio"] = static_cast<double>(g_total) / static_cast<double>(stored);
}

BENCHMARK(BM_DecodeArchiveBlocks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeLz4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeArchive)->Name("encode/fast")->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeArchive)->Name("encode/default")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeArchive)
    ->Name("encode/best")
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_EncodeArchiveSegmented)
    ->Name("encode/default-segmented/jobs")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeRandom)->Name("encode-random")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLz4)->Name("lz4/1")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeLz4)->Name("lz4hc/9")->Arg(LZ4HC_CLEVEL_DEFAULT)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's throughput and ratio for the summary.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Best seconds per pass over the corpus for each decoder, measured in turns.
struct Interleaved {
  double ours = 1e30, lz4 = 1e30, copy = 1e30;
};

Interleaved MeasureInterleaved(int rounds) {
  std::vector<Bytes> out;
  for (const Item& item : g_corpus) out.emplace_back(item.data.size());
  Interleaved best;
  for (int r = 0; r < rounds; ++r) {
    double t = ThreadSeconds();
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      const Item& item = g_corpus[i];
      if (item.ours.empty()) {
        std::memcpy(out[i].data(), item.data.data(), item.data.size());
      } else {
        archive::DecodeBlock(item.ours, out[i]);
      }
      benchmark::DoNotOptimize(out[i].data());
    }
    best.ours = std::min(best.ours, ThreadSeconds() - t);
    t = ThreadSeconds();
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      const Item& item = g_corpus[i];
      LZ4_decompress_safe(reinterpret_cast<const char*>(item.lz4.data()),
                          reinterpret_cast<char*>(out[i].data()), static_cast<int>(item.lz4.size()),
                          static_cast<int>(out[i].size()));
      benchmark::DoNotOptimize(out[i].data());
    }
    best.lz4 = std::min(best.lz4, ThreadSeconds() - t);
    t = ThreadSeconds();
    for (std::size_t i = 0; i < g_corpus.size(); ++i) {
      std::memcpy(out[i].data(), g_corpus[i].data.data(), g_corpus[i].data.size());
      benchmark::DoNotOptimize(out[i].data());
    }
    best.copy = std::min(best.copy, ThreadSeconds() - t);
  }
  return best;
}

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) speed[run.benchmark_name()] = it->second.value;
      auto r = run.counters.find("ratio");
      if (r != run.counters.end()) ratio[run.benchmark_name()] = r->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> speed;
  std::map<std::string, double> ratio;
};

}  // namespace

int main(int argc, char** argv) {
  std::string include_dir = "/usr/include/c++";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--include-dir=")) {
      include_dir = std::string(a.substr(14));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (!LoadCorpus(include_dir)) return 1;
  EncodeCorpus(LZ4HC_CLEVEL_DEFAULT);
  std::printf("corpus: %zu files, %.1f MiB (assets from %s, %s)\n", g_corpus.size(),
              static_cast<double>(g_total) / 1048576.0, JANKEN_ASSETS_DIR, include_dir.c_str());

  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Benchmark names carry their arguments: find each by its prefix.
  auto get = [](const std::map<std::string, double>& m, const std::string& prefix) {
    for (const auto& [name, value] : m) {
      if (name.starts_with(prefix)) return value;
    }
    return 0.0;
  };
  std::printf("\nsummary (speeds in MB/s of input, thread CPU time; ratio = original / stored)\n");
  std::printf("  %-28s %9s %7s\n", "encoder", "MB/s", "ratio");
  const char* const rows[][2] = {{"ours, fast", "encode/fast/"},
                                 {"ours, default", "encode/default/"},
                                 {"ours, best", "encode/best/"},
                                 {"ours, default, 4 MiB segs", "encode/default-segmented/jobs/1/"},
                                 {"LZ4 level 1", "lz4/1/"},
                                 {"LZ4 HC level 9", "lz4hc/9/"}};
  for (const auto& row : rows) {
    std::printf("  %-28s %9.1f %7.3f\n", row[0], get(reporter.speed, row[1]) / 1e6,
                get(reporter.ratio, row[1]));
  }
  const double segmented_1 = get(reporter.speed, "encode/default-segmented/jobs/1/");
  const double segmented_2 = get(reporter.speed, "encode/default-segmented/jobs/2/");
  if (segmented_1 > 0) {
    std::printf("  segmented default, 2 jobs / 1 job (wall clock): %.2fx\n",
                segmented_2 / segmented_1);
  }
  for (int level = 0; level < 3; ++level) {
    std::printf("  random data, level %d: %.0f MB/s (stored)\n", level,
                get(reporter.speed, "encode-random/" + std::to_string(level)) / 1e6);
  }
  const double ours = get(reporter.speed, "BM_DecodeArchiveBlocks");
  const double lz4 = get(reporter.speed, "BM_DecodeLz4");
  const double copy = get(reporter.speed, "BM_Memcpy");
  if (ours > 0 && lz4 > 0) {
    std::printf(
        "  decode (benchmarks above): ours %.0f MB/s, LZ4 %.0f MB/s, memcpy %.0f MB/s;"
        " ours / LZ4 %.2fx\n",
        ours / 1e6, lz4 / 1e6, copy / 1e6, ours / lz4);
  }
  const Interleaved best = MeasureInterleaved(30);
  const double mb = static_cast<double>(g_total) / 1e6;
  std::printf(
      "  decode (interleaved, best of 30): ours %.0f MB/s, LZ4 %.0f MB/s, memcpy %.0f MB/s;"
      " ours / LZ4 %.2fx\n",
      mb / best.ours, mb / best.lz4, mb / best.copy, best.lz4 / best.ours);
  benchmark::Shutdown();
  return 0;
}
