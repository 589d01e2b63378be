// Damaged archives: every truncation, flipped bytes and fields that point
// outside the file are rejected with a clear status, never read out of bounds
// (the sanitizer build checks the "never"), and reading an entry in pieces
// gives the same status as opening it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "archive/bytes.hpp"
#include "archive/memory_stream.hpp"
#include "archive/reader.hpp"
#include "fixture.hpp"
#include "tree_fixture.hpp"

namespace archive::test {
namespace {

// 3000 bytes of repetitive text, so that d/f.txt is stored compressed. The tests that damage a
// block or its sizes depend on this, and the compressed-body test asserts it before flipping
// anything.
const std::string kText = Compressible(3000);
const std::string kNoise = Noise(200, 3);

// Reading the entry in pieces gives OpenEntry's status and, when that is kOk,
// the bytes the stream gives.
void ExpectPiecesAgree(const AssetArchive& a, const ArchiveFileEntry& entry, ArchiveStatus opened,
                       const std::string& read) {
  std::string pieces;
  const auto content = ReadEntryContent(a, entry, [&](std::span<const std::uint8_t> bytes) {
    pieces.append(bytes.begin(), bytes.end());
    return true;
  });
  EXPECT_EQ(content.status, opened) << DescribeStatus(content.status);
  // After a failure only the status is compared. Pieces handed over before the damage was met may
  // be partial, so neither their bytes nor the delivered count is checked.
  if (opened != ArchiveStatus::kOk) return;
  EXPECT_EQ(content.delivered, pieces.size());
  EXPECT_TRUE(pieces == read) << "the pieces differ from what the stream reads";
}

Bytes SmallArchive() {
  // One entry inside a folder, two in the root, and a name outside ASCII. Exercise looks these
  // three paths up by name, so a change here must be made there too.
  return Pack({{"d/f.txt", kText, false}, {"raw.bin", kNoise, false}, {"グー.png", "g", false}});
}

// Opens `bytes`, then looks up, opens and reads everything it can; returns the
// status of the first step that failed. Reads must never exceed an entry's size.
ArchiveStatus Exercise(const TempDir& dir, const Bytes& bytes) {
  // The same file is overwritten on each call, so a test can call this thousands of times within
  // one TempDir.
  const std::string path = dir / "x.DXA";
  WriteBytes(path, bytes);
  auto opened = OpenArchive(path);
  if (opened.status != ArchiveStatus::kOk) return opened.status;
  const auto& a = opened.archive;
  // Holds the first failure, not the most severe one: the walk comes first, then the three
  // lookups, then the opens. Later failures never replace it.
  ArchiveStatus worst = ArchiveStatus::kOk;
  std::vector<ArchiveFileEntry> files;
  const ArchiveStatus walked =
      a->Walk([&](const std::vector<std::string>&, const ArchiveFileEntry& e) {
        if (!e.IsDirectory()) files.push_back(e);
      });
  // A failed walk does not end the exercise. The entries collected before it failed are still
  // opened below, and the lookups still run.
  if (walked != ArchiveStatus::kOk) worst = walked;
  for (const char* p : {"d/f.txt", "raw.bin", "グー.png"}) {
    const auto found = a->LookUp(p);
    if (found.status == ArchiveStatus::kOk) {
      // An entry that the walk also found is now in the list twice and is read twice. That is
      // harmless, and it means a file the walk missed is still read when its lookup succeeds.
      files.push_back(found.entry);
    } else if (worst == ArchiveStatus::kOk) {
      worst = found.status;
    }
  }
  for (const auto& entry : files) {
    auto stream = OpenEntry(a, entry);
    if (stream.status != ArchiveStatus::kOk) {
      ExpectPiecesAgree(*a, entry, stream.status, "");
      if (worst == ArchiveStatus::kOk) worst = stream.status;
      continue;
    }
    char buffer[512];
    std::string read;
    while (std::size_t got = stream.stream->Read(buffer, sizeof buffer)) read.append(buffer, got);
    // Only an upper bound on the length. The pieces must then match these very bytes, so both ways
    // of reading have to agree even on damaged content.
    EXPECT_LE(read.size(), entry.size);
    ExpectPiecesAgree(*a, entry, ArchiveStatus::kOk, read);
  }
  return worst;
}

TEST(DamagedArchive, EveryTruncationIsRejectedAtOpen) {
  TempDir dir;
  const Bytes whole = SmallArchive();
  // The uncut archive has to pass every step first; otherwise a refusal below would say nothing
  // about the cut.
  ASSERT_EQ(Exercise(dir, whole), ArchiveStatus::kOk);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    const std::string path = dir / "cut.DXA";
    WriteBytes(path, cut);
    const ArchiveStatus status = OpenArchive(path).status;
    // With 0 or 1 bytes the file is not taken for an archive at all. From 2 bytes on it counts as
    // an archive with something missing, up to the cut that lacks just the last byte.
    EXPECT_EQ(status, n < 2 ? ArchiveStatus::kNotArchive : ArchiveStatus::kDamaged)
        << n << " bytes";
  }
}

TEST(DamagedArchive, FlippedTableBytesGiveCleanResults) {
  TempDir dir;
  const Bytes whole = SmallArchive();
  const Bytes plain = Descrambled(whole);
  // The header is scrambled in the file, so the table's position is read from the descrambled
  // copy. Positions are the same in both, which lets the loop flip bytes of the scrambled file
  // from there to its end.
  const std::uint32_t table_offset = ReadLe32(plain.data() + 12);
  // kNotFound is allowed because a flip in a stored name can make a lookup miss, and kOk because a
  // flip need not touch anything the reader depends on.
  const std::set<ArchiveStatus> allowed = {ArchiveStatus::kOk, ArchiveStatus::kNotFound,
                                           ArchiveStatus::kDamaged};
  std::size_t damaged = 0;
  for (std::size_t i = table_offset; i < whole.size(); ++i) {
    // The lowest bit, the highest bit and all eight: a byte 0x41 becomes 0x40, 0xC1 and 0xBE.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes bytes = whole;
      bytes[i] ^= flip;
      const ArchiveStatus status = Exercise(dir, bytes);
      EXPECT_TRUE(allowed.count(status)) << "byte " << i << ": " << DescribeStatus(status);
      damaged += status == ArchiveStatus::kDamaged;
    }
  }
  // Without this the test would also pass if no flip were ever noticed.
  EXPECT_GT(damaged, 0u);
}

TEST(DamagedArchive, FlippedCompressedBodyIsDamagedOrStillTheRightSize) {
  TempDir dir;
  const Bytes whole = SmallArchive();
  const std::string path = dir / "good.DXA";
  WriteBytes(path, whole);
  const auto a = OpenArchive(path).archive;
  ASSERT_TRUE(a);
  // Taken from the good archive and used on each flipped one below. That works because the flips
  // stay within the entry's data and leave the tables as they were.
  const ArchiveFileEntry entry = a->LookUp("d/f.txt").entry;
  ASSERT_TRUE(entry.IsCompressed());
  const std::size_t start = a->header().data_start + entry.data_offset;
  std::size_t damaged = 0;
  for (std::size_t i = start; i < start + entry.compressed_size; ++i) {
    for (std::uint8_t flip : {0x01, 0x10, 0xFF}) {
      Bytes bytes = whole;
      bytes[i] ^= flip;
      WriteBytes(dir / "flip.DXA", bytes);
      const auto flipped = OpenArchive(dir / "flip.DXA").archive;
      ASSERT_TRUE(flipped);
      auto opened = OpenEntry(flipped, entry);
      // A flipped literal still decodes to the right number of bytes, so kOk is a permitted result
      // and only the length is held to the entry's size.
      if (opened.status == ArchiveStatus::kOk) {
        // One byte more than the entry holds, so a stream that gives too much is caught: for 3000
        // bytes, 3001 are asked for and 3000 must come back. The spare byte is cut off before the
        // comparison.
        std::string out(entry.size + 1, '\0');
        EXPECT_EQ(opened.stream->Read(out.data(), out.size()), entry.size);
        out.resize(entry.size);
        ExpectPiecesAgree(*flipped, entry, opened.status, out);
      } else {
        ExpectPiecesAgree(*flipped, entry, opened.status, "");
        EXPECT_EQ(opened.status, ArchiveStatus::kDamaged) << "byte " << i;
        ++damaged;
      }
    }
  }
  EXPECT_GT(damaged, 0u);
}

// Edits one field of the plain archive and expects a status from Exercise.
TEST(DamagedArchive, FieldsPointingOutsideAreRejected) {
  TempDir dir;
  const Bytes whole = SmallArchive();
  const Bytes plain = Descrambled(whole);
  WriteBytes(dir / "good.DXA", whole);
  const auto a = OpenArchive(dir / "good.DXA").archive;
  ASSERT_TRUE(a);
  const ArchiveHeader h = a->header();
  // The header gives both table positions relative to the start of the table block, so adding
  // table_offset turns them into positions in the file.
  const std::size_t files = h.table_offset + h.file_table_offset;
  const std::size_t dirs = h.table_offset + h.directory_table_offset;
  const ArchiveFileEntry sub = a->LookUp("d/f.txt").entry;
  const ArchiveFileEntry raw = a->LookUp("raw.bin").entry;
  std::vector<ArchiveFileEntry> root;
  ASSERT_EQ(a->ListDirectory(0, &root), ArchiveStatus::kOk);
  const auto d = std::find_if(root.begin(), root.end(), [](auto& e) { return e.IsDirectory(); });
  ASSERT_NE(d, root.end());
  const std::size_t d_entry = files + d->offset;
  // For a folder, data_offset is the position of its record in the directory table, not of any
  // file data.
  const std::size_t sub_dir = dirs + d->data_offset;
  const auto file_size = static_cast<std::uint32_t>(whole.size());

  // `at` is a byte position in the descrambled file, and `value` replaces the 32-bit little-endian
  // number there.
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    ArchiveStatus expected;
  };
  // Positions 4 to 20 are header fields. In a directory record, 8 is the entry count and 12 the
  // first entry; in a file entry, 0 is the name, 32 the data offset, 36 the size and 40 the
  // compressed size. Some values start inside but leave too little room: table_size - 8 leaves 8
  // bytes for a root record that needs at least 16. The last row points the folder at offset 0,
  // the root's own record.
  const Case cases[] = {
      {"table block beyond the file", 4, file_size, ArchiveStatus::kDamaged},
      {"data start beyond the file", 8, file_size + 1, ArchiveStatus::kDamaged},
      {"table offset beyond the file", 12, file_size - 2, ArchiveStatus::kDamaged},
      {"file table beyond the table", 16, h.table_size + 1, ArchiveStatus::kDamaged},
      {"root directory beyond the table", 20, h.table_size - 8, ArchiveStatus::kDamaged},
      {"root entry count too large", dirs + 8, 0xFFFFFFFF, ArchiveStatus::kDamaged},
      {"root first entry outside", dirs + 12, 0xFFFFFF00, ArchiveStatus::kDamaged},
      {"directory entry outside", d_entry + 32, 0x7FFFFFF0, ArchiveStatus::kDamaged},
      {"subdirectory entries outside", sub_dir + 12, h.table_size, ArchiveStatus::kDamaged},
      {"name outside", d_entry, h.table_size - 2, ArchiveStatus::kDamaged},
      {"file data outside", files + raw.offset + 32, file_size, ArchiveStatus::kDamaged},
      {"file size beyond the file", files + raw.offset + 36, 0xFFFFFFFF, ArchiveStatus::kDamaged},
      {"compressed size beyond the file", files + sub.offset + 40, file_size,
       ArchiveStatus::kDamaged},
      {"compressed size below the block size", files + sub.offset + 40, sub.compressed_size - 1,
       ArchiveStatus::kDamaged},
      {"size differs from the decoded size", files + sub.offset + 36, sub.size + 1,
       ArchiveStatus::kDamaged},
      {"a directory that contains itself", d_entry + 32, 0, ArchiveStatus::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, so exactly one field is wrong at a time.
    Bytes edited = plain;
    WriteLe32(edited.data() + c.at, c.value);
    EXPECT_EQ(Exercise(dir, Scrambled(edited)), c.expected);
  }
}

// The folders of an archive must form a tree, and that is checked when it
// opens: otherwise a lookup, a listing or a walk from the root would find
// paths without end, or 2^24 of them in a few kilobytes.
TEST(DamagedArchive, FoldersThatDoNotFormATreeAreDamagedAtOpen) {
  const Bytes base =
      Pack({{"p/a/x.txt", "x", false}, {"q/y.txt", "y", false}, {"r/z.txt", "z", false}});
  // Each edit starts again from the untouched base, so the rows do not build on one another. An
  // empty path stands for the root.
  const auto edited = [&](const std::function<void(TableEditor&)>& edit) {
    TableEditor editor(base);
    edit(editor);
    return editor.Result();
  };
  struct Case {
    const char* name;
    Bytes bytes;
    ArchiveStatus expected;
  };
  const Case cases[] = {
      {"as packed", base, ArchiveStatus::kOk},
      {"a folder that lists itself", SelfContainingFolder(), ArchiveStatus::kDamaged},
      {"a folder that lists the folder above it",
       edited([](TableEditor& e) { e.ListAgain("p/a/x.txt", "p"); }), ArchiveStatus::kDamaged},
      {"a folder that lists the root", edited([](TableEditor& e) { e.ListAgain("q/y.txt", ""); }),
       ArchiveStatus::kDamaged},
      {"a folder listed by two folders",
       edited([](TableEditor& e) { e.ListAgain("q/y.txt", "p/a"); }), ArchiveStatus::kDamaged},
      {"a folder listed twice by its parent", edited([](TableEditor& e) { e.ListAgain("r", "q"); }),
       ArchiveStatus::kDamaged},
      {"a chain of folders each listed twice", FolderListedTwiceAtEveryLevel(),
       ArchiveStatus::kDamaged},
      {"two folders listing the same file", edited([](TableEditor& e) {
         // Gives r the same first entry as q, so both folders list q/y.txt. Sharing is refused for
         // files as well as for folders.
         e.Set(e.FolderAt("r") + ArchiveDirectoryEntry::kFirstEntryAt,
               e.Get(e.FolderAt("q") + ArchiveDirectoryEntry::kFirstEntryAt));
       }),
       ArchiveStatus::kDamaged},
      {"a parent field naming another folder", edited([](TableEditor& e) {
         // A parent is recorded as the position of the parent's directory record, which is what
         // data_offset holds for the folder q.
         e.Set(e.FolderAt("p/a") + ArchiveDirectoryEntry::kParentAt, e.Entry("q").data_offset);
       }),
       ArchiveStatus::kDamaged},
      {"a root with a parent",
       edited([](TableEditor& e) { e.Set(e.FolderAt("") + ArchiveDirectoryEntry::kParentAt, 0); }),
       ArchiveStatus::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream gets a span over the row's bytes, which `cases` keeps alive. Nothing is looked up
    // or walked, so the status can only come from the check at opening.
    const auto opened = OpenArchive(std::make_unique<MemoryStream>(std::span(c.bytes)), c.name);
    EXPECT_EQ(opened.status, c.expected) << DescribeStatus(opened.status);
  }
}

TEST(DamagedArchive, EntryTooLargeForMemoryFailsToOpen) {
  // A compressed entry claiming 4 GiB from a body of a few bytes is refused
  // before anything is allocated.
  TempDir dir;
  Bytes plain = Descrambled(SmallArchive());
  // The intact archive is opened first only to learn where the block and the file entry lie;
  // `plain` is edited afterwards.
  WriteBytes(dir / "good.DXA", Scrambled(plain));
  const auto a = OpenArchive(dir / "good.DXA").archive;
  const ArchiveFileEntry sub = a->LookUp("d/f.txt").entry;
  const std::size_t block = a->header().data_start + sub.data_offset;
  // The block header and the file entry are both raised to 0xFFFFFFFF. If only one changed, the
  // sizes would differ, and that alone is refused, so the impossible size itself would go
  // untested.
  WriteLe32(plain.data() + block + ArchiveBlockHeader::kDecodedSizeAt, 0xFFFFFFFF);
  WriteLe32(
      plain.data() + a->header().table_offset + a->header().file_table_offset + sub.offset + 36,
      0xFFFFFFFF);
  WriteBytes(dir / "huge.DXA", Scrambled(plain));
  const auto huge = OpenArchive(dir / "huge.DXA").archive;
  // Opening and lookup still succeed, since the folders and names are intact. The refusal has to
  // come from OpenEntry.
  ASSERT_TRUE(huge);
  const auto found = huge->LookUp("d/f.txt");
  ASSERT_EQ(found.status, ArchiveStatus::kOk);
  EXPECT_EQ(OpenEntry(huge, found.entry).status, ArchiveStatus::kDamaged);
}

}  // namespace
}  // namespace archive::test
