// The progress window: title, the panel with the archive name, the six-step checklist and
// the two counters, and the percentage meter below it. It keeps no state: the screen does.
#pragma once

#include <cstdint>
#include <string>

#include "screen/screen.h"

namespace brimet::screen {

/// The checklist rows of the panel, top to bottom (rows 6 to 11).
enum class ChecklistStep : int16_t {
  kReadingEntries,
  kDescriptionCheck,
  kVirusScan,
  kZipComment,
  kFileList,
  kMoving,
};

/// Below the panel: the meter's rows, where an outside scanner's output may also stand.
inline constexpr ScreenRect kMeterArea{14, 1, 25, 80};
/// What an outside scanner is given to write on; the window there is saved and put back.
inline constexpr ScreenRect kScannerArea{1, 1, 22, 80};
/// Light grey on black, the attribute of a cleared cell.
inline constexpr ScreenAttr kPlainAttr = 7;
/// The meter's bar: its width in cells and its attribute (yellow).
inline constexpr int16_t kMeterWidth = 70;
inline constexpr ScreenAttr kMeterBarAttr = 14;

/// Clears the screen and writes the title and its underline on rows 1 and 2.
void ShowTitle(Screen& screen);
/// Writes the panel's frame lines, heading and labels (rows 4 to 13).
void DrawMainWindow(Screen& screen);
/// Writes the archive's name, blank-padded (or cut) to its 12-character field, at row 4.
void ShowArchiveName(Screen& screen, const std::string& name);
/// Sets all six markers to pending.
void ResetStepMarkers(Screen& screen);
/// Sets the step's marker to reached.
void MarkStep(Screen& screen, ChecklistStep step);
/// Writes the moved counter (row 12) or the processed counter (row 13) at columns 3 to 6.
void ShowMovedCount(Screen& screen, int16_t n);
void ShowProcessedCount(Screen& screen, int16_t n);
/// Draws the meter's frame for a bar of width cells.
void DrawMeterFrame(Screen& screen, int16_t width);
/// Draws the meter's scale, percentage and bar for current within low..high.
void ShowMeterProgress(Screen& screen, int32_t low, int32_t high, int32_t current, int16_t width,
                       ScreenAttr barAttr);
/// Parks the visible cursor at row 21, column 1, leaving the window in place.
void FinishScreen(Screen& screen);

}  // namespace brimet::screen
