// The exit screen and status of every fatal condition of the configuration, from the built
// program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "testing/board.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace brimet::testing {
namespace {

// Builds the whole standard output of a refused run: banner, blank line, message, each ended by CR
// LF. The first test compares it for equality, so a single extra byte on the screen fails a case.
std::string ExitScreen(const std::string& message) {
  return "BRIMET v 1.41\r\n\r\n" + message + "\r\n";
}

// Every configuration mistake: its status, the exit screen, and the reason on standard error
// (the first line there; a run that got as far as the log sums itself up after it).
TEST(EndToEndConfig, FatalExitScreensStatusesAndReasons) {
  TempDir dir;
  for (const char* d : {"inbox", "up", "bad"}) dir.MakeDir(d);
  dir.Write("comment.txt", "c\r\n");
  dir.Write("pk/PKUNZIP.EXE", "");
  dir.Write("pk/PKZIP.EXE", "");
  dir.Write("unzip-only/PKUNZIP.EXE", "");
  dir.Write("scan/SCAN.EXE", "");
  // An existing directory of 52 characters, one more than a copy's name leaves room for.
  std::string tooLong = dir / "";
  // Pads the path to exactly 52 characters whatever the length of the temporary directory's name:
  // a path of 20 gets 32 letters. The path must not be longer than 52 to begin with, since the
  // subtraction is unsigned. The directory is then really created, so that its length is the only
  // thing wrong with it.
  tooLong += std::string(52 - tooLong.size(), 'd');
  std::filesystem::create_directories(tooLong);
  auto config = [&](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    dir.Write("inbox/board.cfg", text);
  };
  const std::vector<std::string> good = {dir / "files.bbs",
                                         dir / "up",
                                         dir / "bad",
                                         dir / "pk",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "",
                                         "Y",
                                         dir / "scan",
                                         "",
                                         "Y",
                                         dir / "comment.txt",
                                         "N",
                                         ""};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    // Keys are line numbers counted from 1, as the messages count them.
    std::map<int, std::string> lines;  // lines put in place of the good configuration's
    int status;
    const char* message;
    std::string err;
  };
  auto q = [](const std::string& text) { return "\"" + text + "\""; };
  const Case cases[] = {
      {"no argument",
       {},
       {},
       1,
       "ERROR: - No command line parameters.",
       "brimet: no configuration file named (brimet CONFIG)"},
      {"missing configuration",
       {"nothere.cfg"},
       {},
       5,
       "ERROR: - Specified FILE LIST path is not valid.",
       "brimet: nothere.cfg: no such file in the current directory or on PATH"},
      {"upload directory with a trailing /",
       {"board.cfg"},
       {{2, dir / "up/"}},
       8,
       "ERROR: - The specified upload path is not valid.",
       "brimet: line 2 " + q(dir / "up/") + ": the directory must be given without a trailing /"},
      {"upload directory missing",
       {"board.cfg"},
       {{2, dir / "nowhere"}},
       8,
       "ERROR: - The specified upload path is not valid.",
       "brimet: line 2 " + q(dir / "nowhere") + ": no such directory (53: file not found)"},
      {"upload directory's parent missing",
       {"board.cfg"},
       {{2, dir / "no/where"}},
       8,
       "ERROR: - The specified upload path is not valid.",
       "brimet: line 2 " + q(dir / "no/where") +
           ": no such directory (76: file or directory not found)"},
      {"failed directory missing",
       {"board.cfg"},
       {{3, dir / "nowhere"}},
       9,
       "ERROR: - The path for failed archives is not valid.",
       "brimet: line 3 " + q(dir / "nowhere") + ": no such directory (53: file not found)"},
      {"failed directory too long",
       {"board.cfg"},
       {{3, tooLong}},
       9,
       "ERROR: - The path for failed archives is not valid.",
       "brimet: line 3 " + q(tooLong) + ": the directory is 52 characters long; at most 51 fit"},
      {"archiver directory without PKUNZIP.EXE",
       {"board.cfg"},
       {{4, dir / "up"}},
       7,
       "ERROR: - No PKZIP path.",
       "brimet: line 4 " + q(dir / "up") +
           ": no PKUNZIP.EXE in the directory (53: file not found)"},
      {"comment on, archiver directory without PKZIP.EXE",
       {"board.cfg"},
       {{4, dir / "unzip-only"}},
       7,
       "ERROR: - No PKZIP path.",
       "brimet: line 15 \"Y\": the ZIP comment needs PKZIP.EXE, and line 4's directory " +
           q(dir / "unzip-only") + " holds none"},
      {"scanner directory missing",
       {"board.cfg"},
       {{13, dir / "nowhere"}},
       10,
       "ERROR: - The specified SCAN Path is not valid.",
       "brimet: line 13 " + q(dir / "nowhere") +
           ": no SCAN.EXE in the directory (76: file or directory not found)"},
      {"comment file missing",
       {"board.cfg"},
       {{16, dir / "nowhere.txt"}},
       11,
       "ERROR: - The specfied ZIP comment file not found.",
       "brimet: line 16 " + q(dir / "nowhere.txt") + ": 53: file not found"},
      {"log directory missing",
       {"board.cfg"},
       {{17, "Y"}, {18, dir / "nolog/brimet.log"}},
       76,
       "ERROR: - Fatal DOS error number :  76",
       "brimet: line 18 " + q(dir / "nolog/brimet.log") +
           ": the run log cannot be opened or written (76: file or directory not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that one case's bad line does not reach the next.
    auto lines = good;
    for (const auto& [number, line] : c.lines) lines[number - 1] = line;
    // The file is written even for the two cases that do not name it, so their failures come from
    // the command line and not from an absent board.cfg. The run starts in the inbox, where the
    // bare name board.cfg is found.
    config(lines);
    std::vector<std::string> argv = {BinDir() + "/brimet"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessResult r = RunProcess(
        argv, {.cwd = dir / "inbox", .env = {{"TERM", "dumb"}}, .stderrFile = dir / "err.txt"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, ExitScreen(c.message));
    // Takes the first line with its newline. If standard error holds no newline, npos + 1 wraps to
    // 0, the piece is empty and the comparison fails, as it should.
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err + "\n");
  }
  // Nothing was moved or listed by a run that refused its configuration.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "up"));
}

// Values that a run could take the wrong way without a word: each is named on standard error,
// and the run does what the sysop meant or stops before it touches an upload.
TEST(EndToEndConfig, DoubtfulValuesAreNamedOnStandardError) {
  struct Case {
    const char* what;
    BoardOptions options;
    std::function<std::string(std::string)> edit;  // changes the configuration's bytes
    std::map<std::string, std::string> zip;        // GOOD.ZIP's files
    int status;
    std::string err;  // a line standard error holds
    std::function<void(const Board&)> check;
  };
  auto same = [](std::string text) { return text; };
  const std::map<std::string, std::string> good = {{"FILE_ID.DIZ", "Good\r\n"}};
  auto published = [](const Board& b) { EXPECT_TRUE(b.In("up", "GOOD.ZIP")); };
  // Still under its inbox name, which shows that the run stopped before it took the upload.
  auto untouched = [](const Board& b) { EXPECT_TRUE(b.In("inbox", "GOOD.ZIP")); };
  // A valid option put before the unknown ones: the expected message lists only /DBX=x and /SUB,
  // so /DB= must be recognised and /DBX= must not be mistaken for it.
  const std::string signatures = "/DB=" + BinDir() + "/signatures";
  const Case cases[] = {
      {"scanning neither Y nor N",
       {.lines = {{12, "Yes"}}},
       same,
       good,
       1,
       "brimet: line 12 \"Yes\": only Y or N",
       untouched},
      {"comment neither Y nor N",
       {.comment = true, .lines = {{15, "yes"}}},
       same,
       good,
       0,
       "brimet: line 15 \"yes\": only Y or N; read as N",
       [](const Board& b) {
         EXPECT_EQ(ReadFile(b / "up/GOOD.ZIP").find("Checked by BRIMET"), std::string::npos);
       }},
      {"log neither Y nor N",
       {.lines = {{17, "YES"}}},
       same,
       good,
       0,
       "brimet: line 17 \"YES\": only Y or N; read as N",
       [](const Board& b) { EXPECT_FALSE(std::filesystem::exists(b / "brimet.log")); }},
      {"an option SCAN.EXE does not know",
       {.scan = true, .scanOptions = signatures + " /DBX=x /SUB"},
       same,
       good,
       0,
       "brimet: GOOD.ZIP: SCAN.EXE: unknown options ignored: /DBX=x /SUB",
       published},
      {"a byte-order mark before line 1",
       {},
       [](std::string t) { return "\xEF\xBB\xBF" + t; },
       good,
       0,
       "the UTF-8 byte-order mark before line 1 is skipped",
       published},
      {"a ^Z after line 18's text",
       {},
       [](std::string t) { return t.substr(0, t.size() - 2) + "\x1A"; },
       good,
       0,
       "brimet: 1 processed, 1 moved, 0 failed, 0 left",
       [](const Board& b) {
         // Found only if the log was opened under its proper name, without the ^Z as part of it.
         EXPECT_NE(b.Log().find("GOOD.ZIP successfully moved"), std::string::npos);
       }},
      {"a section header in capitals with blanks",
       {.settings = {"[ BriMet ]", "TEST ARCHIVES = maybe"}},
       same,
       good,
       1,
       "line 20: bad value \"maybe\" for TEST ARCHIVES (Y or N)",
       untouched},
      {"a line that starts with [ but is no header",
       {.settings = {"[brimet", "TEST ARCHIVES = Y"}},
       same,
       good,
       1,
       "line 19: not a section header: \"[brimet\" (write [brimet])",
       untouched},
      {"an empty FILE_ID.DIZ",
       {},
       same,
       {{"FILE_ID.DIZ", ""}},
       0,
       "brimet: GOOD.ZIP: published, but its FILE_ID.DIZ holds no description line, so the file "
       "list does not show it",
       published},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.options);
    board.Zip("GOOD.ZIP", c.zip);
    // The edited bytes are written here and the program is started directly below, so that it
    // reads exactly these bytes.
    board.dir().Write("board.cfg", c.edit(board.Config()));
    ProcessResult r = RunProcess(
        {BinDir() + "/brimet", board / "board.cfg"},
        {.cwd = board / "inbox", .env = {{"TERM", "dumb"}}, .stderrFile = board / "err"});
    EXPECT_EQ(r.status, c.status) << r.err;
    // The text may start in the middle of a line, but the newline pins its end: a further option
    // listed after /SUB, for example, would fail the case.
    EXPECT_NE(r.err.find(c.err + "\n"), std::string::npos) << r.err;
    // These refusals leave the screen empty, unlike the fatal conditions of the first test, which
    // print an exit screen.
    if (c.status == 1) {
      EXPECT_EQ(r.out, "");
    }
    c.check(board);
  }
}

// The options of the two programs: what each writes to standard output and to standard error,
// and its status. An unknown option shows nothing on the screen.
TEST(EndToEndConfig, Options) {
  TempDir dir;
  const std::string brimet = BinDir() + "/brimet", list = BinDir() + "/brimet-list";
  const std::string unknown = "Usage: brimet [--quiet] CONFIG\n";
  struct Case {
    // The program and its arguments; at least two elements, because the trace below reads the
    // second.
    std::vector<std::string> argv;
    int status;
    std::string out, err;  // the whole text, or its start when it ends in "Usage..." lines
  };
  // Help and version go to standard output with status 0, an unknown option to standard error with
  // status 1. No board.cfg exists in this directory, so the last two cases also show that options
  // are judged before the file is looked for, even when the option comes after it.
  const Case cases[] = {
      {{brimet, "--version"}, 0, "BRIMET v 1.41\n", ""},
      {{brimet, "--help"}, 0, "Usage: brimet [--quiet] CONFIG\n", ""},
      {{list, "--version"}, 0, "brimet-list (BRIMET v 1.41)\n", ""},
      {{list, "--help"}, 0, "usage: brimet-list ARCHIVE...\n", ""},
      {{brimet, "-x"}, 1, "", "brimet: unknown option -x\n" + unknown},
      {{brimet, "-x", "board.cfg"}, 1, "", "brimet: unknown option -x\n" + unknown},
      {{brimet, "board.cfg", "--verbose"}, 1, "", "brimet: unknown option --verbose\n" + unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    // The shell only sends standard error to a file of its own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>\"$0\"", dir / "err.txt"};
    // In sh -c the first word after the script becomes $0, here the error file, and the words
    // appended now become "$@". The exec replaces the shell, so the status is the program's own.
    argv.insert(argv.end(), c.argv.begin(), c.argv.end());
    ProcessResult r = RunProcess(argv, {.cwd = dir.path(), .env = {{"TERM", "dumb"}}});
    EXPECT_EQ(r.status, c.status);
    // An empty expectation compares the whole output, which must then be empty; otherwise only as
    // many characters as expected are compared. "BRIMET v 1.41" with its newline compares the
    // first 14, and the help text may go on after its first line.
    EXPECT_EQ(r.out.substr(0, c.out.empty() ? std::string::npos : c.out.size()), c.out);
    std::string err = ReadFile(dir / "err.txt");
    EXPECT_EQ(err.substr(0, c.err.empty() ? std::string::npos : c.err.size()), c.err);
  }
}

}  // namespace
}  // namespace brimet::testing
