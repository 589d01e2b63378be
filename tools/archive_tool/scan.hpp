// The first step of pack: walk the source tree once, in name order, recording
// every file and folder with its parent, size and times, and check every name
// (and every kind: links and special files are refused) against what the
// archive can hold before a single file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/writer.hpp"
#include "system.hpp"

namespace tool {

struct SourceItem {
  std::string relative;  // below the source folder, for messages (PrintableName)
  std::string name;
  std::uint32_t parent = 0;  // index of its folder's item; 0 is the source folder itself
  std::uint32_t depth = 0;   // 0 for the source folder, 1 for the entries in it
  bool directory = false;
  DiskEntry listed;           // what the scan saw, which reading it must still find
  archive::EntryTimes times;  // as stored
};

struct ScanRules {
  std::uint16_t version = archive::kMaxVersion;
  std::uint32_t code_page = archive::kDefaultCodePage;
  std::vector<FileIdentity> skip;  // files never packed (the archive itself)
  // When set (from SOURCE_DATE_EPOCH, as a FILETIME): every stored time is
  // the last write time, no later than this. What the system keeps as the
  // creation time and what reading changes (the last access) then play no
  // part, so one tree gives one archive on every system and at every run.
  std::optional<std::uint64_t> latest_time;
};

struct ScanResult {
  std::vector<SourceItem> items;      // item 0 is the source folder
  std::vector<std::string> problems;  // "PATH: reason" for every name or size refused
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// False when the tree cannot be read (reported); problems are collected, not
// reported. Leaves `tree` in some folder of it.
bool ScanTree(InputTree* tree, const ScanRules& rules, ScanResult* result);

// Enters the folders of a scanned tree in any order, each from the deepest
// folder on its path that is still open, so that work stays in proportion
// to the folders entered however deep they nest.
class FolderWalk {
 public:
  FolderWalk(InputTree* tree, const std::vector<SourceItem>& items) : tree_(tree), items_(items) {}
  // Makes the folder item `folder` the one at its depth; false with the
  // whole message.
  bool Enter(std::uint32_t folder, std::string* message);

 private:
  InputTree* tree_;
  const std::vector<SourceItem>& items_;
  std::vector<std::uint32_t> open_ = {0};  // the folder item entered at each depth
};

}  // namespace tool
