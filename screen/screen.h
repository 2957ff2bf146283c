// The logical 80x25 text screen: cells, cursor, the primitives that write them, and the
// terminal that shows them.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brimet::screen {

/// Colour attribute of the PC text palette: bits 0-3 foreground, 4-6 background, 7 blink.
using ScreenAttr = uint8_t;

/// One character cell: a code page 437 character and its attribute.
struct ScreenCell {
  uint8_t ch = ' ';
  ScreenAttr attr = 7;

  /// The cell as one 16-bit word, character in the low byte, attribute in the high byte.
  uint16_t Word() const { return static_cast<uint16_t>(ch | (attr << 8)); }
  static ScreenCell FromWord(uint16_t word) {
    return ScreenCell{static_cast<uint8_t>(word & 0xFF), static_cast<ScreenAttr>(word >> 8)};
  }
  bool operator==(const ScreenCell&) const = default;
};

/// A rectangle of the screen: rows and columns 1-based, both ends included.
struct ScreenRect {
  int top, left, bottom, right;
};

class Terminal;

/// The screen the run owns. Rows and columns count from 1; writes outside the screen are
/// dropped. Every operation brings an attached terminal up to date before it returns.
class Screen {
 public:
  static constexpr int kRows = 25, kCols = 80;
  using Cells = std::array<ScreenCell, kRows * kCols>;

  /// A blank screen (blanks in attribute 7), cursor at (1, 1), visible; headless. Its output
  /// (the terminal, or the bytes of WriteOutput) goes to outputFd.
  explicit Screen(int outputFd = STDOUT_FILENO);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  /// Draws on the output from now on when it is a terminal that can address the cursor and no
  /// other screen draws there; false leaves the screen headless.
  bool AttachTerminal();
  bool Attached() const { return terminal_ != nullptr; }

  /// The cell at (row, col); a blank in attribute 7 outside the screen.
  ScreenCell Cell(int row, int col) const;
  const Cells& AllCells() const { return cells_; }
  int CursorRow() const { return cursorRow_; }
  int CursorCol() const { return cursorCol_; }
  bool CursorVisible() const { return (cursorStart_ & 0x20) == 0; }
  /// The cursor's shape as start scan line (high byte) and end scan line (low byte).
  uint16_t CursorShape() const { return static_cast<uint16_t>(cursorStart_ << 8 | cursorEnd_); }
  void SetCursorShape(uint8_t start, uint8_t end);

  /// Blanks in attribute 7 everywhere, cursor at (1, 1).
  void ClearScreen();
  /// Moves the cursor, kept inside the screen.
  void Locate(int row, int col);
  /// Makes the cursor invisible, keeping its shape.
  void HideCursor();
  /// Makes the cursor visible again with its shape.
  void ShowCursor();

  /// Writes text from (row, col) on, 80 cells a row, a long text going on at column 1 of the
  /// next row; the cursor does not move.
  void PutText(const std::string& text, int row, int col, ScreenAttr attr);
  /// Draws a frame of the given style on the rectangle's border; inner cells stay as they are.
  /// Styles 1-4 are the line styles, any other low byte v draws every edge with v.
  /// Attribute 255 writes the characters only.
  void DrawBox(int r1, int c1, int r2, int c2, int style, ScreenAttr attr);
  /// Fills the rectangle with blanks in attr; attribute 255 writes the blanks only.
  void ClearRect(int r1, int c1, int r2, int c2, ScreenAttr attr);
  void ClearRect(const ScreenRect& r, ScreenAttr attr) {
    ClearRect(r.top, r.left, r.bottom, r.right, attr);
  }
  /// (r2 - r1 + 1) x (c2 - c1 + 1) as a 16-bit count: the words a save buffer needs.
  static int16_t RectCells(int r1, int c1, int r2, int c2);
  /// Replaces buffer by the rectangle's cell words, row by row, each row left to right (the
  /// part of the rectangle that lies on the screen).
  void SaveRect(int r1, int c1, int r2, int c2, std::vector<uint16_t>& buffer) const;
  void SaveRect(const ScreenRect& r, std::vector<uint16_t>& buffer) const {
    SaveRect(r.top, r.left, r.bottom, r.right, buffer);
  }
  /// Writes words back in the order SaveRect took them, as far as the buffer goes.
  void RestoreRect(int r1, int c1, int r2, int c2, const std::vector<uint16_t>& buffer);
  void RestoreRect(const ScreenRect& r, const std::vector<uint16_t>& buffer) {
    RestoreRect(r.top, r.left, r.bottom, r.right, buffer);
  }

  /// Something else wrote to the terminal: send every cell and the cursor again.
  void Repaint();
  /// Text for standard output (the exit screen), shown as DOS shows console output: at the
  /// cursor, which moves on, CR and LF acting, the screen scrolling at its bottom. Headless,
  /// the bytes go to the output unchanged.
  void WriteOutput(const std::string& bytes);

 private:
  struct Span {  // a rectangle clipped to the screen, 0-based and inclusive; empty when r1 > r2
    int r1, c1, r2, c2;
  };
  static Span Clip(int r1, int c1, int r2, int c2);
  void Put(int row, int col, uint8_t ch, int attr);  // attr < 0 keeps the cell's attribute
  void Teletype(uint8_t ch);
  void Update();

  int outputFd_;
  Cells cells_{};
  int cursorRow_ = 1, cursorCol_ = 1;
  uint8_t cursorStart_ = 6, cursorEnd_ = 7;
  std::unique_ptr<Terminal> terminal_;
};

}  // namespace brimet::screen
