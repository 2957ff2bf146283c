// The "[brimet]" settings after line 18 from the built program: the file base and its rows, hash
// duplicates, DESC.SDI, the archive test without scanning, and brimet-base over real archives.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

// The rows a query gives, read by the sqlite3 shell, fields joined by "|".
Lines Sql(const std::string& db, const std::string& query) {
  // Only the shell's standard output is kept, so a query that fails or matches nothing gives an
  // empty list. Rows are split at line ends, and a field that holds a line end spans several
  // elements: the description "Old file 2", "more" comes back as two.
  std::string out = RunProcess({"/usr/bin/sqlite3", "-separator", "|", db, query}).out;
  Lines rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

// sha256sum prints 64 hex digits before the file name, and only those are kept. With no output the
// result is an empty string, which then fails the comparison it is used in.
std::string Sha256Of(const std::string& path) {
  std::string out = RunProcess({"/usr/bin/sha256sum", path}).out;
  return out.substr(0, 64);
}

// The base's path comes from the board given here, not from the board that gets the settings. Two
// boards can therefore share one base when both are given the settings of the first.
Lines BaseSettings(const Board& board, bool duplicates) {
  Lines s = {"[brimet]", "FILE BASE = " + (board / "files.db")};
  if (duplicates) s.push_back("DUPLICATES = hash");
  return s;
}

TEST(EndToEndSettings, BadLinesEndTheRunAtStartWithTheLineNamed) {
  struct Case {
    Lines settings;
    std::string message;
  } cases[] = {
      {{"[brimet]", "FOO = 1"}, "line 20: unknown setting \"FOO\""},
      // A name with control bytes is shown as every other text is, its bytes as \xNN.
      {{"[brimet]", "F\x1B[2JO\x9B = 1"}, "line 20: unknown setting \"F\\x1B[2JO\\x9B\""},
      {{"junk before the section", "[brimet]", "; a comment", "", "TEST ARCHIVES = maybe"},
       "line 23: bad value \"maybe\" for TEST ARCHIVES (Y or N)"},
      {{"[BRIMET]", "DUPLICATES = hash"}, "line 20: DUPLICATES = hash needs a FILE BASE"},
      {{"[brimet]", "DESCRIPTION FILES = FILE_ID.DIZ README.TXT"},
       "line 20: bad value \"README.TXT\" for DESCRIPTION FILES (FILE_ID.DIZ, DESC.SDI)"},
      {{"[brimet]", "TEST ARCHIVES"}, "line 20: not a setting: \"TEST ARCHIVES\""},
      {{"[brimet]", "SCAN LIMIT = 2T"},
       "line 20: bad value \"2T\" for SCAN LIMIT (bytes, with K, M or G)"},
      {{"[brimet]", "LOCK WAIT = 1M"},
       "line 20: bad value \"1M\" for LOCK WAIT (seconds, 0 to 3600)"},
      {{"[brimet]", "TEST ARCHIVES = Y", "test archives = n"},
       "line 21: setting \"TEST ARCHIVES\" given twice (first on line 20)"},
      // A published upload that group or others could write, or a set-id one, is refused.
      {{"[brimet]", "PUBLISHED MODE = 0664"},
       "line 20: bad value \"0664\" for PUBLISHED MODE (octal permission bits, no write bits "
       "for group or others and no set-id bits, such as 0644)"},
      {{"[brimet]", "PUBLISHED MODE = 4755"},
       "line 20: bad value \"4755\" for PUBLISHED MODE (octal permission bits, no write bits "
       "for group or others and no set-id bits, such as 0644)"},
      {{"[brimet]", "PUBLISHED MODE = rw-r--r--"},
       "line 20: bad value \"rw-r--r--\" for PUBLISHED MODE (octal permission bits, no write "
       "bits for group or others and no set-id bits, such as 0644)"},
      {{"[brimet]", "CLAIM DIRECTORY = private"},
       "line 20: CLAIM DIRECTORY needs an absolute host path"},
      {{"[brimet]", "CONVERT TO ZIP = yes"},
       "line 20: bad value \"yes\" for CONVERT TO ZIP (Y or N)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Board board;
    board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}});
    // The settings are the only thing that differs between the cases; each has a new board, so no
    // state passes from one to the next.
    board.options().settings = c.settings;
    ProcessResult r = board.Run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so a second message or a run that goes on after the
    // first bad line would fail here.
    EXPECT_EQ(board.Stderr(), "brimet: " + (board / "board.cfg") + " " + c.message + "\n");
    // The upload was good and would have been published, so finding it still in the inbox shows
    // that the run ended before it handled any file.
    EXPECT_TRUE(board.In("inbox", "GOOD.ZIP"));
  }
  // Lines before the marker and other sections are not the run's.
  Board board;
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}});
  // The good values are edge cases too: "16 m" has a space and a small letter before its end, and
  // 0 is the lowest LOCK WAIT in the range of 0 to 3600.
  board.options().settings = {"anything at all",   "[other]",           "FOO = 1",      "[brimet]",
                              "TEST ARCHIVES = N", "SCAN LIMIT = 16 m", "LOCK WAIT = 0"};
  EXPECT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
}

TEST(EndToEndFileBase, RowsForPublishedRejectedAndLeftUploads) {
  Board board;
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "A good upload\r\nline \x82two\r\n"}, {"A.TXT", "a"}});
  board.Zip("NODIZ.ZIP", {{"README.TXT", "none"}});
  // Taken before the run, because the board's comment changes the archive. The row is expected to
  // hold the digest of the upload as received, but the size and CRC of the file as published.
  std::string received = Sha256Of(board / "inbox/GOOD.ZIP");
  board.options().comment = true;
  board.options().settings = BaseSettings(board, false);
  ASSERT_EQ(board.Run().status, 0);
  std::string db = board / "files.db";
  // WAL mode is stored in the database file itself, so this new connection of the shell sees the
  // mode the run has set.
  EXPECT_EQ(Sql(db, "PRAGMA journal_mode"), Lines{"wal"});
  // Eight hex digits and the closing zero need 9 bytes. The format keeps leading zeros, so the
  // text always has the same width as the one in the base.
  char crc[16];
  std::string published = ReadFile(board / "up/GOOD.ZIP");
  std::snprintf(crc, sizeof crc, "%08lX",
                crc32(0, reinterpret_cast<const Bytef*>(published.data()), published.size()));
  // The one row arrives as two elements, since the description holds a line end. Byte 0x82 is é in
  // code page 437, and the base is expected to hold it as UTF-8.
  EXPECT_EQ(Sql(db, "SELECT name, size, sha256, crc32, date, description, state FROM files"),
            (Lines{"GOOD.ZIP|" + std::to_string(published.size()) + "|" + received + "|" + crc +
                       "|01-05-93|A good upload",
                   "line étwo|published"}));
  // With one upload published, its block starts at offset 0 and is as long as the whole file list;
  // the rejected upload adds nothing to the list.
  EXPECT_EQ(Sql(db, "SELECT list_offset, list_length FROM files"),
            Lines{"0|" + std::to_string(board.FileList().size())});
  // Its content was never read: no digest of the upload before it is kept for it.
  EXPECT_EQ(Sql(db, "SELECT name, outcome, reason, sha256 IS NULL FROM outcomes"),
            Lines{"NODIZ.ZIP|rejected|NO .DIZ found in : NODIZ.ZIP|1"});
  // The same board without the setting writes no base at all.
  Board plain;
  plain.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "A good upload\r\n"}});
  ASSERT_EQ(plain.Run().status, 0);
  EXPECT_FALSE(std::filesystem::exists(plain / "files.db"));
}

// The digest is taken while the claim copies the upload, of the bytes copied: it is the digest
// of the file published (no comment changes it here), also where the upload has a hole the
// copy keeps.
TEST(EndToEndFileBase, TheDigestIsOfTheCopyThatIsPublished) {
  Board board;
  // One MiB of zeros leaves room for a hole of many whole blocks, wherever the entry's data
  // happens to start in the archive.
  std::string zeros(size_t{1} << 20, '\0');
  std::string bytes = ZipBuilder().Add("FILE_ID.DIZ", "Sparse\r\n").Add("ZERO.BIN", zeros).Build();
  board.dir().Write("inbox/SPARSE.ZIP", bytes);
  int fd = open((board / "inbox/SPARSE.ZIP").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The search works because the builder puts the entry's data into the archive as it is, not
  // compressed.
  size_t at = bytes.find(zeros);
  // Rounds up to the next multiple of 4096, because only whole blocks can be freed. For example, a
  // start at 100 gives (100 + 4095) / 4096 * 4096 = 4096.
  off_t from = static_cast<off_t>((at + 4095) / 4096 * 4096);
  // The start moved up by at most 4095 bytes and the length is 8192 less than the zeros, so the
  // hole ends inside them and no other byte changes. Punching a hole requires the keep-size flag.
  // The file reads the same with or without the hole.
  fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, (off_t{1} << 20) - 8192);
  close(fd);
  // Set after the write and the hole, since changing the file's contents also changes its
  // modification time.
  board.SetDate("inbox/SPARSE.ZIP", "199301051407");
  board.options().settings = BaseSettings(board, true);
  ASSERT_EQ(board.Run().status, 0);
  // This has to hold before the digests are compared: it shows that the published file is the
  // upload byte for byte, so a single digest must fit both.
  ASSERT_EQ(ReadFile(board / "up/SPARSE.ZIP"), bytes);
  EXPECT_EQ(Sql(board / "files.db", "SELECT sha256 FROM files"),
            Lines{Sha256Of(board / "up/SPARSE.ZIP")});
}

TEST(EndToEndFileBase, HashDuplicatesUnderAnotherNameOrCaseAreRejected) {
  for (bool duplicates : {true, false}) {
    SCOPED_TRACE(duplicates ? "DUPLICATES = hash" : "no duplicate check");
    Board board;
    board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "The game\r\n"}, {"GAME.EXE", "MZ game"}});
    // Kept from before the run, because the comment makes the published GAME.ZIP differ from what
    // was uploaded. Sending these bytes again is recognised only if the base compares digests of
    // uploads as received, not of published files.
    std::string bytes = ReadFile(board / "inbox/GAME.ZIP");
    board.options().comment = true;
    board.options().settings = BaseSettings(board, duplicates);
    ASSERT_EQ(board.Run().status, 0);
    // The same bytes again, as uploaded before the board's comment, under two names.
    board.dir().Write("inbox/OTHER.ZIP", bytes);
    board.dir().Write("inbox/game.zip", bytes);
    ASSERT_EQ(board.Run().status, 0);
    std::string db = board / "files.db";
    if (duplicates) {
      Lines log = board.LogLines();
      // Only the last two lines belong to the second run; those before them were logged by the
      // first.
      EXPECT_EQ(Lines(log.end() - 2, log.end()),
                (Lines{"Duplicate file : OTHER.ZIP", "Duplicate file : game.zip"}));
      EXPECT_TRUE(board.In("bad", "OTHER.ZIP"));
      EXPECT_TRUE(board.In("bad", "game.zip"));
      EXPECT_NE(board.Stderr().find("OTHER.ZIP is the same file as GAME.ZIP"), std::string::npos)
          << board.Stderr();
      // A duplicate gets a row in outcomes and none in files, so the count stays at the one
      // published GAME.ZIP.
      EXPECT_EQ(Sql(db, "SELECT count(*) FROM files"), Lines{"1"});
      EXPECT_EQ(
          Sql(db, "SELECT name, reason FROM outcomes ORDER BY name"),
          (Lines{"OTHER.ZIP|Duplicate file : OTHER.ZIP", "game.zip|Duplicate file : game.zip"}));
    } else {
      // game.zip is a duplicate by its name alone: the upload directory holds GAME.ZIP.
      EXPECT_TRUE(board.In("up", "OTHER.ZIP"));
      EXPECT_TRUE(board.In("bad", "game.zip"));
      // The two are GAME.ZIP and OTHER.ZIP: without the setting, equal contents under another name
      // are published again, even though the base holds the digest.
      EXPECT_EQ(Sql(db, "SELECT count(*) FROM files WHERE state = 'published'"), Lines{"2"});
    }
  }
}

TEST(EndToEndSettings, DescSdiIsTheDescriptionWhenNoFileIdDizStands) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "DESC.SDI taken" : "FILE_ID.DIZ only");
    Board board;
    board.Zip("SDI.ZIP", {{"DESC.SDI", "Described by SDI\r\n"}, {"A.TXT", "a"}});
    // DESC.SDI comes first in this archive, so a choice by the order of entries would take the
    // wrong text. FILE_ID.DIZ has to win with the setting and without it.
    board.Zip("BOTH.ZIP", {{"DESC.SDI", "not this\r\n"}, {"FILE_ID.DIZ", "The DIZ wins\r\n"}});
    if (on) board.options().settings = {"[brimet]", "DESCRIPTION FILES = FILE_ID.DIZ DESC.SDI"};
    ASSERT_EQ(board.Run().status, 0);
    std::string list = board.FileList();
    EXPECT_NE(list.find("The DIZ wins"), std::string::npos);
    EXPECT_EQ(list.find("not this"), std::string::npos);
    EXPECT_EQ(list.find("Described by SDI") != std::string::npos, on);
    // Without the setting SDI.ZIP counts as an upload with no description and is not published,
    // though it is otherwise sound.
    EXPECT_EQ(board.In("up", "SDI.ZIP"), on);
    // Neither description file may stay behind in the inbox, where it would stand among the
    // uploads.
    EXPECT_FALSE(board.In("inbox", "DESC.SDI"));
    EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));
    if (!on) {
      EXPECT_EQ(board.LogLines()[1], "NO .DIZ found in : SDI.ZIP");
    }
  }
}

TEST(EndToEndSettings, ArchiveTestWithoutScanningRejectsADamagedEntry) {
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "TEST ARCHIVES = Y" : "no test");
    Board board;
    std::string bytes = ZipBuilder()
                            .Add("FILE_ID.DIZ", "Damaged inside\r\n")
                            .Add("PROG.EXE", "0123456789abcdef0123456789abcdef")
                            .Build();
    // Four bytes are replaced by four, so every offset and size in the archive still holds and
    // only the entry's CRC no longer fits its data. The headers look right; the damage shows only
    // when the entry is read through.
    bytes.replace(bytes.find("0123456789abcdef"), 4, "XXXX");
    board.dir().Write("inbox/DAMAGED.ZIP", bytes);
    board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}, {"A.TXT", "a"}});
    if (on) board.options().settings = {"[brimet]", "TEST ARCHIVES = Y"};
    ASSERT_EQ(board.Run().status, 0);
    EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
    EXPECT_EQ(board.In("bad", "DAMAGED.ZIP"), on);
    // Without the test the damaged archive is published, since its description entry can still be
    // read.
    EXPECT_EQ(board.In("up", "DAMAGED.ZIP"), !on);
    if (on) {
      EXPECT_EQ(board.LogLines()[0], "ERROR in .ZIP : DAMAGED.ZIP");
    }
    // The virus-scan marker stays pending: nothing was scanned.
    EXPECT_EQ(board.Markers(), "110011");
    EXPECT_FALSE(std::filesystem::exists(board / "inbox/BR101100.$$$"));
  }
}

TEST(EndToEndFileBase, TwoRunsSharingOneBasePublishOneCopy) {
  Board first, second;
  first.Zip("SAME.ZIP", {{"FILE_ID.DIZ", "Same\r\n"}, {"DATA.BIN", std::string(200000, 'x')}});
  // The same bytes under another name on another board: only the digest in the shared base can tie
  // the two uploads together.
  second.dir().Write("inbox/COPY.ZIP", ReadFile(first / "inbox/SAME.ZIP"));
  for (int i = 0; i < 5; ++i) {
    std::string name = "OWN" + std::to_string(i) + ".ZIP";
    // The OWN names are the same on both boards but the descriptions differ, so the contents
    // differ too. None of these ten may be taken for a duplicate, which also shows that a name in
    // the shared base does not block the other board.
    first.Zip(name, {{"FILE_ID.DIZ", "First " + name + "\r\n"}});
    second.Zip(name, {{"FILE_ID.DIZ", "Second " + name + "\r\n"}});
  }
  first.options().settings = BaseSettings(first, true);
  // The path is taken from the first board on purpose: this is what makes both runs use one base.
  second.options().settings = BaseSettings(first, true);
  std::vector<std::thread> runs;
  ProcessResult r1, r2;
  // Each thread starts one run and writes only its own result; the results are read after both
  // joins, so they need no lock.
  runs.emplace_back([&] { r1 = first.Run(); });
  runs.emplace_back([&] { r2 = second.Run(); });
  for (std::thread& t : runs) t.join();
  ASSERT_EQ(r1.status, 0) << first.Stderr();
  ASSERT_EQ(r2.status, 0) << second.Stderr();
  std::string db = first / "files.db";
  // Five own uploads from each board and one copy of the shared contents: 5 + 5 + 1 = 11.
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM files WHERE state = 'published'"), Lines{"11"});
  EXPECT_EQ(Sql(db, "SELECT count(*) FROM outcomes WHERE reason LIKE 'Duplicate file : %'"),
            Lines{"1"});
  // Exactly one of the two is published. Which one depends on the run that gets to the base first,
  // so the test does not name the winner.
  EXPECT_NE(first.In("up", "SAME.ZIP"), second.In("up", "COPY.ZIP"));
}

TEST(EndToEndFileBase, ImportFillsTheBaseFromABoardAndTheRunKnowsItsFiles) {
  // A board that ran without a file base.
  Board board;
  for (int i = 0; i < 4; ++i) {
    std::string name = "OLD" + std::to_string(i) + ".ZIP";
    board.Zip(name, {{"FILE_ID.DIZ", "Old file " + std::to_string(i) + "\r\nmore\r\n"},
                     {"DATA.TXT", std::string(1000 + i, 'o')}});
  }
  ASSERT_EQ(board.Run().status, 0);
  board.Zip("LOOSE.ZIP", {{"A.TXT", "no block"}});
  // Moved past the run straight into the upload directory, so the file has no block in files.bbs
  // and the import must count it as unlisted.
  std::filesystem::rename(board / "inbox/LOOSE.ZIP", board / "up/LOOSE.ZIP");
  std::string base = board / "files.db";
  ProcessResult r = RunProcess(
      {BinDir() + "/brimet-base", "--base", base, "import", board / "up", board / "files.bbs"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("imported 4 listed and 1 unlisted files"), std::string::npos) << r.out;
  // The import computes the digest from the file in the upload directory, the only form of it that
  // is still there.
  EXPECT_EQ(Sql(base, "SELECT sha256 FROM files WHERE name = 'OLD2.ZIP'"),
            Lines{Sha256Of(board / "up/OLD2.ZIP")});
  EXPECT_EQ(Sql(base, "SELECT description FROM files WHERE name = 'OLD2.ZIP'"),
            (Lines{"Old file 2", "more"}));
  // Importing again adds nothing.
  r = RunProcess(
      {BinDir() + "/brimet-base", "--base", base, "import", board / "up", board / "files.bbs"});
  EXPECT_NE(r.out.find("imported 0 listed and 0 unlisted files"), std::string::npos) << r.out;
  // An old file uploaded again is known by its content.
  board.dir().Write("inbox/AGAIN.ZIP", ReadFile(board / "up/OLD1.ZIP"));
  // The base is named in the settings only now, so whatever the run knows of the old files comes
  // from the import.
  board.options().settings = BaseSettings(board, true);
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("bad", "AGAIN.ZIP"));
  // The search ignores letter case, and it covers rejected uploads as well as published ones:
  // AGAIN.ZIP has no file in the upload directory.
  r = RunProcess({BinDir() + "/brimet-base", "--base", base, "find", "again"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("AGAIN.ZIP    rejected"), std::string::npos) << r.out;
  // A search without a match ends with status 1, so a script can tell it from a hit without
  // reading the output.
  r = RunProcess({BinDir() + "/brimet-base", "--base", base, "find", "nowhere"});
  EXPECT_EQ(r.status, 1);
  r = RunProcess({BinDir() + "/brimet-base", "--base", base, "list", "--json"});
  EXPECT_EQ(r.out.find("{\"files\":[\n{\"name\":\"OLD0.ZIP\",\"size\":"), 0u) << r.out;
  EXPECT_NE(r.out.find("\"description\":\"Old file 0\\nmore\""), std::string::npos) << r.out;
}

// A description may carry ANSI art: the file list keeps its bytes for the board to show, while
// brimet-base shows every control byte on the sysop's terminal as \xNN.
TEST(EndToEndFileBase, ListAndFindNeverSendAnUploadersEscapeSequences) {
  Board board;
  board.options().settings = BaseSettings(board, false);
  // The literal is split after \x07 because a hex escape takes every hex digit that follows: the C
  // of "Colour" would otherwise become part of it.
  const std::string art =
      "\x1b[2J\x1b]0;owned\x07"
      "Colour art\r\n";
  board.Zip("ART.ZIP", {{"FILE_ID.DIZ", art}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_NE(board.FileList().find("\x1b[2J\x1b]0;owned\x07"
                                  "Colour art"),
            std::string::npos);
  std::string base = board / "files.db";
  // Both commands print descriptions, so both are checked. The search word "colour" is found in
  // the description, as the name ART.ZIP does not hold it.
  for (Lines args : {Lines{"list"}, Lines{"find", "colour"}}) {
    SCOPED_TRACE(args[0]);
    Lines argv = {BinDir() + "/brimet-base", "--base", base};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\\x1B[2J\\x1B]0;owned\\x07Colour art"), std::string::npos) << r.out;
    // The length is given with the two bytes, and neither of them may occur anywhere in the
    // output, not just in the description checked above.
    EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07", 2)), std::string::npos) << r.out;
  }
}

// A user and a group made for one test and removed after it.
class ThrowawayUser {
 public:
  // The process id keeps test processes that run at the same time from using one name. The
  // commands' results are not looked at here: the ids are filled in only if the account can then
  // be found, and made() reports that.
  ThrowawayUser() : name_("brimet-t" + std::to_string(getpid())) {
    RunProcess({"/usr/sbin/groupadd", name_});
    RunProcess({"/usr/sbin/useradd", "-M", "-N", "-g", name_, "-s", "/usr/sbin/nologin", name_});
    if (const passwd* pw = getpwnam(name_.c_str())) {
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
    }
  }
  ~ThrowawayUser() {
    RunProcess({"/usr/sbin/userdel", name_});
    // userdel may have removed the group with its last member.
    if (getgrnam(name_.c_str()) != nullptr) RunProcess({"/usr/sbin/groupdel", name_});
  }
  // A copy would remove the account a second time when it is destroyed.
  ThrowawayUser(const ThrowawayUser&) = delete;
  ThrowawayUser& operator=(const ThrowawayUser&) = delete;

  // Id 0 is root and stands here for "not made". Check this before As(), which would otherwise run
  // the command with root's ids.
  bool made() const { return uid_ != 0; }
  gid_t gid() const { return gid_; }
  /// argv run as this user and group.
  std::vector<std::string> As(std::vector<std::string> argv) const {
    // Clearing the extra groups matters: the command would otherwise keep those of the caller, and
    // access through one of them would hide a wrong group or mode on the copy.
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                    "--regid=" + std::to_string(gid_), "--clear-groups"};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  // Each argument is put in single quotes for a shell, so none may hold a single quote itself. The
  // space at the end lets the caller add a redirection.
  std::string Command(const std::vector<std::string>& argv) const {
    std::string text;
    for (const std::string& a : As(argv)) text += "'" + a + "' ";
    return text;
  }

 private:
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// The base is the run's alone; the BBS's account, in the board's group, reads the copy that each
// run writes, and a reader that keeps that copy open never holds a run up.
TEST(EndToEndFileBase, TheBoardsGroupReadsTheCopyAndNeverHoldsTheRunUp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a user of the board's group";
  ThrowawayUser bbs;
  ASSERT_TRUE(bbs.made());
  Board board;
  // The other account must be able to pass through the board's directory to reach the copy in db.
  ASSERT_EQ(chmod(board.dir().path().c_str(), 0755), 0);
  board.dir().MakeDir("db");
  // The upload directory is the only place given the new group. The copy is expected to have this
  // group further down, so the run must take it from here.
  ASSERT_EQ(chown((board / "up").c_str(), 0, bbs.gid()), 0);
  board.options().settings = {"[brimet]", "FILE BASE = " + (board / "db/files.db")};
  board.Zip("FIRST.ZIP", {{"FILE_ID.DIZ", "The first\r\n"}});
  board.Zip("NODIZ.ZIP", {{"README.TXT", "none"}});
  ASSERT_EQ(board.Run().status, 0);

  const std::string copy = board / "db/files.db.snapshot";
  struct stat st {};
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, bbs.gid());
  const std::vector<std::string> list = {BinDir() + "/brimet-base", "--base", board / "db/files.db",
                                         "list"};
  // Run as the other account, the tool is given the path of the base but reads the copy beside it,
  // and says so on standard error.
  ProcessResult r = RunProcess(bbs.As(list), {.stderrFile = board / "err"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("FIRST.ZIP"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("NODIZ.ZIP    rejected"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("reading " + copy), std::string::npos) << r.err;

  // A reader of the copy keeps a transaction open while the next run works.
  FILE* reader = popen((bbs.Command({"/usr/bin/sqlite3", copy}) + ">/dev/null").c_str(), "w");
  ASSERT_NE(reader, nullptr);
  // In SQLite a plain BEGIN takes no lock yet; it is the SELECT that starts the read, which then
  // lasts until the transaction ends.
  std::fputs("BEGIN; SELECT count(*) FROM files;\n", reader);
  // Without the flush the lines could wait in this process's buffer, and the reader would hold
  // nothing during the run.
  std::fflush(reader);
  // Gives the reader time to start and carry out the SELECT before the next run begins.
  usleep(300 * 1000);
  board.Zip("SECOND.ZIP", {{"FILE_ID.DIZ", "The second\r\n"}});
  EXPECT_EQ(board.Run().status, 0);
  // Must come after the run: closing the pipe ends the reader's input and with it the transaction,
  // and the call waits until the reader has gone.
  pclose(reader);
  EXPECT_TRUE(board.In("up", "SECOND.ZIP"));
  // Finding the second upload shows that the copy was renewed even though a reader had the earlier
  // one open.
  r = RunProcess(
      bbs.As({BinDir() + "/brimet-base", "--base", board / "db/files.db", "find", "second"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("SECOND.ZIP"), std::string::npos) << r.out;
}

// What brimet-base says of its own use: help, a base that is not there, and contents imported
// twice under other names.
TEST(EndToEndFileBase, BrimetBaseHelpMissingBaseAndDuplicateImports) {
  Board board;
  const std::string tool = BinDir() + "/brimet-base", base = board / "files.db";
  ProcessResult r = RunProcess({tool, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("usage: brimet-base"), 0u) << r.out;
  for (const char* command : {"list", "find"}) {
    SCOPED_TRACE(command);
    // SQLite by default creates a database that is missing, so a mistyped path could leave an
    // empty base behind. The tool must report it and create nothing.
    std::vector<std::string> argv = {tool, "--base", board / "TYPO.db", command};
    if (std::string(command) == "find") argv.push_back("x");
    r = RunProcess(argv, {.stderrFile = board / "err"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("brimet-base: no file base " + (board / "TYPO.db")), 0u) << r.err;
    EXPECT_FALSE(std::filesystem::exists(board / "TYPO.db"));
  }
  // Three files of the same bytes: the first listed one is imported, the others named.
  board.Zip("A.ZIP", {{"FILE_ID.DIZ", "Same\r\n"}});
  std::string bytes = ReadFile(board / "inbox/A.ZIP");
  board.dir().Write("inbox/B.ZIP", bytes);
  board.dir().Write("inbox/C.ZIP", bytes);
  // This run has no file base and so no check by content: all three names are published and
  // listed, which gives the import its duplicates.
  ASSERT_EQ(board.Run().status, 0);
  r = RunProcess({tool, "--base", base, "import", board / "up", board / "files.bbs"},
                 {.stderrFile = board / "err"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The three blocks add up as one imported and two the same as another. The import also makes the
  // base, which no run has written here, while list and find refuse a missing one.
  EXPECT_NE(r.out.find("imported 1 listed and 0 unlisted files (0 blocks without a file, 0 already "
                       "known, 2 the same file as another)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("brimet-base: B.ZIP is the same file as A.ZIP in " + (board / "up") +
                       " (published): not imported"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Sql(base, "SELECT name FROM files"), Lines{"A.ZIP"});
}

TEST(EndToEndList, JsonGivesFamilyCountAndUtf8Names) {
  Board board;
  // Byte 0x82 is é in code page 437; JSON needs UTF-8, so the name is expected converted.
  board.dir().Write("inbox/CP.ZIP", ZipBuilder().Add("CAF\x82.TXT", "x").Add("A.TXT", "y").Build());
  board.dir().Write("inbox/NOT.ZIP", "plain text");
  ProcessResult r = RunProcess({BinDir() + "/brimet-list", "--json", "CP.ZIP", "NOT.ZIP"},
                               {.cwd = board / "inbox"});
  // One archive that cannot be read makes the status 1, yet the output is still a complete array,
  // with an error object in that archive's place.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "[{\"archive\":\"CP.ZIP\",\"family\":\"ZIP\",\"entries\":2,\"names\":[\"CAFé.TXT\","
            "\"A.TXT\"]},\n{\"archive\":\"NOT.ZIP\",\"error\":\"cannot be read\"}]\n");
}

}  // namespace
}  // namespace brimet::testing
