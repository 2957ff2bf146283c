#include "screen/window.h"

#include <algorithm>
#include <cmath>

#include "screen/format_number.h"
#include "screen/product.h"

namespace brimet::screen {
namespace {

constexpr ScreenAttr kLightGreen = 10, kLightRed = 12, kYellow = 14, kWhite = 15;
constexpr char kHorizontal = '\xC4', kVertical = '\xB3', kLeftTee = '\xC3', kRightTee = '\xB4';
constexpr char kMarker = '\xFE', kFull = '\xDB', kLight = '\xB0';
constexpr int kFirstStepRow = 6, kMarkerCol = 6, kCounterCol = 3, kNameWidth = 12;

constexpr const char* kLabels[] = {
    " Reading Files in ARC",
    " Check for DIZ Files in ARC",
    " Virus Scan in progress",
    " Adding ZIP Comment",
    " Writing File List",
    " Moving File",
    " Files moved",
    " Files processed",
};

std::string Repeat(char ch, int count) { return std::string(std::max(count, 0), ch); }

void ShowCount(Screen& screen, int row, int16_t n) {
  // A blank, then the number with its sign position, so two blanks precede the digits.
  const std::string text = std::string(" ") + (n >= 0 ? " " : "") + std::to_string(n);
  screen.PutText(FormatNumber(text, "####"), row, kCounterCol, kLightRed);
}

void MeterContents(Screen& screen, int32_t low, int32_t high, int32_t current, int width,
                   ScreenAttr barAttr) {
  const int half = width / 2, quarter = (half + 3) / 2, threeQuarters = quarter + half + 1;
  screen.PutText(Repeat(kHorizontal, width), 19, 3, barAttr);
  screen.PutText("0", 18, 3, kLightRed);
  screen.PutText("25", 18, quarter + 2, kLightRed);
  screen.PutText("50", 18, half + 2, kLightRed);
  screen.PutText("75", 18, threeQuarters - 2, kLightRed);
  screen.PutText("100", 18, 70, kLightRed);

  const double span = static_cast<double>(high) - low + 1;
  // An empty range has nothing done yet rather than a division by zero.
  const float fraction =
      span == 0 ? 0.0f : static_cast<float>((static_cast<double>(current) - low + 1) / span);
  // The float times 100 (or the width) is exact in double, so floor and the even rounding
  // see the single-precision value itself.
  const double percent = std::floor(static_cast<double>(fraction) * 100.0);
  std::string percentText = " ";
  percentText += std::to_string(static_cast<int64_t>(percent));
  std::string percentField = " Percentage Read : ";
  percentField += FormatNumber(percentText, "###");
  screen.PutText(percentField, 16, 50, kLightGreen);
  screen.PutText("BRIMET Progress", 16, 4, kLightGreen);

  const double exact = std::nearbyint(static_cast<double>(fraction) * width);
  const int filled = static_cast<int>(std::clamp(exact, 0.0, static_cast<double>(width)));
  screen.PutText(Repeat(kFull, filled) + Repeat(kLight, width - filled), 20, 3, barAttr);
}

}  // namespace

void ShowTitle(Screen& screen) {
  screen.ClearScreen();
  screen.PutText(std::string(kTitle), 1, 1, kLightGreen);
  screen.PutText(Repeat(kHorizontal, static_cast<int>(kTitle.size())), 2, 1, kWhite);
}

void DrawMainWindow(Screen& screen) {
  screen.PutText(std::string(" ") + kVertical + Repeat(' ', 41) + kVertical, 4, 1, kWhite);
  screen.PutText(" Processing Archive File : ", 4, 3, kYellow);
  screen.PutText(std::string(" ") + kLeftTee + Repeat(kHorizontal, 41) + kRightTee, 5, 1, kWhite);
  const std::string panelRow =
      std::string(" ") + kVertical + Repeat(' ', 5) + kVertical + Repeat(' ', 35) + kVertical;
  for (int i = 0; i < 8; ++i) {
    screen.PutText(panelRow, kFirstStepRow + i, 1, kWhite);
    screen.PutText(kLabels[i], kFirstStepRow + i, 10, kYellow);
  }
}

void ShowArchiveName(Screen& screen, const std::string& name) {
  std::string field = name.substr(0, kNameWidth);
  field.resize(kNameWidth, ' ');
  screen.PutText(field, 4, 30, kLightRed);
}

void ResetStepMarkers(Screen& screen) {
  for (int row = kFirstStepRow; row < kFirstStepRow + 6; ++row) {
    screen.PutText(std::string(1, kMarker), row, kMarkerCol, kLightRed);
  }
}

void MarkStep(Screen& screen, ChecklistStep step) {
  const int index = static_cast<int>(step);
  if (index < 0 || index >= 6) return;
  screen.PutText(std::string(1, kMarker), kFirstStepRow + index, kMarkerCol, kLightGreen);
}

void ShowMovedCount(Screen& screen, int16_t n) { ShowCount(screen, 12, n); }

void ShowProcessedCount(Screen& screen, int16_t n) { ShowCount(screen, 13, n); }

void DrawMeterFrame(Screen& screen, int16_t width) {
  screen.DrawBox(15, 2, 21, width + 3, 1, kWhite);
}

void ShowMeterProgress(Screen& screen, int32_t low, int32_t high, int32_t current, int16_t width,
                       ScreenAttr barAttr) {
  MeterContents(screen, low, high, current, std::max<int>(width, 0), barAttr);
}

void FinishScreen(Screen& screen) {
  screen.Locate(21, 1);
  screen.ShowCursor();
}

}  // namespace brimet::screen
