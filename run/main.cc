// brimet CONFIG: processes every ZIP upload of the current directory.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "files/signals.h"
#include "run/fatal.h"
#include "run/pipeline.h"
#include "run/screen_dump.h"
#include "run/settings.h"
#include "run/tell.h"
#include "run/usage.h"
#include "screen/product.h"

int main(int argc, char** argv) {
  brimet::files::KeepOnlyLeaseCapability();
  // Dates follow the country setting; the screen learns from the character set whether it
  // may show the line characters as Unicode.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");

  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(brimet::run::kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", std::string(brimet::screen::kTitle).c_str());
    return 0;
  }
  // A configuration name never starts with "-": such a word is an option, and one this
  // program does not know ends it before anything is shown.
  std::string tail;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--quiet") {
      quiet = true;
    } else if (!word.empty() && word[0] == '-') {
      std::fprintf(stderr, "brimet: unknown option %s\n", word.c_str());
      std::fputs(brimet::run::kUsage, stderr);
      return 1;
    } else {
      tail += (tail.empty() ? "" : " ") + word;
    }
  }

  brimet::files::DosView view = brimet::files::DosView::FromEnvironment(brimet::files::RealHost());
  brimet::files::FileServices services(view);
  brimet::screen::Screen screen;
  screen.AttachTerminal();
  // Lines for standard error wait while the window is drawn on the terminal they would reach.
  brimet::run::HoldTold(screen.Attached() && isatty(STDERR_FILENO));
  brimet::archives::ArchiveReader reader(view);
  brimet::tools::Launcher launcher(services);
  launcher.afterProgram = [&screen] { screen.Repaint(); };
  brimet::run::RunContext context{services, screen, reader, launcher};
  int status = 0;
  bool windowDone = false;
  try {
    if (!brimet::run::RunUpload(tail, context, quiet)) status = 2;
    windowDone = status == 0;
  } catch (const brimet::run::SettingsError& bad) {
    // A usage error: the line goes to stderr and nothing is drawn.
    screen.ShowCursor();
    brimet::run::HoldTold(false);  // what the configuration's earlier lines said comes first
    std::fprintf(stderr, "%s\n", bad.message.c_str());
    return 1;
  } catch (const brimet::run::FatalExit& fatal) {
    brimet::run::ShowExitScreen(screen, fatal.code);
    if (!fatal.told) brimet::run::Tell(brimet::run::FatalReasonLine(fatal));
    status = fatal.code > 255 ? 255 : fatal.code;
  }
  // Under a finished window the lines keep to the rows below it; else they come as they are.
  if (windowDone) brimet::run::ReleaseBelowWindow();
  brimet::run::HoldTold(false);
  brimet::run::DumpScreenIfAsked(screen, services);
  return status;
}
