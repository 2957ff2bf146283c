// The run's lines for standard error: reasons, relayed program lines and the run's sum. While
// the window is drawn on the terminal that standard error also reaches, a line written there
// would cut through the window, so the lines wait and come out when it is done.
#pragma once

#include <string>

namespace brimet::run {

/// Writes the line (without its line end) to standard error, or keeps it while lines are held.
void Tell(const std::string& line);

/// true: lines wait from now on (at most kMaxHeldLines of them; the rest are counted); false:
/// the lines that waited come out, and later lines go at once.
void HoldTold(bool hold);

inline constexpr size_t kMaxHeldLines = 1000;

/// A text as it may stand on one line of a terminal: control bytes (below 32, and 127), which
/// could forge lines or send the terminal escape sequences, are shown as \xNN; every other byte
/// is kept.
std::string Shown(const std::string& text);

}  // namespace brimet::run
