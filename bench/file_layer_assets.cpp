// Loading the game's fourteen assets through the file layer from loose files
// and from 画像.DXA + サウンド.DXA (made by the packer's writer), and the same
// files from a zip through PhysicsFS, in one run:
//
//   ReadAll/*   open, seek to the end, tell, seek back, one whole read, close,
//               for all fourteen files. "Cold" makes a new FileLayer (or a new
//               PhysicsFS mount) per round, as a start of the game does; "Warm"
//               keeps it, so open archives and their tables serve again.
//   FromDisk/*  as Cold, with the files dropped from the page cache before
//               each round (posix_fadvise), as at the first start after boot.
//   Loaders/*   the platform's real LoadPicture and LoadSound (PNG decoding,
//               "_a" companion probe, WAVE decoding and conversion for the
//               mixer) for all fourteen; the platform is started per round
//               with its start-up and shutdown outside the timing.
//
// Prints the ratios at the end (archives / loose files, archives / PhysicsFS).
//
//   build-files/bench/file_layer_bench [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <physfs.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/file_layer.hpp"
#include "archive/writer.hpp"
#include "platform/platform.hpp"
#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// These strings serve as paths below a working directory, as names given to the file layer and as
// entry names in the zip, so they must match, byte for byte, the folder and file names that
// Prepare takes from the assets folder.
const char* const kPictures[] = {"画像/ゆっくり霊夢.png", "画像/しょぼん.png", "画像/グー.png",
                                 "画像/チョキ.png", "画像/パー.png"};
const char* const kSounds[] = {
    "サウンド/勝ち１.wav",   "サウンド/勝ち２.wav",   "サウンド/勝ち３.wav",
    "サウンド/あいこ１.wav", "サウンド/あいこ２.wav", "サウンド/あいこ３.wav",
    "サウンド/負け１.wav",   "サウンド/負け２.wav",   "サウンド/負け３.wav"};

// Prepare fills these paths and the byte count before any benchmark runs. They are globals because
// a registered benchmark function receives nothing but its State.
fs::path g_loose;          // working directory with 画像/ and サウンド/
fs::path g_packed;         // working directory with 画像.DXA and サウンド.DXA only
fs::path g_stored;         // the same archives with every file stored as is
fs::path g_zip;            // the same folders in a zip
// Companion files are copied and packed too but not counted here, since ReadAll never opens them.
std::int64_t g_bytes = 0;  // bytes of the fourteen files

// Pictures first, then sounds. The list is built again on each call, inside the timed loops too,
// so every ReadAll variant carries the same small cost.
std::vector<const char*> AllAssets() {
  std::vector<const char*> all(std::begin(kPictures), std::end(kPictures));
  all.insert(all.end(), std::begin(kSounds), std::end(kSounds));
  return all;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const fs::path& path, const void* data, std::size_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return out.good();
}

// ---- a deflated zip of the asset folders, for PhysicsFS ----

// Zip's numbers are little-endian, as the archive's are.
void Put16(std::string& out, unsigned v) {
  // The cast keeps the low 16 bits; 0x0800 is appended as the bytes 00 08.
  std::uint8_t bytes[2];
  archive::WriteLe16(bytes, static_cast<std::uint16_t>(v));
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}
// Takes unsigned long so that zlib's checksum and string sizes pass without a cast at the call;
// the low 32 bits are written. The signature 0x04034b50 goes out as 50 4b 03 04, which starts with
// the letters "PK".
void Put32(std::string& out, unsigned long v) {
  std::uint8_t bytes[4];
  archive::WriteLe32(bytes, static_cast<std::uint32_t>(v));
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give a raw deflate stream, without zlib's own header and checksum. Zip's
  // method 8 holds just that, and the zip entry carries its own CRC.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound is the worst case for this stream's settings, so it can be asked for only after
  // deflateInit2. With that much room a single call with Z_FINISH takes all the input, and no loop
  // is needed.
  std::string out(deflateBound(&z, data.size()), '\0');
  // The cast is there because zlib declares its input pointer as non-const; deflate does not write
  // through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the worst-case bound down to the bytes really produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Each entry deflated (or stored when deflating does not pay), names in UTF-8
// (general purpose flag bit 11).
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& files) {
  // Both strings grow in one pass: the local entries go straight into the zip, while the matching
  // directory records wait in a second string, as the central directory has to follow the last
  // entry.
  std::string zip;
  std::string central;
  for (const auto& [name, content] : files) {
    // Zip's checksum covers the original content, whichever method the entry ends up with.
    const unsigned long crc =
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size()));
    std::string packed = Deflate(content);
    // A tie counts as stored, as decoding would then cost time and save nothing. An empty file is
    // stored as well, since even an empty deflate stream takes some bytes.
    const bool stored = packed.size() >= content.size();
    if (stored) packed = content;
    const unsigned method = stored ? 0 : 8;
    // Taken before the header is appended, so it points at the entry's signature. The first entry
    // is at 0; the second is at 30 bytes of fixed header plus the first one's name and packed
    // data.
    const unsigned long offset = zip.size();
    Put32(zip, 0x04034b50);
    // Version 2.0 of the format is needed to extract, the one that brought in deflate.
    Put16(zip, 20);
    Put16(zip, 0x0800);
    Put16(zip, method);
    Put32(zip, 0);  // time and date
    Put32(zip, crc);
    // The packed size comes before the original size. Both are known by now, so no data descriptor
    // has to follow the entry.
    Put32(zip, packed.size());
    Put32(zip, content.size());
    // The length is in bytes, not characters: the two characters of 画像 alone take six bytes in
    // UTF-8.
    Put16(zip, static_cast<unsigned>(name.size()));
    Put16(zip, 0);
    zip += name;
    zip += packed;

    // The directory record repeats the local header's flags, method, checksum, sizes and name, and
    // the two must agree. It adds the offset by which a reader finds the entry.
    Put32(central, 0x02014b50);
    // The version that made the file, then the version needed to extract it.
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0x0800);
    Put16(central, method);
    Put32(central, 0);
    Put32(central, crc);
    Put32(central, packed.size());
    Put32(central, content.size());
    Put16(central, static_cast<unsigned>(name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += name;
  }
  // Must be read before the directory is appended, while the zip's size is still the position
  // where the directory starts.
  const unsigned long central_offset = zip.size();
  zip += central;
  // The end record, from which a reader starts: two disk numbers, the entry count for this disk
  // and for the whole zip, the directory's size and offset, and the length of an empty comment.
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<unsigned>(files.size()));
  Put16(zip, static_cast<unsigned>(files.size()));
  Put32(zip, central.size());
  Put32(zip, central_offset);
  Put16(zip, 0);
  return zip;
}

// ---- the fixtures ----

bool Prepare(const fs::path& scratch) {
  const fs::path assets = JANKEN_ASSETS_DIR;
  g_loose = scratch / "loose";
  g_packed = scratch / "packed";
  g_stored = scratch / "stored";
  g_zip = scratch / "assets.zip";

  // Files are gathered per folder first, because PackInMemory takes a folder's whole list at once
  // and each folder becomes one archive.
  std::map<std::string, std::vector<archive::MemoryEntry>> archives;
  std::vector<std::pair<std::string, std::string>> zipped;
  // Every file of both folders, companions included, as the packer would take them.
  for (const char* folder : {"画像", "サウンド"}) {
    // Looks at the folder's own files only; subfolders are skipped, not entered.
    for (const auto& entry : fs::directory_iterator(assets / folder)) {
      if (!entry.is_regular_file()) continue;
      const std::string name = entry.path().filename().string();
      const std::string content = ReadFile(entry.path());
      // The loose copy, both archives and the zip all come from this one read, so every variant
      // serves the same bytes.
      if (!WriteFile(g_loose / folder / name, content.data(), content.size())) return false;
      archives[folder].push_back({name, content, false});
      zipped.emplace_back(std::string(folder) + "/" + name, content);
    }
  }
  archive::WriterOptions stored;
  stored.compress = false;
  for (const auto& [folder, entries] : archives) {
    // Each folder is packed twice from the same entries: with the writer's default options, and
    // with compression off.
    const std::pair<fs::path, archive::WriterOptions> kinds[] = {{g_packed, {}},
                                                                 {g_stored, stored}};
    for (const auto& [dir, options] : kinds) {
      std::string error;
      auto bytes = archive::PackInMemory(entries, options, &error);
      if (!bytes) {
        std::fprintf(stderr, "file_layer_bench: packing %s: %s\n", folder.c_str(), error.c_str());
        return false;
      }
      // The archive lands where the loose folder would be, so packed/画像.DXA stands in for
      // packed/画像/. No loose files are written beside it, so the layer has nothing but the archive
      // to read from.
      if (!WriteFile(dir / (folder + ".DXA"), bytes->data(), bytes->size())) return false;
    }
  }
  const std::string zip = MakeZip(zipped);
  if (!WriteFile(g_zip, zip.data(), zip.size())) return false;
  for (const char* path : AllAssets())
    g_bytes += static_cast<std::int64_t>(fs::file_size(g_loose / path));
  return true;
}

// ---- through the file layer ----

void ReadAllThroughLayer(archive::FileLayer& layer, std::vector<char>& buffer) {
  for (const char* path : AllAssets()) {
    const int stream = layer.Open(path);
    // Stops the whole program, because a round with a file left out would still be credited with
    // all of g_bytes.
    if (stream < 0) {
      std::fprintf(stderr, "file_layer_bench: cannot open %s\n", path);
      std::abort();
    }
    // The size comes from the position at the end of the stream. The second seek is needed, as the
    // read would otherwise start at the end.
    layer.Seek(stream, 0, archive::kSeekEnd);
    const auto size = static_cast<std::size_t>(layer.Tell(stream));
    layer.Seek(stream, 0, archive::kSeekSet);
    // The caller keeps the buffer between files and rounds, so allocation stops once it has held
    // the largest file.
    buffer.resize(size);
    benchmark::DoNotOptimize(layer.Read(stream, buffer.data(), size));
    layer.Close(stream);
  }
}

void ReadAllCold(benchmark::State& state, const fs::path& workdir) {
  // The working directory belongs to the whole process and an earlier benchmark may have changed
  // it, so each benchmark sets its own before opening relative paths.
  fs::current_path(workdir);
  std::vector<char> buffer;
  for (auto _ : state) {
    // Made and destroyed within the round, so opening the archives anew and tearing the layer down
    // are both timed.
    archive::FileLayer layer;
    ReadAllThroughLayer(layer, buffer);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void ReadAllWarm(benchmark::State& state, const fs::path& workdir) {
  fs::current_path(workdir);
  std::vector<char> buffer;
  // Lives across the loop. The first round still pays for opening the archives, a cost spread over
  // all the iterations.
  archive::FileLayer layer;
  for (auto _ : state) ReadAllThroughLayer(layer, buffer);
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// Asks the kernel to forget the cached pages of every file below `root` (or
// of `root` itself), so that the next read goes to the disk.
void DropFromCache(const fs::path& root) {
  auto drop = [](const fs::path& file) {
    // A file that cannot be opened is passed over. In the advice call below, offset 0 with length
    // 0 means the whole file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  };
  // The zip is passed as a single file, which a directory iterator could not walk.
  if (fs::is_regular_file(root)) return drop(root);
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) drop(entry.path());
  }
}

void ReadAllFromDisk(benchmark::State& state, const fs::path& workdir) {
  fs::current_path(workdir);
  std::vector<char> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    // Has to be repeated every round, since reading the files puts them back into the cache; the
    // pause keeps this work out of the result.
    DropFromCache(workdir);
    state.ResumeTiming();
    archive::FileLayer layer;
    ReadAllThroughLayer(layer, buffer);
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// These wrappers give each variant a plain function to register. They read the path when they run,
// not at registration, when the globals are still empty. Main looks results up by these names, so
// a renamed function needs its ratio line changed too.
void BM_ReadAll_Cold_Loose(benchmark::State& state) { ReadAllCold(state, g_loose); }
void BM_ReadAll_Cold_Archives(benchmark::State& state) { ReadAllCold(state, g_packed); }
void BM_ReadAll_Cold_StoredArchives(benchmark::State& state) { ReadAllCold(state, g_stored); }
void BM_ReadAll_Warm_Loose(benchmark::State& state) { ReadAllWarm(state, g_loose); }
void BM_ReadAll_Warm_Archives(benchmark::State& state) { ReadAllWarm(state, g_packed); }

// ---- through PhysicsFS ----

void ReadAllThroughPhysfs(std::vector<char>& buffer) {
  for (const char* path : AllAssets()) {
    PHYSFS_File* file = PHYSFS_openRead(path);
    if (file == nullptr) {
      std::fprintf(stderr, "file_layer_bench: PhysicsFS cannot open %s: %s\n", path,
                   PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
      std::abort();
    }
    // PhysicsFS reports the length directly, so this path needs no seeking to find the size.
    const auto size = static_cast<std::size_t>(PHYSFS_fileLength(file));
    buffer.resize(size);
    benchmark::DoNotOptimize(PHYSFS_readBytes(file, buffer.data(), size));
    PHYSFS_close(file);
  }
}

void BM_ReadAll_Cold_PhysfsZip(benchmark::State& state) {
  std::vector<char> buffer;
  for (auto _ : state) {
    // Mounted at the root, so entry names in the zip equal the asset paths. The unmount at the end
    // of the round is essential: mounting an archive that is already mounted changes nothing, and
    // later rounds would then be warm.
    PHYSFS_mount(g_zip.c_str(), nullptr, 1);
    ReadAllThroughPhysfs(buffer);
    PHYSFS_unmount(g_zip.c_str());
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_ReadAll_FromDisk_PhysfsZip(benchmark::State& state) {
  std::vector<char> buffer;
  for (auto _ : state) {
    state.PauseTiming();
    DropFromCache(g_zip);
    state.ResumeTiming();
    PHYSFS_mount(g_zip.c_str(), nullptr, 1);
    ReadAllThroughPhysfs(buffer);
    PHYSFS_unmount(g_zip.c_str());
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_ReadAll_FromDisk_Loose(benchmark::State& state) { ReadAllFromDisk(state, g_loose); }
void BM_ReadAll_FromDisk_Archives(benchmark::State& state) { ReadAllFromDisk(state, g_packed); }

void BM_ReadAll_Warm_PhysfsZip(benchmark::State& state) {
  std::vector<char> buffer;
  PHYSFS_mount(g_zip.c_str(), nullptr, 1);
  for (auto _ : state) ReadAllThroughPhysfs(buffer);
  PHYSFS_unmount(g_zip.c_str());
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

// ---- the platform's loaders ----

void Loaders(benchmark::State& state, const fs::path& workdir) {
  fs::current_path(workdir);
  for (auto _ : state) {
    state.PauseTiming();
    if (platform::InitPlatform() != 0) {
      state.SkipWithError("the platform did not start");
      break;
    }
    state.ResumeTiming();
    // Each comparison adds 1 for a negative handle. Failures are counted, not acted on at once, so
    // that the platform is shut down before the loop is left.
    int failed = 0;
    for (const char* path : kPictures) failed += platform::LoadPicture(path, 0) < 0;
    for (const char* path : kSounds) failed += platform::LoadSound(path, 3, -1) < 0;
    state.PauseTiming();
    platform::ShutdownPlatform();
    state.ResumeTiming();
    if (failed != 0) {
      state.SkipWithError("an asset did not load");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_Loaders_Loose(benchmark::State& state) { Loaders(state, g_loose); }
void BM_Loaders_Archives(benchmark::State& state) { Loaders(state, g_packed); }

BENCHMARK(BM_ReadAll_Cold_Loose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Cold_Archives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Cold_StoredArchives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Cold_PhysfsZip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Warm_Loose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Warm_Archives)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadAll_Warm_PhysfsZip)->Unit(benchmark::kMicrosecond);
// The fixed count also bounds the untimed work: an automatic count is chosen from timed work alone
// and would leave out the cache dropping.
BENCHMARK(BM_ReadAll_FromDisk_Loose)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReadAll_FromDisk_Archives)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_ReadAll_FromDisk_PhysfsZip)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_Loaders_Loose)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_Loaders_Archives)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char scratch[] = "/tmp/janken-file-layer-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  // Set before any benchmark starts the platform. The runtime folder is replaced even if already
  // set, while the two SDL drivers are only defaults, so a value from the caller's environment
  // wins.
  setenv("XDG_RUNTIME_DIR", scratch, 1);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path previous = fs::current_path();
  int status = 0;
  // PhysicsFS is started only if the fixtures are ready, and is shut down only in the other
  // branch, where it is known to have started.
  if (!Prepare(scratch) || PHYSFS_init(argv[0]) == 0) {
    std::fprintf(stderr, "file_layer_bench: could not prepare the assets in %s\n", scratch);
    status = 1;
  } else {
    std::printf("%zu assets, %lld bytes; archives %llu + %llu bytes, zip %llu bytes\n",
                AllAssets().size(), static_cast<long long>(g_bytes),
                static_cast<unsigned long long>(fs::file_size(g_packed / "画像.DXA")),
                static_cast<unsigned long long>(fs::file_size(g_packed / "サウンド.DXA")),
                static_cast<unsigned long long>(fs::file_size(g_zip)));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PHYSFS_deinit();

    auto& t = reporter.times;
    // Prints the real-time ratio, then the CPU-time ratio: 3 against 4 gives 0.75, so the first
    // takes a quarter less time.
    auto ratio = [&t](const char* what, const std::string& a, const std::string& b,
                      const char* target) {
      // A pair is left out if either benchmark did not run, as under a filter flag. Checking the
      // count first also keeps the indexing from adding empty entries, and the other tests prevent
      // a division by zero.
      if (t.count(a) && t.count(b) && t[b].first > 0 && t[b].second > 0)
        std::printf("%-48s %6.2f %6.2f  (%s)\n", what, t[a].first / t[b].first,
                    t[a].second / t[b].second, target);
    };
    std::printf("\nRatios (below 1: the first is faster)                 real    cpu\n");
    ratio("read all, cold: archives / loose files", "BM_ReadAll_Cold_Archives",
          "BM_ReadAll_Cold_Loose", "target <= 1");
    // Neither side decompresses here, so what remains is the cost of the archive format and the
    // layer itself.
    ratio("read all, cold: stored archives / loose files", "BM_ReadAll_Cold_StoredArchives",
          "BM_ReadAll_Cold_Loose", "the layer without decoding");
    ratio("read all, cold: archives / PhysicsFS zip", "BM_ReadAll_Cold_Archives",
          "BM_ReadAll_Cold_PhysfsZip", "target < 1");
    ratio("read all, warm: archives / loose files", "BM_ReadAll_Warm_Archives",
          "BM_ReadAll_Warm_Loose", "target <= 1");
    ratio("read all, warm: archives / PhysicsFS zip", "BM_ReadAll_Warm_Archives",
          "BM_ReadAll_Warm_PhysfsZip", "target < 1");
    ratio("read all, from disk: archives / loose files", "BM_ReadAll_FromDisk_Archives",
          "BM_ReadAll_FromDisk_Loose", "target <= 1");
    ratio("read all, from disk: archives / PhysicsFS zip", "BM_ReadAll_FromDisk_Archives",
          "BM_ReadAll_FromDisk_PhysfsZip", "target < 1");
    ratio("loaders: archives / loose files", "BM_Loaders_Archives", "BM_Loaders_Loose",
          "target <= 1");
  }
  // The benchmarks leave the process inside the scratch folder, so it steps out before that folder
  // is deleted. Both lines also run after a failed preparation, which may have left some files
  // behind.
  fs::current_path(previous);
  fs::remove_all(scratch);
  return status;
}
