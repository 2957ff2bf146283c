// brimet-window-driver [--archives K] [--delay MS] [--dump FILE]: draws the progress window
// as a run over four archives would, stopping after archive K (1 to 4, default 4), and writes
// the logical screen to FILE at the end. Built for the tests; not installed.
#include <fcntl.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/host.h"
#include "screen/screen.h"
#include "screen/window.h"

namespace {

using brimet::screen::ChecklistStep;
using brimet::screen::Screen;

struct Options {
  int archives = 4;
  int delayMs = 0;
  std::string dump;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--archives") {
      options->archives = std::atoi(value.c_str());
      if (options->archives < 1 || options->archives > 4) return false;
    } else if (arg == "--delay") {
      options->delayMs = std::atoi(value.c_str());
    } else if (arg == "--dump") {
      options->dump = value;
    } else {
      return false;
    }
  }
  return true;
}

void Pause(const Options& options) {
  if (options.delayMs <= 0) return;
  const timespec delay{options.delayMs / 1000, (options.delayMs % 1000) * 1000000L};
  nanosleep(&delay, nullptr);
}

// One line a row: the 80 cell words in hex; then the cursor's row, column and visibility.
std::string DumpText(const Screen& screen) {
  std::string text;
  char word[8];
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      std::snprintf(word, sizeof word, c == 1 ? "%04x" : " %04x", screen.Cell(r, c).Word());
      text += word;
    }
    text += '\n';
  }
  text += "cursor " + std::to_string(screen.CursorRow()) + " " +
          std::to_string(screen.CursorCol()) + (screen.CursorVisible() ? " shown\n" : " hidden\n");
  return text;
}

// Written beside the target and renamed over it, so a reader never sees half a dump.
bool WriteDump(const std::string& path, const std::string& text) {
  brimet::files::HostFs& host = brimet::files::RealHost();
  const std::string temporary = path + ".part";
  int fd = -1;
  if (host.Open(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644, &fd) != 0) return false;
  size_t put = 0;
  const bool written = host.Write(fd, text.data(), text.size(), &put) == 0;
  host.Close(fd);
  return written && host.Rename(temporary, path) == 0;
}

// The scan step's handling of the window: rows 1 to 22 set aside for the scanner's output.
void ScanWithWindowSaved(Screen& screen) {
  std::vector<uint16_t> saved;
  screen.SaveRect(brimet::screen::kScannerArea, saved);
  screen.ClearRect(brimet::screen::kScannerArea, brimet::screen::kPlainAttr);
  screen.Locate(1, 1);
  screen.PutText("Scanning BR101100.$$$ ... no viruses found", 1, 1, 7);
  screen.Repaint();
  screen.RestoreRect(brimet::screen::kScannerArea, saved);
  brimet::screen::MarkStep(screen, ChecklistStep::kVirusScan);
}

void Run(Screen& screen, const Options& options) {
  namespace w = brimet::screen;
  const char* names[] = {"ALPHA.ZIP", "LONGNAME.ZIP", "B.ZIP", "DELTA.ZIP"};
  const int total = 4;
  screen.HideCursor();
  w::ShowTitle(screen);
  w::DrawMainWindow(screen);
  w::DrawMeterFrame(screen, w::kMeterWidth);
  int16_t moved = 0;
  for (int k = 1; k <= options.archives; ++k) {
    w::ShowArchiveName(screen, names[k - 1]);
    w::ResetStepMarkers(screen);
    w::MarkStep(screen, ChecklistStep::kReadingEntries);
    w::MarkStep(screen, ChecklistStep::kDescriptionCheck);
    Pause(options);
    if (k == 2) ScanWithWindowSaved(screen);
    // The third archive has no description and goes to the failed archives.
    if (k != 3) {
      w::MarkStep(screen, ChecklistStep::kZipComment);
      w::MarkStep(screen, ChecklistStep::kFileList);
      w::MarkStep(screen, ChecklistStep::kMoving);
      w::ShowMovedCount(screen, ++moved);
    }
    w::ShowProcessedCount(screen, static_cast<int16_t>(k));
    w::ShowMeterProgress(screen, 1, total, k, w::kMeterWidth, w::kMeterBarAttr);
    Pause(options);
  }
  w::FinishScreen(screen);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fputs("usage: brimet-window-driver [--archives 1-4] [--delay MS] [--dump FILE]\n", stderr);
    return 2;
  }
  Screen screen;
  screen.AttachTerminal();
  Run(screen, options);
  if (!options.dump.empty() && !WriteDump(options.dump, DumpText(screen))) {
    std::fputs("brimet-window-driver: cannot write the dump\n", stderr);
    return 1;
  }
  return 0;
}
