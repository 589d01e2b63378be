// Arbitrary bytes as an archive: open, walk, look up and read everything. The
// bytes are read where they are, through the same stream interface that
// files on disk and files inside archives go through.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/codepage.hpp"
#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"
#include "archive/stream_decoders.hpp"

namespace {

// The entry through a pool of decoders, read on, then back and on again: the
// bytes of the whole decode, all of them when it holds, none when it does not
// and the file fits in a decoder.
void ReadPooled(const std::shared_ptr<const archive::AssetArchive>& a,
                const archive::ArchiveFileEntry& entry, const std::vector<std::uint8_t>* whole) {
  const auto pool = std::make_shared<archive::DecoderPool>(
      1, archive::StreamDecodeSizes{97, archive::kMinStreamOutputChunk});
  auto opened = archive::OpenEntry(a, entry, pool);
  if (opened.status != archive::ArchiveStatus::kOk) return;
  archive::ArchiveStream& s = *opened.stream;
  for (const std::uint64_t start : {std::uint64_t{0}, s.size() / 2, std::uint64_t{1}}) {
    s.Seek(static_cast<std::int64_t>(start), archive::kSeekSet);
    std::uint64_t at = start;
    std::uint8_t buffer[1000];
    while (const std::size_t got = s.Read(buffer, sizeof buffer)) {
      if (whole == nullptr) {
        if (a->header().version >= archive::kFirstCompressingVersion && entry.IsCompressed() &&
            entry.size <= archive::kMaxMatchDistance + archive::kMinStreamOutputChunk) {
          std::abort();  // a damaged file that fits handed on a byte
        }
      } else if (at + got > whole->size() ||
                 !std::equal(buffer, buffer + got,
                             whole->begin() + static_cast<std::ptrdiff_t>(at))) {
        std::abort();
      }
      at += got;
    }
    if (whole != nullptr && at != whole->size() && at < s.size()) std::abort();
  }
}

void ReadAll(const std::shared_ptr<const archive::AssetArchive>& a,
             const archive::ArchiveFileEntry& entry) {
  auto opened = archive::OpenEntry(a, entry);
  if (opened.status != archive::ArchiveStatus::kOk) {
    ReadPooled(a, entry, nullptr);
    return;
  }
  archive::ArchiveStream& s = *opened.stream;
  std::vector<std::uint8_t> whole(s.size());
  if (s.Read(whole.data(), whole.size()) != whole.size()) whole.clear();
  std::uint8_t buffer[4096];
  while (s.Read(buffer, sizeof buffer) != 0) {
  }
  if (whole.size() == s.size()) ReadPooled(a, entry, &whole);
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
