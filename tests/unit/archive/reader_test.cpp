// The archive reader on archives made by our own writer: opening under either
// key, lookup rules, entry layout per version, and stream reads and seeks.
#include "archive/reader.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "archive/bytes.hpp"
#include "fixture.hpp"
#include "tool_fixture.hpp"

namespace archive::test {
namespace {

// Packs small archives with the test writer, saves them in a temporary directory and checks what
// the reader makes of them. `Content` takes a name through `LookUp`, `OpenEntry` and `ReadAll`, so
// one comparison covers the path from stored name to decoded bytes. `Open` notes a failed open but
// still returns the pointer, so the tests assert it before using it. GoogleTest builds a new
// fixture for each test, so no archive is shared between them. The failures to open are checked at
// the end, outside the fixture.
class ReaderTest : public ::testing::Test {
 protected:
  // A fatal ASSERT cannot be used here, since it needs a function returning void. The same `name`
  // twice overwrites the file, so a test that keeps two archives alive must give the second
  // another name.
  std::shared_ptr<const AssetArchive> Open(const Bytes& bytes, const std::string& name = "a.DXA") {
    const std::string path = dir_ / name;
    WriteBytes(path, bytes);
    auto opened = OpenArchive(path);
    EXPECT_EQ(opened.status, ArchiveStatus::kOk) << DescribeStatus(opened.status);
    return opened.archive;
  }

  // Stops at the first read that delivers nothing, so a read cut short by damage looks like the
  // end; callers find it by comparing the content. The default chunk is small on purpose of
  // coverage: 5000 bytes take 312 full reads of 16 and one of 8.
  static std::string ReadAll(ArchiveStream& stream, std::size_t chunk = 16) {
    std::string out;
    std::string buffer(chunk, '\0');
    while (std::size_t got = stream.Read(buffer.data(), chunk)) out.append(buffer, 0, got);
    return out;
  }

  // Gives nullopt when the lookup or the open fails, without telling which; a test that cares
  // about the status calls `LookUp` itself.
  static std::optional<std::string> Content(const std::shared_ptr<const AssetArchive>& a,
                                            const std::string& path) {
    const auto found = a->LookUp(path);
    if (found.status != ArchiveStatus::kOk) return std::nullopt;
    auto opened = OpenEntry(a, found.entry);
    if (opened.status != ArchiveStatus::kOk) return std::nullopt;
    return ReadAll(*opened.stream);
  }

  // As a member it outlives the locals of a test body, so archives opened there are released
  // before it is destroyed.
  TempDir dir_;
};

TEST_F(ReaderTest, LookUpFollowsTheMatchingRules) {
  const auto a = Open(Pack({
      {"画像/グー.png", "rock", false},
      {"画像/パー.png", "paper", false},
      {"画像/ａ.txt", "full-width a", false},
      {"サウンド/勝ち２.wav", "win", false},
      {"Mixed/Case.TXT", "mixed", false},
      {"top.txt", "top", false},
  }));
  ASSERT_TRUE(a);
  struct Case {
    const char* path;
    const char* expected;  // nullptr: not found
  };
  // ASCII letters match in either case and a backslash separates like a slash; everything else
  // must match exactly.
  const Case cases[] = {
      {"画像/グー.png", "rock"},
      {"画像/グー.PNG", "rock"},
      {"画像\\グー.png", "rock"},
      {"mixed/case.txt", "mixed"},
      {"MIXED\\CASE.txt", "mixed"},
      {"画像/パー.png", "paper"},
      {"画像/パー.PNG", "paper"},
      {"サウンド/勝ち２.wav", "win"},
      {"top.txt", "top"},
      {"画像/Ａ.txt", nullptr},  // a full-width letter differs in case: no match
      {"画像/ａ.txt", "full-width a"},
      {"サウンド/勝ち2.wav", nullptr},         // an ASCII digit is not the full-width one
      {"なし/グー.png", nullptr},              // missing first directory
      {"画像/なし/グー.png", nullptr},         // missing middle directory
      {"画像", nullptr},                       // names a directory, not a file
      {"画像/グー.png/x", nullptr},            // a file used as a directory
      {"グー.png", nullptr},                   // not at the root
      {"画像/\xF0\x9F\x99\x82.png", nullptr},  // no CP932 code for this character
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto content = Content(a, c.path);
    if (c.expected == nullptr) {
      // Asks for the status itself, since an empty `Content` could also mean that the entry was
      // found but did not open.
      EXPECT_EQ(a->LookUp(c.path).status, ArchiveStatus::kNotFound);
    } else {
      ASSERT_TRUE(content);
      EXPECT_EQ(*content, c.expected);
    }
  }
}

TEST_F(ReaderTest, SecondByteOfPaIsNotUpperCased) {
  // パ is 0x83 0x70 and ケ is 0x83 0x50: upper-casing the 0x70 would make them equal.
  const auto a = Open(Pack({{"ケー.png", "ke", false}}));
  ASSERT_TRUE(a);
  // 0x70 is ASCII 'p' and 0x50 is 'P', so upper-casing byte by byte, blind to two-byte characters,
  // would find ケー.png here.
  EXPECT_EQ(a->LookUp("パー.png").status, ArchiveStatus::kNotFound);
  // The letters of the extension do fold, so the miss above comes from the first character and not
  // from the case.
  EXPECT_EQ(a->LookUp("ケー.PNG").status, ArchiveStatus::kOk);
}

TEST_F(ReaderTest, FirstMatchWinsAndDirectoryNamesNeverMatchFiles) {
  // Our writer refuses a file and a folder of one name; an archive packed
  // elsewhere may hold both, and each kind of lookup finds its own.
  const auto a = Open(WithCodePageName(Pack({
                                           {"same/inner.txt", "in the directory", false},
                                           {"samx", "the file", false},
                                       }),
                                       "samx", "same"));
  ASSERT_TRUE(a);
  // The last part of a path looks for a file and passes over the directory of that name; a part
  // before it looks for a directory and passes over the file.
  EXPECT_EQ(Content(a, "SAME").value_or("?"), "the file");
  EXPECT_EQ(Content(a, "same/inner.txt").value_or("?"), "in the directory");
}

TEST_F(ReaderTest, EntryLayoutAndCompressionByVersion) {
  // Long and repetitive enough to be stored compressed where the version allows it, while the
  // three bytes of b.txt give a second entry to measure against.
  const std::string text = Compressible(5000);
  for (std::uint16_t version = 0; version <= 4; ++version) {
    SCOPED_TRACE(version);
    WriterOptions options;
    options.version = version;
    // Appended, not added: "v" + ... trips a false -Wrestrict in GCC 12 at -O3.
    std::string name = "v";
    name.append(std::to_string(version)).append(".DXA");
    const auto a = Open(Pack({{"a.txt", text, false}, {"b.txt", "bee", false}}, options), name);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header().version, version);
    std::vector<ArchiveFileEntry> root;
    ASSERT_EQ(a->ListDirectory(0, &root), ArchiveStatus::kOk);
    ASSERT_EQ(root.size(), 2u);
    // The two entries of the root lie side by side, so the distance between them is the size of
    // one: four bytes more from version 2 on, the versions in which a.txt is compressed.
    EXPECT_EQ(root[1].offset - root[0].offset, version < 2 ? 40u : 44u);
    EXPECT_EQ(root[0].IsCompressed(), version >= 2);
    EXPECT_EQ(Content(a, "A.TXT").value_or(""), text);
    EXPECT_EQ(Content(a, "b.txt").value_or(""), "bee");
  }
}

TEST_F(ReaderTest, CodePagesOfVersionFour) {
  struct Case {
    std::uint32_t code_page;
    const char* name;
  };
  const Case cases[] = {
      {936, "目录/文件.txt"},           {949, "폴더/파일.txt"},          {950, "目錄/檔案.txt"},
      {932, "フォルダ/ファイル.txt"},   {1252, "Café/Übersicht.txt"},    {1251, "Папка/файл.txt"},
      {65001, "フォルダ/ファイル.txt"}, {54321, "フォルダ/ファイル.txt"}};  // unknown to iconv: 932
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    WriterOptions options;
    options.code_page = c.code_page;
    const auto a = Open(Pack({{c.name, "x", false}}, options));
    ASSERT_TRUE(a);
    // The label comes back as written even when it is unknown: 54321 stays 54321, though its names
    // are handled as 932.
    EXPECT_EQ(a->header().code_page, c.code_page);
    EXPECT_EQ(Content(a, c.name).value_or("?"), "x");
  }
  // The names are stored, and compared, in the labelled code page's bytes.
  WriterOptions western;
  western.code_page = 1252;
  const Bytes plain = Descrambled(Pack({{"Caf\xC3\xA9.txt", "x", false}}, western));
  // é is C3 A9 in UTF-8 and the single byte E9 in code page 1252, so finding E9 shows that the
  // name was converted before it was stored.
  EXPECT_NE(std::string(plain.begin(), plain.end()).find("Caf\xE9.txt"), std::string::npos);
}

TEST_F(ReaderTest, AlternateKeyIsUsedThroughout) {
  WriterOptions options;
  options.alternate_key = true;
  const std::string text = Compressible(3000);
  // A nested name, a compressible file and noise together make the key matter for the tables as
  // well as for both kinds of data.
  const Bytes bytes = Pack({{"dir/a.txt", text, false}, {"b.bin", Noise(100), false}}, options);
  // Under the default key the file does not even start with the signature.
  const Bytes plain = Descrambled(bytes);
  EXPECT_FALSE(plain[0] == 'D' && plain[1] == 'X');
  const auto a = Open(bytes);
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->uses_alternate_key());
  EXPECT_EQ(Content(a, "dir/a.txt").value_or(""), text);
  // `Noise` must give the same bytes for the same arguments, as the expected content is made
  // afresh here.
  EXPECT_EQ(Content(a, "b.bin").value_or(""), Noise(100));

  // `a` is still alive and was opened on a.DXA, so this archive goes to another file.
  const auto normal = Open(Pack({{"x", "y", false}}), "normal.DXA");
  ASSERT_TRUE(normal);
  EXPECT_FALSE(normal->uses_alternate_key());
}

TEST_F(ReaderTest, ReadsAtTheEndDeliverNothingAndSetAtEndUntilASeek) {
  struct Case {
    const char* name;
    std::string content;
    bool compressed;
  };
  const Case cases[] = {{"uncompressed 10 bytes", "0123456789", false},
                        {"compressed 40 bytes", std::string(40, 'a'), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Open(Pack({{"f", c.content, false}}));
    ASSERT_TRUE(a);
    const auto found = a->LookUp("f");
    ASSERT_EQ(found.status, ArchiveStatus::kOk);
    // Makes sure that the two cases really cover both kinds of stream, whatever the writer finds
    // worth compressing.
    EXPECT_EQ(found.entry.IsCompressed(), c.compressed);
    auto opened = OpenEntry(a, found.entry);
    ASSERT_EQ(opened.status, ArchiveStatus::kOk);
    ArchiveStream& s = *opened.stream;

    // Six bytes more than the file holds, so the first read already runs past the end: 16 asked of
    // 10, 46 asked of 40.
    std::string buffer(c.content.size() + 6, '\0');
    EXPECT_EQ(s.Read(buffer.data(), buffer.size()), c.content.size());
    EXPECT_EQ(buffer.substr(0, c.content.size()), c.content);
    EXPECT_FALSE(s.AtEnd()) << "a read that delivered bytes does not set at-end";
    EXPECT_EQ(s.Read(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(s.AtEnd());
    EXPECT_EQ(s.Read(buffer.data(), buffer.size()), 0u);
    EXPECT_TRUE(s.AtEnd());
    // Zero is the success value of `Seek`, not the new position; `Tell` gives that.
    EXPECT_EQ(s.Seek(0, 0), 0);
    EXPECT_FALSE(s.AtEnd());
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.Read(buffer.data(), 3), 3u);
    EXPECT_EQ(buffer.substr(0, 3), c.content.substr(0, 3));
    EXPECT_EQ(s.Tell(), 3);
  }
}

TEST_F(ReaderTest, SeeksAreClampedToTheFile) {
  const std::string content = Noise(100);
  const auto a = Open(Pack({{"f", content, false}}));
  ASSERT_TRUE(a);
  auto opened = OpenEntry(a, a->LookUp("f").entry);
  ASSERT_EQ(opened.status, ArchiveStatus::kOk);
  ArchiveStream& s = *opened.stream;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t start, offset;
    int origin;
    std::int64_t expected;
  };
  // Origins 0, 1 and 2 count from the start, the position and the end: 50 + 7 is 57, 100 - 4 is
  // 96, and 50 - 60 is held at 0. The sum 50 + kMax does not fit in 64 bits, so it must be clamped
  // to 100 without being computed plainly.
  const Case cases[] = {
      {50, 10, 0, 10},    {50, -5, 0, 0},  {50, 500, 0, 100}, {50, 7, 1, 57},   {50, -60, 1, 0},
      {50, kMax, 1, 100}, {50, -4, 2, 96}, {50, 1, 2, 100},   {50, kMin, 2, 0},
  };
  for (const auto& c : cases) {
    // Each case sets its own start, as the one before left the position elsewhere.
    s.Seek(c.start, 0);
    // A clamped seek counts as a success too.
    EXPECT_EQ(s.Seek(c.offset, c.origin), 0);
    EXPECT_EQ(s.Tell(), c.expected) << c.offset << " from origin " << c.origin;
  }
  // Reads continue from wherever the seek left the position, on demand from the file.
  s.Seek(-4, 2);
  char tail[8];
  // Eight bytes are asked for, but only the four from 96 to 99 are left.
  ASSERT_EQ(s.Read(tail, sizeof tail), 4u);
  EXPECT_EQ(std::string(tail, 4), content.substr(96));
}

TEST_F(ReaderTest, CompressedFileWithOverlappingCopiesReadsBackItsSize) {
  std::string content;
  // A repeat of "ab" lies two bytes back, so a long copy reads bytes that the same copy has just
  // written; the run of zeros below does so at a distance of one. A block copy that assumes
  // separate ranges would break both.
  for (int i = 0; i < 2000; ++i) content += "ab";
  content += Compressible(20000) + std::string(9000, '\0');
  const auto a = Open(Pack({{"f", content, false}}));
  ASSERT_TRUE(a);
  const auto found = a->LookUp("f");
  ASSERT_TRUE(found.entry.IsCompressed());
  auto opened = OpenEntry(a, found.entry);
  ASSERT_EQ(opened.status, ArchiveStatus::kOk);
  // The size is that of the decoded content, not of the stored block.
  EXPECT_EQ(opened.stream->size(), content.size());
  EXPECT_EQ(ReadAll(*opened.stream, 4096), content);
}

TEST_F(ReaderTest, StreamsKeepTheArchiveAlive) {
  auto a = Open(Pack({{"f", "0123456789", false}}));
  ASSERT_TRUE(a);
  auto opened = OpenEntry(a, a->LookUp("f").entry);
  ASSERT_EQ(opened.status, ArchiveStatus::kOk);
  // Drops the test's only pointer to the archive, so the read below works only if the stream holds
  // a share of its own.
  a.reset();
  EXPECT_EQ(ReadAll(*opened.stream), "0123456789");
}

TEST_F(ReaderTest, WalkVisitsEveryEntryOnce) {
  const auto a = Open(Pack({{"a/b/c.txt", "c", false}, {"a/d.txt", "d", false}, {"e", "", true}}));
  ASSERT_TRUE(a);
  std::vector<std::string> seen;
  // The callback gets the parts of the path from the root down; the slash added at the end marks a
  // directory, which tells the empty folder "e" from a file.
  ASSERT_EQ(a->Walk([&](const std::vector<std::string>& path, const ArchiveFileEntry& e) {
    std::string joined;
    for (const auto& p : path) joined += "/" + p;
    seen.push_back(joined + (e.IsDirectory() ? "/" : ""));
  }),
            ArchiveStatus::kOk);
  // The order counts as well: a directory comes before what it holds. The extra parentheses keep
  // the macro from splitting the list at its commas.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a/", "/a/b/", "/a/b/c.txt", "/a/d.txt", "/e/"}));
}

TEST(OpenArchive, DistinguishesMissingAndNotAnArchive) {
  TempDir dir;
  EXPECT_EQ(OpenArchive(dir / "none.DXA").status, ArchiveStatus::kMissing);
  // A directory does exist, so it is reported as no archive rather than as missing.
  EXPECT_EQ(OpenArchive(dir.path().string()).status, ArchiveStatus::kNotArchive);
  WriteBytes(dir / "text.DXA", ToBytes("just some text, not an archive"));
  EXPECT_EQ(OpenArchive(dir / "text.DXA").status, ArchiveStatus::kNotArchive);
  WriteBytes(dir / "empty.DXA", {});
  EXPECT_EQ(OpenArchive(dir / "empty.DXA").status, ArchiveStatus::kNotArchive);

  Bytes v5 = Descrambled(Pack({{"f", "x", false}}));
  // The version follows the two signature bytes, and 5 is one above the highest that the tests
  // here open. It has to be set in the descrambled bytes and scrambled again, or the reader would
  // see some other number.
  WriteLe16(v5.data() + 2, 5);
  WriteBytes(dir / "v5.DXA", Scrambled(v5));
  EXPECT_EQ(OpenArchive(dir / "v5.DXA").status, ArchiveStatus::kNotArchive);
}

}  // namespace
}  // namespace archive::test
