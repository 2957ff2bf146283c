// The logical screen as text, for checking a run that had no terminal.
#pragma once

#include <string>

#include "files/services.h"
#include "screen/screen.h"

namespace brimet::run {

/// 25 rows of 80 cp437 characters, then 25 rows of 80 two-digit hex attributes, then
/// "cursor ROW COL VISIBLE"; every line ends in LF.
std::string ScreenDump(const screen::Screen& screen);

/// Writes the dump to the file named by BRIMET_SCREEN_DUMP, when that is set.
void DumpScreenIfAsked(const screen::Screen& screen, files::FileServices& services);

}  // namespace brimet::run
