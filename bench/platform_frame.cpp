// Draws one frame of the game's worst case (clear, the nine texts of the fixed
// layout, four 200 x 200 pictures with alpha, the five result lines) on the
// platform's back buffer, and copies 640 x 480 x 4 bytes with memcpy in the
// same run; prints how many memcpys one frame costs.
//
//   build-platform/platform_bench [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace {

// Side of the square test pictures in pixels. The centre and radius in write_disc are written out
// for 200, so they must change together with it.
constexpr int kSide = 200;

void write_png(const char* path, const std::vector<std::uint8_t>& rgba) {
  std::FILE* file = std::fopen(path, "wb");
  // Nothing is reported here; main notices the absent picture when loading it gives a negative
  // handle.
  if (file == nullptr) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are packed without padding: row y starts at byte y * 800, so rgba must hold 160000 bytes.
  for (int y = 0; y < kSide; ++y) png_write_row(png, rgba.data() + y * kSide * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// A filled disc with a soft rim, like the game's pictures: transparent
// outside, opaque inside, blended on a ring a few pixels wide.
void write_disc(const char* path, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgba(kSide * kSide * 4);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      // 99.5 is the middle of the pixel range 0 to 199, which keeps the disc symmetric.
      double d = std::hypot(x - 99.5, y - 99.5);
      // Opaque up to a distance of 93, transparent from 96. Halfway, at 94.5, alpha is 0.5 and is
      // stored as 128.
      double alpha = std::clamp((96.0 - d) / 3.0, 0.0, 1.0);
      std::uint8_t* p = &rgba[(y * kSide + x) * 4];
      p[0] = r;
      // Changes the low five bits of green in a pattern that repeats every 32 columns, so the disc
      // is not one flat colour.
      p[1] = static_cast<std::uint8_t>(g ^ (x & 0x1F));
      p[2] = b;
      p[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  write_png(path, rgba);
}

// Every pixel half transparent: the most expensive picture there is.
void write_haze(const char* path) {
  std::vector<std::uint8_t> rgba(kSide * kSide * 4);
  for (int i = 0; i < kSide * kSide; ++i) {
    rgba[i * 4 + 0] = static_cast<std::uint8_t>(i);
    rgba[i * 4 + 1] = 200;
    rgba[i * 4 + 2] = 50;
    // Alpha runs from 64 to 191, so no pixel is fully transparent or fully opaque and none can be
    // skipped or simply copied. Pixel 200, for instance, gets 64 + 72 = 136.
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(64 + i % 128);
  }
  write_png(path, rgba);
}

// Handles from LoadPicture, set in main before the benchmarks run. Both sets have four entries
// because draw_frame uses indices 0 to 3.
int g_pictures[4];
int g_hazes[4];

void draw_frame(const int* pictures) {
  using platform::DrawFormattedText;
  using platform::DrawPicture;
  using platform::PackColour;
  // Clearing first gives each iteration the same background; otherwise the pictures would be
  // blended over the previous frame. Nothing here presents the buffer, so only drawing is timed.
  platform::ClearBackBuffer(0);
  DrawFormattedText(0, 0, PackColour(255, 255, 255), "「ジャンケン!」");
  DrawFormattedText(0, 20, PackColour(255, 255, 255),
                    "あなたの手を入力して下さい(グー:1 チョキ:2 パー:3)");
  DrawPicture(395, 250, pictures[0], 1);
  DrawPicture(1, 335, pictures[1], 1);
  DrawFormattedText(445, 460, PackColour(255, 255, 255), "[ゆっくり霊夢]");
  DrawFormattedText(110, 460, PackColour(255, 255, 255), "[あなた]");
  DrawFormattedText(280, 50, PackColour(255, 255, 255), "スコア:勝ち[%d]", 12);
  DrawFormattedText(410, 50, PackColour(255, 255, 255), "あいこ[%d]", 3);
  DrawFormattedText(500, 50, PackColour(255, 255, 255), "負け[%d]", 7);
  DrawPicture(155, 88, pictures[2], 1);
  DrawPicture(330, 88, pictures[3], 1);
  DrawFormattedText(0, 40, PackColour(255, 255, 255), "「ポン!」");
  DrawFormattedText(0, 60, PackColour(255, 255, 255), "あなた:チョキ");
  DrawFormattedText(0, 80, PackColour(255, 255, 255), "あいて:パー");
  DrawFormattedText(0, 100, PackColour(255, 255, 255), "結果:あなたの勝ちです！");
  DrawFormattedText(0, 120, PackColour(255, 255, 0), "ESCキーで終了します。");
}

void BM_Frame(benchmark::State& state) {
  for (auto _ : state) {
    draw_frame(g_pictures);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Frame);

void BM_FrameAllHalfTransparent(benchmark::State& state) {
  for (auto _ : state) {
    // The calls are the same as in BM_Frame and only the handles differ, so the gap between the
    // two times comes from the pictures' pixels.
    draw_frame(g_hazes);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameAllHalfTransparent);

void BM_Memcpy(benchmark::State& state) {
  // Both buffers are allocated and filled before the loop, so first-touch page faults stay out of
  // the copy time. Each pass copies 1228800 bytes.
  std::vector<std::uint32_t> from(640 * 480, 0x12345678u);
  std::vector<std::uint32_t> to(640 * 480);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(to.size() * 4));
}
BENCHMARK(BM_Memcpy);

// Keeps the mean time of every benchmark for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes are used only on a terminal, so redirected output stays plain text.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions, each single run overwrites the entry until the mean, reported after
      // them, replaces it. Without repetitions the only run stays. Other aggregates, such as the
      // median, are ignored.
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
        times[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  char scratch[] = "/tmp/janken-platform-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  // The environment must be set before InitPlatform. The last argument decides who wins: 1
  // replaces the caller's runtime directory, while 0 keeps a video or audio driver the caller has
  // chosen.
  setenv("XDG_RUNTIME_DIR", scratch, 1);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  std::filesystem::path previous = std::filesystem::current_path();
  // The pictures below are written and loaded by relative name, so they land in the scratch
  // directory.
  std::filesystem::current_path(scratch);

  if (platform::InitPlatform() != 0) {
    std::fprintf(stderr, "platform_bench: the platform did not start (see %s/Log.txt)\n", scratch);
    // Returns without removing the scratch directory, so the log named in the message can still be
    // read.
    return 1;
  }
  const std::uint8_t colours[4][3] = {
      {230, 60, 60}, {240, 220, 180}, {250, 200, 40}, {90, 160, 250}};
  for (int i = 0; i < 4; ++i) {
    std::string disc = "disc" + std::to_string(i) + ".png";
    std::string haze = "haze" + std::to_string(i) + ".png";
    write_disc(disc.c_str(), colours[i][0], colours[i][1], colours[i][2]);
    write_haze(haze.c_str());
    g_pictures[i] = platform::LoadPicture(disc.c_str());
    g_hazes[i] = platform::LoadPicture(haze.c_str());
    if (g_pictures[i] < 0 || g_hazes[i] < 0) {
      std::fprintf(stderr, "platform_bench: a picture did not load\n");
      return 1;
    }
  }

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Only after the last benchmark, since the frames draw with handles that the platform gave out.
  platform::ShutdownPlatform();
  // Leaves the scratch directory before it is deleted, so the process does not stay in a removed
  // one.
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(scratch);

  // If a filter left BM_Memcpy out, the lookup yields 0 and no ratio is printed. Otherwise a frame
  // of 400 us against a copy of 50 us prints 8.00x; both benchmarks must keep the same time unit
  // for this.
  double copy = reporter.times["BM_Memcpy"];
  if (copy > 0) {
    for (const char* name : {"BM_Frame", "BM_FrameAllHalfTransparent"}) {
      if (reporter.times.count(name)) {
        std::printf("%s / memcpy of 640x480x4: %.2fx\n", name, reporter.times[name] / copy);
      }
    }
  }
  return 0;
}
