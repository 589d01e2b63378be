// The first step of pack: walk the source tree once, in name order, recording
// every file and folder with its parent, size and times, and check every name
// against what the archive can hold before a single file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/writer.hpp"
#include "system.hpp"

namespace tool {

struct SourceItem {
  std::string path;      // on disk
  std::string relative;  // below the source folder, for messages
  std::string name;
  std::uint32_t parent = 0;  // index of its folder's item; 0 is the source folder itself
  bool directory = false;
  std::uint64_t size = 0;
  archive::EntryTimes times;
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
// reported.
bool ScanTree(const std::string& source, const ScanRules& rules, ScanResult* result);

}  // namespace tool
