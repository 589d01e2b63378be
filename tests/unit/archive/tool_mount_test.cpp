// janken-archive mount: the archive as a read-only file system through FUSE,
// driven by the real kernel. Skipped, with the reason, where FUSE is missing.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace archive::test {
namespace {

// This test and the next bear the names of their POSIX counterparts below, so the Windows report
// lists them as skipped, with the reason, instead of lacking them.
TEST(ToolMountTest, ShowsTheTreeWithSizesAndTimesUntilUnmounted) {
  GTEST_SKIP() << "mount needs FUSE, which only the Linux build has";
}

TEST(ToolMountTest, ADamagedEntryReadsAsAnIoError) {
  GTEST_SKIP() << "mount needs FUSE, which only the Linux build has";
}

// Neither any.DXA nor the folder is made here, so the message about the platform has to win over
// any complaint about missing paths.
TEST(ToolMountTest, SaysItIsNotAvailableOnWindows) {
  const ToolRun run = Tool({"mount", "any.DXA", "folder"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("mount is not available on Windows"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace archive::test

#else
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

// Packs a small tree in SetUp and runs the mount as a child process beside the test. child_
// carries the state: Mount sets it, Ended reaps the process and clears it, and TearDown unmounts
// whatever a failed assertion left running.
class ToolMountTest : public ::testing::Test {
 protected:
  static constexpr time_t kTime = 1600000000;  // 2020-09-13

  void SetUp() override {
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    // A skip here keeps the test body from running, but TearDown still runs; child_ is then still
    // 0, so it has nothing to unmount.
    if (!JANKEN_ARCHIVE_MOUNT) GTEST_SKIP() << "janken-archive was built without FUSE";
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no usable /dev/fuse here";
    if (Shell("command -v fusermount3").status != 0) GTEST_SKIP() << "fusermount3 is missing";
    src_ = dir_.path() / "src";
    WriteText(src_ / U8("画像") / U8("グー.png"), Compressible(50000));
    WriteText(src_ / U8("画像") / U8("深い") / U8("説明.txt"), "deep");
    WriteText(src_ / "noise.bin", Noise(70000));
    WriteText(src_ / U8("空.txt"), "");
    fs::create_directories(src_ / U8("空のフォルダ"));
    // Set after the file is written, since writing moves the modification time, and before pack,
    // which has to record this one.
    const timespec times[2] = {{kTime, 0}, {kTime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (src_ / "noise.bin").c_str(), times, 0), 0);
    ASSERT_EQ(Tool({"pack", src_.string(), archive_}).status, 0);
    fs::create_directories(mount_);
  }
  void TearDown() override {
    // The unmount must come before dir_ is destroyed, because the mount point lies inside it. Zero
    // means no child, and a failed fork leaves -1, so only a real process is waited for.
    if (child_ > 0) {
      Shell("fusermount3 -u " + Quote(mount_.string()));
      waitpid(child_, nullptr, 0);
    }
  }

  // Starts the mount; false (and a skip) when this machine cannot mount.
  bool Mount(const std::string& archive) {
    child_ = fork();
    if (child_ == 0) {
      // O_TRUNC gives every mount an empty log, so a test that mounts several times reads only the
      // messages of its latest one.
      const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) dup2(log, STDERR_FILENO);
      execl(ToolPath().c_str(), "janken-archive", "mount", archive.c_str(), mount_.c_str(),
            nullptr);
      // Reached only if execl fails. _exit leaves without running the test process's exit handlers
      // or flushing its copied buffers, and the parent sees a child that ended early.
      _exit(127);
    }
    // A mounted file system has a device number of its own, so the mount is up once the mount
    // point's st_dev differs from that of the folder around it. Polling goes on for at least five
    // seconds (5000 sleeps of 1 ms).
    struct stat outside {};
    stat(dir_.path().c_str(), &outside);
    for (int i = 0; i < 5000; ++i) {
      struct stat inside {};
      if (stat(mount_.c_str(), &inside) == 0 && inside.st_dev != outside.st_dev) return true;
      int status = 0;
      // The child ended before mounting and has been reaped by this call; clearing child_ keeps
      // TearDown from waiting for it again.
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits for the mount to end; its exit status, or -1.
  int Ended() {
    // Blocks until the process ends, so ask for the unmount or send the signal first. A mount
    // killed by a signal gives -1, which tells it apart from one that shut down and returned 0.
    int status = 0;
    waitpid(child_, &status, 0);
    child_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Has to stay ahead of archive_, mount_ and log_: their initializers use it, and members are
  // initialized in order of declaration.
  TempDir dir_;
  fs::path src_;
  std::string archive_ = dir_ / "a.DXA";
  fs::path mount_ = dir_.path() / "mnt";
  std::string log_ = dir_ / "mount.log";  // the mount's standard error
  pid_t child_ = 0;
};

TEST_F(ToolMountTest, ShowsTheTreeWithSizesAndTimesUntilUnmounted) {
  if (!Mount(archive_)) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  EXPECT_EQ(Tree(mount_), Tree(src_));
  struct stat st {};
  ASSERT_EQ(stat((mount_ / "noise.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 70000);
  EXPECT_EQ(st.st_mtime, kTime);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // Read-only, and names are looked up exactly.
  EXPECT_LT(open((mount_ / U8("空.txt")).c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  EXPECT_FALSE(fs::exists(mount_ / "NOISE.BIN"));

  EXPECT_EQ(Shell("fusermount3 -u " + Quote(mount_.string())).status, 0);
  EXPECT_EQ(Ended(), 0);
  EXPECT_TRUE(fs::is_empty(mount_));
}

TEST_F(ToolMountTest, ADamagedEntryReadsAsAnIoError) {
  Bytes bytes = ReadBytes(archive_);
  const auto a = OpenArchive(archive_).archive;
  const auto gu = a->LookUp("画像/グー.png").entry;
  // The damage is meant for coded data; an entry stored as it is would have no coding to break.
  ASSERT_TRUE(gu.IsCompressed());
  bytes[a->header().data_start + gu.data_offset + 20] ^= 0xFF;  // inside the body
  bytes[a->header().data_start + gu.data_offset + 4] ^= 0x01;   // and its block size
  const std::string damaged = dir_ / "damaged.DXA";
  WriteBytes(damaged, bytes);
  if (!Mount(damaged)) GTEST_SKIP() << "this machine does not allow a FUSE mount";

  const int fd = open((mount_ / U8("画像") / U8("グー.png")).c_str(), O_RDONLY);
  char buffer[64];
  // Either call may report the damage, depending on when the mount decodes. errno is looked at
  // only after a call that failed.
  const bool failed = fd < 0 ? errno == EIO : read(fd, buffer, sizeof buffer) < 0 && errno == EIO;
  EXPECT_TRUE(failed) << errno;
  if (fd >= 0) close(fd);
  // The rest stays readable, and Ctrl-C unmounts.
  EXPECT_EQ(ReadBytes((mount_ / U8("画像") / U8("深い") / U8("説明.txt")).string()),
            ToBytes("deep"));
  // Ended gives 0 only if the process handles the signal and exits by itself; death by SIGINT
  // would give -1.
  kill(child_, SIGINT);
  EXPECT_EQ(Ended(), 0);
  EXPECT_TRUE(fs::is_empty(mount_));
}

TEST_F(ToolMountTest, RefusesAMountPointThatIsNotAFolder) {
  const fs::path file = dir_.path() / "file.txt";
  WriteText(file, "keep");
  for (const fs::path& point : {file, dir_.path() / "missing"}) {
    SCOPED_TRACE(point.string());
    // Mounted over a file, the mount would serve until stopped: `timeout`
    // ends it, so that the failure shows as a status rather than a hang.
    const ToolRun run = Shell("timeout 10 " + Quote(ToolPath()) + " mount " + Quote(archive_) +
                              " " + Quote(point.string()));
    // `timeout` exits with 124 when it has to stop the command, so a mount that kept serving fails
    // this check.
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(point.string()), std::string::npos) << run.output;
  }
  EXPECT_EQ(ReadBytes(file.string()), ToBytes("keep"));
  EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
}

TEST_F(ToolMountTest, OfTwoNamesThatConvertAlikeShowsWhatTheLookupFindsAndLogsTheOther) {
  struct Case {
    Bytes (*archive)();
    const char* path;
    const char* content;
    const char* hidden;
  };
  const Case cases[] = {
      {ConvertedFilePair, "d/Ⅰ.txt", "nec", "d/\\xFA\\x4A.txt: not shown"},
      {ConvertedFolderPair, "≒/a.txt", "found", "\\x87\\x90: not shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string archive = dir_ / "pair.DXA";
    WriteBytes(archive, c.archive());
    if (!Mount(archive)) GTEST_SKIP() << "this machine does not allow a FUSE mount";
    EXPECT_EQ(ReadBytes(Utf8(mount_ / U8(c.path))), ToBytes(c.content));
    EXPECT_EQ(Tree(mount_).size(), 2u) << "one folder and one file";
    EXPECT_EQ(Shell("fusermount3 -u " + Quote(mount_.string())).status, 0);
    // Both cases share one mount point, so the first mount must be gone before the second starts.
    // Waiting for the end also means the log is complete when it is read below.
    EXPECT_EQ(Ended(), 0);
    const std::string log = [&] {
      const Bytes bytes = ReadBytes(log_);
      return std::string(bytes.begin(), bytes.end());
    }();
    EXPECT_NE(log.find(c.hidden), std::string::npos) << log;
  }
}

// ---------------------------------------------------------------------------
// Files far larger than their archive: a mount's memory stays bounded however
// many handles are open, and decoding far into one holds up nothing else.

// A line of /proc/PID/status, in kB.
std::uint64_t StatusKilobytes(pid_t pid, const std::string& field) {
  const Bytes bytes = ReadBytes("/proc/" + std::to_string(pid) + "/status");
  const std::string status(bytes.begin(), bytes.end());
  const std::size_t at = status.find(field + ":");
  return at == std::string::npos ? 0 : std::stoull(status.substr(at + field.size() + 1));
}

// User and system time the process has used, in clock ticks.
std::uint64_t CpuTicks(pid_t pid) {
  const Bytes bytes = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
  std::string stat(bytes.begin(), bytes.end());
  // The second field is the program's name in parentheses and may itself hold spaces or
  // parentheses, so counting starts after the last ')'.
  stat = stat.substr(stat.rfind(')') + 2);  // fields from the third on
  std::istringstream fields(stat);
  std::string field;
  std::uint64_t ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    // Fields 14 and 15 are the user and system time; with 12 and 3 there, the result is 15.
    if (i >= 14) ticks += std::stoull(field);
  }
  return ticks;
}

TEST_F(ToolMountTest, TwelveHandlesOnALargeFileTakeLessMemoryThanOneCopyOfIt) {
  constexpr std::uint32_t kSize = 256u << 20;
  const std::string archive = dir_ / "zeros.DXA";
  WriteBytes(archive, ArchiveOfZeros(kSize));
  if (!Mount(archive)) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  std::vector<int> fds;
  for (int i = 0; i < 12; ++i) {
    fds.push_back(open((mount_ / "zeros.bin").c_str(), O_RDONLY));
    ASSERT_GE(fds.back(), 0) << errno;
  }
  std::vector<char> buffer(1 << 20);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    // Each handle reads 1 MiB at its own place, 20 MiB apart: the last starts at 220 MiB and ends
    // at 221, within the 256 MiB file.
    const off_t at = static_cast<off_t>(i) * (20 << 20);
    ASSERT_EQ(pread(fds[i], buffer.data(), buffer.size(), at), static_cast<ssize_t>(buffer.size()));
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), static_cast<long>(buffer.size()));
  }
  if (!kAddressSanitizer) {
    // VmHWM is the peak resident size, so a passing spike counts too: it must stay below 262,144
    // kB. The handles are closed only afterwards, so all twelve are open at the time of measuring.
    EXPECT_LT(StatusKilobytes(child_, "VmHWM") * 1024, kSize);
  }
  for (const int fd : fds) close(fd);
}

TEST_F(ToolMountTest, DecodingFarIntoALargeFileHoldsUpNoOtherRequest) {
  // 4 GiB less 1 MiB; an eighth of it decodes as long in a sanitizer build.
  constexpr std::uint32_t kSize = kAddressSanitizer ? 512u << 20 : 0xFFF00000;
  const std::string archive = dir_ / "zeros.DXA";
  WriteBytes(archive, ArchiveOfZeros(kSize));
  if (!Mount(archive)) GTEST_SKIP() << "this machine does not allow a FUSE mount";
  // Time spent on starting and mounting is taken off, so that the wait below measures decoding
  // alone.
  const std::uint64_t idle = CpuTicks(child_);
  std::atomic<bool> large_done{false};
  std::thread large([&] {
    const int fd = open((mount_ / "zeros.bin").c_str(), O_RDONLY);
    char tail[4096];
    EXPECT_EQ(pread(fd, tail, sizeof tail, kSize - sizeof tail), 4096);
    close(fd);
    large_done = true;
  });
  // Until the mount has spent a fifth of a second decoding.
  while (!large_done && CpuTicks(child_) < idle + sysconf(_SC_CLK_TCK) / 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The flag is sampled on both sides of the small read. Unset before, it shows that the two
  // requests overlapped; still unset after, that the small one did not have to wait.
  const bool decoding = !large_done;
  EXPECT_EQ(ReadBytes(Utf8(mount_ / "small.txt")), ToBytes("hello\n"));
  const bool small_first = !large_done;
  // Joined before the skip below can return: destroying a thread that is still joinable ends the
  // whole test program.
  large.join();
  if (!decoding) GTEST_SKIP() << "the large file was decoded before the small one was asked for";
  EXPECT_TRUE(small_first) << "the small file waited for the large one";
}

// A build without FUSE keeps the command, which says why it cannot mount.
TEST(ToolNoMountTest, SaysItWasBuiltWithoutFuse) {
  // Stands outside the ToolMountTest fixture, whose SetUp skips in exactly the build this test is
  // for.
  if (JANKEN_ARCHIVE_MOUNT) GTEST_SKIP() << "janken-archive was built with FUSE";
  const ToolRun run = Tool({"mount", "any.DXA", "folder"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("built without FUSE"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace archive::test
#endif
