// The reader on hand-built archives: name matching, the opening rules, the walk's guards and
// the damaged cases, each also read through a host that hands out bytes in awkward pieces.
#include <gtest/gtest.h>

#include "archives/reader/entry_listing.h"
#include "testing/archive_bytes.h"
#include "testing/piece_hosts.h"
#include "testing/temp_dir.h"

namespace brimet::archives {
namespace {

using brimet::testing::TempDir;
using testing::ArcEntry;
using testing::ArjBytes;
using testing::Le16;
using testing::Le32;
using testing::ListWith;
using testing::LzhEntry;
using testing::Padded;
using testing::WrappingHost;
using testing::ZipBytes;
using testing::ZooBytes;

// Apart from "*.*", which returns true at once, each case compares two 12-byte templates. "*"
// fills only the 8 name places, so "README" matches and "FILE_ID.DIZ" fails where its D meets NUL
// at place 9. Case counts: "*.DIZ" does not find "file_id.diz".
TEST(MatchName, FollowsTheEightDotThreeTemplate) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } kCases[] = {
      {"*.*", "FILE_ID.DIZ", true},
      {"*.*", "README", true},
      {"*", "FILE_ID.DIZ", false},
      {"*", "README", true},
      {"FILE?.TXT", "FILE.TXT", false},
      {"FILE?.TXT", "FILE1.TXT", true},
      {"*.DIZ", "file_id.diz", false},
      {"*.DIZ", "FILE_ID.DIZ", true},
      {"FILE_ID.DIZ", "FILE_ID.DIZ", true},
      {"FILE_ID.DIZ", "FILE_ID.DI", false},
      {"README", "README.TXT", false},
      {".DIZ", "FILE_ID.DIZ", true},
      {"LONGNAMEXX.TXT", "LONGNAME.TXT", true},  // text beyond 8 before the "." is ignored
      {"A.TXTX", "A.TXT", true},                 // and beyond 3 after it
      {"F*.ZIP", "FOO.ZIP", true},
      {"F*.ZIP", "BAR.ZIP", false},
      {"????????.???", "ABCDEFGH.XYZ", true},
      {"A?.B", "A.B", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(MatchName(c.pattern, c.name), c.matches);
  }
}

// One archive laid in a scratch directory and read as drive C:, directly and through reads of
// at most 3 bytes at a time, which must not change anything observed.
class ReaderTest : public ::testing::Test {
 protected:
  // Lists the same bytes twice, with a fresh view and reader each time, and returns the plain
  // listing for the caller to check. A difference caused by the piece size fails here, whatever
  // the caller expects.
  testing::Listing List(const std::string& fileName, const std::string& bytes) {
    dir_.Write(fileName, bytes);
    files::DosView view(files::RealHost(), dir_.drives().c_str());
    ArchiveReader reader(view);
    testing::Listing plain = ListWith(reader, "C:\\" + fileName);
    WrappingHost choppy(files::RealHost());
    // A 128-byte header then takes at least 43 reads, so a short read from the host must be
    // continued and not taken for the end of the file.
    choppy.maxPiece = 3;
    files::DosView choppyView(choppy, dir_.drives().c_str());
    ArchiveReader choppyReader(choppyView);
    testing::Listing pieces = ListWith(choppyReader, "C:\\" + fileName);
    EXPECT_EQ(pieces.status, plain.status);
    EXPECT_EQ(pieces.table, plain.table);
    return plain;
  }

  TempDir dir_;
};

struct EdgeCase {
  const char* label;
  const char* fileName;
  std::string bytes;
  ReaderStatus status;
  EntryTable names;
};

// Every case uses its own file name, as all share one scratch directory. In WRAP.ZIP the first
// entry takes 30 + 5 bytes and its size is 2^32 - 35, so 1 + 35 + size comes to 1 in 32 bits, and
// the walk ends instead of starting over. CUT.ZIP keeps 36 bytes of its second header: 30 fixed
// ones and the 6 of "LONGER". In LOOP2.ZOO offset 34 + 56 is the second entry, so the chain
// returns to B.TXT, yet each name is listed once.
TEST_F(ReaderTest, EdgeCasesOfTheFiveFamilies) {
  std::string threeZip = ZipBytes({{"A.TXT", "a"}, {"FILE_ID.DIZ", "d"}, {"B.TXT", "b"}});
  // The length 2 keeps the method byte 0 that ends an ARC walk; without it the string would stop
  // after 0x1A.
  std::string arcEnd("\x1A\x00", 2);
  const EdgeCase kCases[] = {
      {"empty file", "EMPTY.ZIP", "", -1, {}},
      {"plain text", "NOTES.ZIP", "just some notes, not an archive\r\n", -1, {}},
      {"only the end record", "END.ZIP", ZipBytes({}), -1, {}},
      {"three entries, then the central directory", "THREE.ZIP", threeZip, 0,
       Padded({"A.TXT", "FILE_ID.DIZ", "B.TXT"})},
      {"one entry, shorter than a header block", "ONE.ZIP", ZipBytes({{"A", "x"}}), 0,
       Padded({"A"})},
      {"lower case and a directory part kept", "CASE.ZIP",
       ZipBytes({{"file_id.diz", "d"}, {"DOCS/FILE_ID.DIZ", "d"}}), 0,
       Padded({"file_id.diz", "DOCS/FILE_ID"})},
      {"name length 0 passed over", "NONAME.ZIP", ZipBytes({{"", "x"}, {"B.TXT", "b"}}), 0,
       Padded({"B.TXT"})},
      {"only empty names", "EMPTYNAM.ZIP", ZipBytes({{"", "x"}, {"", "y"}}), -1, {}},
      {"sizes after the data, found in the central directory", "STREAM.ZIP",
       ZipBytes({{"A.TXT", "aaaa", 8, 0, 12}, {"FILE_ID.DIZ", "d", 8, 0, 16}, {"B.TXT", "b"}}), 0,
       Padded({"A.TXT", "FILE_ID.DIZ", "B.TXT"})},
      {"sizes after the data, no central directory: the walk ends", "NOCENTRL.ZIP",
       ZipBytes({{"A.TXT", "aaaa", 8, 0, 16}, {"FILE_ID.DIZ", "d"}}, false), 0, Padded({"A.TXT"})},
      {"sizes before and after the data: the descriptor is stepped over", "BOTH.ZIP",
       ZipBytes({{"A.TXT", "aaaa", 8, std::nullopt, 12},
                 {"FILE_ID.DIZ", "d", 9, std::nullopt, 16},
                 {"B.TXT", "b"}},
                false),
       0, Padded({"A.TXT", "FILE_ID.DIZ", "B.TXT"})},
      {"a size that wraps round to the start ends the walk", "WRAP.ZIP",
       ZipBytes({{"A.TXT", "a", 0, 0xFFFFFFFFu - 34}, {"B.TXT", "b"}}), 0, Padded({"A.TXT"})},
      {"a header cut short keeps the bytes there are", "CUT.ZIP",
       ZipBytes({{"A.TXT", "a"}}, false) + ZipBytes({{"LONGER_NAME.TXT", ""}}, false).substr(0, 36),
       0, Padded({"A.TXT", "LONGER"})},
      {"ARC with no entries", "NONE.ARC", arcEnd, -1, {}},
      {"ARC: method 1, a name field without NUL", "OLD.ARC",
       ArcEntry("OLD.TXT", 1, "xyz") + ArcEntry("THIRTEEN_CHAR", 2, "abc") +
           ArcEntry("LAST.TXT", 8, "q") + arcEnd,
       0, Padded({"OLD.TXT", "THIRTEEN_CHA", "LAST.TXT"})},
      {"PAK has the ARC layout", "T.PAK", ArcEntry("A.TXT", 2, "x") + arcEnd, 0, Padded({"A.TXT"})},
      {"LZH ending in a single 0 byte", "T.LZH",
       LzhEntry("A.TXT", "aa") + LzhEntry("FILE_ID.DIZ", "d") + std::string(1, '\0'), 0,
       Padded({"A.TXT", "FILE_ID.DIZ"})},
      {"ZOO chain to its closing entry; a deleted entry passed over", "T.ZOO",
       ZooBytes({{"A.TXT"}, {"OLD.TXT", true}, {"FILE_ID.DIZ"}}), 0,
       Padded({"A.TXT", "FILE_ID.DIZ"})},
      {"ZOO chain that loops back to position 1", "LOOP1.ZOO", ZooBytes({{"A.TXT"}, {"B.TXT"}}, 0),
       0, Padded({"A.TXT", "B.TXT"})},
      {"ZOO chain that loops to an earlier entry", "LOOP2.ZOO",
       ZooBytes({{"A.TXT"}, {"B.TXT"}, {"C.TXT"}}, 34 + 56), 0,
       Padded({"A.TXT", "B.TXT", "C.TXT"})},
      {"ZOO chain that points past the end", "PAST.ZOO", ZooBytes({{"A.TXT"}}, 1u << 30), 0,
       Padded({"A.TXT"})},
      {"ZOO whose first entry lies past the end",
       "NOENTRY.ZOO",
       ZooBytes({}).substr(0, 24) + Le32(5000),
       -1,
       {}},
      {"ARJ today: main header and a directory entry passed over", "T.ARJ",
       ArjBytes({{"A.TXT", 0, "aa"}, {"DOCS", 3, ""}, {"DOCS/FILE_ID.DIZ", 1, "d"}}), 0,
       Padded({"A.TXT", "DOCS/FILE_ID"})},
      {"ARJ with early 30-byte first headers", "OLD.ARJ", ArjBytes({{"A.TXT", 0, "aa"}}, 30), 0,
       Padded({"A.TXT"})},
      {"ARJ with only its main header", "MAIN.ARJ", ArjBytes({}), -1, {}},
  };
  for (const EdgeCase& c : kCases) {
    SCOPED_TRACE(c.label);
    testing::Listing got = List(c.fileName, c.bytes);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.table, c.names);
    EXPECT_EQ(got.count, static_cast<int32_t>(c.names.size()));
  }
}

// The reader on a scratch directory, with the host's opens and reads counted.
class OpenTest : public ::testing::Test {
 protected:
  OpenTest()
      : counting_(files::RealHost()), view_(counting_, dir_.drives().c_str()), reader_(view_) {}

  // The order matters: view_ is built from dir_ and counting_, and reader_ closes its file through
  // view_ when destroyed, so it must be declared after view_ and go before it.
  TempDir dir_;
  WrappingHost counting_;
  files::DosView view_;
  ArchiveReader reader_;
  ReaderStatus status_ = 0;
};

// Only UPLOAD.LZH exists at first, so the trial of ".ZIP" fails and ".LZH" is taken. Once
// UPLOAD.ZIP is added it wins, being tried earlier.
TEST_F(OpenTest, ANameWithoutExtensionTriesTheSixInOrder) {
  dir_.Write("UPLOAD.LZH", LzhEntry("A.TXT", "a") + std::string(1, '\0'));
  OpenArchive(reader_, "C:\\UPLOAD", "*.*", status_);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(reader_.SavedState().type, kLzh);
  CloseArchive(reader_);
  dir_.Write("UPLOAD.ZIP", ZipBytes({{"B.TXT", "b"}}));
  OpenArchive(reader_, "C:\\upload", "*.*", status_);
  EXPECT_EQ(status_, 0);
  EXPECT_EQ(reader_.SavedState().type, kZip);
  CloseArchive(reader_);
}

// Tells the failures apart: 2 for a missing file, 3 for a missing directory or drive, 5 for a
// directory and 9999 for an ending of no known family. "NOTES" has no dot and none of the six
// extensions opens, so its last letters "TES" decide.
TEST_F(OpenTest, StatusOfNamesThatCannotBeOpened) {
  dir_.Write("report.zip", ZipBytes({{"A.TXT", "a"}}));
  // Writing X inside it makes SUB.ZIP a directory.
  dir_.Write("SUB.ZIP/X", "");
  const struct {
    const char* name;
    ReaderStatus status;
  } kCases[] = {
      {"C:\\report.zip", 0},  {"C:\\REPORT.ZIP", 0},   {"C:\\FILE.EXE", 9999}, {"C:\\NOTES", 9999},
      {"C:\\MISSING.ZIP", 2}, {"C:\\NODIR\\A.ZIP", 3}, {"C:\\SUB.ZIP", 5},     {"Q:\\A.ZIP", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReaderStatus status = 12345;
    OpenArchive(reader_, c.name, "*.*", status);
    EXPECT_EQ(status, c.status);
    CloseArchive(reader_);
  }
}

// The ending is rejected before any open, although the file holds ZIP data: the dot rules out
// trial extensions and "EXE" has no family. The state therefore keeps handle 0.
TEST_F(OpenTest, AnUnknownFamilyTouchesNoFileAndLeavesTheReader) {
  dir_.Write("FILE.EXE", ZipBytes({{"A.TXT", "a"}}));
  OpenArchive(reader_, "C:\\FILE.EXE", "*.*", status_);
  EXPECT_EQ(status_, 9999);
  EXPECT_EQ(counting_.opens, 0);
  EXPECT_EQ(reader_.SavedState().handle, 0);
  // The assignment yields status_ itself, so the call starts from 0 and writes its result there.
  // NextEntry tests for handle 0 before it uses the family, which does not exist yet.
  NextEntry(reader_, status_ = 0);
  EXPECT_EQ(status_, -1);  // no archive was ever opened
}

TEST_F(OpenTest, ThePositionIsTheCurrentHeadersFirstByte) {
  std::string bytes = ZipBytes({{"A.TXT", "aaa"}, {"FILE_ID.DIZ", "dd"}, {"B.TXT", "b"}});
  dir_.Write("T.ZIP", bytes);
  OpenArchive(reader_, "C:\\T.ZIP", "*.*", status_);
  ASSERT_EQ(status_, 0);
  EXPECT_EQ(reader_.CurrentPosition(1), 1u);
  NextEntry(reader_, status_);
  ASSERT_EQ(status_, 0);
  // The first entry takes 30 header bytes, 5 for "A.TXT" and 3 of data; 1 more makes it a 1-based
  // position, 39.
  EXPECT_EQ(reader_.CurrentPosition(1), 30u + 5 + 3 + 1);
  ArchiveReader::State state = reader_.SavedState();
  EXPECT_EQ(std::string(state.header.bytes.begin(), state.header.bytes.begin() + 4), "PK\x03\x04");
  EXPECT_EQ(state.header.length, 128u);
  // The first of these steps reaches B.TXT, the second runs into the central directory.
  NextEntry(reader_, status_);
  NextEntry(reader_, status_);
  EXPECT_EQ(status_, 9999);  // the central directory ends the walk
  std::string name(12, ' ');
  int16_t length = 0;
  EntryName(reader_, name, length);
  EXPECT_EQ(name, "B.TXT       ");  // the last header that passed stays
  uint32_t position = reader_.CurrentPosition(1);
  NextEntry(reader_, status_);
  EXPECT_EQ(status_, 9999);
  EXPECT_EQ(reader_.CurrentPosition(1), position);
  CloseArchive(reader_);
  CloseArchive(reader_);  // a second close closes nothing
}

// The open itself skips A.TXT, which does not match. The cut pattern still finds the entry,
// because its template holds only three extension characters and the X drops out.
TEST_F(OpenTest, ThePatternPicksTheFirstEntryAndIsCutToTwelve) {
  dir_.Write("T.ZIP", ZipBytes({{"A.TXT", "a"}, {"FILE_ID.DIZ", "d"}, {"B.DIZ", "b"}}));
  OpenArchive(reader_, "C:\\T.ZIP", "FILE_ID.DIZXYZ", status_);
  ASSERT_EQ(status_, 0);
  EXPECT_EQ(reader_.SavedState().pattern, "FILE_ID.DIZX");
  std::string name(12, ' ');
  int16_t length = 0;
  EntryName(reader_, name, length);
  EXPECT_EQ(name, "FILE_ID.DIZ ");
  EXPECT_EQ(length, 11);
  NextEntry(reader_, status_);
  EXPECT_EQ(status_, 9999);
  CloseArchive(reader_);
  // With no match at all the open reports the end of the walk and closes the file.
  OpenArchive(reader_, "C:\\T.ZIP", "NONE.*", status_);
  EXPECT_EQ(status_, 9999);
}

TEST_F(OpenTest, AZooStartsAtItsFirstEntry) {
  dir_.Write("T.ZOO", ZooBytes({{"A.TXT"}, {"B.TXT"}}));
  OpenArchive(reader_, "C:\\T.ZOO", "*.*", status_);
  ASSERT_EQ(status_, 0);
  // The entries begin after 34 bytes of archive header, hence position 35.
  EXPECT_EQ(reader_.CurrentPosition(1), 35u);
  NextEntry(reader_, status_);
  NextEntry(reader_, status_);
  EXPECT_EQ(status_, -1);  // the closing entry's next offset 0 ends the chain
}

// Shows how a failed read looks in two families. The ZIP listing just ends after A.TXT with status
// 0, because the end test turns the read error into 9999; a ZOO walk keeps the error.
TEST_F(OpenTest, AFailedReadEndsTheWalk) {
  // The second entry lies beyond the first window, whose refill fails.
  const uint32_t kFar = 100000;
  std::string zip = ZipBytes({{"A.TXT", std::string(kFar, 'a')}, {"B.TXT", "b"}});
  std::string zoo = ZooBytes({{"A.TXT"}}, kFar - 1);
  // Pads up to the offset that A.TXT's header names, 99999, where B.TXT's 56-byte entry is then
  // put without the 34-byte archive header.
  zoo.resize(kFar - 1, '\0');
  zoo += ZooBytes({{"B.TXT"}}).substr(34, 56);
  dir_.Write("T.ZIP", zip);
  dir_.Write("T.ZOO", zoo);
  EXPECT_EQ(ListWith(reader_, "C:\\T.ZOO").table, Padded({"A.TXT", "B.TXT"}));
  counting_.failAfter = ByteWindow::kJumpFillSize;  // the first fill, no more
  testing::Listing zipList = ListWith(reader_, "C:\\T.ZIP");
  EXPECT_EQ(zipList.status, 0);
  EXPECT_EQ(zipList.table, Padded({"A.TXT"}));
  OpenArchive(reader_, "C:\\T.ZOO", "*.*", status_);
  ASSERT_EQ(status_, 0);
  NextEntry(reader_, status_);
  EXPECT_EQ(status_, 30);  // a ZOO walk reports the read's DOS error
  CloseArchive(reader_);
}

TEST_F(OpenTest, AZooChainJumpingToAndFroReadsLittle) {
  // 2,000 entries whose chain jumps between two regions a megabyte apart.
  const uint32_t kLow = 34, kHigh = 1 << 20, kStep = 56, kPairs = 1000;
  std::string zoo(kHigh + kStep * kPairs, '\0');
  zoo.replace(0, 34, ZooBytes({}).substr(0, 34));
  for (uint32_t i = 0; i < kPairs; ++i) {
    // The chain runs L0, H0, L1, H1 and so on: offset 34 leads to 1048576, that to 90, and the
    // last high entry names 0, which ends it.
    uint32_t low = kLow + kStep * i, high = kHigh + kStep * i;
    uint32_t afterHigh = i + 1 < kPairs ? low + kStep : 0;
    zoo.replace(low, kStep,
                ZooBytes({{std::string("L") + std::to_string(i)}}, high).substr(34, kStep));
    zoo.replace(high, kStep,
                ZooBytes({{std::string("H") + std::to_string(i)}}, afterHigh).substr(34, kStep));
  }
  dir_.Write("JUMPS.ZOO", zoo);
  testing::Listing got = ListWith(reader_, "C:\\JUMPS.ZOO");
  ASSERT_EQ(got.count, 2000);
  EXPECT_EQ(got.table[1999], "H999        ");
  // Allows about 16 KiB an entry over the 2,000 entries.
  EXPECT_LT(counting_.bytesRead, size_t{32} << 20);  // a full window a jump reads 256 MiB
}

// A 16-bit count would come out as 70000 - 65536 = 4464.
TEST_F(OpenTest, CountsBeyondSixteenBits) {
  std::vector<testing::ZipEntry> entries;
  for (int i = 0; i < 70000; ++i) entries.push_back({std::string("F") + std::to_string(i), ""});
  dir_.Write("MANY.ZIP", ZipBytes(entries));
  testing::Listing got = ListWith(reader_, "C:\\MANY.ZIP");
  EXPECT_EQ(got.status, 0);
  ASSERT_EQ(got.count, 70000);
  EXPECT_EQ(got.table[69999], "F69999      ");
}

TEST(ByteWindow, AwkwardPiecesGiveTheFileAsItIs) {
  TempDir dir;
  std::string bytes;
  // Adding i / 256 shifts each run of 256 bytes, which would otherwise repeat, so data from a
  // wrong offset shows.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 + i / 256);
  dir.Write("DATA", bytes);
  WrappingHost choppy(files::RealHost());
  choppy.maxPiece = 5;
  int fd = -1;
  ASSERT_EQ(choppy.Open(dir.path() + "/DATA", O_RDONLY, 0, &fd), 0);
  ByteWindow window(200);
  window.Attach(choppy, fd);
  EXPECT_EQ(window.FileSize(), bytes.size());
  // The offsets lie around the window's size of 200, near the end of the file, at it and past it,
  // and then go back; 300 bytes is more than one window holds.
  for (uint64_t offset : {0ul, 10ul, 190ul, 199ul, 200ul, 4990ul, 5000ul, 6000ul, 3ul, 1000ul}) {
    for (size_t n : {1ul, 128ul, 300ul}) {
      std::string got(n, '\0');
      size_t count = 0;
      ASSERT_EQ(window.Read(offset, reinterpret_cast<uint8_t*>(got.data()), n, &count), 0);
      got.resize(count);
      // substr throws for an offset beyond the string, so 6000 needs the empty string given here.
      std::string want = offset < bytes.size() ? bytes.substr(offset, n) : "";
      EXPECT_EQ(got, want) << offset << " " << n;
    }
  }
  choppy.Close(fd);
}

}  // namespace
}  // namespace brimet::archives
