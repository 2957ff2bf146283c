#include "run/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include "run/fatal.h"
#include "testing/archive_bytes.h"
#include "testing/fake_launcher.h"
#include "testing/memory_host.h"

namespace brimet::run {
namespace {

using Play = tools::FakeLauncher::Play;

// The fake host, with a moment to act in just before a no-replace rename, as another process
// could.
class RacingHost : public files::MemoryHostFs {
 public:
  std::function<void(const std::string& to)> beforeRename;
  int RenameNoReplace(const std::string& from, const std::string& to) override {
    if (beforeRename) beforeRename(to);
    return MemoryHostFs::RenameNoReplace(from, to);
  }
  // How often the directory was listed while recording.
  size_t Listings(const std::string& dir) const {
    return static_cast<size_t>(std::count(calls().begin(), calls().end(), "ListDir " + dir));
  }
};

// A board on the fake host: the inbox C:\UP with GAME.ZIP (which holds FILE_ID.DIZ), the upload
// and failed directories, the scanner, and a configuration with scanning and the log on.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    host.AddDir("/board/upload");
    host.AddDir("/board/failed");
    host.AddFile("/scan/SCAN.EXE", "");
    host.AddFile("/pk/PKUNZIP.EXE", "");
    host.AddFile("/up/cfg.txt", Config());
    host.ChangeDir("/up");
  }

  static std::string Config(const char* scan = "Y") {
    std::string out;
    for (const char* line :
         {"C:\\BOARD\\FILES.BBS", "C:\\BOARD\\UPLOAD", "C:\\BOARD\\FAILED", "C:\\PK", "2", "NONE",
          "0", "0", "0", "0", "O", scan, "C:\\SCAN", "/SUB", "N", "N", "Y", "C:\\BOARD\\RUN.LOG"})
      out += std::string(line) + "\r\n";
    return out;
  }

  // Runs over the inbox; the fatal code it ended with, or -1.
  int Run() {
    host.ChangeDir("/up");
    host.AddFile("/up/GAME.ZIP", archives::testing::ZipBytes(
                                     {{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "program"}}));
    RunContext context{services, screen, reader, launcher};
    try {
      RunUpload("cfg.txt", context);
      return -1;
    } catch (const FatalExit& e) {
      fatalReason = e.reason;
      return e.code;
    }
  }

  // The run log's lines after its three header lines.
  std::vector<std::string> LogLines() {
    std::string text = host.Contents("/board/RUN.LOG");
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
      lines.push_back(text.substr(at, end - at));
    if (lines.size() >= 3) lines.erase(lines.begin(), lines.begin() + 3);
    return lines;
  }

  // The upload's place; one the run keeps claimed for the next run counts as the inbox.
  std::string Where() {
    std::string where;
    if (host.Exists("/up/GAME.ZIP") || host.Exists(kClaimed + "/GAME.ZIP")) where += "inbox";
    if (host.Exists("/board/upload/GAME.ZIP")) where += "upload";
    if (host.Exists("/board/failed/GAME.ZIP")) where += "failed";
    return where;
  }

  // What the description extraction does when it succeeds: the program runs in the run's
  // current directory, the private one that holds the claimed upload.
  std::function<void()> WritesDescription() {
    return [this] {
      std::string cwd;
      host.CurrentDir(&cwd);
      host.AddFile(cwd + "/FILE_ID.DIZ", "A game\r\n");
    };
  }

  // The run's private directory, beside the inbox.
  const std::string kClaimed = "/.brimet-up";

  std::string fatalReason;  // of the last run that ended fatally
  RacingHost host;
  files::DosView view{host, "C=/"};
  files::FileServices services{view};
  screen::Screen screen;
  archives::ArchiveReader reader{view};
  tools::FakeLauncher launcher{services};
};

// Every result of the scanner and of the description's extraction, and where the upload ends.
TEST_F(Pipeline, OutcomeOfEveryScannerAndExtractorResult) {
  const std::string moved = "GAME.ZIP successfully moved and description added";
  const std::string notMoved = "ERROR encountered moving file : GAME.ZIP";
  const std::string noMemory = "ERROR executing PKUNZIP - not enough memory";
  struct Case {
    const char* what;
    Play scan;
    Play description;
    std::vector<std::string> log;
    const char* where;
    int fatal = -1;
  };
  const Play described = Play::Exit(0, WritesDescription());
  const Case cases[] = {
      {"clean", Play::Exit(0), described, {moved}, "upload"},
      // The scanner.
      {"scan 1", Play::Exit(1), described, {"VIRUS Detected in .ZIP : GAME.ZIP"}, "failed"},
      {"scan 2", Play::Exit(2), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 3", Play::Exit(3), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 3 cannot scan",
       Play::Says(3,
                  "SCAN.EXE: not certified (cannot scan): no signatures in /var/lib/clamav: "
                  "run freshclam, or start clamd"),
       described,
       {"Uncertified file detected - GAME.ZIP"},
       "inbox",
       kFatalCannotScan},
      {"scan 3 for ever",
       Play::Says(3, "SCAN.EXE: not certified (for ever): L.ZIP: Heuristics.Encrypted.Zip"),
       described,
       {"Uncertified file detected - GAME.ZIP"},
       "failed"},
      {"scan 3 passing",
       Play::Says(3, "SCAN.EXE: not certified (passing): A.TXT: vanished"),
       described,
       {"Uncertified file detected - GAME.ZIP"},
       "inbox"},
      {"scan 4", Play::Exit(4), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 8", Play::Exit(8), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 126", Play::Exit(126), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 127", Play::Exit(127), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan 255", Play::Exit(255), described, {"Uncertified file detected - GAME.ZIP"}, "inbox"},
      {"scan killed",
       Play::Signal(SIGTERM),
       described,
       {"ERROR executing SCAN : GAME.ZIP"},
       "inbox"},
      {"scan missing",
       Play::FailedStart(files::kDosFileNotFound, files::kFileNotFound),
       described,
       {"ERROR executing SCAN : GAME.ZIP"},
       "inbox"},
      // The description's extraction.
      {"no description after 0", Play::Exit(0), Play::Exit(0), {}, "failed"},
      {"unzip 1", Play::Exit(0), Play::Exit(1), {notMoved}, "failed"},
      {"unzip 3", Play::Exit(0), Play::Exit(3), {notMoved}, "failed"},
      {"unzip 4", Play::Exit(0), Play::Exit(4), {noMemory}, "inbox", kFatalNoMemory},
      {"unzip 8", Play::Exit(0), Play::Exit(8), {noMemory}, "inbox", kFatalNoMemory},
      {"unzip 9", Play::Exit(0), Play::Exit(9), {notMoved}, "failed"},
      {"unzip 11", Play::Exit(0), Play::Exit(11), {notMoved}, "failed"},
      {"unzip 255", Play::Exit(0), Play::Exit(255), {notMoved}, "failed"},
      {"unzip killed", Play::Exit(0), Play::Signal(SIGKILL), {notMoved}, "failed"},
      {"unzip missing",
       Play::Exit(0),
       Play::FailedStart(files::kDosFileNotFound, files::kFileNotFound),
       {notMoved},
       "failed"},
      {"unzip not allowed",
       Play::Exit(0),
       Play::FailedStart(files::kDosAccessDenied, files::kAccessError),
       {noMemory},
       "inbox",
       kFatalNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& dir : {std::string("/board/upload"), std::string("/board/failed")})
      for (const std::string& name : host.Names(dir)) host.Unlink(dir + "/" + name);
    host.Unlink("/up/GAME.ZIP");
    host.Unlink(kClaimed + "/GAME.ZIP");
    host.Unlink("/board/RUN.LOG");
    launcher.Reset();
    // The scan's extraction succeeds; the second start of PKUNZIP.EXE extracts the description.
    launcher.Set("PKUNZIP.EXE", {Play::Exit(0), c.description});
    launcher.Set("SCAN.EXE", {c.scan});
    EXPECT_EQ(Run(), c.fatal);
    if (c.fatal == kFatalCannotScan) {
      EXPECT_EQ(fatalReason,
                "the virus scanner cannot scan: no signatures in /var/lib/clamav: run freshclam, "
                "or start clamd (GAME.ZIP stays for the next run)");
    }
    EXPECT_EQ(LogLines(), c.log);
    EXPECT_EQ(Where(), c.where);
    EXPECT_FALSE(host.Exists("/up/FILE_ID.DIZ") || host.Exists(kClaimed + "/FILE_ID.DIZ"))
        << "no description is left for the next upload";
  }
}

TEST_F(Pipeline, TheDescriptionsExtractorGetsItsLimitThroughItsOwnEnvironment) {
  if (std::getenv("BRIMET_UNZIP_LIMIT") != nullptr) GTEST_SKIP() << "the run has its own limit";
  launcher.Set("PKUNZIP.EXE", {Play::Exit(0), Play::Exit(0, WritesDescription())});
  EXPECT_EQ(Run(), -1);
  std::vector<tools::FakeLauncher::Call> calls = launcher.CallsOf("PKUNZIP.EXE");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].env.empty());
  EXPECT_EQ(calls[1].env, (tools::ChildEnvironment{{"BRIMET_UNZIP_LIMIT", "16777216"}}));
  EXPECT_EQ(std::getenv("BRIMET_UNZIP_LIMIT"), nullptr) << "the run's own environment is kept";
}

// The run's cost per upload stays flat: the inbox and the upload directory are listed once per
// run, the failed directory once when the first upload is rejected, however many uploads there
// are and whatever lies there already; duplicates in another case and free variant names are
// still found from the names kept.
TEST_F(Pipeline, EachBoardDirectoryIsListedOncePerRun) {
  host.AddFile("/up/cfg.txt", Config("N"));
  for (int i = 0; i < 40; ++i) host.AddFile("/board/upload/OLD" + std::to_string(i) + ".ZIP", "");
  host.AddFile("/board/upload/game2.zip", "published");
  host.AddFile("/board/failed/nodiz.zip", "rejected");
  const std::string zip =
      archives::testing::ZipBytes({{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "program"}});
  for (int i = 1; i <= 6; ++i) host.AddFile("/up/G" + std::to_string(i) + ".ZIP", zip);
  host.AddFile("/up/GAME2.ZIP", zip);
  host.AddFile("/up/NODIZ.ZIP", archives::testing::ZipBytes({{"README.TXT", "no description"}}));
  launcher.Set("PKUNZIP.EXE", {Play::Exit(0, WritesDescription())});
  host.recording = true;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(host.Listings("/up"), 1u);
  EXPECT_EQ(host.Listings("/board/upload"), 1u);
  EXPECT_EQ(host.Listings("/board/failed"), 1u);
  for (const char* name : {"GAME.ZIP", "G1.ZIP", "G6.ZIP"})
    EXPECT_TRUE(host.Exists(std::string("/board/upload/") + name)) << name;
  EXPECT_EQ(host.Contents("/board/upload/game2.zip"), "published");
  EXPECT_EQ(host.Contents("/board/failed/GAME2.ZIP"), zip);
  EXPECT_EQ(host.Contents("/board/failed/nodiz.zip"), "rejected");
  EXPECT_TRUE(host.Exists("/board/failed/NODIZ~1.ZIP"));
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Duplicate file : GAME2.ZIP"), log.end());
}

// The names kept from the listing go stale when another process writes into the upload
// directory during the run. A file of the very name, even one made a moment before the move, is
// never replaced: the upload is a duplicate and its block leaves the file list. One of another
// case is not seen until the next run lists the directory, and is not replaced either.
TEST_F(Pipeline, AFileMadeInTheUploadDirectoryDuringTheRunIsNeverReplaced) {
  host.AddFile("/up/cfg.txt", Config("N"));
  const std::string zip =
      archives::testing::ZipBytes({{"FILE_ID.DIZ", "A game\r\n"}, {"GAME.EXE", "program"}});
  host.AddFile("/up/OTHER.ZIP", zip);
  host.beforeRename = [this](const std::string& to) {
    if (to == "/board/upload/GAME.ZIP") host.AddFile(to, "theirs");
  };
  // While the description is extracted, after the upload directory was listed.
  launcher.Set("PKUNZIP.EXE", {Play::Exit(0, [this] {
                 WritesDescription()();
                 if (!host.Exists("/board/upload/other.zip"))
                   host.AddFile("/board/upload/other.zip", "theirs too");
               })});
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(host.Contents("/board/upload/GAME.ZIP"), "theirs");
  EXPECT_EQ(host.Contents("/board/failed/GAME.ZIP").substr(0, 4), zip.substr(0, 4));
  EXPECT_EQ(host.Contents("/board/upload/other.zip"), "theirs too");
  EXPECT_TRUE(host.Exists("/board/upload/OTHER.ZIP"));
  std::vector<std::string> log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "Duplicate file : GAME.ZIP"), log.end());
  std::string list = host.Contents("/board/FILES.BBS");
  EXPECT_EQ(list.find("GAME.ZIP"), std::string::npos) << list;
  EXPECT_NE(list.find("OTHER.ZIP"), std::string::npos) << list;
}

}  // namespace
}  // namespace brimet::run
