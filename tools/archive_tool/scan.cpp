#include "scan.hpp"

#include <algorithm>
#include <limits>

#include "archive/codepage.hpp"
#include "cli.hpp"

namespace tool {
namespace {

constexpr std::uint64_t kMaxFileSize = std::numeric_limits<std::uint32_t>::max();

archive::EntryTimes StoredTimes(const archive::EntryTimes& times, const ScanRules& rules) {
  if (!rules.latest_time) return times;
  const std::uint64_t t = std::min(times.last_write, *rules.latest_time);
  return {t, t, t};
}

// Checks names the way the writer will store them, one folder at a time.
class NameRules {
 public:
  explicit NameRules(const ScanRules& rules)
      : charset_(archive::CharsetForCodePage(rules.version, rules.code_page)),
        rule_(archive::RuleForCodePage(rules.version, rules.code_page)),
        to_(("UTF-8"), charset_),
        from_(charset_, "UTF-8") {}

  // The comparison key of `name`, or the reason it cannot be stored.
  std::string Key(const std::string& name, std::vector<std::uint8_t>* key) const {
    if (name.find('\\') != std::string::npos) return "holds a backslash, a separator in archives";
    const auto converted = to_.Convert(name);
    const auto back = converted ? from_.Convert(*converted) : std::nullopt;
    if (!converted || !back || *back != name) {
      return std::string("has a character with no exact counterpart in code page ") + charset_;
    }
    auto made = archive::MakeNameKey(*converted, rule_);
    if (!made) return "is too long for an archive name";
    *key = std::move(made->upper);
    return "";
  }

 private:
  const char* charset_;
  archive::CodePageRule rule_;
  archive::CodePageConverter to_;
  archive::CodePageConverter from_;
};

// Reports siblings of one kind whose names are equal when ASCII case is
// ignored: sorting their keys puts them side by side, n log n per folder.
void CheckSiblings(const std::vector<SourceItem>& items, std::size_t first,
                   std::vector<std::vector<std::uint8_t>> keys, ScanResult* result) {
  std::vector<std::size_t> order(keys.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto kind_key = [&](std::size_t k) { return std::tie(items[first + k].directory, keys[k]); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return kind_key(a) != kind_key(b) ? kind_key(a) < kind_key(b) : a < b;
  });
  for (std::size_t k = 1; k < order.size(); ++k) {
    if (!keys[order[k]].empty() && kind_key(order[k - 1]) == kind_key(order[k])) {
      result->problems.push_back(items[first + order[k]].relative + ": has the same name as " +
                                 items[first + order[k - 1]].relative +
                                 " when ASCII case is ignored");
    }
  }
}

// Lists one folder's entries, sorted, into the result; false when it cannot
// be read.
bool ScanFolder(std::uint32_t folder, const ScanRules& rules, const NameRules& names,
                ScanResult* result) {
  const std::string dir = result->items[folder].path;
  std::vector<DiskEntry> entries;
  if (std::string message; !ListFolder(dir, &entries, &message)) {
    Error(message);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DiskEntry& a, const DiskEntry& b) { return a.name < b.name; });
  const std::size_t first = result->items.size();
  std::vector<std::vector<std::uint8_t>> keys;
  const std::string parent_relative = result->items[folder].relative;  // items grow below
  for (DiskEntry& entry : entries) {
    const std::string path = JoinPath(dir, entry.name);
    if (std::find(rules.skip.begin(), rules.skip.end(), entry.identity) != rules.skip.end()) {
      continue;
    }
    if (entry.kind == DiskKind::kOther) {
      Error("skipping " + path + ": not a regular file or folder");
      continue;
    }
    const bool directory = entry.kind == DiskKind::kFolder;
    const std::string& name = entry.name;
    SourceItem item{path,
                    parent_relative.empty() ? name : parent_relative + "/" + name,
                    name,
                    folder,
                    directory,
                    entry.size,
                    StoredTimes(entry.times, rules)};
    std::vector<std::uint8_t> key;
    if (std::string why = names.Key(name, &key); !why.empty()) {
      result->problems.push_back(item.relative + ": " + why);
    }
    if (item.size > kMaxFileSize) {
      result->problems.push_back(item.relative +
                                 ": is over 4 GiB, the largest file an archive can hold");
    }
    if (!item.directory) {
      ++result->files;
      result->bytes += item.size;
    }
    keys.push_back(std::move(key));
    result->items.push_back(std::move(item));
  }
  CheckSiblings(result->items, first, std::move(keys), result);
  return true;
}

}  // namespace

bool ScanTree(const std::string& source, const ScanRules& rules, ScanResult* result) {
  const NameRules names(rules);
  result->items.push_back(SourceItem{source, "", "", 0, true, 0, {}});
  // Folders still to list, taken last in, first out: the items come out in
  // depth-first order, each folder's files together.
  std::vector<std::uint32_t> pending = {0};
  while (!pending.empty()) {
    const std::uint32_t folder = pending.back();
    pending.pop_back();
    const std::size_t first = result->items.size();
    if (!ScanFolder(folder, rules, names, result)) return false;
    for (std::size_t i = result->items.size(); i-- > first;) {
      if (result->items[i].directory) pending.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return true;
}

}  // namespace tool
