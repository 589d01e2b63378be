// PhysicsFS reading the game's fourteen assets (with the picture's "_a"
// companion, fifteen files) from a .DXA, through libjanken-archive-physfs,
// and from a .zip of the same files, through PhysicsFS's own zip archiver:
//
//   Mount/*     mount and unmount: reading the archive's tables
//   ReadAll/*   open, length, one whole read and close of every file, with the
//               archive mounted once
//   Cold/*      mount, read every file, unmount, as a program's start does
//
// for a .DXA written by the library at its default level, one with every file
// stored as is, and a .zip made by Info-ZIP's zip (deflate at its default
// level, and stored with -0). Prints the ratios .DXA / .zip at the end.
//
//   build/bench/physfs_archiver_bench [--benchmark_repetitions=5 ...]
#include <benchmark/benchmark.h>
#include <janken/archive.h>
#include <janken/archive_physfs.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;

// Prepare fills these three once, before a benchmark is registered, and the later code only looks
// things up in them. The same g_files names are used to pack a .DXA and to open files through
// PhysicsFS, so writer and reader agree on them. A kind such as "Zip" is both the tail of a
// benchmark's name and the key to the archive's path, which is how main can pair the kept times
// again for the ratios.
std::vector<std::string> g_files;               // "画像/グー.png"... as PhysicsFS names them
std::map<std::string, std::string> g_archives;  // kind -> path
// Sum of the unpacked sizes, so bytes per second count what the reader receives and compare fairly
// between compressed and stored archives.
std::int64_t g_bytes = 0;

bool WriteDxa(const fs::path& assets, const std::string& path, bool compress) {
  jka_writer* writer = nullptr;
  bool ok = jka_writer_open(path.c_str(), &writer) == JKA_OK &&
            jka_writer_set_compress(writer, compress ? 1 : 0) == JKA_OK;
  for (const std::string& file : g_files) {
    // Once ok is false, && skips the remaining calls, so nothing is added after a failure. The
    // name stored in the archive is relative; only the source path includes the assets folder.
    ok = ok && jka_writer_add_file(writer, file.c_str(), (assets / file).c_str()) == JKA_OK;
  }
  ok = ok && jka_writer_finish(writer) == JKA_OK;
  if (!ok) std::fprintf(stderr, "physfs_archiver_bench: %s\n", jka_error_message());
  jka_writer_close(writer);
  return ok;
}

bool Prepare(const fs::path& scratch) {
  const fs::path assets = JANKEN_ASSETS_DIR;
  for (const char* folder : {"画像", "サウンド"}) {
    for (const auto& entry : fs::directory_iterator(assets / folder)) {
      if (!entry.is_regular_file()) continue;
      // The directory order is unspecified, but it is taken once here, so the archives are all
      // read in the same order.
      g_files.push_back(std::string(folder) + "/" + entry.path().filename().string());
      g_bytes += static_cast<std::int64_t>(entry.file_size());
    }
  }
  g_archives = {{"Dxa", (scratch / "assets.DXA").string()},
                {"StoredDxa", (scratch / "stored.DXA").string()},
                {"Zip", (scratch / "assets.zip").string()},
                {"StoredZip", (scratch / "stored.zip").string()}};
  if (!WriteDxa(assets, g_archives["Dxa"], true) ||
      !WriteDxa(assets, g_archives["StoredDxa"], false)) {
    return false;
  }
  // Running zip from inside the assets folder stores names that start with the folder, exactly as
  // g_files has them. The output paths must be absolute to survive the cd.
  const std::string zip = "cd '" + assets.string() + "' && zip -q -X -r ";
  return std::system((zip + "'" + g_archives["Zip"] + "' 画像 サウンド").c_str()) == 0 &&
         std::system((zip + "-0 '" + g_archives["StoredZip"] + "' 画像 サウンド").c_str()) == 0;
}

bool Mount(const std::string& kind) {
  // The null mount point is the root, so g_files names open unchanged. The 1 appends to the search
  // path: with two kinds mounted, the earlier one would answer for the later, as they hold the
  // same names.
  if (PHYSFS_mount(g_archives[kind].c_str(), nullptr, 1) != 0) return true;
  std::fprintf(stderr, "physfs_archiver_bench: cannot mount %s: %s\n", g_archives[kind].c_str(),
               PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
  return false;
}

bool ReadEveryFile(std::vector<char>& buffer) {
  for (const std::string& name : g_files) {
    PHYSFS_File* file = PHYSFS_openRead(name.c_str());
    if (file == nullptr) return false;
    const auto size = static_cast<std::size_t>(PHYSFS_fileLength(file));
    // The buffer only grows, so after the first pass over the files no allocation is left in the
    // measured time.
    if (buffer.size() < size) buffer.resize(size);
    const PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer.data(), size);
    // Closed before the length check, so a short read does not leave the file open, which would
    // also stop the archive from being unmounted.
    PHYSFS_close(file);
    if (got != static_cast<PHYSFS_sint64>(size)) return false;
    benchmark::DoNotOptimize(buffer.data());
  }
  return true;
}

void BM_Mount(benchmark::State& state, const std::string& kind) {
  for (auto _ : state) {
    if (!Mount(kind)) return state.SkipWithError("mount failed");
    // Part of the measured time, and needed by the next pass: mounting an archive that is already
    // mounted succeeds without reading it again.
    PHYSFS_unmount(g_archives[kind].c_str());
  }
}

void BM_ReadAll(benchmark::State& state, const std::string& kind) {
  // Mounted outside the loop, so reading the tables is not timed here.
  if (!Mount(kind)) return state.SkipWithError("mount failed");
  std::vector<char> buffer;
  for (auto _ : state) {
    if (!ReadEveryFile(buffer)) return state.SkipWithError("a read failed");
  }
  PHYSFS_unmount(g_archives[kind].c_str());
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

void BM_Cold(benchmark::State& state, const std::string& kind) {
  // Kept across iterations: each one mounts afresh but reuses the memory, so buffer growth does
  // not count as archive time.
  std::vector<char> buffer;
  for (auto _ : state) {
    if (!Mount(kind)) return state.SkipWithError("mount failed");
    if (!ReadEveryFile(buffer)) return state.SkipWithError("a read failed");
    PHYSFS_unmount(g_archives[kind].c_str());
  }
  state.SetBytesProcessed(state.iterations() * g_bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char scratch[] = "/tmp/janken-physfs-bench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  int status = 0;
  // The order matters: || stops at the first failure, and the archiver can be registered only
  // after PHYSFS_init has succeeded.
  if (!Prepare(scratch) || PHYSFS_init(argv[0]) == 0 || jka_physfs_register() == 0) {
    std::fprintf(stderr, "physfs_archiver_bench: could not prepare the archives in %s\n", scratch);
    status = 1;
  } else {
    std::printf("%zu files, %lld bytes; .DXA %llu, stored .DXA %llu, .zip %llu, stored .zip %llu\n",
                g_files.size(), static_cast<long long>(g_bytes),
                static_cast<unsigned long long>(fs::file_size(g_archives["Dxa"])),
                static_cast<unsigned long long>(fs::file_size(g_archives["StoredDxa"])),
                static_cast<unsigned long long>(fs::file_size(g_archives["Zip"])),
                static_cast<unsigned long long>(fs::file_size(g_archives["StoredZip"])));
    for (const char* kind : {"Dxa", "Zip", "StoredDxa", "StoredZip"}) {
      benchmark::RegisterBenchmark((std::string("Mount/") + kind).c_str(), BM_Mount, kind)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((std::string("ReadAll/") + kind).c_str(), BM_ReadAll, kind)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark((std::string("Cold/") + kind).c_str(), BM_Cold, kind)
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    PHYSFS_deinit();

    auto& t = reporter.times;
    std::printf("\nTime ratios .DXA / .zip (below 1: the .DXA is faster)     real    cpu\n");
    for (const char* what : {"Mount", "ReadAll", "Cold"}) {
      for (const auto& [dxa, zip] :
           {std::pair{"Dxa", "Zip"}, std::pair{"StoredDxa", "StoredZip"}}) {
        const std::string a = std::string(what) + "/" + dxa;
        const std::string b = std::string(what) + "/" + zip;
        // A benchmark filter may leave out either side, and a zero time cannot be a divisor. For
        // example, 30 us for "Mount/Dxa" against 40 us for "Mount/Zip" prints 0.75.
        if (t.count(a) && t.count(b) && t[b].first > 0 && t[b].second > 0) {
          std::printf("  %-52s %6.2f %6.2f\n", (a + " / " + zip).c_str(), t[a].first / t[b].first,
                      t[a].second / t[b].second);
        }
      }
    }
  }
  fs::remove_all(scratch);
  return status;
}
