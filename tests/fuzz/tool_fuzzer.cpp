// Arbitrary bytes as an archive, through janken-archive's own commands: test,
// cat of the files found, extract of chosen paths into a scratch folder, and
// the mounted file system's read path (lookup, attributes, listing, reads)
// without a kernel.
#include <fcntl.h>
#include <ftw.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "index.hpp"
#include "posix/archive_fs.hpp"

namespace {

int RemoveOne(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// Removes the folder and everything in it.
void EmptyScratch(const std::string& scratch) {
  nftw(scratch.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

struct Setup {
  std::string input;    // the archive, one in-memory file opened by path
  std::string scratch;  // where extract writes
  Setup() {
    const int fd = memfd_create("tool-fuzz", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    input = "/proc/self/fd/" + std::to_string(fd);
    char pattern[] = "/tmp/janken-tool-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    scratch = pattern;
    // The commands' messages and cat's bytes go nowhere.
    tool::SetMessageStream(std::fopen("/dev/null", "w"));
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  }
  ~Setup() { EmptyScratch(scratch); }  // no scratch folder left behind by a run
};

const Setup& TheSetup() {
  static const Setup setup;
  return setup;
}

// Every shown inode: attributes, listing, lookup of each name, whole reads.
void ExploreMount(const tool::ArchiveFs& fs) {
  std::vector<std::uint64_t> pending = {tool::ArchiveFs::kRootInode};
  std::vector<std::uint8_t> buffer(4096);
  std::size_t visited = 0;
  while (!pending.empty() && visited++ < 256) {
    const std::uint64_t inode = pending.back();
    pending.pop_back();
    struct stat st {};
    if (fs.GetAttr(inode, &st) != 0) std::abort();  // only shown inodes are queued
    if (S_ISDIR(st.st_mode)) {
      std::uint64_t offset = 0, next = 0;
      for (std::optional<tool::ArchiveFs::DirEntry> e;
           fs.ReadDir(inode, offset, &e, &next) == 0 && e; offset = next) {
        if (e->name == "." || e->name == "..") continue;
        std::uint64_t found = 0;
        if (fs.Lookup(inode, e->name, &found) != 0 || found != e->inode) std::abort();
        pending.push_back(found);
      }
      continue;
    }
    std::unique_ptr<tool::ArchiveFs::File> file;
    if (fs.Open(inode, &file) != 0) continue;
    std::size_t got = 0;
    for (std::uint64_t at = 0; file->Read(at, buffer.size(), buffer.data(), &got) == 0 && got > 0;
         at += got) {
      if (got > buffer.size()) std::abort();
    }
    file->Read(static_cast<std::uint64_t>(st.st_size) / 2, 7, buffer.data(), &got);
  }
  std::uint64_t ignored = 0;
  fs.Lookup(12345, "x", &ignored);
  fs.Lookup(tool::ArchiveFs::kRootInode, "..", &ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup& setup = TheSetup();
  const int fd = std::atoi(setup.input.c_str() + 14);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  tool::ArchiveIndex index;
  if (!tool::OpenIndex(setup.input, &index)) return 0;

  tool::TestCommand({setup.input});
  // A few paths the archive holds, as the game would name them, and one not.
  std::vector<std::string> paths;
  for (std::uint32_t i = 1; i < index.items().size() && paths.size() < 4; ++i) {
    const tool::IndexItem& item = index.item(i);
    if (!item.utf8) continue;
    std::string path = *item.utf8;
    for (std::uint32_t up = item.parent; up != 0; up = index.item(up).parent) {
      if (!index.item(up).utf8) break;
      path = *index.item(up).utf8 + "/" + path;
    }
    paths.push_back(path);
  }
  for (const std::string& p : paths) tool::CatCommand({setup.input, p});
  std::vector<std::string> extract = {setup.input, setup.scratch};
  extract.insert(extract.end(), paths.begin(), paths.end());
  tool::ExtractCommand(extract);
  EmptyScratch(setup.scratch);
  mkdir(setup.scratch.c_str(), 0700);

  const tool::ArchiveFs fs(index);
  ExploreMount(fs);
  return 0;
}
