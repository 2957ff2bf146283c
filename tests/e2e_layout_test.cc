// The board the README lays out, with the run as a user of its own and the BBS as a second user
// in the group they share: only the run writes where the BBS offers files, and a layout that
// lets anyone else write there is named at the start of every run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "testing/board.h"

namespace brimet::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kRunUser = 5001;   // "brimet"
constexpr uid_t kBbsUser = 5002;   // the BBS's account
constexpr gid_t kBbsGroup = 5000;  // "bbs", which both share

ProcessResult AsUser(uid_t uid, std::vector<std::string> argv, ProcessOptions options = {}) {
  std::vector<std::string> prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(kBbsGroup), "--clear-groups",
                                     "--"};
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return RunProcess(argv, options);
}

void Own(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), uid, kBbsGroup), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// The run, as the service starts it: its own user, group bbs, umask 002.
ProcessResult RunAsTheRunsUser(Board& board) {
  board.dir().Write("board.cfg", board.Config());
  return AsUser(
      kRunUser,
      {"/bin/sh", "-c", "umask 002 && exec \"$0\" \"$@\"", BinDir() + "/brimet",
       board / "board.cfg"},
      {.cwd = board / "inbox",
       .env = {{"TERM", "dumb"}, {"BRIMET_SETTLE", "0"}, {"STATE_DIRECTORY", board / "state"}},
       .stderrFile = board / "stderr.txt"});
}

std::string Warning(const Board& board, int line, const char* dir, const char* fix) {
  return "brimet: line " + std::to_string(line) + " \"" + (board / dir) +
         "\": its group can write this directory (mode 2775), and could put unscanned files " +
         "there or replace published ones; make it the run's user's and " + fix + "\n";
}

TEST(EndToEndLayout, OnlyTheRunWritesWhereTheBoardOffersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  Board board;
  board.dir().MakeDir("state");
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}});
  board.Zip("EVIL.ZIP", {{"FILE_ID.DIZ", "Never scanned\r\n"}});
  fs::rename(board / "inbox/EVIL.ZIP", board / "src/EVIL.UPL");
  // The README's set-up: the board's own directories the run's, the inbox shared with the BBS,
  // the upload directory readable by the BBS, the failed one by the group only.
  Own(board.dir().path(), kRunUser, 0755);
  Own(board / "state", kRunUser, 0700);
  Own(board / "inbox", kRunUser, 02775);
  Own(board / "up", kRunUser, 02755);
  Own(board / "bad", kRunUser, 02750);
  Own(board / "inbox/GOOD.ZIP", kBbsUser, 0644);
  ProcessResult r = RunAsTheRunsUser(board);
  ASSERT_EQ(r.status, 0) << r.out << ReadFile(board / "stderr.txt");
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
  EXPECT_EQ(ReadFile(board / "stderr.txt").find("can write this directory"), std::string::npos);

  // The BBS's account can put nothing where the board offers files, nor replace what is there.
  const std::string published = ReadFile(board / "up/GOOD.ZIP");
  EXPECT_NE(AsUser(kBbsUser, {"/bin/cp", board / "src/EVIL.UPL", board / "up/EVIL.ZIP"}).status, 0);
  EXPECT_NE(AsUser(kBbsUser, {"/bin/cp", board / "src/EVIL.UPL", board / "bad/EVIL.ZIP"}).status,
            0);
  fs::copy_file(board / "src/EVIL.UPL", board / "inbox/EVIL.ZIP");
  Own(board / "inbox/EVIL.ZIP", kBbsUser, 0644);
  EXPECT_NE(
      AsUser(kBbsUser, {"/bin/mv", "-f", board / "inbox/EVIL.ZIP", board / "up/GOOD.ZIP"}).status,
      0);
  EXPECT_EQ(ReadFile(board / "up/GOOD.ZIP"), published);
  EXPECT_FALSE(board.In("up", "EVIL.ZIP"));
  fs::remove(board / "inbox/EVIL.ZIP");

  // The layout that let the group write there: every run names both directories and the fix.
  Own(board / "up", kRunUser, 02775);
  Own(board / "bad", kRunUser, 02775);
  r = RunAsTheRunsUser(board);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_EQ(ReadFile(board / "stderr.txt"),
            Warning(board, 2, "up", "chmod 2755 (the BBS reads it)") +
                Warning(board, 3, "bad", "chmod 2750 (the BBS need not see it)") +
                "brimet: no upload named *.ZIP in the inbox " + (board / "inbox") + "\n" +
                "brimet: 0 processed, 0 moved, 0 failed, 0 left\n");
  // And rightly so: the BBS's account could now publish an unscanned file.
  EXPECT_EQ(AsUser(kBbsUser, {"/bin/cp", board / "src/EVIL.UPL", board / "up/EVIL.ZIP"}).status, 0);
}

// Every command the run builds fits a program's 126-character tail: a long work directory is
// handed over relative to the programs' current directory, a left-over temporary directory of
// the run's own is emptied and used again, and what cannot fit ends the run with 6 before any
// upload, naming the line to shorten.
TEST(EndToEndLayout, CommandsFitTheTail) {
  const std::string deep(50, 'd');
  struct Case {
    const char* what;
    std::string workDir;  // under the board
    std::string scanOptions;
    std::string reason;  // the line on stderr that ends the run; empty: the run completes
  } cases[] = {
      {"a long work directory", deep, "", ""},
      {"a work directory too long even from the private directory", deep + "/" + deep, "",
       "line 6 \"@/" + deep + "/" + deep + "\": the temporary path ..\\" + deep + "\\" + deep +
           "\\BR101100.$$$ is 117 characters long, even from the private directory; at most 78 "
           "fit\n"},
      {"scanner options too long", "", "/DB=" + BinDir() + "/signatures /" + std::string(100, 'o'),
       "line 14 \"/DB=" + BinDir() + "/signatures /" + std::string(100, 'o') +
           "\": SCAN.EXE's command, with the temporary path .\\BR101100.$$$ would be " +
           std::to_string(BinDir().size() + 132) + " characters long; at most 126 fit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board({.scan = true});
    auto here = [&](std::string text) {
      for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, board.dir().path());
      return text;
    };
    if (!c.workDir.empty()) {
      board.options().workDir = board.dir().MakeDir(c.workDir);
      // What a killed run left there, in a temporary directory of the run's own.
      board.dir().Write(c.workDir + "/BR101100.$$$/OLD.COM", EicarTestFile());
      board.dir().Write(c.workDir + "/BR101100.$$$/ARCHIVE.$$$/OLD.ZIP", "old");
      ASSERT_EQ(chmod((board / (c.workDir + "/BR101100.$$$")).c_str(), 0700), 0);
    }
    if (!c.scanOptions.empty()) board.options().scanOptions = c.scanOptions;
    board.Zip("CLEAN.ZIP", {{"FILE_ID.DIZ", "Clean\r\n"}, {"PROG.EXE", "MZ clean"}});
    board.Zip("VIRUS.ZIP", {{"FILE_ID.DIZ", "Infected\r\n"}, {"GAME.COM", EicarTestFile()}});
    ProcessResult r = board.Run();
    if (c.reason.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << board.Stderr();
      EXPECT_TRUE(board.In("up", "CLEAN.ZIP"));
      EXPECT_TRUE(board.In("bad", "VIRUS.ZIP"));
      EXPECT_EQ(board.LogLines(),
                (std::vector<std::string>{"CLEAN.ZIP successfully moved and description added",
                                          "VIRUS Detected in .ZIP : VIRUS.ZIP"}));
      EXPECT_FALSE(fs::exists(board / (c.workDir + "/BR101100.$$$")));
    } else {
      EXPECT_EQ(r.status, 6);
      EXPECT_EQ(r.out, "BRIMET v 1.41\r\n\r\nERROR: - A command line is too long.\r\n");
      EXPECT_EQ(board.Stderr().rfind("brimet: " + here(c.reason), 0), 0u) << board.Stderr();
      EXPECT_TRUE(board.In("inbox", "CLEAN.ZIP"));
      EXPECT_TRUE(board.In("inbox", "VIRUS.ZIP"));
    }
  }
}

}  // namespace
}  // namespace brimet::testing
