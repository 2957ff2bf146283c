#include "run/screen_dump.h"

#include <cstdio>
#include <cstdlib>

namespace brimet::run {

std::string ScreenDump(const screen::Screen& screen) {
  std::string out;
  for (int r = 1; r <= screen::Screen::kRows; ++r) {
    for (int c = 1; c <= screen::Screen::kCols; ++c) out += static_cast<char>(screen.Cell(r, c).ch);
    out += '\n';
  }
  for (int r = 1; r <= screen::Screen::kRows; ++r) {
    for (int c = 1; c <= screen::Screen::kCols; ++c) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", screen.Cell(r, c).attr);
      out += hex;
    }
    out += '\n';
  }
  out += "cursor " + std::to_string(screen.CursorRow()) + " " + std::to_string(screen.CursorCol()) +
         " " + (screen.CursorVisible() ? "1" : "0") + "\n";
  return out;
}

void DumpScreenIfAsked(const screen::Screen& screen, files::FileServices& services) {
  const char* path = std::getenv("BRIMET_SCREEN_DUMP");
  if (path == nullptr || *path == '\0') return;
  services.CreateEmptyFile(path);
  int16_t handle = -1;
  services.OpenFile(path, handle);
  if (handle < 0) return;
  services.WriteText(handle, ScreenDump(screen));
  services.CloseFile(handle);
}

}  // namespace brimet::run
