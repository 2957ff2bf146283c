/*
 * Runs the configuration reader against real files in a temporary directory. The fixture builds a
 * small board and a good set of 18 lines; tests change some of those lines, join them with a
 * chosen line end and pass the bytes to one helper. That helper turns the outcome into a number (0
 * for a return, the fatal code, or -1 for a settings error) and can hand back the filled Config.
 * The PATH search is tested both through the helper and by direct calls.
 */
#include "run/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "run/fatal.h"
#include "testing/temp_dir.h"

namespace brimet::run {
namespace {

using testing::ScopedCwd;
using testing::TempDir;

// The end follows the last line too, so no line depends on how an unterminated one is read.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const auto& l : lines) out += l + end;
  return out;
}

// A board with valid directories, a scanner and a comment file.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.MakeDir("up");
    dir.MakeDir("bad");
    dir.MakeDir("inbox");
    dir.Write("scan/SCAN.EXE", "");
    dir.Write("pk/PKUNZIP.EXE", "");
    dir.Write("pk/PKZIP.EXE", "");
    dir.Write("unzip-only/PKUNZIP.EXE", "");
    dir.Write("comment.txt", "board\r\n");
  }

  // An existing directory whose name has exactly `length` characters.
  std::string LongDir(size_t length) const {
    std::string name = dir / "";
    // `length` must not be smaller than the temporary path itself: the subtraction is unsigned and
    // would wrap to a huge count.
    name += std::string(length - name.size(), 'd');
    std::filesystem::create_directories(name);
    return name;
  }

  // The 18 lines of a good configuration with scanning, the comment and the log on.
  std::vector<std::string> Good() const {
    return {dir / "files.bbs",
            dir / "up",
            dir / "bad",
            dir / "pk",
            "2",
            "NONE",
            "0",
            "",
            "x",
            "0",
            "O",
            "Y",
            dir / "scan",
            "/SUB",
            "Y",
            dir / "comment.txt",
            "Y",
            dir / "brimet.log"};
  }

  // Runs ReadConfig in the inbox; returns the FatalCode, or 0 when it returned.
  int Read(const std::string& bytes, Config* out = nullptr, const std::string& tail = "cfg.txt") {
    // The file is rewritten on each call, even when `tail` names another one. The board's own
    // files stay between calls of one test, so a file list made by the first call already exists
    // for the next.
    dir.Write("inbox/cfg.txt", bytes);
    // ReadConfig takes the current directory as the inbox and refuses a file list, comment file or
    // log inside it, so the good lines name files beside the inbox, not in it.
    ScopedCwd cwd(dir / "inbox");
    files::DosView view(files::RealHost(), nullptr);
    files::FileServices services(view);
    try {
      Config c = ReadConfig(tail, services);
      if (out) *out = c;
      return 0;
    } catch (const FatalExit& e) {
      return e.code;
    } catch (const SettingsError&) {
      return -1;
    }
  }

  TempDir dir;
};

TEST_F(ConfigTest, EveryFatalCodeInFileOrder) {
  struct Case {
    const char* what;
    int line;  // 1-based line to replace, 0 for none
    std::string value;
    int code;
  };
  std::vector<Case> cases = {
      {"good", 0, "", 0},
      {"empty file list", 1, "", 5},
      {"upload dir missing", 2, dir / "nowhere", 8},
      {"upload dir with trailing backslash", 2, dir / "up\\", 8},
      {"upload dir is a file", 2, dir / "comment.txt", 8},
      {"upload dir too long to copy into", 2, LongDir(52), 8},
      {"upload dir just short enough", 2, LongDir(51), 0},
      {"failed dir missing", 3, dir / "nowhere", 9},
      {"failed dir too long to copy into", 3, LongDir(52), 9},
      {"no archiver dir", 4, "", 7},
      {"archiver dir without PKUNZIP.EXE", 4, dir / "up", 7},
      {"comment on, archiver dir without PKZIP.EXE", 4, dir / "unzip-only", 7},
      {"scanner missing", 13, dir / "nowhere", 10},
      {"comment file missing", 16, dir / "nowhere.txt", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto lines = Good();
    if (c.line) lines[c.line - 1] = c.value;
    EXPECT_EQ(Read(Join(lines, "\r\n")), c.code);
  }
}

TEST_F(ConfigTest, SettingsDefaultsAndSwitches) {
  Config c;
  ASSERT_EQ(Read(Join(Good(), "\r\n"), &c), 0);
  EXPECT_EQ(c.archiverDir, dir / "pk\\");
  EXPECT_EQ(c.pkzipProgram, dir / "pk\\PKZIP.EXE");
  EXPECT_EQ(c.pkunzipProgram, dir / "pk\\PKUNZIP.EXE");
  EXPECT_EQ(c.archiverStyle, "2");
  EXPECT_EQ(c.workDir, "");
  EXPECT_EQ(c.sizeColumn, 14);
  EXPECT_EQ(c.dateColumn, 24);
  EXPECT_EQ(c.continuationColumn, 0);
  EXPECT_EQ(c.descriptionColumn, 34);
  EXPECT_FALSE(c.useTodaysDate);
  EXPECT_TRUE(c.scanEnabled);
  EXPECT_EQ(c.scanProgram, dir / "scan\\SCAN.EXE");
  EXPECT_EQ(c.scanOptions, "/SUB");
  std::string inbox = dir / "inbox";
  for (char& ch : inbox)
    if (ch == '/') ch = '\\';
  // startDir is in DOS form, with a drive and backslashes, so the host path is converted before
  // the comparison.
  EXPECT_EQ(c.startDir, "C:" + inbox);
  EXPECT_TRUE(c.commentEnabled);
  EXPECT_TRUE(c.logEnabled);
  EXPECT_EQ(c.logPath, dir / "brimet.log");
  // The missing file list and log are created empty, the log under the name as written.
  EXPECT_EQ(testing::ReadFile(dir / "files.bbs"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "brimet.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "BRIMET.LOG"));

  // Lower-case y switches on, lower-case t is not today's date, numbers and NONE as written.
  auto lines = Good();
  // A name that starts at a root is kept as written, and the work directory is not checked for
  // existence here.
  lines[5] = "/tmp/work";
  lines[6] = "20";
  lines[8] = "33";
  // Text without leading digits reads as 0, so the description column falls back to 34.
  lines[9] = "abc";
  lines[10] = "t";
  lines[11] = "y";
  lines[14] = "n";
  lines[15] = "ignored";
  lines[16] = "y";
  ASSERT_EQ(Read(Join(lines, "\r\n"), &c), 0);
  EXPECT_EQ(c.workDir, "/tmp/work");
  EXPECT_EQ(c.sizeColumn, 20);
  EXPECT_EQ(c.continuationColumn, 33);
  EXPECT_EQ(c.descriptionColumn, 34);
  EXPECT_FALSE(c.useTodaysDate);
  EXPECT_TRUE(c.scanEnabled);
  EXPECT_FALSE(c.commentEnabled);
  EXPECT_TRUE(c.logEnabled);
  lines[10] = "T";
  ASSERT_EQ(Read(Join(lines, "\r\n"), &c), 0);
  EXPECT_TRUE(c.useTodaysDate);
}

TEST_F(ConfigTest, SwitchedOffFeaturesSkipTheirLines) {
  for (const char* off : {"N", "n", ""}) {
    SCOPED_TRACE(off);
    auto lines = Good();
    lines[11] = off;
    // If this line were read as a setting, the run would end with code 10; a return of 0 shows
    // that both scanner lines were skipped.
    lines[12] = "no such scanner";
    lines[13] = "anything";
    Config c;
    ASSERT_EQ(Read(Join(lines, "\r\n"), &c), 0);
    EXPECT_FALSE(c.scanEnabled);
    EXPECT_EQ(c.scanProgram, "");
    EXPECT_EQ(c.startDir, "");
    EXPECT_TRUE(c.commentEnabled);  // line 15 is still the comment switch
  }
}

// Line 12 is never off by a slip; lines 15 and 17 read such a value as N and keep the lines after
// them in place.
TEST_F(ConfigTest, SwitchValuesOtherThanYOrN) {
  auto lines = Good();
  lines[11] = "Yes";
  EXPECT_EQ(Read(Join(lines, "\r\n")), -1);
  lines = Good();
  lines[14] = "yes";
  lines[15] = "no such comment file";
  lines[16] = "YES";
  lines[17] = "no/such/dir/brimet.log";
  Config c;
  ASSERT_EQ(Read(Join(lines, "\r\n"), &c), 0);
  EXPECT_FALSE(c.commentEnabled);
  EXPECT_FALSE(c.logEnabled);
  EXPECT_TRUE(c.scanEnabled);
}

TEST_F(ConfigTest, LineEndsOfEveryKindReadTheSame) {
  Config crlf, lf, cr;
  ASSERT_EQ(Read(Join(Good(), "\r\n"), &crlf), 0);
  ASSERT_EQ(Read(Join(Good(), "\n"), &lf), 0);
  ASSERT_EQ(Read(Join(Good(), "\r"), &cr), 0);
  for (const Config* c : {&lf, &cr}) {
    EXPECT_EQ(c->logPath, crlf.logPath);
    EXPECT_EQ(c->scanOptions, crlf.scanOptions);
    EXPECT_EQ(c->commentFile, crlf.commentFile);
  }
}

TEST_F(ConfigTest, ThreeLinesEndAtTheArchiverDirectory) {
  auto lines = Good();
  lines.resize(3);
  EXPECT_EQ(Read(Join(lines, "\r\n")), 7);
}

TEST_F(ConfigTest, CommandTailAndSearchAlongPath) {
  EXPECT_EQ(Read(Join(Good(), "\r\n"), nullptr, ""), 1);
  EXPECT_EQ(Read(Join(Good(), "\r\n"), nullptr, " \t "), 1);
  EXPECT_EQ(Read(Join(Good(), "\r\n"), nullptr, "  cfg.txt  "), 0);
  EXPECT_EQ(Read(Join(Good(), "\r\n"), nullptr, "missing.cfg"), 5);

  // Found in a PATH directory; a name without a point is tried only as .COM, .EXE and .BAT.
  dir.Write("etc/board.cfg", Join(Good(), "\r\n"));
  dir.Write("etc/upload", Join(Good(), "\r\n"));
  const char* old = getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  setenv("PATH", ("/nonexistent:" + dir / "etc").c_str(), 1);
  EXPECT_EQ(Read("", nullptr, "board.cfg"), 0);
  // The file etc/upload exists, but a name without a point is never tried bare.
  EXPECT_EQ(Read("", nullptr, "upload"), 5);
  dir.Write("etc/upload.BAT", Join(Good(), "\r\n"));
  EXPECT_EQ(Read("", nullptr, "upload"), 0);
  setenv("PATH", saved.c_str(), 1);
}

TEST(FindOnPathTest, CandidatesInOrder) {
  TempDir dir;
  dir.Write("dos/UPLOAD.CFG", "x");
  dir.Write("d/UPLOAD.CFG", "x");
  dir.MakeDir("only-dir/UPLOAD.CFG");
  ScopedCwd cwd(dir.path());
  files::DosView view(files::RealHost(), nullptr);
  files::FileServices services(view);
  std::string dos = dir / "dos", d = dir / "d", od = dir / "only-dir";
  EXPECT_EQ(FindOnPath("UPLOAD.CFG", dos + ";" + d, services), dos + "\\UPLOAD.CFG");
  // A directory with the wanted name does not count as a match, and the search goes on to the next
  // entry.
  EXPECT_EQ(FindOnPath("UPLOAD.CFG", od + ";" + d, services), d + "\\UPLOAD.CFG");
  EXPECT_EQ(FindOnPath("UPLOAD.CFG", "", services), "");
  dir.Write("UPLOAD.CFG", "x");
  // The search list starts with an empty entry, so the current directory comes first and its match
  // is returned without a path.
  EXPECT_EQ(FindOnPath("UPLOAD.CFG", dos, services), "UPLOAD.CFG");
}

TEST_F(ConfigTest, HostileConfigurationBytesNeverCrash) {
  // The explicit length keeps the embedded NULs, at which a plain C string would end.
  std::string nul("\0\0 \0", 4);
  std::vector<std::string> inputs = {
      "",
      nul,
      std::string(100 * 1024, 'A'),
      std::string(100 * 1024, '\n'),
      Join(Good(), "\r\n").replace(0, 0, std::string(100 * 1024, 'x') + "\r\n"),
      std::string(300000, '\0'),
  };
  for (const auto& in : inputs) {
    int code = Read(in);
    EXPECT_GT(code, 0);
  }
}

}  // namespace
}  // namespace brimet::run
