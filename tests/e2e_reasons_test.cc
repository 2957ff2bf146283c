// What a run tells on standard error: the reason of every upload it did not publish, as the
// programs gave it, the run's sum, and the inbox's files that no run takes; and a run stopped
// by a signal in the middle of a scan leaves its temporary directory empty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "testing/board.h"
#include "testing/eicar.h"

namespace brimet::testing {
namespace {

bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The line of the text that starts with `start`, or "".
std::string LineStarting(const std::string& text, const std::string& start) {
  size_t at = ("\n" + text).find("\n" + start);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(EndToEndReasons, RejectedUploadsTheSumAndUntakenFilesReachStandardError) {
  Board board({.scan = true});
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "A good one\r\n"}, {"GAME.EXE", "program"}});
  board.Zip("NODIZ.ZIP", {{"README.TXT", "no description"}});
  board.Zip("EVIL.ZIP", {{"FILE_ID.DIZ", "Evil\r\n"}, {"EICAR.COM", EicarTestFile()}});
  // An encrypted entry, as Info-ZIP zip makes it with a password.
  std::string src = board.dir().MakeDir("src/secret");
  board.dir().Write("src/secret/FILE_ID.DIZ", "Secret\r\n");
  board.dir().Write("src/secret/SECRET.TXT", "hidden text");
  RunProcess({"/usr/bin/zip", "-q", "-X", "-P", "pass", board / "inbox/SECRET.ZIP", "FILE_ID.DIZ",
              "SECRET.TXT"},
             {.cwd = src});
  board.dir().Write("inbox/Cool Game v2.zip", "not 8.3");
  board.dir().Write("inbox/GAME.ARJ", "not a ZIP");
  board.dir().MakeDir("inbox/SUBDIR");
  // A name the run would take that is no plain file: the catalogue passes it over.
  ASSERT_EQ(mkfifo((board / "inbox/PIPE.ZIP").c_str(), 0644), 0);

  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
  // The log keeps its own lines.
  EXPECT_EQ(board.LogLines(), (std::vector<std::string>{
                                  "VIRUS Detected in .ZIP : EVIL.ZIP",
                                  "GOOD.ZIP successfully moved and description added",
                                  "NO .DIZ found in : NODIZ.ZIP", "ERROR in .ZIP : SECRET.ZIP"}));

  // PKUNZIP.EXE's reason, relayed as it came and in the upload's own line.
  EXPECT_TRUE(HasLine(r.err,
                      "brimet: SECRET.ZIP: PKUNZIP.EXE: SECRET.TXT: encrypted, cannot be "
                      "extracted"))
      << r.err;
  EXPECT_TRUE(HasLine(r.err,
                      "brimet: SECRET.ZIP: to the failed directory: damaged: PKUNZIP.EXE: "
                      "SECRET.TXT: encrypted, cannot be extracted (exit 3)"))
      << r.err;
  // SCAN.EXE's signature name.
  std::string evil = LineStarting(r.err, "brimet: EVIL.ZIP: to the failed directory: virus: ");
  EXPECT_NE(evil.find("/EICAR.COM: "), std::string::npos) << r.err;
  EXPECT_NE(evil.find("Eicar"), std::string::npos) << evil;
  EXPECT_NE(evil.find(" FOUND (exit 1)"), std::string::npos) << evil;
  EXPECT_TRUE(
      HasLine(r.err, "brimet: NODIZ.ZIP: to the failed directory: no FILE_ID.DIZ at its root"))
      << r.err;
  EXPECT_EQ(LineStarting(r.err, "brimet: GOOD.ZIP"), "");
  EXPECT_TRUE(HasLine(r.err, "brimet: 4 processed, 1 moved, 3 failed, 0 left")) << r.err;
  EXPECT_TRUE(HasLine(r.err,
                      "brimet: not taken by any run (not an 8.3 name ending in .ZIP): Cool Game "
                      "v2.zip, GAME.ARJ"))
      << r.err;
  EXPECT_TRUE(HasLine(r.err, "brimet: not taken by any run (not a plain file): PIPE.ZIP")) << r.err;
}

// Its original gone from the inbox under the run's lease, the copy stays claimed for the next
// run, and the line says so.
TEST(EndToEndReasons, AnUploadLeftIsToldWithItsReason) {
  Board board({.scan = true});
  board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "program"}});
  // A scanner that cannot be started: the upload is not certified and stays.
  std::filesystem::permissions(board / "scan/SCAN.EXE", std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  ProcessResult r = board.Run();
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(board.In(Board::kPrivateDir, "GAME.ZIP"));
  EXPECT_FALSE(board.In("inbox", "GAME.ZIP"));
  std::string line = LineStarting(r.err, "brimet: GAME.ZIP: left for the next run: not scanned: ");
  EXPECT_NE(line.find("SCAN.EXE"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.err, "brimet: 1 processed, 0 moved, 0 failed, 1 left")) << r.err;
}

// A scanner that shows what it was given, then takes its time, so that a signal finds the
// run in the middle of the scan with the archive extracted.
void SlowScanner(Board& board) {
  board.dir().Write("scan/SCAN.EXE",
                    "#!/bin/sh\nls \"$1\" > \"" + board / "scanning" + "\"\nexec sleep 60\n");
  std::filesystem::permissions(board / "scan/SCAN.EXE", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
}

TEST(EndToEndReasons, ABreakSignalDuringAScanEmptiesTheTemporaryDirectory) {
  struct Case {
    int sig;
    bool group;  // to the run's process group, as the keyboard sends it
  };
  for (Case c : {Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(strsignal(c.sig));
    Board board({.scan = true});
    board.dir().MakeDir("work");
    board.options().workDir = board / "work";
    SlowScanner(board);
    board.Zip("GAME.ZIP", {{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "program"}});
    pid_t pid = board.StartRun();
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(board / "scanning") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string temp = board / "work/BR101100.$$$";
    ASSERT_TRUE(std::filesystem::exists(temp + "/GAME.EXE"));
    kill(c.group ? -pid : pid, c.sig);
    EXPECT_EQ(WaitProcess(pid), 128 + c.sig);
    EXPECT_TRUE(std::filesystem::is_directory(temp));
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    // The upload waits, claimed, for the next run, which takes it up; the scanner is gone.
    EXPECT_TRUE(board.In(".brimet-inbox", "GAME.ZIP") || board.In("inbox", "GAME.ZIP"));
    board.dir().Write("scan/SCAN.EXE", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(board.Run().status, 0);
    EXPECT_TRUE(board.In("up", "GAME.ZIP"));
  }
}

}  // namespace
}  // namespace brimet::testing
