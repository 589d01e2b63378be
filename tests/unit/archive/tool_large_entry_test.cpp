// janken-archive on an entry far larger than its archive: 256 MiB of zeros
// packed into about 100 KB. cat streams it in bounded memory, so it works
// under an address-space limit well below the entry's size.
#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace archive::test {
namespace {

constexpr std::uint64_t kZeros = std::uint64_t{256} << 20;

class ToolLargeEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
#if defined(_WIN32)
    GTEST_SKIP() << "needs a shell's address-space limit (ulimit -v), which only POSIX has";
#elif defined(JANKEN_ADDRESS_SANITIZER)
    GTEST_SKIP() << "an address-space limit means nothing under AddressSanitizer";
#else
    const fs::path src = dir_.path() / "src";
    WriteText(src / "zeros.bin", "");
    fs::resize_file(src / "zeros.bin", kZeros);  // sparse: nothing is written
    WriteText(src / "small.txt", "small\n");
    ASSERT_EQ(Tool({"pack", src.string(), archive_}).status, 0);
    ASSERT_LT(fs::file_size(archive_), kZeros / 1000);
#endif
  }

  TempDir dir_;
  std::string archive_ = dir_ / "zeros.DXA";
};

TEST_F(ToolLargeEntryTest, CatStreamsAnEntryLargerThanItsMemory) {
#if !defined(_WIN32) && !defined(JANKEN_ADDRESS_SANITIZER)
  // 150 MB of address space: the whole entry could not be held, let alone
  // with its coded copy.
  const std::string out = dir_ / "out.bin";
  const ToolRun run = Shell("ulimit -v 150000 && " + Quote(ToolPath()) + " cat " + Quote(archive_) +
                            " zeros.bin > " + Quote(out));
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(fs::file_size(out), kZeros);
  EXPECT_EQ(Shell("cmp -n " + std::to_string(kZeros) + " " + Quote(out) + " /dev/zero").status, 0);
#endif
}

}  // namespace
}  // namespace archive::test
