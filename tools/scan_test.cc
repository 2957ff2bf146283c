/*
 * Plays the scan step against an in-memory file system and a scripted launcher, so each exit code
 * or failed start can be set without real programs. The fixture turns the returned verdict into
 * what a run would do with it: lines for the log, an archive moved or left, a fatal code or none.
 * One table drives that fixture through the results of both programs, and a second test compares
 * the extractor's command tail in its two styles. The last test needs no fixture, because the
 * choice of temporary path depends on the settings alone.
 */
#include "tools/scan.h"

#include <gtest/gtest.h>

#include <csignal>

#include "testing/fake_launcher.h"
#include "testing/memory_host.h"
#include "tools/exit_codes.h"

namespace brimet::tools {
namespace {

using Play = FakeLauncher::Play;

// An inbox C:\UP holding GAME.ZIP, and what the step's verdict asks of the run.
class ScanStep : public ::testing::Test {
 protected:
  // The view maps drive C to the host's root, so the inbox C:\UP is /up here. It must be the
  // current directory because the archive is handed over as a bare name.
  void SetUp() override {
    host.AddFile("/up/GAME.ZIP", "archive bytes");
    host.ChangeDir("/up");
  }

  // Runs the step; the fatal code its verdict ends the run with, or -1.
  int Scan(int16_t& result) {
    ScanVerdict v = ScanArchive("GAME.ZIP", settings, services, launcher, screen);
    // Notes go in ahead of the verdict's own line, the order ScanVerdict promises for the log.
    log = v.notes;
    if (!v.logLine.empty()) log.push_back(v.logLine);
    // Holds for every case run through here: a clean verdict carries no reason, and any other must
    // say why.
    EXPECT_EQ(v.reason.empty(), v.outcome == ScanOutcome::kClean);
    if (v.outcome == ScanOutcome::kDamaged || v.outcome == ScanOutcome::kInfected ||
        v.outcome == ScanOutcome::kNeverCertified)
      movedToFailed.push_back("GAME.ZIP");
    result = v.result;
    // A fatal code of 0 means the run goes on; it becomes -1 so that a table row can leave its
    // last column out.
    return v.fatalCode != 0 ? v.fatalCode : -1;
  }

  // What the extractor does when it succeeds: a file in the temporary directory.
  std::function<void()> Extracts() {
    // Puts a real file where the extraction goes, so a later check that the directory is gone also
    // proves it was emptied first.
    return [this] { host.AddFile("/up/BR101100.$$$/PROG.EXE", "program"); };
  }

  // The declaration order matters: members are built from top to bottom, and the view takes the
  // host, the services the view and the launcher the services.
  files::MemoryHostFs host;
  files::DosView view{host, "C=/"};
  files::FileServices services{view};
  FakeLauncher launcher{services};
  screen::Screen screen;
  // The values follow the field order of ScanSettings. The empty work directory makes C:\UP the
  // base and means no work directory lock is taken.
  ScanSettings settings{"", "C:\\UP", "C:\\PK\\PKUNZIP.EXE", "2", "C:\\SCAN\\SCAN.EXE", "/SUB"};
  std::vector<std::string> log;
  std::vector<std::string> movedToFailed;
};

// Every result of the extractor and of the scanner, and what the step makes of it.
TEST_F(ScanStep, ActsOnEveryResultOfBothPrograms) {
  const std::string virus = "VIRUS Detected in .ZIP : GAME.ZIP";
  const std::string uncertified = "Uncertified file detected - GAME.ZIP";
  const std::string scanError = "ERROR executing SCAN : GAME.ZIP";
  const std::string damaged = "ERROR in .ZIP : GAME.ZIP";
  const std::string noMemory = "ERROR executing PKUNZIP - not enough memory";
  const std::string unzipError = "ERROR executing PKUNZIP : GAME.ZIP";
  enum Where { kLeft, kFailed };
  struct Case {
    const char* what;
    Play unzip;
    Play scan;
    std::vector<std::string> log;
    Where where;
    int16_t result;
    int fatal = -1;  // the fatal code, -1 when the step returns
  };
  const Play clean = Play::Exit(0);
  // The kind is the text between the opening parenthesis and the first "): ", here "cannot scan";
  // the later colons belong to the reason.
  const std::string noSignatures =
      "SCAN.EXE: not certified (cannot scan): no signatures in /var/lib/clamav: run freshclam, "
      "or start clamd";
  // The extractor's number is judged before its start flag, so a missing program, start error 2,
  // counts as damaged just like exit 2. The flag decides only for numbers outside the damaged and
  // shortage codes: exit 11 goes on to the scanner, while a failed start for a bad format is
  // logged as an execution error.
  const Case cases[] = {
      {"clean", Play::Exit(0, Extracts()), clean, {}, kLeft, 0},
      // The extractor.
      {"unzip 1", Play::Exit(1), clean, {damaged}, kFailed, 1},
      {"unzip 2", Play::Exit(2), clean, {damaged}, kFailed, 2},
      {"unzip 3", Play::Exit(3), clean, {damaged}, kFailed, 3},
      {"unzip 4", Play::Exit(4), clean, {noMemory}, kLeft, 0, 13},
      {"unzip 6", Play::Exit(6), clean, {noMemory}, kLeft, 0, 13},
      {"unzip 8", Play::Exit(8), clean, {noMemory}, kLeft, 0, 13},
      {"unzip 9 scans what there is", Play::Exit(9), clean, {}, kLeft, 0},
      {"unzip 11", Play::Exit(11), clean, {}, kLeft, 0},
      {"unzip 255", Play::Exit(255), clean, {}, kLeft, 0},
      {"unzip killed", Play::Signal(SIGKILL), clean, {unzipError}, kLeft, 3},
      {"unzip missing",
       Play::FailedStart(files::kDosFileNotFound, files::kFileNotFound),
       clean,
       {damaged},
       kFailed,
       2},
      {"unzip not allowed",
       Play::FailedStart(files::kDosAccessDenied, files::kAccessError),
       clean,
       {noMemory},
       kLeft,
       0,
       13},
      {"unzip bad format",
       Play::FailedStart(files::kDosBadFormat, files::kOtherError),
       clean,
       {unzipError},
       kLeft,
       3},
      {"unzip bad name",
       Play::FailedStart(files::kDosBadProgramName, files::kBadFileName),
       clean,
       {unzipError},
       kLeft,
       3},
      // The scanner.
      {"scan 1", Play::Exit(0), Play::Exit(1), {virus}, kFailed, 1},
      {"scan 2", Play::Exit(0), Play::Exit(2), {uncertified}, kLeft, 3},
      {"scan 3", Play::Exit(0), Play::Exit(3), {uncertified}, kLeft, 3},
      // Exit 3 and the kind of failure on the scanner's standard error.
      {"scan 3 cannot scan",
       Play::Exit(0, Extracts()),
       Play::Says(3, noSignatures),
       {uncertified},
       kLeft,
       3,
       kFatalCannotScan},
      {"scan 3 for ever",
       Play::Exit(0),
       Play::Says(3,
                  "SCAN.EXE: not certified (for ever): C:\\UP\\BR101100.$$$\\L.ZIP: "
                  "Heuristics.Encrypted.Zip"),
       {uncertified},
       kFailed,
       3},
      {"scan 3 passing",
       Play::Exit(0),
       Play::Says(3, "SCAN.EXE: not certified (passing): A.TXT: vanished"),
       {uncertified},
       kLeft,
       3},
      {"scan 3 of a kind unknown",
       Play::Exit(0),
       Play::Says(3, "not certified (x): y"),
       {uncertified},
       kLeft,
       3},
      {"scan 2 cannot scan, but only exit 3 tells a kind",
       Play::Exit(0),
       Play::Says(2, noSignatures),
       {uncertified},
       kLeft,
       3},
      {"scan 4", Play::Exit(0), Play::Exit(4), {uncertified}, kLeft, 3},
      {"scan 8", Play::Exit(0), Play::Exit(8), {uncertified}, kLeft, 3},
      {"scan 9", Play::Exit(0), Play::Exit(9), {uncertified}, kLeft, 3},
      {"scan 126", Play::Exit(0), Play::Exit(126), {uncertified}, kLeft, 3},
      {"scan 127", Play::Exit(0), Play::Exit(127), {uncertified}, kLeft, 3},
      {"scan 255", Play::Exit(0), Play::Exit(255), {uncertified}, kLeft, 3},
      {"scan killed", Play::Exit(0), Play::Signal(SIGSEGV), {scanError}, kLeft, 3},
      {"scan missing",
       Play::Exit(0),
       Play::FailedStart(files::kDosFileNotFound, files::kFileNotFound),
       {scanError},
       kLeft,
       3},
      {"scan path missing",
       Play::Exit(0),
       Play::FailedStart(files::kDosPathNotFound, files::kPathNotFound),
       {scanError},
       kLeft,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.clear();
    movedToFailed.clear();
    launcher.Reset();
    launcher.Set("PKUNZIP.EXE", {c.unzip});
    launcher.Set("SCAN.EXE", {c.scan});
    int16_t result = -1;
    EXPECT_EQ(Scan(result), c.fatal);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(movedToFailed, c.where == kFailed ? std::vector<std::string>{"GAME.ZIP"}
                                                : std::vector<std::string>{});
    // This outcome is fatal and yet cleaned up, the one exception to leaving the extracted files
    // in place.
    if (c.fatal == kFatalCannotScan) {
      // A scanner that cannot scan leaves nothing to see.
      EXPECT_FALSE(host.Exists("/up/BR101100.$$$"));
    }
    // Rows with a fatal code stop here, so their result column is not compared. The files a
    // shortage leaves behind are emptied by the next row's preparation.
    if (c.fatal >= 0) {
      // The run ends here: what was extracted stays for the sysop to see.
      host.ChangeDir("/up");
      continue;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_FALSE(host.Exists("/up/BR101100.$$$")) << "the temporary directory is removed";
    // Derived from the expected log: an empty one means both programs passed, and the three
    // scanner lines need a scanner call. A scanner that failed to start still counts as called.
    bool scanned =
        c.log.empty() || c.log[0] == virus || c.log[0] == uncertified || c.log[0] == scanError;
    // An assertion rather than an expectation, since the next check indexes the first call.
    ASSERT_EQ(launcher.CallsOf("SCAN.EXE").size(), scanned ? 1u : 0u);
    if (scanned) {
      EXPECT_EQ(launcher.CallsOf("SCAN.EXE")[0].tail, "C:\\UP\\BR101100.$$$ /SUB");
    }
  }
}

TEST_F(ScanStep, ExtractsTheWholeArchiveIntoTheTemporaryDirectory) {
  for (const char* style : {"2", "1"}) {
    SCOPED_TRACE(style);
    settings.archiverStyle = style;
    launcher.Reset();
    int16_t result = -1;
    EXPECT_EQ(Scan(result), -1);
    // Two calls show that the extraction was accepted and the scanner followed; the extractor is
    // therefore the first.
    ASSERT_EQ(launcher.calls().size(), 2u);
    EXPECT_EQ(launcher.calls()[0].program, "C:\\PK\\PKUNZIP.EXE");
    // The style is wrapped in a string because comparing two char pointers would compare
    // addresses, not text.
    EXPECT_EQ(launcher.calls()[0].tail, std::string(style) == "2"
                                            ? " -#E GAME.ZIP *.* C:\\UP\\BR101100.$$$"
                                            : " -E GAME.ZIP *.* C:\\UP\\BR101100.$$$ > NUL");
  }
}

}  // namespace
}  // namespace brimet::tools

namespace brimet::tools {
namespace {

// The temporary path the programs are given: the full one while everything fits, else the path
// from the start directory, which the programs take for a directory too.
TEST(TempPathUsedTest, FullWhileItFitsElseFromTheStartDirectory) {
  // Long enough to pass the 78 character limit: C:\SRV\, these 60, a separator and the 12
  // character directory name make 80, while the relative form has 76. In the row named from the
  // root it is 81 against 83, and being shorter is enough.
  const std::string deep(60, 'd');
  struct Case {
    std::string workDir, startDir, options, used;
  } cases[] = {
      {"D:\\WORK", "C:\\UP", "", "D:\\WORK\\BR101100.$$$"},
      {"", "C:\\UP", std::string(120, 'o'), ".\\BR101100.$$$"},
      {"C:\\SRV\\" + deep, "C:\\SRV\\PRIVATE", "", "..\\" + deep + "\\BR101100.$$$"},
      // A work directory named from the root lies on the start directory's drive.
      {"/srv/" + deep + "/more", "C:\\SRV\\PRIVATE", "", "..\\" + deep + "\\more\\BR101100.$$$"},
      // Another drive has no way there but the full path.
      {"D:\\" + deep + "\\" + deep, "C:\\SRV", "", "D:\\" + deep + "\\" + deep + "\\BR101100.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir + " from " + c.startDir);
    ScanSettings s;
    s.workDir = c.workDir;
    s.startDir = c.startDir;
    s.archiverStyle = "2";
    // The 120 character options make the scanner's tail 139 characters with the 18 character full
    // path, so that path is given up although it is a short name itself.
    s.scanOptions = c.options;
    EXPECT_EQ(TempPathUsed(s), c.used);
  }
}

}  // namespace
}  // namespace brimet::tools
