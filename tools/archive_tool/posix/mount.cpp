// mount: the archive as a read-only file system through FUSE 3's low-level
// interface (inodes, not paths, so every request is independent of depth).
// Runs in the foreground until unmounted or interrupted; FUSE's own signal
// handlers end the loop on Ctrl-C. Requests are served by FUSE's pool of
// threads, so a read that decodes far into a large file holds up no other
// file's requests; the table is read-only, and what is shared besides (the
// open files, each file's stream, the pool of decoders) has a lock of its own.
#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "archive_fs.hpp"
#include "cli.hpp"
#include "commands.hpp"

namespace tool {
namespace {

constexpr double kTimeout = 3600.0;  // nothing ever changes
// Threads kept waiting for requests; FUSE starts more, up to its limit of
// ten, while every one is busy.
constexpr unsigned kIdleThreads = 4;

// What a mount serves, and the files the kernel holds open. A release can
// still be on its way when the session ends; those files are freed with it.
struct Mount {
  explicit Mount(ArchiveFs& served) : fs(served) {}
  ArchiveFs& fs;
  std::mutex lock;  // guards open_files
  std::unordered_map<ArchiveFs::File*, std::unique_ptr<ArchiveFs::File>> open_files;
};

Mount& Mounted(fuse_req_t req) { return *static_cast<Mount*>(fuse_req_userdata(req)); }
ArchiveFs& Fs(fuse_req_t req) { return Mounted(req).fs; }

void ReplyEntry(fuse_req_t req, const ArchiveFs& fs, std::uint64_t inode) {
  fuse_entry_param e{};
  e.ino = inode;
  e.attr_timeout = kTimeout;
  e.entry_timeout = kTimeout;
  if (const int error = fs.GetAttr(inode, &e.attr); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_entry(req, &e);
}

void OnLookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  std::uint64_t inode = 0;
  if (const int error = Fs(req).Lookup(parent, name, &inode); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  ReplyEntry(req, Fs(req), inode);
}

void OnGetAttr(fuse_req_t req, fuse_ino_t inode, fuse_file_info*) {
  struct stat st {};
  if (const int error = Fs(req).GetAttr(inode, &st); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_attr(req, &st, kTimeout);
}

void OnReadDir(fuse_req_t req, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
  std::vector<char> buffer(size);
  std::size_t used = 0;
  auto at = static_cast<std::uint64_t>(offset);
  for (;;) {
    std::optional<ArchiveFs::DirEntry> entry;
    std::uint64_t next = 0;
    if (const int error = Fs(req).ReadDir(inode, at, &entry, &next); error != 0) {
      fuse_reply_err(req, error);
      return;
    }
    if (!entry) break;
    struct stat st {};
    st.st_ino = entry->inode;
    st.st_mode = entry->directory ? S_IFDIR : S_IFREG;
    const std::string name(entry->name);
    const std::size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, name.c_str(),
                                               &st, static_cast<off_t>(next));
    if (need > size - used) break;
    used += need;
    at = next;
  }
  fuse_reply_buf(req, buffer.data(), used);
}

void OnOpen(fuse_req_t req, fuse_ino_t inode, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  std::unique_ptr<ArchiveFs::File> file;
  if (const int error = Fs(req).Open(inode, &file); error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  ArchiveFs::File* const raw = file.get();
  fi->fh = reinterpret_cast<std::uint64_t>(raw);
  fi->keep_cache = 1;
  // Known before the reply: a read may follow on another thread at once.
  Mount& mount = Mounted(req);  // a reply frees the request
  {
    const std::lock_guard<std::mutex> guard(mount.lock);
    mount.open_files.emplace(raw, std::move(file));
  }
  if (fuse_reply_open(req, fi) != 0) {
    const std::lock_guard<std::mutex> guard(mount.lock);
    mount.open_files.erase(raw);
  }
}

void OnRead(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  auto* file = reinterpret_cast<ArchiveFs::File*>(fi->fh);
  std::vector<std::uint8_t> buffer(size);
  std::size_t got = 0;
  if (const int error = file->Read(static_cast<std::uint64_t>(offset), size, buffer.data(), &got);
      error != 0) {
    fuse_reply_err(req, error);
    return;
  }
  fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), got);
}

void OnRelease(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  std::unique_ptr<ArchiveFs::File> file;  // freed outside the lock
  {
    Mount& mount = Mounted(req);
    const std::lock_guard<std::mutex> guard(mount.lock);
    const auto it = mount.open_files.find(reinterpret_cast<ArchiveFs::File*>(fi->fh));
    if (it != mount.open_files.end()) {
      file = std::move(it->second);
      mount.open_files.erase(it);
    }
  }
  fuse_reply_err(req, 0);
}

fuse_lowlevel_ops Operations() {
  fuse_lowlevel_ops ops{};
  ops.lookup = OnLookup;
  ops.getattr = OnGetAttr;
  ops.readdir = OnReadDir;
  ops.open = OnOpen;
  ops.read = OnRead;
  ops.release = OnRelease;
  return ops;
}

// Mounts `mount` at `dir` and serves it until unmounted; the exit status.
int Serve(Mount& mount, const std::string& archive_path, const std::string& dir, bool debug) {
  const std::string fsname = "fsname=" + archive_path;
  std::vector<std::string> words = {"janken-archive", "-o", "ro,default_permissions", "-o",
                                    "subtype=janken-archive"};
  if (fsname.find(',') == std::string::npos) words.insert(words.end(), {"-o", fsname});
  if (debug) words.push_back("-d");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops ops = Operations();
  fuse_session* session = fuse_session_new(&args, &ops, sizeof ops, &mount);
  fuse_opt_free_args(&args);  // parsing left a copy of its own
  if (session == nullptr) {
    Error("cannot start a FUSE session");
    return kExitFailure;
  }
  int status = kExitFailure;
  if (fuse_set_signal_handlers(session) != 0) {
    Error("cannot install signal handlers");
  } else {
    if (fuse_session_mount(session, dir.c_str()) != 0) {
      Error("cannot mount " + archive_path + " at " + dir);
    } else {
      // The loop ends with 0 when unmounted, or with the number of the
      // signal that asked it to stop.
      fuse_loop_config config{};
      config.clone_fd = 0;
      config.max_idle_threads = kIdleThreads;
      const int ended = fuse_session_loop_mt(session, &config);
      status = ended == 0 || ended == SIGINT || ended == SIGTERM || ended == SIGHUP ? kExitOk
                                                                                    : kExitFailure;
      fuse_session_unmount(session);
    }
    fuse_remove_signal_handlers(session);
  }
  fuse_session_destroy(session);
  return status;
}

// Says which entries the mount leaves out, and why.
void LogHidden(const ArchiveIndex& index, const ArchiveFs& fs) {
  constexpr std::size_t kMaxLines = 100;  // a hostile archive cannot flood the terminal
  const auto& hidden = fs.hidden();
  for (std::size_t i = 0; i < hidden.size() && i < kMaxLines; ++i) {
    Error(index.archive().path() + ": " + ShownPath(index, hidden[i].item) +
          ": not shown: " + hidden[i].reason);
  }
  if (hidden.size() > kMaxLines) {
    Error("... and " + std::to_string(hidden.size() - kMaxLines) + " more not shown");
  }
}

}  // namespace

int MountCommand(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, {"-d", "--debug"}, {});
  if (parsed.help) return PrintHelp("mount");
  if (!parsed.error.empty()) return Usage(parsed.error);
  if (parsed.operands.size() != 2) return Usage("mount needs ARCHIVE and DIR");
  ArchiveIndex index;
  if (!OpenIndex(parsed.operands[0], &index)) return kExitFailure;
  // FUSE mounts over a file as readily as over a folder, and every request
  // then fails: only a folder is a mount point here.
  const std::string& dir = parsed.operands[1];
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    Error(dir + ": " + ErrnoText());
    return kExitFailure;
  }
  if (!S_ISDIR(st.st_mode)) {
    Error(dir + ": not a folder; mount needs a folder to mount at");
    return kExitFailure;
  }
  ArchiveFs fs(index);
  LogHidden(index, fs);
  Mount mount(fs);
  return Serve(mount, parsed.operands[0], parsed.operands[1], !parsed.options.empty());
}

}  // namespace tool
