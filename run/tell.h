// The run's lines for standard error: reasons, relayed program lines and the run's sum. While
// the window is drawn on the terminal that standard error also reaches, a line written there
// would cut through the window, so the lines wait and come out when it is done.
#pragma once

#include <string>
#include <vector>

#include "files/shown.h"

namespace brimet::run {

/// Writes the line (without its line end) to standard error, or keeps it while lines are held.
void Tell(const std::string& line);

/// true: lines wait from now on (at most kMaxHeldLines of them; the rest are counted); false:
/// the lines that waited come out, and later lines go at once.
void HoldTold(bool hold);

/// The run log of this run, named by the line that says where the lines not shown under the
/// window are; empty: no log is kept.
void TellRunLogIs(const std::string& logPath);

/// Ends the holding under a finished window, whose cursor is parked on row 21: the lines that
/// waited come out from row 22 on, at most kLinesBelowWindow of them, so that the window stays
/// whole and row 25 is left for the shell. The rest go to the system log when there is one.
/// Nothing was held (standard error is no terminal): nothing to do.
void ReleaseBelowWindow();

inline constexpr size_t kMaxHeldLines = 1000;
inline constexpr size_t kLinesBelowWindow = 3;
/// A line below the window is cut to this many bytes, so that no line wraps onto the next row.
inline constexpr size_t kBelowWindowWidth = 79;

/// Where the lines that do not fit under the window can be read.
struct ToldElsewhere {
  bool systemLog = false;  // they go to the system log (journalctl -t brimet)
  std::string runLog;      // the run log, which has every upload's outcome; empty: none
};

/// The lines shown under the window for `held` (and `dropped` more that were never kept): all
/// of them when they fit, else the first ones, the last held line (the run's sum) and one that
/// says how many more there are and where; each cut to kBelowWindowWidth.
std::vector<std::string> LinesBelowWindow(const std::vector<std::string>& held, size_t dropped,
                                          const ToldElsewhere& elsewhere);

/// Text shown to a person: control bytes as \xNN (the one rule of files/shown.h).
using files::Shown;

}  // namespace brimet::run
