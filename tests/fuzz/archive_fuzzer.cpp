// Arbitrary bytes as an archive: open, walk, look up and read everything. The
// bytes are read where they are, through the same stream interface that
// files on disk and files inside archives go through.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/codepage.hpp"
#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"

namespace {

void ReadAll(const std::shared_ptr<const archive::AssetArchive>& a,
             const archive::ArchiveFileEntry& entry) {
  auto opened = archive::OpenEntry(a, entry);
  if (opened.status != archive::ArchiveStatus::kOk) return;
  archive::ArchiveStream& s = *opened.stream;
  std::uint8_t buffer[4096];
  while (s.Read(buffer, sizeof buffer) != 0) {
  }
  if (!s.AtEnd()) std::abort();
  s.Seek(-7, 2);
  s.Read(buffer, 16);
  s.Seek(3, 0);
  s.Seek(-5, 1);
  if (s.Tell() != 0) std::abort();
  s.Read(buffer, 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = archive::OpenArchive(std::make_unique<archive::MemoryStream>(std::span(data, size)),
                                     "fuzz input");
  if (opened.status != archive::ArchiveStatus::kOk) return 0;
  const auto& a = opened.archive;
  const char* charset = archive::CharsetForCodePage(a->header().version, a->header().code_page);

  std::vector<std::pair<std::string, archive::ArchiveFileEntry>> files;
  a->Walk([&](const std::vector<std::string>& parts, const archive::ArchiveFileEntry& entry) {
    if (entry.IsDirectory() || files.size() >= 32) return;
    std::string utf8;
    for (const std::string& part : parts) {
      auto name = archive::ConvertToUtf8(part, charset);
      if (!name) return;
      utf8 += (utf8.empty() ? "" : "/") + *name;
    }
    files.emplace_back(utf8, entry);
  });
  for (const auto& [utf8, entry] : files) {
    ReadAll(a, entry);
    const auto found = a->LookUp(utf8);
    if (found.status == archive::ArchiveStatus::kOk) ReadAll(a, found.entry);
  }
  for (const char* p : {"グー.png", "画像/パー.PNG", "a\\b/c", "", "/"}) a->LookUp(p);
  return 0;
}
