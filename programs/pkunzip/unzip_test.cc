// PKUNZIP.EXE on archives that common readers could read in more than one way, and on words
// that name something in the current directory. The archives are made by Info-ZIP zip at test
// time and changed where a fault needs bytes that no archiver writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/little_endian.h"
#include "testing/archive_bytes.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/zip_entries.h"

namespace brimet::programs {
namespace {

using archives::testing::Le16;
using archives::testing::Le32;
using brimet::testing::TempDir;

std::string Pkunzip() { return brimet::testing::BinDir() + "/PKUNZIP.EXE"; }

uint32_t Field32(const std::string& b, size_t at) {
  return files::Get32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

// Inserts `junk` at `at` of an archive without a comment, moving every local-header offset and
// the central directory's offset that lie at or after it, as an archiver would have.
std::string InsertAt(std::string b, size_t at, const std::string& junk) {
  size_t end = b.size() - 22;
  size_t cd = Field32(b, end + 16);
  for (size_t r = cd; r < end; r += 46 + (Field32(b, r + 28) & 0xFFFF) +
                                    (Field32(b, r + 30) & 0xFFFF) + (Field32(b, r + 32) & 0xFFFF))
    if (Field32(b, r + 42) >= at) b.replace(r + 42, 4, Le32(Field32(b, r + 42) + junk.size()));
  if (cd >= at) b.replace(end + 16, 4, Le32(cd + junk.size()));
  return b.insert(at, junk);
}

// An archive without a comment given `comment`, written into its end record.
std::string WithComment(std::string b, const std::string& comment) {
  return b.replace(b.size() - 2, 2, Le16(comment.size())) + comment;
}

class UnzipReadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("FILE_ID.DIZ", "A small game.\r\n");
    dir_.Write("GAME.EXE", std::string(3000, 'g'));
    ASSERT_TRUE(dir_.Shell("zip -q -X -0 UP.ZIP FILE_ID.DIZ GAME.EXE && mkdir OUT"));
    good_ = brimet::testing::ReadFile(dir_.path() + "/UP.ZIP");
  }
  // The exit code of extracting every entry of NAME, holding `bytes`, into OUT/.
  int Extract(const std::string& name, const std::string& bytes) {
    dir_.Write(name, bytes);
    std::optional<std::string> rc =
        dir_.Shell(Pkunzip() + " -#E " + name + " '*.*' OUT/; echo $?; rm -f OUT/*");
    return rc ? std::atoi(rc->c_str()) : -1;
  }

  TempDir dir_;
  std::string good_;
};

TEST_F(UnzipReadingTest, RefusesEveryArchiveThatReadsTwoWays) {
  size_t second = good_.find("PK\x03\x04", 4);
  std::string named = good_;
  for (size_t at = named.find("GAME"); at != std::string::npos; at = named.find("GAME", at))
    named.replace(at, 4, "PK\x05\x06");
  struct Case {
    const char* label;
    std::string bytes;
    int rc;
  } cases[] = {
      {"the archive as zip made it", good_, 0},
      {"a local-header signature in the comment", WithComment(good_, "see PK\x03\x04 here"), 3},
      {"a central-header signature in the comment", WithComment(good_, "PK\x01\x02"), 3},
      {"an end signature in the comment", WithComment(good_, "old PK\x05\x06 end"), 3},
      {"bytes after the comment that hold no record signature", WithComment(good_, "note") + "JUNK",
       0},
      {"bytes before the first entry", InsertAt(good_, 0, "MZ stub"), 3},
      {"bytes between two entries", InsertAt(good_, second, std::string(10, '\0')), 3},
      {"bytes between the last entry and the directory",
       InsertAt(good_, Field32(good_, good_.size() - 6), "x"), 3},
      {"an end signature in an entry's name", named, 3},
      {"a central directory that ends before the end record",
       good_.substr(0, good_.size() - 22) + "PAD!" + good_.substr(good_.size() - 22), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Extract("CASE.ZIP", c.bytes), c.rc);
  }
}

// An upload received by XMODEM is padded with ^Z to a whole 128-byte block: it reads alike
// everywhere, unless the padding holds a record signature that some reader could take.
TEST_F(UnzipReadingTest, AcceptsPaddingAfterTheEndRecordWithoutARecordSignature) {
  std::string padded = good_ + std::string(128 - good_.size() % 128, '\x1A');
  dir_.Write("PADDED.ZIP", padded);
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E PADDED.ZIP '*.*' OUT/; echo $?"), "0\n");
  EXPECT_EQ(brimet::testing::ReadFile(dir_.path() + "/OUT/GAME.EXE"), std::string(3000, 'g'));
  for (const char* sig : {"PK\x01\x02", "PK\x03\x04", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07"}) {
    SCOPED_TRACE(sig + 2);
    std::string bytes = good_ + "\x1A\x1A" + sig + std::string(100, '\x1A');
    EXPECT_EQ(Extract("SIGNED.ZIP", bytes), 3);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/OUT/GAME.EXE"));
  }
}

TEST_F(UnzipReadingTest, AcceptsAStoredArchiveInsideAnEntryAndTheLongestComment) {
  // The inner archive's end record lies in the outer one's tail, inside an entry's data.
  ASSERT_TRUE(
      dir_.Shell("zip -q -X INNER.ZIP GAME.EXE && zip -q -X -0 NEST.ZIP FILE_ID.DIZ "
                 "INNER.ZIP"));
  EXPECT_EQ(Extract("NEST.ZIP", brimet::testing::ReadFile(dir_.path() + "/NEST.ZIP")), 0);
  std::string longest = WithComment(good_, std::string(65535, 'c'));
  dir_.Write("LONG.ZIP", longest);
  EXPECT_EQ(dir_.Shell("unzip -Z1 LONG.ZIP"), "FILE_ID.DIZ\nGAME.EXE\n");
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E LONG.ZIP FILE_ID.DIZ OUT/; echo $?"), "0\n");
  EXPECT_EQ(brimet::testing::ReadFile(dir_.path() + "/OUT/FILE_ID.DIZ"), "A small game.\r\n");
}

TEST_F(UnzipReadingTest, OnlyAWordWithADriveOrSeparatorIsTheOutputDirectory) {
  // A directory under an entry's name is not a place to write: the word stays a file spec.
  ASSERT_TRUE(dir_.Shell("rm FILE_ID.DIZ GAME.EXE && mkdir FILE_ID.DIZ"));
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E UP.ZIP FILE_ID.DIZ; echo $?"), "3\n");
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E UP.ZIP FILE_ID.DIZ GAME.EXE; echo $?"), "3\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() + "/FILE_ID.DIZ"));
  EXPECT_EQ(brimet::testing::ReadFile(dir_.path() + "/GAME.EXE"), std::string(3000, 'g'));
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E UP.ZIP OUT; echo $?"), "11\n");
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E UP.ZIP GAME.EXE NONE/; echo $?"), "10\n");
  EXPECT_EQ(dir_.Shell(Pkunzip() + " -#E UP.ZIP GAME.EXE ./OUT; echo $?"), "0\n");
  EXPECT_EQ(brimet::testing::ReadFile(dir_.path() + "/OUT/GAME.EXE"), std::string(3000, 'g'));
}

using archives::testing::Expected;
using archives::testing::FixtureDir;
using archives::testing::PackedEntry;

// The exit code of `PKUNZIP.EXE -#E ARCHIVE *.* OUT/` in `dir`, with OUT/ made empty first.
int ExtractAll(const TempDir& dir, const std::string& archive) {
  std::optional<std::string> rc = dir.Shell("rm -rf OUT && mkdir OUT && " + Pkunzip() + " -#E '" +
                                            archive + "' '*.*' OUT/; echo $?");
  return rc ? std::atoi(rc->c_str()) : -1;
}

// Every entry of every fixture archive, in every method the decoders know, comes out whole.
TEST(UnzipMethodsTest, ExtractsEveryFixtureEntryByteForByte) {
  std::map<std::string, std::map<std::string, Expected>> byArchive;
  for (const Expected& row : archives::testing::ReadExpected())
    byArchive[row.archive][row.entry] = row;
  ASSERT_GE(byArchive.size(), 18u);
  TempDir dir;
  std::set<uint16_t> methods;
  for (auto& [archive, expected] : byArchive) {
    SCOPED_TRACE(archive);
    ASSERT_EQ(ExtractAll(dir, FixtureDir() + archive), 0);
    for (const PackedEntry& e : archives::testing::ReadZip(FixtureDir() + archive)) {
      if (e.IsDirectory()) continue;
      methods.insert(e.method);
      std::string bytes =
          brimet::testing::ReadFile(dir / ("OUT/" + e.name.substr(e.name.find_last_of('/') + 1)));
      auto row = expected.find(e.shownName);
      if (row == expected.end()) {
        EXPECT_EQ(archives::testing::Crc(bytes), e.crc) << e.shownName;
        continue;
      }
      EXPECT_EQ(bytes.size(), row->second.size) << e.shownName;
      EXPECT_EQ(archives::testing::Md5(bytes), row->second.md5) << e.shownName;
      expected.erase(row);
    }
    for (const auto& [name, row] : expected) ADD_FAILURE() << "not extracted: " << name;
  }
  EXPECT_EQ(methods, (std::set<uint16_t>{0, 1, 2, 3, 4, 5, 6, 9, 14, 93, 95}));
}

// An entry of each method whose data is cut short or has a corrupt byte is damaged (2, as a
// damaged deflate entry is) and leaves no file; an encrypted one is refused (3).
TEST(UnzipMethodsTest, DamagedStreamsOfEveryMethodLeaveNoFile) {
  const std::pair<const char*, uint16_t> kFixtures[] = {
      {"sharpcompress__Zip.shrink.zip", 1},      {"sharpcompress__Zip.reduce1.zip", 2},
      {"sharpcompress__Zip.reduce2.zip", 3},     {"sharpcompress__Zip.reduce3.zip", 4},
      {"sharpcompress__Zip.reduce4.zip", 5},     {"sharpcompress__Zip.implode.zip", 6},
      {"sharpcompress__Zip.deflate64.zip", 9},   {"sharpcompress__Zip.lzma.zip", 14},
      {"sharpcompress__WinZip27_ZSTD.zipx", 93}, {"sharpcompress__WinZip27_XZ.zipx", 95},
  };
  TempDir dir;
  for (const auto& fixture : kFixtures) {
    const std::string archive = fixture.first;
    const uint16_t method = fixture.second;
    SCOPED_TRACE(archive);
    std::vector<PackedEntry> entries = archives::testing::ReadZip(FixtureDir() + archive);
    auto of = std::find_if(entries.begin(), entries.end(),
                           [&](const PackedEntry& e) { return e.method == method; });
    ASSERT_NE(of, entries.end());
    PackedEntry e = *of;
    PackedEntry cut = e, corrupt = e, locked = e;
    cut.packed.resize(e.packed.size() / 2);
    corrupt.packed[e.packed.size() / 2] = static_cast<char>(~corrupt.packed[e.packed.size() / 2]);
    locked.flags |= archives::kZipEncryptedFlag;
    const std::pair<const PackedEntry*, int> kCases[] = {
        {&e, 0}, {&cut, 2}, {&corrupt, 2}, {&locked, 3}};
    for (const auto& [entry, rc] : kCases) {
      SCOPED_TRACE(rc);
      dir.Write("CASE.ZIP", archives::testing::WriteZip({*entry}));
      EXPECT_EQ(ExtractAll(dir, "CASE.ZIP"), rc);
      EXPECT_EQ(std::filesystem::is_empty(dir / "OUT"), rc != 0);
    }
  }
}

// The libraries of bzip2, LZMA, XZ and Zstandard are opened only at an entry that needs one, so
// the program starts without them; one that cannot be loaded (an empty file, or another library
// under its name) is the machine's shortage (8), named on standard error, and leaves no file.
TEST(UnzipMethodsTest, AMethodsLibraryThatCannotBeLoadedIsAShortage) {
  TempDir dir;
  dir.Write("DATA.TXT", std::string(5000, 'b'));
  ASSERT_TRUE(dir.Shell("zip -q -X -Zbzip2 BZIP2.ZIP DATA.TXT"));
  const struct {
    std::string archive;
    uint16_t method;
    const char* soname;
    const char* firstCall;
  } kCases[] = {
      {FixtureDir() + "sharpcompress__Zip.lzma.zip", 14, BRIMET_LIBLZMA, "lzma_code"},
      {FixtureDir() + "sharpcompress__WinZip27_XZ.zipx", 95, BRIMET_LIBLZMA, "lzma_code"},
      {FixtureDir() + "sharpcompress__WinZip27_ZSTD.zipx", 93, BRIMET_LIBZSTD, "ZSTD_createDCtx"},
      {dir.path() + "/BZIP2.ZIP", 12, BRIMET_LIBBZ2, "BZ2_bzDecompressInit"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.archive);
    std::vector<PackedEntry> entries = archives::testing::ReadZip(c.archive);
    auto of = std::find_if(entries.begin(), entries.end(),
                           [&](const PackedEntry& e) { return e.method == c.method; });
    ASSERT_NE(of, entries.end());
    dir.Write("CASE.ZIP", archives::testing::WriteZip({*of}));
    const std::string prefix = "PKUNZIP.EXE: " + of->name + ": " + c.soname + " cannot be loaded: ";
    const std::pair<const char*, std::string> kStandIns[] = {
        {"true", "file too short"},
        {"cp /lib/x86_64-linux-gnu/libz.so.1", std::string(c.firstCall) + " is missing from it"},
    };
    for (const auto& [make, reason] : kStandIns) {
      SCOPED_TRACE(make);
      std::optional<std::string> said =
          dir.Shell("rm -rf OUT LIB && mkdir OUT LIB && touch LIB/" + std::string(c.soname) +
                    " && " + make + " LIB/" + c.soname + " && LD_LIBRARY_PATH=LIB " + Pkunzip() +
                    " -#E CASE.ZIP '*.*' OUT/ 2>&1; echo $?");
      ASSERT_TRUE(said);
      EXPECT_EQ(said->substr(said->rfind('\n', said->size() - 2) + 1), "8\n");
      EXPECT_EQ(said->rfind(prefix, 0), 0u) << *said;
      EXPECT_NE(said->find(reason), std::string::npos) << *said;
      EXPECT_TRUE(std::filesystem::is_empty(dir / "OUT"));
    }
    EXPECT_EQ(ExtractAll(dir, "CASE.ZIP"), 0);
  }
}

}  // namespace
}  // namespace brimet::programs
