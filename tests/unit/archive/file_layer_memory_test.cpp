// The file layer on a file far larger than its archive: a clip of 512 MiB of
// silence in an archive of a few hundred KB is read, from its start and from
// far on, by a process whose address space could not hold it once.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "archive/file_layer.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

TEST(FileLayerMemoryTest, AFileLargerThanTheMemoryLeftReadsThroughTheStreamingDecoder) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs fork and an address-space limit, which only POSIX has";
#elif defined(JANKEN_ADDRESS_SANITIZER)
  GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer";
#else
  constexpr std::uint32_t kSize = 512u << 20;
  TempDir dir;
  WriteBytes(dir / "サウンド.DXA", ArchiveOfZeros(kSize));
  const std::string path = dir / "サウンド/zeros.bin";
  // What this process maps now, and 256 MiB more for the child.
  const Bytes status = ReadBytes("/proc/self/status");
  const std::string text(status.begin(), status.end());
  const std::uint64_t mapped_kb = std::stoull(text.substr(text.find("VmSize:") + 7));

  const pid_t child = fork();
  if (child == 0) {
    const rlim_t limit = (mapped_kb << 10) + (rlim_t{256} << 20);
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
    FileLayer files;
    const int stream = files.Open(path.c_str());
    if (stream < 0) _exit(3);
    std::vector<char> buffer(1 << 20, 1);
    bool zeros = true;
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{kSize} - (1 << 20)}) {
      files.Seek(stream, at, kSeekSet);
      zeros = zeros && files.Read(stream, buffer.data(), buffer.size()) == buffer.size() &&
              std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; });
    }
    files.Seek(stream, 0, kSeekEnd);
    const bool sized = files.Tell(stream) == std::int64_t{kSize};
    _exit(zeros && sized ? 0 : 4);
  }
  int status_code = 0;
  ASSERT_EQ(waitpid(child, &status_code, 0), child);
  ASSERT_TRUE(WIFEXITED(status_code));
  EXPECT_EQ(WEXITSTATUS(status_code), 0)
      << "2: no limit; 3: the open failed; 4: the bytes were wrong";
#endif
}

}  // namespace
}  // namespace archive::test
