// The renderer on a pseudo-terminal: what goes out for a change, a repaint, the cursor and a
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "screen/screen.h"
#include "screen/window.h"

namespace brimet::screen {
namespace {

class RendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios mode{};
    tcgetattr(slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(slave, TCSANOW, &mode);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  void TearDown() override {
    close(master);
    close(slave);
  }
  // Everything the screen has sent so far.
  std::string Sent() {
    std::string out;
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  int master = -1, slave = -1;
};

TEST_F(RendererTest, SendsOnlyWhatChanged) {
  Screen screen(slave);
  ASSERT_TRUE(screen.AttachTerminal());
  screen.HideCursor();
  Sent();
  screen.PutText("\xFE", 6, 6, 12);
  const std::string one = Sent();
  EXPECT_NE(one.find("\x1b[6;6H"), std::string::npos) << one;
  EXPECT_NE(one.find("\x1b[91m"), std::string::npos) << one;  // light red as bright red
  EXPECT_EQ(Count(one, "■"), 1u);
  EXPECT_LT(one.size(), 40u) << one;

  screen.PutText("\xFE", 6, 6, 12);  // no change, nothing to send
  EXPECT_EQ(Sent(), "");

  ShowTitle(screen);  // a cleared screen goes out whole, the old contents being unknown
  const std::string cleared = Sent();
  EXPECT_GE(Count(cleared, " "), 1900u);
  EXPECT_NE(cleared.find("BRIMET v 1.41"), std::string::npos);
  EXPECT_NE(cleared.find("─────────────"), std::string::npos);

  DrawMainWindow(screen);
  Sent();
  screen.Repaint();
  const std::string repaint = Sent();
  EXPECT_NE(repaint.find(" Processing Archive File : "), std::string::npos);
  EXPECT_GE(Count(repaint, "│"), 25u);
  EXPECT_NE(repaint.find("BRIMET v 1.41"), std::string::npos);
}

// The exact bytes of one change on a blank screen whose last attribute is known: one cursor
// move a run of changed cells, fewer than five unchanged cells of the same attribute sent over
// rather than jumped, a colour only when it changes, nothing for what the terminal shows already.
TEST_F(RendererTest, TheBytesOfAChange) {
  struct Case {
    const char* text;
    int row, col;
    ScreenAttr attr;
    const char* bytes;
  } cases[] = {
      {"A", 6, 6, 7, "\x1b[6;6HA"},
      {"ABC", 2, 10, 7, "\x1b[2;10HABC"},
      {"A    B", 2, 10, 7, "\x1b[2;10HA    B"},                   // four unchanged cells: sent over
      {"A     B", 2, 10, 7, "\x1b[2;10HA\x1b[2;16HB"},            // five: jumped
      {"A", 6, 6, 12, "\x1b[6;6H\x1b(B\x1b[m\x1b[91m\x1b[40mA"},  // from plain: reset, colours
      {"AB", 4, 80, 7, "\x1b[4;80HA\x1b[5;1HB"},                  // on at the next row's start
      {" ", 9, 9, 7, ""},                                         // shown already
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Screen screen(slave);
    ASSERT_TRUE(screen.AttachTerminal());
    screen.HideCursor();
    screen.PutText("x", 25, 1, 7);
    screen.PutText(" ", 25, 1, 7);
    Sent();
    screen.PutText(c.text, c.row, c.col, c.attr);
    // After the cells, the hidden cursor goes back to its place.
    EXPECT_EQ(Sent(), *c.bytes ? c.bytes + std::string("\x1b[1;1H") : "");
  }
}

TEST_F(RendererTest, CursorFollowsTheLogicalScreen) {
  Screen screen(slave);
  ASSERT_TRUE(screen.AttachTerminal());
  Sent();
  screen.HideCursor();
  EXPECT_EQ(Sent(), "\x1b[?25l");
  screen.Locate(21, 1);
  EXPECT_EQ(Sent(), "\x1b[21;1H");
  screen.ShowCursor();
  EXPECT_NE(Sent().find("\x1b[?25h"), std::string::npos);
  // Drawing with a visible cursor hides it meanwhile and leaves it where it was.
  screen.PutText("ab", 3, 3, 7);
  const std::string drawn = Sent();
  EXPECT_EQ(drawn.find("\x1b[?25l"), 0u) << drawn;
  EXPECT_NE(drawn.find("\x1b[21;1H\x1b[?12l\x1b[?25h"), std::string::npos) << drawn;
}

TEST_F(RendererTest, ExitScreenTextIsDrawnWhereConsoleOutputWouldGo) {
  Screen screen(slave);
  ASSERT_TRUE(screen.AttachTerminal());
  screen.HideCursor();
  ShowTitle(screen);
  Sent();
  screen.ClearScreen();
  screen.WriteOutput("BRIMET v 1.41\r\n\r\nERROR: - No ZIP files in current DIR.\r\n");
  screen.ShowCursor();
  const std::string sent = Sent();
  EXPECT_NE(sent.find("BRIMET v 1.41"), std::string::npos) << sent;
  EXPECT_NE(sent.find("\x1b[3;1HERROR: - No ZIP files in current DIR."), std::string::npos);
  EXPECT_EQ(sent.find('\n'), std::string::npos);  // drawn in place, never scrolled
  // The shell's prompt comes after the message, not over the banner.
  const std::string end = "\x1b[4;1H\x1b[?12l\x1b[?25h";
  ASSERT_GE(sent.size(), end.size());
  EXPECT_EQ(sent.substr(sent.size() - end.size()), end) << sent;
}

TEST_F(RendererTest, ColoursAndBlink) {
  Screen screen(slave);
  ASSERT_TRUE(screen.AttachTerminal());
  Sent();
  const struct {
    ScreenAttr attr;
    const char* sgr;
  } cases[] = {
      {0x0A, "\x1b[92m\x1b[40m"},         // light green on black
      {0x1F, "\x1b[97m\x1b[44m"},         // white on blue
      {0x71, "\x1b[34m\x1b[47m"},         // blue on light grey
      {0x06, "\x1b[33m\x1b[40m"},         // brown
      {0x8C, "\x1b[5m\x1b[91m\x1b[40m"},  // blinking light red
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.attr));
    screen.PutText("x", 10, 10, c.attr);
    const std::string sent = Sent();
    EXPECT_NE(sent.find(c.sgr), std::string::npos) << sent;
  }
}

TEST_F(RendererTest, AsciiLookAlikesOutsideUtf8) {
  setenv("LC_ALL", "C", 1);
  Screen screen(slave);
  ASSERT_TRUE(screen.AttachTerminal());
  Sent();
  screen.PutText("\xC4\xB3\xDA\xFE\xDB\xB0\x82\x01", 1, 1, 7);
  const std::string sent = Sent();
  EXPECT_NE(sent.find("-|+##.??"), std::string::npos) << sent;
  for (const char ch : sent) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
}

TEST_F(RendererTest, HeadlessWithoutCursorAddressingOrWhenTaken) {
  {
    setenv("TERM", "dumb", 1);
    Screen screen(slave);
    EXPECT_FALSE(screen.AttachTerminal());
    setenv("TERM", "no-such-terminal-type", 1);
    EXPECT_FALSE(screen.AttachTerminal());
    screen.PutText("drawn nowhere", 1, 1, 7);
  }
  setenv("TERM", "xterm-256color", 1);
  Screen first(slave);
  ASSERT_TRUE(first.AttachTerminal());
  Screen second(slave);
  EXPECT_FALSE(second.AttachTerminal());  // one screen owns the terminal and its signals
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Screen piped(fds[1]);
  EXPECT_FALSE(piped.AttachTerminal());
  close(fds[0]);
  close(fds[1]);
}

TEST_F(RendererTest, ASignalShowsTheCursorBeforeTheEnd) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Screen screen(slave);
      if (!screen.AttachTerminal()) _exit(3);
      screen.HideCursor();
      raise(sig);
      _exit(4);  // the signal's default action ends the process before this
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    const std::string sent = Sent();
    const size_t hidden = sent.rfind("\x1b[?25l");
    const size_t shown = sent.rfind("\x1b[?25h");
    ASSERT_NE(hidden, std::string::npos) << sent;
    ASSERT_NE(shown, std::string::npos) << sent;
    EXPECT_GT(shown, hidden);
  }
}

}  // namespace
}  // namespace brimet::screen
