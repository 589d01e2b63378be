#include "index.hpp"

#include <algorithm>
#include <map>

#include "archive/bytes.hpp"
#include "archive/codepage.hpp"
#include "archive/printable.hpp"

namespace tool {
namespace {

void AppendHex(std::string* out, unsigned char c) {
  static const char kDigits[] = "0123456789ABCDEF";
  *out += "\\x";
  *out += kDigits[c >> 4];
  *out += kDigits[c & 15];
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string Escaped(std::string_view stored, const std::optional<std::string>& utf8) {
  if (utf8) return archive::PrintableName(*utf8);
  std::string out;
  for (unsigned char c : stored) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      AppendHex(&out, c);
    }
  }
  return out;
}

std::string EscapedBytes(std::string_view stored, archive::CodePageRule rule) {
  std::string out;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const auto c = static_cast<unsigned char>(stored[i]);
    if (archive::IsLeadByte(c, rule) && i + 1 < stored.size()) {
      AppendHex(&out, c);
      AppendHex(&out, static_cast<unsigned char>(stored[++i]));
    } else if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      AppendHex(&out, c);
    }
  }
  return out;
}

archive::ArchiveStatus ArchiveIndex::Build(std::shared_ptr<const archive::AssetArchive> a,
                                           ArchiveIndex* index) {
  index->archive_ = a;
  index->items_.clear();
  index->items_.emplace_back();  // the root
  index->items_[0].entry.attributes = archive::kDirectoryAttribute;
  const archive::CodePageConverter to_utf8(
      archive::CharsetForCodePage(a->header().version, a->header().code_page), "UTF-8");
  std::vector<std::uint32_t> open_folders = {0};  // the folder at each depth
  const auto status =
      a->Walk([&](const std::vector<std::string>& path, const archive::ArchiveFileEntry& entry) {
        // The walk goes depth first, so the parent is the last folder entered at
        // the depth above.
        const auto depth = static_cast<std::uint32_t>(path.size());
        open_folders.resize(depth);
        const std::uint32_t parent = open_folders[depth - 1];
        const auto id = static_cast<std::uint32_t>(index->items_.size());
        IndexItem item;
        item.entry = entry;
        item.parent = parent;
        item.depth = depth;
        item.stored = path.back();
        item.utf8 = to_utf8.Convert(item.stored);
        item.shown = Escaped(item.stored, item.utf8);
        index->items_.push_back(std::move(item));
        index->items_[parent].children.push_back(id);
        if (entry.IsDirectory()) {
          open_folders.push_back(id);
        } else {
          ++index->file_count_;
          index->file_bytes_ += entry.size;
        }
      });
  if (status != archive::ArchiveStatus::kOk) return status;
  index->MarkDuplicates();
  return archive::ArchiveStatus::kOk;
}

// Two names are one when they are one in UTF-8 with ASCII letters in either
// case, which is how they reach a user and the files extract writes: a code
// page may give one character two codes (CP932's NEC and IBM rows both hold
// "Ⅰ"). Of such siblings the one a lookup finds is kept and the others are
// duplicates; names that then look alike are shown by their bytes.
void ArchiveIndex::MarkDuplicates() {
  const archive::CodePageRule rule = archive_->rule();
  const archive::CodePageConverter to_code_page(
      "UTF-8",
      archive::CharsetForCodePage(archive_->header().version, archive_->header().code_page));
  std::vector<std::vector<std::uint8_t>> page_keys(items_.size());
  std::vector<std::string> keys(items_.size());
  for (std::size_t i = 1; i < items_.size(); ++i) {
    if (auto key = archive::MakeNameKey(items_[i].stored, rule))
      page_keys[i] = std::move(key->upper);
    if (const auto& utf8 = items_[i].utf8) {
      keys[i] = "u" + *utf8;
      for (char& c : keys[i]) c = archive::UpperAscii(c);
    } else {
      // Appended rather than "c" + std::string(...): GCC 12 warns falsely
      // (-Wrestrict) about that operator+ at -O3.
      keys[i].assign(1, 'c');
      keys[i].append(page_keys[i].begin(), page_keys[i].end());
    }
  }
  // The entry a lookup of the run's name finds: the first, in stored order,
  // whose code page key is that of the name as the lookup converts it.
  const auto found_by_lookup = [&](const std::vector<std::uint32_t>& run) {
    if (const auto& utf8 = items_[run.front()].utf8) {
      const auto back = to_code_page.Convert(*utf8);
      const auto key = back ? archive::MakeNameKey(*back, rule) : std::nullopt;
      for (std::uint32_t m : run) {
        if (key && page_keys[m] == key->upper) return m;
      }
    }
    return run.front();
  };
  // Sorting each folder's entries by kind and key puts equal names side by
  // side, each run in stored order: n log n in the entries of one folder.
  for (const IndexItem& folder : items_) {
    std::vector<std::uint32_t> order = folder.children;
    auto same = [&](std::uint32_t a, std::uint32_t b) {
      return items_[a].entry.IsDirectory() == items_[b].entry.IsDirectory() && keys[a] == keys[b];
    };
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const bool da = items_[a].entry.IsDirectory();
      const bool db = items_[b].entry.IsDirectory();
      if (da != db) return da < db;
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return a < b;
    });
    for (std::size_t k = 0; k < order.size();) {
      std::size_t end = k + 1;
      while (end < order.size() && same(order[k], order[end])) ++end;
      if (end - k > 1) {
        const std::vector<std::uint32_t> run(order.begin() + static_cast<std::ptrdiff_t>(k),
                                             order.begin() + static_cast<std::ptrdiff_t>(end));
        const std::uint32_t kept = found_by_lookup(run);
        for (std::uint32_t m : run) {
          if (m == kept) continue;
          items_[m].duplicate = true;
          ++duplicate_count_;
        }
        // Shown names that stand for more than one stored name (a hostile
        // archive may repeat one name many times: no pairwise comparison).
        std::map<std::string_view, std::pair<std::string_view, bool>> stored_by_shown;
        for (std::uint32_t m : run) {
          const auto [it, added] =
              stored_by_shown.try_emplace(items_[m].shown, items_[m].stored, false);
          if (!added && it->second.first != items_[m].stored) it->second.second = true;
        }
        std::vector<std::uint32_t> alike;
        for (std::uint32_t m : run) {
          if (stored_by_shown.at(items_[m].shown).second) alike.push_back(m);
        }
        for (std::uint32_t m : alike) items_[m].shown = EscapedBytes(items_[m].stored, rule);
      }
      k = end;
    }
  }
}

std::optional<std::uint32_t> ArchiveIndex::Find(std::string_view utf8_path) const {
  const archive::CodePageConverter to_code_page(
      "UTF-8",
      archive::CharsetForCodePage(archive_->header().version, archive_->header().code_page));
  const archive::CodePageRule rule = archive_->rule();
  std::uint32_t at = 0;
  const std::vector<std::string_view> parts = SplitPath(utf8_path);
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const auto name = to_code_page.Convert(parts[p]);
    const auto key = name ? archive::MakeNameKey(*name, rule) : std::nullopt;
    if (!key) return std::nullopt;
    const bool last = p + 1 == parts.size();
    std::optional<std::uint32_t> file, folder;
    for (std::uint32_t child : items_[at].children) {
      const IndexItem& c = items_[child];
      auto& slot = c.entry.IsDirectory() ? folder : file;
      if (slot) continue;
      const auto child_key = archive::MakeNameKey(c.stored, rule);
      if (child_key && child_key->upper == key->upper) slot = child;
    }
    if (last && file) return file;
    if (!folder) return std::nullopt;
    at = *folder;
  }
  return at;
}

const std::string& PathBuilder::Enter(const IndexItem& item) {
  lengths_.resize(item.depth);
  path_.resize(lengths_.back());
  if (!path_.empty()) path_ += '/';
  path_ += item.shown;
  lengths_.push_back(path_.size());
  return path_;
}

std::string ShownPath(const ArchiveIndex& index, std::uint32_t i) {
  std::vector<std::uint32_t> chain;
  for (; i != 0; i = index.item(i).parent) chain.push_back(i);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += index.item(*it).shown;
  }
  return path;
}

}  // namespace tool
