// The upload run: configuration, screen, log, catalogue, then every archive through its steps.
#pragma once

#include <string>

#include "archives/reader/archive_reader.h"
#include "files/services.h"
#include "screen/screen.h"
#include "tools/launch.h"

namespace brimet::run {

/// The program-wide states the run works through, owned by main().
struct RunContext {
  files::FileServices& services;
  screen::Screen& screen;
  archives::ArchiveReader& reader;
  tools::ProgramLauncher& launcher;
};

/// Does the whole run for the command tail. Returns after the last archive; a fatal condition
/// unwinds as FatalExit. A quiet run with no archive to take returns false at once, without a
/// word on the screen or in the log (for cron, which mails whatever a run prints).
bool RunUpload(const std::string& commandTail, RunContext& context, bool quiet = false);

/// Replaces the window by the exit screen of a fatal end.
void ShowExitScreen(screen::Screen& screen, int16_t code);

}  // namespace brimet::run
