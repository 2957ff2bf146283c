// Runs at the same time: two runs in one inbox take every archive exactly once, and runs in
// different inboxes that share a work directory never scan each other's files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <set>

#include "testing/board.h"

namespace brimet::testing {
namespace {

using Lines = std::vector<std::string>;

// The log lines of every run, run headers left out.
Lines AllLogLines(const std::string& log) {
  Lines lines;
  size_t at = 0;
  int skip = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    at = end + 2;
    if (line == std::string(45, '*')) skip = 3;
    if (skip > 0) {
      --skip;
      continue;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string Description(int i) { return "Upload number " + std::to_string(i); }

TEST(EndToEndConcurrent, TwoRunsInOneInboxTakeEveryArchiveOnce) {
  Board board({.scan = true, .comment = true});
  constexpr int kArchives = 30;
  std::set<std::string> good, bad;
  for (int i = 0; i < kArchives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "UP%03d.ZIP", i);
    std::map<std::string, std::string> files = {{"PROG.EXE", "MZ " + std::to_string(i)}};
    if (i % 5 == 2) {
      files["README.TXT"] = "no description";
      bad.insert(name);
    } else {
      files["FILE_ID.DIZ"] = Description(i) + "\r\nby uploader " + std::to_string(i) + "\r\n";
      good.insert(name);
    }
    board.Zip(name, files);
  }

  std::vector<ProcessResult> runs = board.RunTogether(2);
  // Whichever run got the inbox first did all the work; the other found nothing left.
  std::multiset<int> statuses = {runs[0].status, runs[1].status};
  EXPECT_TRUE(statuses == (std::multiset<int>{0, 2}) || statuses == (std::multiset<int>{0, 0}))
      << runs[0].status << " " << runs[1].status << "\n"
      << runs[0].out << runs[1].out;

  for (const std::string& name : good) {
    EXPECT_TRUE(board.In("up", name)) << name;
    EXPECT_FALSE(board.In("bad", name)) << name;
  }
  for (const std::string& name : bad) EXPECT_TRUE(board.In("bad", name)) << name;
  for (const std::string& name : good) EXPECT_FALSE(board.In("inbox", name)) << name;
  for (const std::string& name : bad) EXPECT_FALSE(board.In("inbox", name)) << name;
  EXPECT_FALSE(board.In("inbox", "FILE_ID.DIZ"));

  // Each good archive has exactly one block, and it holds its own description.
  std::string list = board.FileList();
  std::map<std::string, int> blocks;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "the list ends in a partial line";
    std::string line = list.substr(at, end - at);
    at = end + 2;
    if (line[0] == ' ') continue;  // a second description line
    std::string name = line.substr(0, line.find(' '));
    ASSERT_TRUE(good.count(name)) << "a block for " << name;
    ++blocks[name];
    int i = std::stoi(name.substr(2, 3));
    EXPECT_EQ(line.substr(33), Description(i)) << name << " shows another archive's description";
    std::string second = list.substr(at, list.find("\r\n", at) - at);
    EXPECT_EQ(second, std::string(33, ' ') + "by uploader " + std::to_string(i)) << name;
  }
  for (const std::string& name : good) EXPECT_EQ(blocks[name], 1) << name;

  // One log line per archive over both runs; the run that found nothing says so.
  std::map<std::string, int> logged;
  for (const std::string& line : AllLogLines(board.Log())) {
    if (line == "No archive files found.") continue;
    std::string name = line.rfind("NO .DIZ found in : ", 0) == 0 ? line.substr(19)
                                                                 : line.substr(0, line.find(' '));
    ++logged[name];
  }
  EXPECT_EQ(logged.size(), static_cast<size_t>(kArchives));
  for (const auto& [name, times] : logged) EXPECT_EQ(times, 1) << name;
}

TEST(EndToEndConcurrent, InboxesSharingAWorkDirectoryNeverScanEachOthersFiles) {
  constexpr int kRounds = 4, kArchives = 6;
  TempDir work;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // One inbox where every second archive carries the test virus, one with clean ones only.
    Board mixed({.scan = true}), clean({.scan = true});
    mixed.options().workDir = clean.options().workDir = work.path();
    std::set<std::string> infected;
    for (int i = 0; i < kArchives; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "C%02d.ZIP", i);
      std::map<std::string, std::string> files = {{"FILE_ID.DIZ", "Clean\r\n"},
                                                  {"PROG.EXE", "MZ clean " + std::to_string(i)},
                                                  {"DATA.TXT", std::string(20000, 'd')}};
      clean.Zip(name, files);
      std::snprintf(name, sizeof name, "M%02d.ZIP", i);
      if (i % 2 == 0) {
        files["GAME.COM"] = EicarTestFile();
        infected.insert(name);
      }
      mixed.Zip(name, files);
    }
    // Both boards write their configurations first, then start at the same moment.
    mixed.dir().Write("board.cfg", mixed.Config());
    clean.dir().Write("board.cfg", clean.Config());
    pid_t a = StartProcessGroup({BinDir() + "/brimet", mixed / "board.cfg"},
                                {.cwd = mixed / "inbox", .env = {{"TERM", "dumb"}}});
    pid_t b = StartProcessGroup({BinDir() + "/brimet", clean / "board.cfg"},
                                {.cwd = clean / "inbox", .env = {{"TERM", "dumb"}}});
    EXPECT_EQ(WaitProcess(a), 0);
    EXPECT_EQ(WaitProcess(b), 0);

    for (int i = 0; i < kArchives; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "C%02d.ZIP", i);
      EXPECT_TRUE(clean.In("up", name)) << "clean inbox: " << name;
      std::snprintf(name, sizeof name, "M%02d.ZIP", i);
      EXPECT_TRUE(mixed.In(infected.count(name) ? "bad" : "up", name)) << "mixed inbox: " << name;
    }
    Lines expected;
    for (int i = 0; i < kArchives; ++i)
      expected.push_back("C0" + std::to_string(i) +
                         ".ZIP successfully moved and description added");
    EXPECT_EQ(clean.LogLines(), expected);
    for (const std::string& name : infected)
      EXPECT_NE(mixed.Log().find("VIRUS Detected in .ZIP : " + name), std::string::npos) << name;
    EXPECT_FALSE(std::filesystem::exists(work / "BR101100.$$$"));
  }
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// Runs in two inboxes that share one file list and one log: every block and every log line of
// both runs arrives whole, none over another.
TEST(EndToEndConcurrent, InboxesSharingTheFileListAndTheLogLoseNoLine) {
  constexpr int kArchives = 40;
  Board a, b;
  for (int i = 0; i < kArchives; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%02d.ZIP", i);
    a.Zip(name, {{"FILE_ID.DIZ", std::string("from a ") + name + "\r\n"}});
    std::snprintf(name, sizeof name, "B%02d.ZIP", i);
    b.Zip(name, {{"FILE_ID.DIZ", std::string("from b ") + name + "\r\n"}});
  }
  a.dir().Write("board.cfg", a.Config());
  // The second board's configuration names the first board's file list and log.
  std::string config = b.Config();
  config.replace(0, config.find("\r\n"), a / "files.bbs");
  size_t last = config.rfind("\r\n", config.size() - 3);
  config.replace(last + 2, config.size() - last - 4, a / "brimet.log");
  b.dir().Write("board.cfg", config);
  pid_t pa = StartProcessGroup({BinDir() + "/brimet", a / "board.cfg"},
                               {.cwd = a / "inbox", .env = {{"TERM", "dumb"}}});
  pid_t pb = StartProcessGroup({BinDir() + "/brimet", b / "board.cfg"},
                               {.cwd = b / "inbox", .env = {{"TERM", "dumb"}}});
  EXPECT_EQ(WaitProcess(pa), 0);
  EXPECT_EQ(WaitProcess(pb), 0);
  std::string log = a.Log(), list = a.FileList();
  int moved = 0, headers = 0;
  for (size_t at = 0;
       (at = log.find(" successfully moved and description added\r\n", at)) != std::string::npos;
       ++at)
    ++moved;
  for (size_t at = 0; (at = log.find(std::string(45, '*') + "\r\n", at)) != std::string::npos; ++at)
    ++headers;
  EXPECT_EQ(moved, 2 * kArchives);
  EXPECT_EQ(headers, 2);
  for (int i = 0; i < kArchives; ++i) {
    for (const char* board : {"a A", "b B"}) {
      char text[32];
      std::snprintf(text, sizeof text, "from %s%02d.ZIP\r\n", board, i);
      EXPECT_NE(list.find(text), std::string::npos) << text;
    }
  }
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2 * kArchives);
}

}  // namespace
}  // namespace brimet::testing

namespace brimet::testing {
namespace {

// Only a run can hold the board: anyone who can read the inbox, the work directory or the file
// list may lock them without holding a run up, and a run that holds the board keeps the next one
// out for LOCK WAIT seconds only; that one ends with 3 and names the holder.
TEST(EndToEndConcurrent, OnlyARunCanHoldTheBoard) {
  Board board({.scan = true});
  board.options().workDir = board.dir().MakeDir("work");
  board.Zip("GOOD.ZIP", {{"FILE_ID.DIZ", "Good\r\n"}});
  // Locks that anyone who can read the inbox, the work directory or the file list could take.
  int inbox = open((board / "inbox").c_str(), O_RDONLY | O_DIRECTORY);
  int work = open((board / "work").c_str(), O_RDONLY | O_DIRECTORY);
  int list = open(board.dir().Write("files.bbs", "").c_str(), O_RDONLY);
  for (int fd : {inbox, work, list}) ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  ProcessResult r = board.Run();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(board.In("up", "GOOD.ZIP"));
  for (int fd : {inbox, work, list}) close(fd);

  // The board's own lock, held as a run holds it.
  board.Zip("NEXT.ZIP", {{"FILE_ID.DIZ", "Next\r\n"}});
  int held = open((board / ".brimet-inbox/.brimet.lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  board.options().settings = {"[brimet]", "LOCK WAIT = 1"};
  r = board.Run();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "BRIMET v 1.41\r\n\r\nERROR: - Another run holds this board.\r\n");
  EXPECT_EQ(board.Stderr(), "brimet: another run (process " + std::to_string(getpid()) +
                                ") holds the lock " + (board / ".brimet-inbox/.brimet.lock") +
                                "; it was tried for 1 second (LOCK WAIT)\n");
  EXPECT_TRUE(board.In("inbox", "NEXT.ZIP"));
  close(held);
  EXPECT_EQ(board.Run().status, 0);
  EXPECT_TRUE(board.In("up", "NEXT.ZIP"));
}

}  // namespace
}  // namespace brimet::testing
