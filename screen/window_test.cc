#include "screen/window.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/product.h"

namespace brimet::screen {
namespace {

std::string RowText(const Screen& s, int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) text += static_cast<char>(s.Cell(row, c).ch);
  return text;
}

// Every cell from col over text.size() cells holds text in attr.
void ExpectText(const Screen& s, int row, int col, const std::string& text, ScreenAttr attr) {
  SCOPED_TRACE("row " + std::to_string(row) + " col " + std::to_string(col));
  EXPECT_EQ(RowText(s, row, col, static_cast<int>(text.size())), text);
  for (int i = 0; i < static_cast<int>(text.size()); ++i) {
    ASSERT_EQ(s.Cell(row, col + i).attr, attr) << "column " << col + i;
  }
}

void ExpectBlankRow(const Screen& s, int row) {
  for (int c = 1; c <= Screen::kCols; ++c) ASSERT_EQ(s.Cell(row, c).Word(), 0x0720) << row;
}

const std::string kV = "\xB3", kH = "\xC4", kMarker = "\xFE";

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    screen.PutText(std::string(2000, 'x'), 1, 1, 0x4E);  // whatever was there before
    ShowTitle(screen);
    DrawMainWindow(screen);
    DrawMeterFrame(screen, kMeterWidth);
  }
  // The meter's row 16 percentage field and row 20 bar after archive k of n.
  void ExpectMeter(int k, int n, const std::string& percent, int filled) {
    SCOPED_TRACE(std::to_string(k) + " of " + std::to_string(n));
    ShowMeterProgress(screen, 1, n, k, kMeterWidth, kMeterBarAttr);
    ExpectText(screen, 16, 50, " Percentage Read : " + percent, 10);
    std::string bar;
    for (int i = 0; i < 70; ++i) bar += i < filled ? "\xDB" : "\xB0";
    ExpectText(screen, 20, 3, bar, 14);
  }
  Screen screen;
};

TEST_F(WindowTest, StaticLayout) {
  ExpectText(screen, 1, 1, std::string(kTitle), 10);
  EXPECT_EQ(kTitle.size(), 13u);
  std::string underline;
  for (int i = 0; i < 13; ++i) underline += kH;
  ExpectText(screen, 2, 1, underline, 15);
  EXPECT_EQ(screen.Cell(2, 14).Word(), 0x0720);
  ExpectBlankRow(screen, 3);
  ExpectBlankRow(screen, 14);

  ExpectText(screen, 4, 1, " " + kV, 15);
  ExpectText(screen, 4, 3, " Processing Archive File : ", 14);
  ExpectText(screen, 4, 30, std::string(14, ' '), 15);
  ExpectText(screen, 4, 44, kV, 15);
  std::string tee = " \xC3";
  for (int i = 0; i < 41; ++i) tee += kH;
  ExpectText(screen, 5, 1, tee + "\xB4", 15);

  const char* labels[] = {" Reading Files in ARC",
                          " Check for DIZ Files in ARC",
                          " Virus Scan in progress",
                          " Adding ZIP Comment",
                          " Writing File List",
                          " Moving File",
                          " Files moved",
                          " Files processed"};
  for (int row = 6; row <= 13; ++row) {
    const std::string label = labels[row - 6];
    ExpectText(screen, row, 1, " " + kV + "     " + kV + " ", 15);
    ExpectText(screen, row, 10, label, 14);
    ExpectText(screen, row, 10 + static_cast<int>(label.size()),
               std::string(34 - label.size(), ' '), 15);
    ExpectText(screen, row, 44, kV, 15);
    EXPECT_EQ(screen.Cell(row, 45).Word(), 0x0720);
  }
  // The counters' cells stay blank until the run shows them.
  ExpectText(screen, 12, 3, "    ", 15);
  ExpectText(screen, 13, 3, "    ", 15);
}

TEST_F(WindowTest, MeterFrameAloneLeavesItsInsideEmpty) {
  ExpectText(screen, 15, 1, " ", 7);
  EXPECT_EQ(screen.Cell(15, 2).Word(), 0x0FDA);
  EXPECT_EQ(screen.Cell(15, 73).Word(), 0x0FBF);
  EXPECT_EQ(screen.Cell(21, 2).Word(), 0x0FC0);
  EXPECT_EQ(screen.Cell(21, 73).Word(), 0x0FD9);
  EXPECT_EQ(screen.Cell(18, 73).Word(), 0x0FB3);
  for (int r = 16; r <= 20; ++r) ExpectText(screen, r, 3, std::string(70, ' '), 7);
}

TEST_F(WindowTest, MeterContents) {
  ExpectMeter(1, 4, " 25", 18);  // 17.5 goes to the even 18
  ExpectText(screen, 16, 4, "BRIMET Progress", 10);
  ExpectText(screen, 18, 3, "0", 12);
  ExpectText(screen, 18, 21, "25", 12);
  ExpectText(screen, 18, 37, "50", 12);
  ExpectText(screen, 18, 53, "75", 12);
  ExpectText(screen, 18, 70, "100", 12);
  std::string scale;
  for (int i = 0; i < 70; ++i) scale += kH;
  ExpectText(screen, 19, 3, scale, 14);
  ExpectText(screen, 17, 3, std::string(70, ' '), 7);

  ExpectMeter(3, 4, " 75", 52);  // 52.5 goes to the even 52
  ExpectMeter(4, 4, "100", 70);
  ExpectMeter(7, 10, " 69", 49);  // 0.7 in single precision lies just below 0.7
  ExpectMeter(1, 3, " 33", 23);
  ExpectMeter(5, 4, "125", 70);  // past the end: the bar stays 70 cells
  ExpectMeter(1, 0, "  0", 0);   // an empty range divides by nothing
}

TEST_F(WindowTest, MeterAfterAClearedBottomDrawsNoFrame) {
  screen.ClearRect(kMeterArea, kPlainAttr);
  ShowMeterProgress(screen, 1, 4, 2, kMeterWidth, kMeterBarAttr);
  EXPECT_EQ(screen.Cell(15, 2).Word(), 0x0720);
  EXPECT_EQ(screen.Cell(20, 2).Word(), 0x0720);
  ExpectText(screen, 16, 50, " Percentage Read :  50", 10);
}

TEST_F(WindowTest, MarkersAndNames) {
  ResetStepMarkers(screen);
  for (int row = 6; row <= 11; ++row) ExpectText(screen, row, 6, kMarker, 12);
  MarkStep(screen, ChecklistStep::kReadingEntries);
  MarkStep(screen, ChecklistStep::kFileList);
  MarkStep(screen, static_cast<ChecklistStep>(6));  // not a step: nothing happens
  for (int row = 6; row <= 11; ++row) {
    ExpectText(screen, row, 6, kMarker, row == 6 || row == 10 ? 10 : 12);
  }
  ExpectText(screen, 12, 6, " ", 15);
  ResetStepMarkers(screen);
  ExpectText(screen, 10, 6, kMarker, 12);

  ShowArchiveName(screen, "LONGNAME.ZIP");
  ExpectText(screen, 4, 30, "LONGNAME.ZIP", 12);
  ShowArchiveName(screen, "A.ZIP       ");
  ExpectText(screen, 4, 30, "A.ZIP       ", 12);
  ShowArchiveName(screen, "B.ZIP");
  ExpectText(screen, 4, 30, "B.ZIP       ", 12);
  ShowArchiveName(screen, "MUCHTOOLONGNAME.ZIP");  // the field never reaches the frame
  ExpectText(screen, 4, 30, "MUCHTOOLONGN", 12);
  ExpectText(screen, 4, 44, kV, 15);
}

TEST_F(WindowTest, Counters) {
  const struct {
    int16_t n;
    const char* shown;
  } cases[] = {{0, "   0"}, {7, "   7"}, {999, " 999"}, {1000, "%000"}, {32767, "%767"}};
  ShowProcessedCount(screen, 1);
  ExpectText(screen, 12, 3, "    ", 15);  // the moved counter stays blank until shown
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    ShowProcessedCount(screen, c.n);
    ExpectText(screen, 13, 3, c.shown, 12);
    ShowMovedCount(screen, c.n);
    ExpectText(screen, 12, 3, c.shown, 12);
    ExpectText(screen, 13, 2, kV, 15);
    ExpectText(screen, 13, 7, " ", 15);
  }
}

TEST(WindowCursorTest, FinishScreenParksTheVisibleCursor) {
  Screen screen;
  screen.HideCursor();
  ShowTitle(screen);
  EXPECT_FALSE(screen.CursorVisible());
  EXPECT_EQ(screen.CursorRow(), 1);
  FinishScreen(screen);
  EXPECT_TRUE(screen.CursorVisible());
  EXPECT_EQ(screen.CursorRow(), 21);
  EXPECT_EQ(screen.CursorCol(), 1);
  EXPECT_EQ(screen.CursorShape(), 0x0607);
}

}  // namespace
}  // namespace brimet::screen
