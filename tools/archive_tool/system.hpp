// The packer's seams to the system, one small interface each, implemented once
// in posix/ and once in win32/: the tree it reads, the archive it writes, the
// tree it extracts to, the console, and the removal of a half-written file
// when the program is interrupted (signals on POSIX, console control events
// on Windows). Paths are UTF-8 on every system; no system type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/writer.hpp"

namespace tool {

// ---------------------------------------------------------------------------
// Reading a tree.

// What tells one file from another on a machine (device and inode, volume
// and file index).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class DiskKind { kFile, kFolder, kLink, kOther };

struct DiskEntry {
  std::string name;
  DiskKind kind = DiskKind::kOther;  // a link is kLink, whatever it points to
  std::uint64_t size = 0;
  archive::EntryTimes times;  // creation (the last change on POSIX), access, write
  std::uint64_t changed = 0;  // the last change of content or attributes (FILETIME)
  FileIdentity identity;
};

// What is at `path`, links followed; nullopt with the system's reason.
std::optional<DiskEntry> Inspect(const std::string& path, std::string* reason);

// The folders of a tree being packed, from the source folder (depth 0) down
// to the one being read, never entered through a link: a name swapped after
// the listing for a link, a FIFO or another folder is refused, neither
// followed nor waited on. On POSIX each folder is entered from its parent's
// descriptor by the name it was listed under, so no path longer than the
// system takes is ever resolved; Windows keeps each folder's full path (long
// ones with the "\\?\" prefix) and checks what it opens against the listing.
class InputTree {
 public:
  // Opens the folder `source` (a link there is followed: the user named
  // it); nullptr with the system's reason.
  static std::unique_ptr<InputTree> Open(const std::string& source, std::string* reason);
  virtual ~InputTree() = default;

  // The entries of the folder at `depth`, without "." and "..", in no set
  // order, links not followed. False with the system's reason.
  virtual bool List(std::uint32_t depth, std::vector<DiskEntry>* entries, std::string* reason) = 0;
  // Enters `folder`, listed in the folder at `depth`, at depth + 1, leaving
  // every deeper one. False with the reason, also when that name no longer
  // is the folder listed.
  virtual bool EnterFolder(std::uint32_t depth, const DiskEntry& folder, std::string* reason) = 0;
  // Opens `file`, listed in the folder at `depth`, to be read as a source of
  // its listed size; the source's check says how it differs from the listing
  // (size, last write, last change, identity) once it has been read. nullopt
  // with the reason when it cannot be opened or no longer is a regular file.
  virtual std::optional<archive::FileSource> OpenFile(std::uint32_t depth, const DiskEntry& file,
                                                      std::string* reason) = 0;
};

// How a file now differs from its listing, in words ("it shrank from 10 to 4
// bytes"), or "" when it does not: the sources' check on every system.
std::string HowItChanged(const DiskEntry& listed, const DiskEntry& now);

// ---------------------------------------------------------------------------
// Writing an archive.

// A new file beside `target` under a name of its own, removed when it goes
// (and when the program is interrupted) unless Commit renamed it to `target`.
class NewArchiveFile {
 public:
  explicit NewArchiveFile(const std::string& target);
  ~NewArchiveFile();
  NewArchiveFile(const NewArchiveFile&) = delete;
  NewArchiveFile& operator=(const NewArchiveFile&) = delete;

  // False when it could not be made; reason() says why.
  bool created() const;
  const std::string& reason() const;
  FileIdentity identity() const;

  // Writes `bytes` at `offset`; on failure WriteError() gives the reason.
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::string WriteError() const;  // "" while every write succeeded

  // Flushes the file to disk, closes it and renames it over `target`. False
  // with the whole message ("cannot write ARCHIVE: ...").
  bool Commit(std::string* message);

 private:
  struct System;
  std::unique_ptr<System> system_;
};

// ---------------------------------------------------------------------------
// Extracting.

// A file being extracted: removed when it goes unless Finish succeeded, and
// when the program is interrupted meanwhile.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends `bytes`; false with the message ("cannot write the file: ...").
  virtual bool Write(std::span<const std::uint8_t> bytes, std::string* message) = 0;
  // Gives the file the times (when the last write time is not 0) and closes
  // it; false with the message.
  virtual bool Finish(const archive::EntryTimes& times, std::string* message) = 0;
};

// The folders of an extraction, from the target (depth 0) down to the one
// being written, each entered from its parent, never through a link.
class OutputTree {
 public:
  // Makes the folder `target` when it is missing and enters it; nullptr with
  // the whole message.
  static std::unique_ptr<OutputTree> Open(const std::string& target, std::string* message);
  virtual ~OutputTree() = default;

  // Makes the folder `name` (or takes the one there) inside the folder at
  // `depth`, leaving every deeper one, and enters it at depth + 1. False with
  // the message ("cannot create the folder: ...", "exists and is not a
  // folder").
  virtual bool EnterFolder(std::uint32_t depth, const std::string& name, std::string* message) = 0;
  // Creates the file `name` anew inside the folder at `depth`: whatever was
  // there (a file, a link) is replaced, never written through, and only by
  // Finish: until then, and when the new file fails, it stays as it was.
  // nullptr with the message.
  virtual std::unique_ptr<OutputFile> MakeFile(std::uint32_t depth, const std::string& name,
                                               std::string* message) = 0;
};

// Why this system cannot take `name` as the name of a file or folder (names
// its devices own, characters it forbids), or "".
std::string SystemRefusesName(const std::string& name);

// ---------------------------------------------------------------------------
// The console.

// Writes bytes to standard output as they are; false with the reason.
bool WriteStandardOutput(const std::uint8_t* data, std::size_t n, std::string* reason);
// Whether standard error is a terminal that takes the progress line's
// escape sequences.
bool StandardErrorIsTerminal();
// `seconds` since 1970 as local time.
bool LocalTime(std::int64_t seconds, std::tm* out);

}  // namespace tool
