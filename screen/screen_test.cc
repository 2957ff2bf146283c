/*
 * Checks the logical screen without a terminal, by drawing on Screen objects and reading cells
 * back through Cell() and Word(). Where a call must leave other cells alone, the test fills two
 * screens with the same pattern, changes one and compares it with the untouched twin. Expected
 * words hold the attribute in the high byte and the character in the low byte, so 0x0720 is a
 * space in attribute 7. The console output test uses a pipe to see the bytes that leave a headless
 * screen.
 */
#include "screen/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace brimet::screen {
namespace {

// Where headless output goes when a test does not look at it.
int NullFd() {
  // Opened once and shared by later calls; it stays open until the process ends.
  static const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// The characters of a row from col over count cells.
std::string RowText(const Screen& s, int row, int col, int count) {
  std::string text;
  // Cell() answers blanks outside the screen, so a range past the edge reads as spaces.
  for (int c = col; c < col + count; ++c) text += static_cast<char>(s.Cell(row, c).ch);
  return text;
}

// A screen whose every cell differs from its neighbours, so a misplaced write shows.
void FillPattern(Screen& s) {
  for (int r = 1; r <= Screen::kRows; ++r) {
    std::string row;
    for (int c = 1; c <= Screen::kCols; ++c) row += static_cast<char>('A' + (r + c) % 26);
    // The attribute depends on the row alone, from 4 in row 1 to 76 in row 25, while the character
    // shifts by one per row and column. A write in the wrong row therefore shows in both.
    s.PutText(row, r, 1, static_cast<ScreenAttr>(r * 3 + 1));
  }
}

TEST(ScreenTest, ClearScreenBlanksEverythingAndHomesTheCursor) {
  Screen s;
  FillPattern(s);
  s.Locate(12, 40);
  s.ClearScreen();
  for (const ScreenCell& cell : s.AllCells()) ASSERT_EQ(cell.Word(), 0x0720);
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorCol(), 1);
}

TEST(ScreenTest, HideAndShowKeepTheCursorShape) {
  Screen s;
  s.SetCursorShape(0x0B, 0x0C);
  s.HideCursor();
  EXPECT_FALSE(s.CursorVisible());
  EXPECT_EQ(s.CursorShape(), 0x2B0C);
  // Hiding twice needs only one ShowCursor, because the hidden state is a single bit and not a
  // count.
  s.HideCursor();
  s.ShowCursor();
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.CursorShape(), 0x0B0C);
}

TEST(ScreenTest, LocateIsKeptOnTheScreen) {
  Screen s;
  s.Locate(21, 1);
  EXPECT_EQ(s.CursorRow(), 21);
  s.Locate(0, 99);
  EXPECT_EQ(s.CursorRow(), 1);
  EXPECT_EQ(s.CursorCol(), 80);
  s.Locate(-5, -5);
  EXPECT_EQ(s.CursorCol(), 1);
  s.Locate(26, 3);
  EXPECT_EQ(s.CursorRow(), 25);
}

TEST(ScreenTest, PutTextChangesOnlyItsCellsAndNotTheCursor) {
  Screen s;
  FillPattern(s);
  // An untouched twin gives the expected value of the cells that must not change.
  Screen before;
  FillPattern(before);
  s.Locate(3, 4);
  s.PutText("\xFE", 6, 6, 12);
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      if (r == 6 && c == 6) continue;
      ASSERT_EQ(s.Cell(r, c), before.Cell(r, c)) << r << "," << c;
    }
  }
  EXPECT_EQ(s.Cell(6, 6).Word(), 0x0CFE);
  EXPECT_EQ(s.CursorRow(), 3);
  EXPECT_EQ(s.CursorCol(), 4);
}

TEST(ScreenTest, PutTextWrapsAtColumn80AndIsClippedAtTheEdges) {
  Screen s;
  s.PutText("abcd", 3, 79, 255);
  EXPECT_EQ(RowText(s, 3, 79, 2), "ab");
  EXPECT_EQ(RowText(s, 4, 1, 2), "cd");
  EXPECT_EQ(s.Cell(4, 1).attr, 255);  // 255 is an ordinary attribute here

  s.PutText("xyz", 25, 79, 7);  // the last character would lie past the screen
  EXPECT_EQ(RowText(s, 25, 79, 2), "xy");
  // 5000 characters are more than the 2000 cells, so the text is cut at (25, 80) and leaves 'q' in
  // attribute 9 everywhere.
  s.PutText(std::string(5000, 'q'), 1, 1, 9);
  EXPECT_EQ(s.Cell(25, 80).ch, 'q');
  // Row -1 starts 160 cells before the screen, so all five characters fall away instead of
  // wrapping into view.
  s.PutText("12345", -1, 1, 7);  // entirely above the screen
  s.PutText("", 5, 5, 1);
  // Still the 'q' in attribute 9 from the long text: the empty string at this cell wrote nothing.
  EXPECT_EQ(s.Cell(5, 5).Word(), 0x0971);
  s.PutText("12345", 30000, 30000, 7);
  // The '1' belongs to the position before (1, 1) and is dropped, while the '2' lands in the first
  // cell.
  s.PutText("12", 1, 0, 7);  // the text memory's cell before (1, 1) does not exist
  EXPECT_EQ(RowText(s, 1, 1, 1), "2");
}

TEST(ScreenTest, DrawBoxStyleOneDrawsTheEdgesOnly) {
  Screen s;
  FillPattern(s);
  Screen before;
  FillPattern(before);
  s.DrawBox(15, 2, 21, 73, 1, 15);
  // 0xDA is 218, the top left corner of style 1, in attribute 15.
  EXPECT_EQ(s.Cell(15, 2).Word(), 0x0FDA);
  for (int c = 3; c <= 72; ++c) {
    ASSERT_EQ(s.Cell(15, c).Word(), 0x0FC4) << c;
    ASSERT_EQ(s.Cell(21, c).Word(), 0x0FC4) << c;
  }
  EXPECT_EQ(s.Cell(15, 73).Word(), 0x0FBF);
  for (int r = 16; r <= 20; ++r) {
    EXPECT_EQ(s.Cell(r, 2).Word(), 0x0FB3);
    EXPECT_EQ(s.Cell(r, 73).Word(), 0x0FB3);
    // The inner cells must still hold the pattern, since only the border is drawn.
    for (int c = 3; c <= 72; ++c) ASSERT_EQ(s.Cell(r, c), before.Cell(r, c)) << r << "," << c;
    EXPECT_EQ(s.Cell(r, 1), before.Cell(r, 1));
    EXPECT_EQ(s.Cell(r, 74), before.Cell(r, 74));
  }
  EXPECT_EQ(s.Cell(21, 2).Word(), 0x0FC0);
  EXPECT_EQ(s.Cell(21, 73).Word(), 0x0FD9);
  EXPECT_EQ(s.Cell(14, 2), before.Cell(14, 2));
  EXPECT_EQ(s.Cell(22, 73), before.Cell(22, 73));
}

TEST(ScreenTest, DrawBoxStylesAndKeptAttributes) {
  struct Case {
    int style;
    std::string chars;  // horizontal, vertical, top left, top right, bottom left, bottom right
  } cases[] = {
      {1, "\xC4\xB3\xDA\xBF\xC0\xD9"},
      {2, "\xCD\xBA\xC9\xBB\xC8\xBC"},
      {3, "\xCD\xB3\xD5\xB8\xD4\xBE"},
      {4, "\xC4\xBA\xD6\xB7\xD3\xBD"},
      {42, "******"},
      {0x142, "BBBBBB"},  // only the low byte counts
      {0, std::string(6, '\0')},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.style);
    Screen s;
    // Gives the rectangle an attribute other than the default 7, so that a box drawn with 255 can
    // be seen to keep it.
    s.ClearRect(2, 2, 6, 10, 0x1E);
    s.DrawBox(2, 2, 6, 10, k.style, 255);
    const std::string got = {
        static_cast<char>(s.Cell(2, 5).ch), static_cast<char>(s.Cell(4, 10).ch),
        static_cast<char>(s.Cell(2, 2).ch), static_cast<char>(s.Cell(2, 10).ch),
        static_cast<char>(s.Cell(6, 2).ch), static_cast<char>(s.Cell(6, 10).ch)};
    EXPECT_EQ(got, k.chars);
    // This cell and the next one lie beside corners, which shows that the edges reach all the way
    // to them.
    EXPECT_EQ(s.Cell(6, 9).ch, static_cast<uint8_t>(k.chars[0]));
    EXPECT_EQ(s.Cell(3, 2).ch, static_cast<uint8_t>(k.chars[1]));
    for (int r = 2; r <= 6; ++r) EXPECT_EQ(s.Cell(r, 2).attr, 0x1E);
  }
}

TEST(ScreenTest, DrawBoxOffTheScreenIsClipped) {
  Screen s;
  // Only the left edge is visible: column 70 crosses all 25 rows, while column 100 and both
  // horizontal edges lie outside.
  s.DrawBox(-3, 70, 30, 100, 2, 14);
  EXPECT_EQ(s.Cell(10, 70).Word(), 0x0EBA);
  EXPECT_EQ(s.Cell(10, 71).Word(), 0x0720);
  // The whole screen lies inside this frame, so the border touches no cell.
  s.DrawBox(-32768, -32768, 32767, 32767, 1, 15);  // nothing of it on the screen
  EXPECT_EQ(s.Cell(1, 1).Word(), 0x0720);
}

TEST(ScreenTest, ClearRectWith255BlanksCharactersAndKeepsColours) {
  Screen s;
  FillPattern(s);
  Screen before;
  FillPattern(before);
  s.ClearRect(3, 5, 4, 20, 255);
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      const bool inside = r >= 3 && r <= 4 && c >= 5 && c <= 20;
      ASSERT_EQ(s.Cell(r, c).attr, before.Cell(r, c).attr);
      ASSERT_EQ(s.Cell(r, c).ch, inside ? ' ' : before.Cell(r, c).ch) << r << "," << c;
    }
  }
  s.ClearRect(14, 1, 25, 80, 7);
  EXPECT_EQ(s.Cell(14, 1).Word(), 0x0720);
  EXPECT_EQ(s.Cell(25, 80).Word(), 0x0720);
  EXPECT_EQ(s.Cell(13, 80), before.Cell(13, 80));
  // Rows 5 to 4 hold nothing, so the call leaves the screen as it was.
  s.ClearRect(5, 5, 4, 4, 0x70);  // an empty rectangle
  // Clipped to the full screen, which reaches (1, 1) although the rectangle starts at 0.
  s.ClearRect(0, 0, 99, 99, 0x70);
  EXPECT_EQ(s.Cell(1, 1).Word(), 0x7020);
}

TEST(ScreenTest, SaveAndRestoreGiveBackTheSameCells) {
  Screen s(NullFd());
  FillPattern(s);
  Screen before;
  FillPattern(before);
  EXPECT_EQ(Screen::RectCells(1, 1, 22, 80), 1760);
  EXPECT_EQ(Screen::RectCells(1, 1, 1, 1), 1);
  std::vector<uint16_t> saved;
  s.SaveRect(1, 1, 22, 80, saved);
  ASSERT_EQ(saved.size(), 1760u);
  EXPECT_EQ(saved[0], before.Cell(1, 1).Word());
  // Words run row by row, so index 80 is the first cell of row 2.
  EXPECT_EQ(saved[80], before.Cell(2, 1).Word());
  EXPECT_EQ(saved[1759], before.Cell(22, 80).Word());

  s.ClearRect(1, 1, 22, 80, 7);
  s.Locate(1, 1);
  // Headless output goes to the descriptor, which is why this screen was built on NullFd(). 3000
  // characters fill 37 rows and a half, enough to scroll.
  s.WriteOutput(std::string(3000, 'z'));  // the scanner's output, scrolling the screen
  s.PutText("over", 22, 78, 0x4F);
  s.RestoreRect(1, 1, 22, 80, saved);
  for (int r = 1; r <= 22; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) ASSERT_EQ(s.Cell(r, c), before.Cell(r, c));
  }

  std::vector<uint16_t> small;  // a part of a rectangle
  // Two rows of three cells make six words; the fourth belongs to (4, 78), the cell checked below.
  s.SaveRect(3, 78, 4, 80, small);
  EXPECT_EQ(small.size(), 6u);
  Screen other;
  other.RestoreRect(3, 78, 4, 80, small);
  EXPECT_EQ(other.Cell(4, 78), before.Cell(4, 78));
  other.RestoreRect(10, 10, 12, 12, {0x1F41});  // a short buffer restores what it holds
  EXPECT_EQ(other.Cell(10, 10).Word(), 0x1F41);
  EXPECT_EQ(other.Cell(10, 11).Word(), 0x0720);
}

TEST(ScreenTest, WriteOutputActsLikeConsoleOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Screen s(fds[1]);
  // A pipe is not a terminal, so the screen stays headless and WriteOutput passes the bytes
  // through.
  EXPECT_FALSE(s.AttachTerminal());
  s.ClearScreen();
  const std::string exitScreen = "BRIMET v 1.41\r\n\r\nERROR: - X\r\n";
  s.WriteOutput(exitScreen);
  std::string got(256, '\0');
  // A failed read returns -1, which must become 0 before the cast to an unsigned size.
  got.resize(static_cast<size_t>(std::max<ssize_t>(0, read(fds[0], got.data(), got.size()))));
  EXPECT_EQ(got, exitScreen);  // headless: exactly the bytes, nothing drawn

  EXPECT_EQ(RowText(s, 1, 1, 14), "BRIMET v 1.41 ");
  EXPECT_EQ(RowText(s, 3, 1, 10), "ERROR: - X");
  EXPECT_EQ(s.Cell(3, 1).attr, 7);
  EXPECT_EQ(s.CursorRow(), 4);
  EXPECT_EQ(s.CursorCol(), 1);
  s.Locate(25, 1);
  // The line feed in row 25 scrolls by one row, so "last" ends up in row 24 and the error line
  // moves from row 3 to row 2.
  s.WriteOutput("last\r\n");
  EXPECT_EQ(RowText(s, 24, 1, 4), "last");
  EXPECT_EQ(RowText(s, 2, 1, 5), "ERROR");
  EXPECT_EQ(s.CursorRow(), 25);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace brimet::screen
