#include "scan.hpp"

#include <algorithm>
#include <limits>

#include "archive/codepage.hpp"
#include "archive/printable.hpp"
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
    // extract refuses such names: a newline or an escape sequence is no part
    // of a file's name that a game's asset would have.
    if (archive::HoldsControl(name)) return "holds a control character";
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
bool ScanFolder(InputTree* tree, std::uint32_t folder, const ScanRules& rules,
                const NameRules& names, ScanResult* result) {
  std::vector<DiskEntry> entries;
  const std::string parent_relative = result->items[folder].relative;  // items grow below
  if (std::string reason; !tree->List(result->items[folder].depth, &entries, &reason)) {
    Error("cannot read the folder " + (parent_relative.empty() ? "." : parent_relative) + ": " +
          reason);
    return false;
  }
  std::sort(entries.begin(), entries.end(),
            [](const DiskEntry& a, const DiskEntry& b) { return a.name < b.name; });
  const std::size_t first = result->items.size();
  std::vector<std::vector<std::uint8_t>> keys;
  for (DiskEntry& entry : entries) {
    if (std::find(rules.skip.begin(), rules.skip.end(), entry.identity) != rules.skip.end()) {
      continue;
    }
    const std::string shown = archive::PrintableName(entry.name);
    const std::string relative = parent_relative.empty() ? shown : parent_relative + "/" + shown;
    // Links are not followed: a file the link leads to might lie outside the
    // tree, or lead back into it. Nothing is left out silently either.
    if (entry.kind == DiskKind::kLink || entry.kind == DiskKind::kOther) {
      result->problems.push_back(relative +
                                 (entry.kind == DiskKind::kLink
                                      ? ": is a symbolic link, which pack does not follow"
                                      : ": is neither a regular file nor a folder"));
      continue;
    }
    const bool directory = entry.kind == DiskKind::kFolder;
    SourceItem item{relative,
                    entry.name,
                    folder,
                    result->items[folder].depth + 1,
                    directory,
                    entry,
                    StoredTimes(entry.times, rules)};
    std::vector<std::uint8_t> key;
    if (std::string why = names.Key(entry.name, &key); !why.empty()) {
      result->problems.push_back(item.relative + ": " + why);
    }
    if (entry.size > kMaxFileSize) {
      result->problems.push_back(item.relative +
                                 ": is over 4 GiB, the largest file an archive can hold");
    }
    if (!item.directory) {
      ++result->files;
      result->bytes += entry.size;
    }
    keys.push_back(std::move(key));
    result->items.push_back(std::move(item));
  }
  CheckSiblings(result->items, first, std::move(keys), result);
  return true;
}

}  // namespace

bool ScanTree(InputTree* tree, const ScanRules& rules, ScanResult* result) {
  const NameRules names(rules);
  SourceItem root;
  root.directory = true;
  root.listed.kind = DiskKind::kFolder;
  result->items.push_back(std::move(root));
  FolderWalk walk(tree, result->items);
  // Folders still to list, taken last in, first out: the items come out in
  // depth-first order, each folder's files together.
  std::vector<std::uint32_t> pending = {0};
  while (!pending.empty()) {
    const std::uint32_t folder = pending.back();
    pending.pop_back();
    if (std::string message; !walk.Enter(folder, &message)) {
      Error(message);
      return false;
    }
    const std::size_t first = result->items.size();
    if (!ScanFolder(tree, folder, rules, names, result)) return false;
    for (std::size_t i = result->items.size(); i-- > first;) {
      if (result->items[i].directory) pending.push_back(static_cast<std::uint32_t>(i));
    }
  }
  return true;
}

bool FolderWalk::Enter(std::uint32_t folder, std::string* message) {
  // The folders between the deepest open one on the path and `folder`.
  std::vector<std::uint32_t> chain;
  std::uint32_t at = folder;
  while (items_[at].depth >= open_.size() || open_[items_[at].depth] != at) {
    chain.push_back(at);
    at = items_[at].parent;
  }
  open_.resize(items_[at].depth + 1);
  for (auto i = chain.rbegin(); i != chain.rend(); ++i) {
    const SourceItem& item = items_[*i];
    if (std::string reason; !tree_->EnterFolder(item.depth - 1, item.listed, &reason)) {
      *message = "cannot read the folder " + item.relative + ": " + reason;
      return false;
    }
    open_.push_back(*i);
  }
  return true;
}

}  // namespace tool
