// The window on a real terminal: the window driver runs inside tmux, and the pane's text and
// colours are read back. The same scripted run into a pipe draws nothing and leaves the same
// logical screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The status is the raw waitpid value, so 0 means a normal exit with code 0; it stays -1 when no
// pipe could be made.
struct Result {
  int status = -1;
  std::string out;
};

// Runs argv to its end with no standard input, collecting standard output.
Result RunProgram(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDWR);
    // Standard input comes from /dev/null, so a program that reads it sees end of file at once
    // instead of waiting.
    dup2(null, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    // The pointers refer into argv's strings, which outlive the execvp call.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied from
    // the test process; 127 is the shell's code for a command not found.
    _exit(127);
  }
  // The parent must drop its copy of the write end, or read() below would never report end of
  // file.
  close(out[1]);
  Result result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, n);
  close(out[0]);
  // Waiting comes after the pipe is drained, since a child with more output than the pipe holds
  // would block and never exit.
  waitpid(child, &result.status, 0);
  return result;
}

// A file that cannot be opened gives an empty string, so callers that need the file to exist must
// check for content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The delay must stay below 1000 ms, because nanosleep rejects a nanosecond field of a full second
// or more.
void Sleep(int ms) {
  const timespec t{0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

// One cell of the pane as capture-pane -e describes it; colours are the terminal's numbers
// (bright colours 8-15), -1 for the default.
struct PaneCell {
  std::string ch;
  int fg = -1, bg = -1;
};
using Pane = std::vector<std::vector<PaneCell>>;

// Applies one colour sequence's parameters to the pen from left to right. For "1;32" it sets bold
// and foreground 2, which ParseCapture later turns into 10; for "38;5;10" it sets foreground 10
// directly. Codes it does not know are ignored.
void ApplySgr(const std::string& params, PaneCell* pen, bool* bold) {
  std::vector<int> codes;
  std::stringstream in(params);
  std::string part;
  while (std::getline(in, part, ';')) codes.push_back(part.empty() ? 0 : std::stoi(part));
  // A sequence without parameters means reset, the same as a single 0.
  if (codes.empty()) codes.push_back(0);
  for (size_t i = 0; i < codes.size(); ++i) {
    const int c = codes[i];
    if (c == 0) {
      *pen = PaneCell{};
      *bold = false;
    } else if (c == 1) {
      *bold = true;
    } else if (c == 22) {
      *bold = false;
    } else if (c >= 30 && c <= 37) {
      pen->fg = c - 30;
    } else if (c >= 90 && c <= 97) {
      pen->fg = c - 90 + 8;
    } else if (c == 39) {
      pen->fg = -1;
    } else if (c >= 40 && c <= 47) {
      pen->bg = c - 40;
    } else if (c >= 100 && c <= 107) {
      pen->bg = c - 100 + 8;
    } else if (c == 49) {
      pen->bg = -1;
    } else if ((c == 38 || c == 48) && i + 2 < codes.size() && codes[i + 1] == 5) {
      (c == 38 ? pen->fg : pen->bg) = codes[i + 2];
      // Steps over the 5 and the colour number, which would otherwise be read as codes of their
      // own.
      i += 2;
    }
  }
}

// The attribute state runs on from line to line, as tmux writes it.
Pane ParseCapture(const std::string& text) {
  // Starts with one open row and adds another at each newline, so text that ends in a newline
  // leaves an empty last row.
  Pane pane(1);
  PaneCell pen;
  bool bold = false;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = text[i];
    // An escape sequence runs to its final byte in 0x40-0x7E. Only those ending in 'm' change the
    // pen; the others are skipped and produce no cell.
    if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end < text.size() && text[end] == 'm')
        ApplySgr(text.substr(i + 2, end - i - 2), &pen, &bold);
      i = end + 1;
    } else if (b == '\n') {
      pane.emplace_back();
      ++i;
    } else {
      // The lead byte gives the length of a UTF-8 character, so a box-drawing character of three
      // bytes still fills one cell.
      const size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      PaneCell cell = pen;
      // Brightening is done on the cell's copy, so the pen keeps its base colour and a later
      // bold-off takes effect.
      if (bold && cell.fg >= 0 && cell.fg < 8) cell.fg += 8;  // bold as the bright colours
      cell.ch = text.substr(i, length);
      pane.back().push_back(cell);
      i += length;
    }
  }
  return pane;
}

// The text of a pane row from col (1-based) over count cells; cells past the line are blanks.
std::string PaneText(const Pane& pane, int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) {
    // The row must exist in the pane; only the column may run past the end.
    const auto& line = pane[row - 1];
    text += c - 1 < static_cast<int>(line.size()) ? line[c - 1].ch : " ";
  }
  return text;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Terminal colour numbers of the PC colours the window uses.
constexpr int kLightGreen = 10, kLightRed = 9, kYellow = 11, kWhite = 15, kBlack = 0;

// Gives each test a temporary directory and a tmux server on its own socket, and removes both
// afterwards.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("BRIMET_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "BRIMET_BIN_DIR is not set";
    driver = std::string(bin) + "/brimet-window-driver";
    ASSERT_EQ(access(driver.c_str(), X_OK), 0) << driver;
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/brimet-screen-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // The process id keeps the servers of test runs going on at the same time apart.
    socket = "brimet-screen-" + std::to_string(getpid());
    // tmux and the program inside it read UTF-8; nested in a tmux of the user's, the test's
    // server stays its own.
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("TMUX");
  }
  void TearDown() override {
    // Stopping the server also ends the sleeping pane. The flag is set only once a session has
    // started, so a failed start skips this.
    if (started) RunProgram({"tmux", "-L", socket, "kill-server"});
    RunProgram({"rm", "-rf", dir});
  }
  Result Tmux(std::vector<std::string> args) {
    // These options belong to tmux itself and must come before the subcommand; /dev/null as
    // configuration keeps user settings from changing the pane.
    args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
    return RunProgram(args);
  }
  std::string driver, dir, socket;
  bool started = false;
};

// Runs the driver in an 80x25 pane and waits for its dump and a settled picture. It then checks
// text, colours and cursor, and last compares the dump with that of a run into a pipe.
TEST_F(TerminalTest, WindowOnARealTerminalAndTheSameScreenHeadless) {
  const std::string tmuxDump = dir + "/tmux.dump", pipeDump = dir + "/pipe.dump";
  // The sleep keeps the pane open after the driver ends; without it the session would close before
  // it could be captured.
  const std::string command =
      "'" + driver + "' --archives 3 --dump '" + tmuxDump + "'; exec sleep 300";
  const Result start = Tmux({"new-session", "-d", "-x", "80", "-y", "25", command});
  ASSERT_EQ(start.status, 0) << "tmux could not start (is it installed?)";
  started = true;

  // The dump file serves as the sign that the driver is done; 300 waits of 50 ms allow about 15
  // seconds.
  for (int i = 0; i < 300 && access(tmuxDump.c_str(), F_OK) != 0; ++i) Sleep(50);
  ASSERT_EQ(access(tmuxDump.c_str(), F_OK), 0) << "the driver did not finish in tmux";
  // The driver has written everything; wait until tmux has taken all of it in.
  std::string capture, previous;
  // Settled means two equal captures in a row that contain the meter's title. After 100 tries the
  // last capture is checked as it is, so the failures below show what was there.
  for (int i = 0; i < 100; ++i) {
    capture = Tmux({"capture-pane", "-p", "-e", "-N"}).out;
    if (capture == previous && capture.find("Percentage Read") != std::string::npos) break;
    previous = capture;
    Sleep(100);
  }
  const Pane pane = ParseCapture(capture);
  ASSERT_GE(pane.size(), 25u) << capture;

  const std::string v = "│", h = "─";
  EXPECT_EQ(PaneText(pane, 1, 1, 14), "BRIMET v 1.41 ");
  EXPECT_EQ(PaneText(pane, 2, 1, 14), Repeat(h, 13) + " ");
  EXPECT_EQ(PaneText(pane, 3, 1, 80), std::string(80, ' '));
  EXPECT_EQ(PaneText(pane, 4, 1, 45),
            " " + v + " Processing Archive File : B.ZIP         " + v + " ");
  EXPECT_EQ(PaneText(pane, 5, 1, 44), " ├" + Repeat(h, 41) + "┤");
  const char* labels[] = {" Reading Files in ARC",   " Check for DIZ Files in ARC",
                          " Virus Scan in progress", " Adding ZIP Comment",
                          " Writing File List",      " Moving File"};
  for (int row = 6; row <= 11; ++row) {
    const std::string label = labels[row - 6];
    // Labels are padded to 34 cells, which puts the right frame at column 44 whatever their
    // length.
    EXPECT_EQ(PaneText(pane, row, 1, 44),
              " " + v + "   ■ " + v + " " + label + std::string(34 - label.size(), ' ') + v);
  }
  EXPECT_EQ(PaneText(pane, 12, 1, 44),
            " " + v + "   2 " + v + "  Files moved" + std::string(22, ' ') + v);
  EXPECT_EQ(PaneText(pane, 13, 1, 44),
            " " + v + "   3 " + v + "  Files processed" + std::string(18, ' ') + v);
  EXPECT_EQ(PaneText(pane, 15, 1, 74), " ┌" + Repeat(h, 70) + "┐ ");
  EXPECT_EQ(PaneText(pane, 16, 1, 74), " " + v + " BRIMET Progress" + std::string(31, ' ') +
                                           " Percentage Read :  75 " + v + " ");
  EXPECT_EQ(PaneText(pane, 17, 2, 72), v + std::string(70, ' ') + v);
  // The scale fills the 70 inner cells: 1+17+2+14+2+14+2+15+3.
  EXPECT_EQ(PaneText(pane, 18, 2, 72), v + "0" + std::string(17, ' ') + "25" +
                                           std::string(14, ' ') + "50" + std::string(14, ' ') +
                                           "75" + std::string(15, ' ') + "100" + v);
  EXPECT_EQ(PaneText(pane, 19, 2, 72), v + Repeat(h, 70) + v);
  // 75 percent of 70 cells is 52.5, and the bar shows 52 filled cells and 18 shaded ones.
  EXPECT_EQ(PaneText(pane, 20, 2, 72), v + Repeat("█", 52) + Repeat("░", 18) + v);
  EXPECT_EQ(PaneText(pane, 21, 1, 74), " └" + Repeat(h, 70) + "┘ ");
  for (int row = 22; row <= 25; ++row) EXPECT_EQ(PaneText(pane, row, 1, 80), std::string(80, ' '));

  const struct {
    int row, col, fg;
    const char* what;
  } colours[] = {
      {1, 1, kLightGreen, "title"},
      {1, 13, kLightGreen, "title's end"},
      {2, 1, kWhite, "underline"},
      {4, 2, kWhite, "panel frame"},
      {4, 4, kYellow, "heading"},
      {6, 11, kYellow, "label"},
      {13, 25, kYellow, "label"},
      {4, 30, kLightRed, "archive name"},
      {6, 6, kLightGreen, "reached marker"},
      {7, 6, kLightGreen, "reached marker"},
      {8, 6, kLightRed, "pending marker"},
      {11, 6, kLightRed, "pending marker"},
      {12, 6, kLightRed, "moved count"},
      {15, 2, kWhite, "meter frame"},
      {21, 73, kWhite, "meter frame"},
      {16, 4, kLightGreen, "meter title"},
      {16, 71, kLightGreen, "percentage"},
      {18, 70, kLightRed, "scale label"},
      {19, 3, kYellow, "scale line"},
      {20, 3, kYellow, "bar"},
      {20, 72, kYellow, "bar"},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(c.row) + "," +
                 std::to_string(c.col));
    // Rows may be shorter than 80 cells, so the column is checked before it is indexed.
    ASSERT_LT(c.col - 1, static_cast<int>(pane[c.row - 1].size()));
    EXPECT_EQ(pane[c.row - 1][c.col - 1].fg, c.fg);
    EXPECT_EQ(pane[c.row - 1][c.col - 1].bg, kBlack);
  }

  // The visible cursor waits at row 21, column 1 (tmux counts from 0).
  EXPECT_EQ(Tmux({"display-message", "-p", "#{cursor_y} #{cursor_x} #{cursor_flag}"}).out,
            "20 0 1\n");

  const Result piped = RunProgram({driver, "--archives", "3", "--dump", pipeDump});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "");  // nothing drawn into a pipe
  const std::string onTerminal = ReadFile(tmuxDump);
  // The size is checked first because two missing dumps would both read as empty and compare
  // equal.
  EXPECT_EQ(onTerminal.size(), 25u * 400 + std::string("cursor 21 1 shown\n").size());
  EXPECT_EQ(ReadFile(pipeDump), onTerminal);
}

}  // namespace
