// Whole runs of the built program over archives made by Info-ZIP zip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "testing/board.h"
#include "testing/zip_builder.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

std::string ZipComment(const std::string& archive) {
  return RunProcess({"/usr/bin/unzip", "-z", archive}).out;
}

time_t ModTime(const std::string& path) {
  // The modification time in whole seconds.
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtime;
}

TEST(EndToEndRun, EveryOutcomeOfThePipeline) {
  Board board;
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "A good upload\r\n"}, {"PROG.EXE", "MZ"}});
  board.Zip("NODIZ.ZIP", {{"README.TXT", "no description"}});
  // DOS names know no case: a description stored in lower or mixed case is the description,
  // but only at the archive's root.
  board.Zip("LOWER.ZIP", {{"file_id.diz", "lower case\r\n"}});
  board.Zip("MIXED.ZIP", {{"File_Id.Diz", "mixed case\r\n"}, {"README.TXT", "r"}});
  board.Zip("INDIR.ZIP", {{"DOCS/FILE_ID.DIZ", "in a directory\r\n"}});
  board.dir().Write("inbox/NOTZIP.ZIP", "this is plain text, not an archive\r\n");
  // A description whose data is damaged: listed, but PKUNZIP.EXE cannot extract it.
  {
    std::string bytes = ZipBuilder().Add("FILE_ID.DIZ", "0123456789abcdef\r\n").Build();
    bytes.replace(bytes.find("0123456789abcdef"), 4, "XXXX");
    board.dir().Write("inbox/BADDIZ.ZIP", bytes);
  }
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(
      board.LogLines(),
      (Lines{"ERROR encountered moving file : BADDIZ.ZIP",
             "GOOD.ZIP successfully moved and description added", "NO .DIZ found in : INDIR.ZIP",
             "LOWER.ZIP successfully moved and description added",
             "MIXED.ZIP successfully moved and description added", "NO .DIZ found in : NODIZ.ZIP",
             "ERROR in .ZIP : NOTZIP.ZIP"}));
  for (const char* name : {"GOOD.ZIP", "LOWER.ZIP", "MIXED.ZIP"}) EXPECT_TRUE(board.In("up", name));
  for (const char* name : {"BADDIZ.ZIP", "NODIZ.ZIP", "INDIR.ZIP", "NOTZIP.ZIP"}) {
    EXPECT_TRUE(board.In("bad", name)) << name;
    EXPECT_FALSE(board.In("inbox", name)) << name;
  }
  for (const char* name : {"FILE_ID.DIZ", "file_id.diz", "File_Id.Diz"})
    EXPECT_FALSE(board.In("inbox", name)) << name;
  // The block: name at 1, the size right-aligned in 14-21, the date at 24, the text at 34.
  auto size = [&](const std::string& name) {
    char text[16];
    std::snprintf(text, sizeof text, "%8lld",
                  static_cast<long long>(std::filesystem::file_size(board / ("up/" + name))));
    return std::string(text);
  };
  EXPECT_EQ(board.FileList(), "GOOD.ZIP     " + size("GOOD.ZIP") + "  01-05-93  A good upload\r\n" +
                                  "LOWER.ZIP    " + size("LOWER.ZIP") +
                                  "  01-05-93  lower case\r\n" + "MIXED.ZIP    " +
                                  size("MIXED.ZIP") + "  01-05-93  mixed case\r\n");
  // The archive keeps its date and time of day.
  time_t t = ModTime(board / "up/GOOD.ZIP");
  tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(
      (std::vector<int>{local.tm_year, local.tm_mon, local.tm_mday, local.tm_hour, local.tm_min}),
      (std::vector<int>{93, 0, 5, 14, 7}));
  // The last archive, NOTZIP.ZIP, reached only the first step; seven archives were processed.
  EXPECT_EQ(board.Markers(), "100000");
  EXPECT_EQ(board.Row(13).substr(2, 4), "   7");
  EXPECT_EQ(board.Row(12).substr(2, 4), "   3");
  EXPECT_NE(board.Row(16).find("Percentage Read : 100"), std::string::npos);
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

TEST(EndToEndRun, ScanningAcceptsCleanAndRejectsInfected) {
  Board board({.scan = true, .comment = true});
  board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}, {"PROG.EXE", "MZ clean"}});
  board.Zip("VIRUS.ZIP", {{"FILE_ID.DIZ", "Not clean\r\n"}, {"GAME.COM", EicarTestFile()}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"CLEAN.ZIP successfully moved and description added",
                                     "VIRUS Detected in .ZIP : VIRUS.ZIP"}));
  EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
  EXPECT_TRUE(board.In("bad", "VIRUS.ZIP"));
  EXPECT_FALSE(board.In("inbox", "BR101100.$$$"));
  // The accepted archive carries the comment; the rejected one does not.
  EXPECT_NE(ZipComment(board / "up/CLEAN.ZIP").find("Checked by BRIMET"), std::string::npos);
  EXPECT_EQ(ZipComment(board / "bad/VIRUS.ZIP").find("Checked by BRIMET"), std::string::npos);
  EXPECT_EQ(RunProcess({"/usr/bin/unzip", "-tqq", board / "up/CLEAN.ZIP"}).status, 0);
  // The list gives the size of the archive as published, with its comment.
  const std::string list = board.FileList();
  EXPECT_EQ(list.substr(0, 10), "CLEAN.ZIP ");
  EXPECT_EQ(std::stoll(list.substr(13, 8)),
            static_cast<long long>(std::filesystem::file_size(board / "up/CLEAN.ZIP")));
  // The scan cleared the meter rows; the last archive reached the scan step only.
  EXPECT_EQ(board.Markers(), "111000");
  EXPECT_EQ(board.Row(15).find("\xda"), std::string::npos);
}

TEST(EndToEndRun, LeftoverTemporaryFilesDoNotCondemnTheNextArchive) {
  Board board({.scan = true, .workDir = ""});
  board.options().workDir = board / "work";
  board.dir().Write("work/BR101100.$$$/OLD/GAME.COM", EicarTestFile());
  board.dir().Write("work/BR101100.$$$/LEFTOVER.COM", EicarTestFile());
  board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}, {"PROG.EXE", "MZ clean"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
  EXPECT_FALSE(std::filesystem::exists(board / "work/BR101100.$$$"));
}

TEST(EndToEndRun, AScannerThatCannotStartLeavesTheArchive) {
  Board board({.scan = true});
  chmod((board / "scan/SCAN.EXE").c_str(), 0644);
  board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(board.LogLines(), (Lines{"ERROR executing SCAN : CLEAN.ZIP"}));
  // Its original went under the run's lease: the run's copy stays claimed, not put back into
  // the inbox, and the next run takes it before the inbox's uploads.
  EXPECT_TRUE(board.In(Board::kPrivateDir, "CLEAN.ZIP"));
  EXPECT_FALSE(board.In("inbox", "CLEAN.ZIP"));
  EXPECT_FALSE(board.In("up", "CLEAN.ZIP"));
  chmod((board / "scan/SCAN.EXE").c_str(), 0755);
  board.Zip("AAA.ZIP", {{"FILE_ID.DIZ", "First in the inbox\r\n"}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
  EXPECT_FALSE(board.In(Board::kPrivateDir, "CLEAN.ZIP"));
  std::vector<std::string> lines = board.LogLines();
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  EXPECT_LT(at("CLEAN.ZIP successfully moved and description added"),
            at("AAA.ZIP successfully moved and description added"))
      << board.Log();
  EXPECT_NE(at("AAA.ZIP successfully moved and description added"), lines.end()) << board.Log();
}

TEST(EndToEndRun, CountersOverThreeArchivesWithTheSecondRejected) {
  Board board({.log = false});
  board.Zip("a.zip", {{"FILE_ID.DIZ", "first\r\n"}});
  board.Zip("B.Zip", {{"README", "no description"}});
  board.Zip("C.ZIP", {{"FILE_ID.DIZ", "third\r\nsecond line\r\n"}});
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(board / "brimet.log"));
  EXPECT_TRUE(board.In("up", "a.zip"));
  EXPECT_TRUE(board.In("bad", "B.Zip"));
  EXPECT_TRUE(board.In("up", "C.ZIP"));
  EXPECT_EQ(board.Row(12).substr(2, 4), "   2");
  EXPECT_EQ(board.Row(13).substr(2, 4), "   3");
  // Names sort by their bytes: capitals before small letters.
  EXPECT_EQ(board.Row(4).substr(29, 12), "a.zip       ");
  // Scanning and the comment were off: their markers stay pending.
  EXPECT_EQ(board.Markers(), "110011");
  std::string list = board.FileList();
  EXPECT_EQ(list.substr(0, 6), "C.ZIP ");
  EXPECT_NE(list.find("second line\r\na.zip "), std::string::npos);
  EXPECT_NE(list.find("\r\n" + std::string(33, ' ') + "second line\r\n"), std::string::npos);
}

TEST(EndToEndRun, NoArchivesEndsWithCodeTwo) {
  Board board;
  board.dir().Write("inbox/Cool Game v2.zip", "a long name is not an upload BRIMET sees");
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "BRIMET v 1.41\r\n\r\nERROR: - No ZIP files in current DIR.\r\n");
  EXPECT_EQ(board.LogLines(), (Lines{"No archive files found."}));
  EXPECT_EQ(board.Log().substr(0, 47), std::string(45, '*') + "\r\n");
  EXPECT_TRUE(board.In("inbox", "Cool Game v2.zip"));
}

// Under cron every minute: an empty inbox gives status 2 and not a word, on the screen or in
// the log; with an upload the quiet run is a run like any other.
TEST(EndToEndRun, QuietWithNothingToDoSaysNothing) {
  Board board;
  board.dir().Write("board.cfg", board.Config());
  auto quietRun = [&] {
    return RunProcess({BinDir() + "/brimet", "--quiet", board / "board.cfg"},
                      {.cwd = board / "inbox", .env = {{"TERM", "dumb"}}});
  };
  ProcessResult r = quietRun();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(board.Log(), "");
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "good\r\n"}});
  r = quietRun();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(board.LogLines(), Lines{"GOOD.ZIP successfully moved and description added"});
  // A copy that a stopped run left in its private directory counts, with the inbox empty.
  board.Zip("LEFT.ZIP", {{"FILE_ID.DIZ", "left\r\n"}});
  std::filesystem::rename(board / "inbox/LEFT.ZIP", board / ".brimet-inbox/LEFT.ZIP");
  EXPECT_EQ(quietRun().status, 0);
  EXPECT_TRUE(board.In("up", "LEFT.ZIP"));
}

// A quiet run sees everything: an upload a stopped run left claimed is work, and a file no run
// will take is told, once per file and not every minute, until it is gone.
TEST(EndToEndRun, QuietRunsSeeClaimedUploadsAndTellUntakenFilesOnce) {
  Board board;
  board.dir().MakeDir("state");
  board.dir().Write("board.cfg", board.Config());
  auto quietRun = [&] {
    return RunProcess({BinDir() + "/brimet", "--quiet", board / "board.cfg"},
                      {.cwd = board / "inbox",
                       .env = {{"TERM", "dumb"}, {"STATE_DIRECTORY", board / "state"}},
                       .stderrFile = board / "stderr.txt"});
  };
  board.dir().Write("inbox/Cool Game v2.zip", "not 8.3");
  board.dir().Write("inbox/INVADERS.7Z", "not a ZIP");
  const std::string told =
      "brimet: not taken by any run (not an 8.3 name ending in .ZIP): Cool Game v2.zip, "
      "INVADERS.7Z\n";
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string err;
  } steps[] = {
      {"first seen", [] {}, told},
      {"seen again", [] {}, ""},
      {"one is gone", [&] { std::filesystem::remove(board / "inbox/INVADERS.7Z"); }, ""},
      {"it came back", [&] { board.dir().Write("inbox/INVADERS.7Z", "again"); },
       "brimet: not taken by any run (not an 8.3 name ending in .ZIP): INVADERS.7Z\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ProcessResult r = quietRun();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, step.err);
  }
  EXPECT_EQ(board.Log(), "");
  // An upload that a killed run left claimed, the inbox empty of archives.
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "good\r\n"}});
  std::filesystem::rename(board / "inbox/GOOD.ZIP", board / ".brimet-inbox/GOOD.ZIP");
  ProcessResult r = quietRun();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
  EXPECT_EQ(board.LogLines(), Lines{"GOOD.ZIP successfully moved and description added"});
}

TEST(EndToEndRun, CommentOffLeavesTheArchiveAsItWas) {
  Board board({.comment = false});
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "good\r\n"}});
  std::string before = ReadFile(board / "inbox/GOOD.ZIP");
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_EQ(ReadFile(board / "up/GOOD.ZIP"), before);
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// An extractor that says it succeeded but leaves no FILE_ID.DIZ: the archive is rejected
// without a log line.
TEST(EndToEndRun, AnExtractionThatLeavesNoDescriptionRejectsSilently) {
  Board board;
  std::filesystem::remove(board / "pk/PKUNZIP.EXE");
  board.dir().Write("pk/PKUNZIP.EXE", "#!/bin/sh\nexit 0\n");
  chmod((board / "pk/PKUNZIP.EXE").c_str(), 0755);
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "good\r\n"}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("bad", "GOOD.ZIP"));
  EXPECT_EQ(board.LogLines(), Lines{});
  EXPECT_EQ(board.FileList(), "");
  EXPECT_EQ(board.Markers(), "110010");
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// Two digits of a year cannot tell 1975 from 2075: an archive keeps its own date.
TEST(EndToEndRun, AnArchiveKeepsADateBeforeNineteenEighty) {
  Board board;
  board.Zip("OLD.ZIP", {{"FILE_ID.DIZ", "old\r\n"}}, "197506151200");
  ASSERT_EQ(board.Run().status, 0);
  time_t t = ModTime(board / "up/OLD.ZIP");
  tm local{};
  localtime_r(&t, &local);
  EXPECT_EQ(local.tm_year + 1900, 1975);
  EXPECT_NE(board.FileList().find("06-15-75"), std::string::npos);
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// Of two spellings the first is the description: no spelling of it is left for the next one.
TEST(EndToEndRun, NoDescriptionOfAnyCaseIsLeftBehind) {
  Board board;
  board.dir().Write("inbox/A.ZIP", ZipBuilder()
                                       .Add("FILE_ID.DIZ", "the real one\r\n")
                                       .Add("file_id.diz", "a second spelling\r\n")
                                       .Build());
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "A.ZIP"));
  EXPECT_NE(board.FileList().find("the real one"), std::string::npos);
  EXPECT_EQ(board.FileList().find("second spelling"), std::string::npos);
  EXPECT_FALSE(board.In("inbox", "file_id.diz"));
  EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// A missing log is made under the name as the configuration gives it; one that is there in
// another case is found and kept.
TEST(EndToEndRun, TheLogKeepsTheNameItWasGiven) {
  Board board;
  board.Zip("A.ZIP", {{"FILE_ID.DIZ", "a\r\n"}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_TRUE(std::filesystem::exists(board / "brimet.log"));
  EXPECT_FALSE(std::filesystem::exists(board / "BRIMET.LOG"));
  std::filesystem::rename(board / "brimet.log", board / "BRIMET.LOG");
  board.Zip("B.ZIP", {{"FILE_ID.DIZ", "b\r\n"}});
  ASSERT_EQ(board.Run().status, 0);
  EXPECT_FALSE(std::filesystem::exists(board / "brimet.log"));
  EXPECT_EQ(board.LogLines().back(), "B.ZIP successfully moved and description added");
  EXPECT_NE(board.Log().find("A.ZIP successfully"), std::string::npos);
}

}  // namespace
}  // namespace brimet::testing
