// The renderer: shows the logical screen on a terminal through terminfo, sending only the
// cells that changed since the last update.
#pragma once

#include <memory>
#include <string>

#include "screen/screen.h"

struct term;  // ncurses' TERMINAL

namespace brimet::screen {

class Terminal {
 public:
  /// A renderer on fd, or nullptr when fd is not a terminal, its TERM is unknown or cannot
  /// address the cursor, or another renderer is active. It starts by assuming the terminal
  /// shows a blank screen, and restores the cursor when a signal ends the process.
  static std::unique_ptr<Terminal> Open(int fd);
  /// Leaves the window in place, in the terminal's normal colours, with the cursor shown.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  /// Sends what differs between the terminal and the cells, then the cursor.
  void Sync(const Screen::Cells& cells, int cursorRow, int cursorCol, bool cursorVisible);
  /// The terminal's contents are unknown: the next Sync sends every cell and the cursor.
  void Invalidate();

 private:
  Terminal() = default;
  void Emit(const std::string& capability);
  void MoveTo(int row, int col);  // 0-based
  void SetAttr(ScreenAttr attr);
  void Flush();
  void ReadSize();
  bool Bridges(const Screen::Cells& cells, int row, int col) const;

  int fd_ = -1;
  term* term_ = nullptr;
  bool utf8_ = false;
  int colours_ = 0;
  bool skipLastCell_ = false;  // writing the bottom-right cell would scroll this terminal
  int rows_ = Screen::kRows, cols_ = Screen::kCols;
  std::string cup_, civis_, cnorm_, sgr0_, setaf_, setab_, bold_, blink_;
  Screen::Cells shown_{};
  bool allUnknown_ = false;
  int curRow_ = -1, curCol_ = -1;  // terminal cursor, -1 when not known
  int curAttr_ = -1;
  int shownVisible_ = -1;  // 0 hidden, 1 shown, -1 not known
  bool dead_ = false;      // a write failed: the terminal is gone
  std::string out_;
};

}  // namespace brimet::screen
