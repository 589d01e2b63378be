// pack against what may sit at ARCHIVE and in the tree: things that are not
// regular files, links, names no archive should hold.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <ctime>
#include <set>

#include "archive/reader.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

class ToolPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(ToolPath())) << ToolPath();
    src_ = dir_.path() / "src";
    WriteText(src_ / "a.txt", "alpha");
  }

  // Whether `archive` opens and holds the tree's one file.
  static bool HoldsTheTree(const std::string& archive) {
    const auto opened = OpenArchive(archive).archive;
    return opened && opened->LookUp("a.txt").status == ArchiveStatus::kOk;
  }

  TempDir dir_;
  fs::path src_;
};

// Nothing but a regular file is ever replaced by the archive: a new file
// renamed over a device, a FIFO or a folder would destroy it. A link to a
// regular file is written through, as tar -f does, and stays a link.
TEST_F(ToolPackTest, ArchiveThatIsNotARegularFileIsRefused) {
  const fs::path keep = dir_.path() / "keep.DXA";
  WriteText(keep, "old");
  struct Case {
    std::string name;
    std::string message;  // "" when the archive is written
  };
  std::vector<Case> cases = {{"folder", "it is a folder, not a regular file"}};
  fs::create_directory(dir_.path() / "folder");
#ifdef _WIN32
  cases.push_back({"NUL", "it is a device, not a regular file"});
#else
  ASSERT_EQ(mkfifo((dir_.path() / "fifo").c_str(), 0644), 0);
  cases.push_back({"fifo", "it is a FIFO, not a regular file"});
  if (mknod((dir_.path() / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({"null", "it is a character device, not a regular file"});
  }
  {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir_ / "socket";
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(s);
    cases.push_back({"socket", "it is a socket, not a regular file"});
  }
#endif
  bool links = true;
  try {
    fs::create_symlink(keep, dir_.path() / "link.DXA");
    fs::create_symlink(dir_.path() / "missing.DXA", dir_.path() / "dangling.DXA");
    fs::create_directory_symlink(dir_.path() / "folder", dir_.path() / "folder-link");
  } catch (const fs::filesystem_error&) {
    links = false;  // Windows without the right to make links
  }
  if (links) {
    cases.push_back({"link.DXA", ""});
    cases.push_back({"dangling.DXA", "it is a symbolic link that leads to no file"});
    cases.push_back({"folder-link", "it is a symbolic link to a folder, not to a regular file"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = c.name == "NUL" ? c.name : Utf8(dir_.path() / c.name);
    const ToolRun run = Tool({"pack", Utf8(src_), target});
    if (c.message.empty()) {
      EXPECT_EQ(run.status, 0) << run.output;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  // What was there is still there, and nothing else was left.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "folder"));
#ifndef _WIN32
  EXPECT_TRUE(fs::is_fifo(dir_.path() / "fifo"));
  EXPECT_TRUE(fs::is_socket(dir_.path() / "socket"));
  if (fs::exists(dir_.path() / "null")) {
    EXPECT_TRUE(fs::is_character_file(dir_.path() / "null"));
  }
#endif
  if (links) {
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "link.DXA"));
    EXPECT_TRUE(HoldsTheTree(Utf8(keep))) << "written through the link";
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "dangling.DXA"));
    EXPECT_FALSE(fs::exists(dir_.path() / "missing.DXA"));
  }
  const std::set<std::string> made = {"src",    "keep.DXA", "folder",       "fifo",       "null",
                                      "socket", "link.DXA", "dangling.DXA", "folder-link"};
  for (const auto& e : fs::directory_iterator(dir_.path())) {
    EXPECT_TRUE(made.contains(Utf8(e.path().filename()))) << "left behind: " << e.path();
  }
}

// 1 MiB of noise sixteen times: its first 256 KiB save nothing, yet the file
// packs to little more than 1 MiB. The quick look of the other levels stores
// it; --best encodes it before it judges.
TEST_F(ToolPackTest, BestEncodesWhatLooksRandomAtFirst) {
  const std::string chunk = Noise(std::size_t{1} << 20, 31);
  std::string repeated;
  for (int i = 0; i < 16; ++i) repeated += chunk;
  WriteText(src_ / "repeated.bin", repeated);
  for (const char* level : {"--fast", "--best"}) {
    SCOPED_TRACE(level);
    const std::string archive = dir_ / "r.DXA";
    const ToolRun run = Tool({"pack", level, Utf8(src_), archive});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto opened = OpenArchive(archive).archive;
    ASSERT_TRUE(opened);
    const ArchiveFileEntry entry = opened->LookUp("repeated.bin").entry;
    if (std::string(level) == "--best") {
      ASSERT_TRUE(entry.IsCompressed());
      EXPECT_LT(entry.compressed_size, (std::size_t{3} << 20) / 2);
    } else {
      EXPECT_FALSE(entry.IsCompressed());
    }
    EXPECT_EQ(Tool({"cat", archive, "repeated.bin"}).output, repeated);
  }
}

// A name that extract would refuse (a control character in it) is refused
// by pack too; and no name, nor ARCHIVE, reaches the terminal raw in any
// message: each is shown as list shows names.
TEST_F(ToolPackTest, NamesWithControlCharactersAreRefusedAndShownEscaped) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows makes no names with control characters";
#else
  const struct {
    std::string name;
    std::string line;
  } cases[] = {
      {"a\nb.txt", "a\\x0Ab.txt: holds a control character"},
      {"\x1b]0;owned\x07.txt", "\\x1B]0;owned\\x07.txt: holds a control character"},
      {"del\x7f", "del\\x7F: holds a control character"},
      {"csi\xc2\x9b", "csi\\xC2\\x9B: holds a control character"},
      {"dir\x1b[2J/inner.txt", "dir\\x1B[2J: holds a control character"},
      {"bad\xff.txt", "bad\\xFF.txt: has a character with no exact counterpart"},
  };
  for (const auto& c : cases) WriteText(src_ / c.name, "x");
  const std::string archive = dir_ / "names\x1b[31m.DXA";
  const ToolRun run = Tool({"pack", Utf8(src_), archive});
  EXPECT_EQ(run.status, 1) << run.output;
  for (const auto& c : cases) {
    EXPECT_NE(run.output.find(c.line), std::string::npos) << c.line << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(archive));
  auto raw_control = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<unsigned char>(text[i]);
      if ((b < 0x20 && b != '\n') || b == 0x7F || b == 0xFF ||
          (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0)) {
        return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(raw_control(run.output)) << run.output;

  // The archive's name in the summary, once the tree is clean.
  fs::remove_all(src_);
  WriteText(src_ / "a.txt", "alpha");
  const ToolRun clean = Tool({"pack", Utf8(src_), archive});
  EXPECT_EQ(clean.status, 0) << clean.output;
  EXPECT_NE(clean.output.find("names\\x1B[31m.DXA: 1 files"), std::string::npos) << clean.output;
  EXPECT_FALSE(raw_control(clean.output)) << clean.output;
#endif
}

// With SOURCE_DATE_EPOCH, one tree packs to the same bytes at every run and
// with any number of jobs, though reading the files (or anything else) moved
// their last access and change times in between.
TEST_F(ToolPackTest, OneTreePacksToTheSameBytesEveryTime) {
  WriteText(src_ / U8("画像") / U8("グー.png"), Compressible(300000));
  WriteText(src_ / "big.bin", Compressible(std::size_t{9} << 20));
  fs::create_directories(src_ / "empty");
#ifdef _WIN32
  _putenv_s("SOURCE_DATE_EPOCH", "1735689600");
#else
  setenv("SOURCE_DATE_EPOCH", "1735689600", 1);
#endif
  const std::string first = dir_ / "1.DXA", second = dir_ / "2.DXA";
  const ToolRun one = Tool({"pack", "-j", "1", Utf8(src_), first});
#ifndef _WIN32
  // Later last access, and so a later last change, for every file.
  for (const auto& e : fs::recursive_directory_iterator(src_)) {
    const timespec times[2] = {{time(nullptr) + 3600, 0}, {0, UTIME_OMIT}};
    utimensat(AT_FDCWD, e.path().c_str(), times, 0);
  }
#endif
  const ToolRun two = Tool({"pack", "-j", "3", Utf8(src_), second});
#ifdef _WIN32
  _putenv_s("SOURCE_DATE_EPOCH", "");
#else
  unsetenv("SOURCE_DATE_EPOCH");
#endif
  ASSERT_EQ(one.status, 0) << one.output;
  ASSERT_EQ(two.status, 0) << two.output;
  EXPECT_TRUE(ReadBytes(first) == ReadBytes(second));
}

// Links in the tree are not followed (a link may lead out of the tree, or
// back into it), and nothing is left out silently: every link and every file
// that is neither a regular file nor a folder is listed, and nothing is
// written.
TEST_F(ToolPackTest, LinksAndSpecialFilesInTheTreeAreRefused) {
  WriteText(dir_.path() / "outside.txt", "outside");
  fs::create_directories(src_ / "sub");
  std::vector<std::string> lines;
  try {
    fs::create_symlink(dir_.path() / "outside.txt", src_ / "to-file");
    fs::create_directory_symlink(dir_.path(), src_ / "sub" / "to-folder");
    fs::create_directory_symlink(src_, src_ / "sub" / "loop");
    fs::create_symlink(dir_.path() / "nothing", src_ / "dangling");
    lines = {"to-file: is a symbolic link, which pack does not follow",
             "sub/to-folder: is a symbolic link, which pack does not follow",
             "sub/loop: is a symbolic link, which pack does not follow",
             "dangling: is a symbolic link, which pack does not follow"};
  } catch (const fs::filesystem_error&) {
  }
#ifndef _WIN32
  ASSERT_EQ(mkfifo((src_ / "sub" / "fifo").c_str(), 0644), 0);
  lines.push_back("sub/fifo: is neither a regular file nor a folder");
#endif
  if (lines.empty()) GTEST_SKIP() << "this system makes no symbolic links here";
  lines.push_back("nothing packed: " + std::to_string(lines.size()) + " paths cannot be stored");
  const std::string archive = dir_ / "links.DXA";
  const ToolRun run = Tool({"pack", Utf8(src_), archive});
  EXPECT_EQ(run.status, 1) << run.output;
  for (const std::string& line : lines) {
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
  EXPECT_FALSE(fs::exists(archive));
}

// A tree deeper than the longest path the system resolves packs and extracts
// again: every folder is opened from its parent.
TEST_F(ToolPackTest, TreesDeeperThanThePathLimitPack) {
#ifdef _WIN32
  GTEST_SKIP() << "makes the tree with openat, which only POSIX has";
#else
  const std::string name(100, 'd');
  int fd = open(src_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  constexpr int kDepth = 60;  // 6,060 bytes of path, beyond PATH_MAX (4,096)
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = inner;
    ASSERT_GE(fd, 0);
  }
  const int file = openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(write(file, "deep", 4), 4);
  close(file);
  close(fd);

  const std::string archive = dir_ / "deep.DXA";
  const ToolRun pack = Tool({"pack", Utf8(src_), archive});
  ASSERT_EQ(pack.status, 0) << pack.output.substr(0, 500);
  std::string path;
  for (int i = 0; i < kDepth; ++i) path += name + "/";
  EXPECT_EQ(Tool({"cat", archive, path + "deep.txt"}).output, "deep");
  const ToolRun list = Tool({"list", archive});
  EXPECT_NE(list.output.find(path + "deep.txt\t4\t4\n"), std::string::npos);
#endif
}

}  // namespace
}  // namespace archive::test
