// The progress window: title, the panel with the archive name, the six-step checklist and
// the two counters, and the percentage meter below it. It keeps no state: the screen does.
#pragma once

#include <cstdint>
#include <string>

#include "screen/screen.h"

namespace brimet::screen {

/// The checklist rows of the panel, top to bottom (rows 6 to 11).
enum class ChecklistStep : int16_t {
  StepReading,
  StepDizCheck,
  StepVirusScan,
  StepComment,
  StepFileList,
  StepMoving,
};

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
/// Mode 1 draws the meter's frame for a bar of width cells; mode 0 its scale, percentage and
/// bar for current within low..high; other modes draw nothing.
void ProgressMeter(Screen& screen, int16_t mode, int32_t low, int32_t high, int32_t current,
                   int16_t width, ScreenAttr barAttr);
/// Parks the visible cursor at row 21, column 1, leaving the window in place.
void FinishScreen(Screen& screen);

}  // namespace brimet::screen
