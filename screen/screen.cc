/*
 * Keeps an 80x25 grid of cells and a cursor in memory and mirrors them to a terminal once one is
 * attached. Calls that change the grid or the cursor do so in memory first and then run Update(),
 * which passes the full state to Terminal::Sync; with no terminal it does nothing, so the same
 * calls work headless. Put() and Teletype() touch memory only, so their callers must run Update()
 * afterwards. Coordinates arrive 1-based and become 0-based where cells_ is indexed.
 */
#include "screen/screen.h"

#include <algorithm>
#include <cerrno>

#include "screen/terminal.h"

namespace brimet::screen {
namespace {

constexpr ScreenCell kBlank{};

struct BoxChars {
  uint8_t horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

// Only the low byte selects, so 0x101 gives style 1 just as 1 does.
BoxChars BoxStyle(int style) {
  switch (style & 0xFF) {
    case 1:
      return {196, 179, 218, 191, 192, 217};
    case 2:
      return {205, 186, 201, 187, 200, 188};
    case 3:
      return {205, 179, 213, 184, 212, 190};
    case 4:
      return {196, 186, 214, 183, 211, 189};
    default: {
      const auto v = static_cast<uint8_t>(style & 0xFF);
      return {v, v, v, v, v, v};
    }
  }
}

// write() may take only part of the bytes, so done advances until all are out; an interrupted call
// is repeated.
void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nobody to tell: standard output is gone
    done += static_cast<size_t>(n);
  }
}

}  // namespace

Screen::Screen(int outputFd) : outputFd_(outputFd) { cells_.fill(kBlank); }

// Defined here because destroying the unique_ptr needs the complete Terminal type, which the
// header only forward-declares.
Screen::~Screen() = default;

bool Screen::AttachTerminal() {
  if (terminal_) return true;
  terminal_ = Terminal::Open(outputFd_);
  if (!terminal_) return false;
  Update();
  return true;
}

ScreenCell Screen::Cell(int row, int col) const {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return kBlank;
  return cells_[(row - 1) * kCols + (col - 1)];
}

void Screen::SetCursorShape(uint8_t start, uint8_t end) {
  cursorStart_ = start;
  cursorEnd_ = end;
  Update();
}

void Screen::ClearScreen() {
  cells_.fill(kBlank);
  cursorRow_ = 1;
  cursorCol_ = 1;
  // What was on the terminal before is not known, so every cell goes out again.
  if (terminal_) terminal_->Invalidate();
  Update();
}

void Screen::Locate(int row, int col) {
  cursorRow_ = std::clamp(row, 1, kRows);
  cursorCol_ = std::clamp(col, 1, kCols);
  Update();
}

void Screen::HideCursor() {
  // Bit 0x20 of the start line is the flag CursorVisible() tests; the bits below it survive, so
  // 0x0B becomes 0x2B.
  cursorStart_ |= 0x20;
  Update();
}

void Screen::ShowCursor() {
  cursorStart_ &= 0x1F;
  Update();
}

void Screen::Put(int row, int col, uint8_t ch, int attr) {
  if (row < 1 || row > kRows || col < 1 || col > kCols) return;
  ScreenCell& cell = cells_[(row - 1) * kCols + (col - 1)];
  cell.ch = ch;
  if (attr >= 0) cell.attr = static_cast<ScreenAttr>(attr);
}

void Screen::PutText(const std::string& text, int row, int col, ScreenAttr attr) {
  // Cells are counted through the screen as one run of 80-column rows, as in text memory.
  const int64_t first = (static_cast<int64_t>(row) - 1) * kCols + (static_cast<int64_t>(col) - 1);
  const int64_t size = static_cast<int64_t>(text.size());
  // Skips characters that fall before cell 0: at row 1, column 0, first is -1 and text "12" starts
  // with its '2'. The end is limited likewise: at (25, 79) first is 1998, so two characters fit.
  // When to is not above from, nothing is written.
  const int64_t from = std::max<int64_t>(0, -first);
  const int64_t to = std::min<int64_t>(size, kRows * kCols - first);
  for (int64_t i = from; i < to; ++i) {
    cells_[first + i] = ScreenCell{static_cast<uint8_t>(text[i]), attr};
  }
  Update();
}

void Screen::DrawBox(int r1, int c1, int r2, int c2, int style, ScreenAttr attr) {
  const BoxChars box = BoxStyle(style);
  const int a = attr == 255 ? -1 : attr;
  // Loops run over the screen's part of each edge only, so any rectangle costs at most a screen.
  const int left = std::max(c1 + 1, 1), right = std::min(c2 - 1, kCols);
  const int top = std::max(r1 + 1, 1), bottom = std::min(r2 - 1, kRows);
  Put(r1, c1, box.topLeft, a);
  for (int c = left; c <= right; ++c) Put(r1, c, box.horizontal, a);
  Put(r1, c2, box.topRight, a);
  for (int r = top; r <= bottom; ++r) {
    Put(r, c1, box.vertical, a);
    Put(r, c2, box.vertical, a);
  }
  Put(r2, c1, box.bottomLeft, a);
  for (int c = left; c <= right; ++c) Put(r2, c, box.horizontal, a);
  Put(r2, c2, box.bottomRight, a);
  Update();
}

Screen::Span Screen::Clip(int r1, int c1, int r2, int c2) {
  Span s{std::max(r1, 1) - 1, std::max(c1, 1) - 1, std::min(r2, kRows) - 1,
         std::min(c2, kCols) - 1};
  // An empty column range also empties the row range, keeping the rule that r1 > r2 marks an empty
  // span.
  if (s.c1 > s.c2) s.r2 = s.r1 - 1;
  return s;
}

void Screen::ClearRect(int r1, int c1, int r2, int c2, ScreenAttr attr) {
  const Span s = Clip(r1, c1, r2, c2);
  for (int r = s.r1; r <= s.r2; ++r) {
    for (int c = s.c1; c <= s.c2; ++c) Put(r + 1, c + 1, ' ', attr == 255 ? -1 : attr);
  }
  Update();
}

int16_t Screen::RectCells(int r1, int c1, int r2, int c2) {
  // Counts the rectangle as given, unclipped, so it can exceed the number of words SaveRect
  // stores.
  return static_cast<int16_t>((r2 - r1 + 1) * (c2 - c1 + 1));
}

void Screen::SaveRect(int r1, int c1, int r2, int c2, std::vector<uint16_t>& buffer) const {
  buffer.clear();
  const Span s = Clip(r1, c1, r2, c2);
  for (int r = s.r1; r <= s.r2; ++r) {
    for (int c = s.c1; c <= s.c2; ++c) buffer.push_back(cells_[r * kCols + c].Word());
  }
}

void Screen::RestoreRect(int r1, int c1, int r2, int c2, const std::vector<uint16_t>& buffer) {
  const Span s = Clip(r1, c1, r2, c2);
  size_t next = 0;
  // The words carry no position, so the rectangle must be the one given to SaveRect for cells to
  // land where they came from.
  for (int r = s.r1; r <= s.r2 && next < buffer.size(); ++r) {
    for (int c = s.c1; c <= s.c2 && next < buffer.size(); ++c) {
      cells_[r * kCols + c] = ScreenCell::FromWord(buffer[next++]);
    }
  }
  Update();
}

void Screen::Repaint() {
  if (terminal_) terminal_->Invalidate();
  Update();
}

// LF keeps the column, and a printed character keeps its cell's attribute. Writing in column 80
// wraps at once, so a character at (25, 80) already scrolls the screen.
void Screen::Teletype(uint8_t ch) {
  switch (ch) {
    case '\r':
      cursorCol_ = 1;
      return;
    case '\n':
      ++cursorRow_;
      break;
    case '\a':
      return;
    case '\b':
      cursorCol_ = std::max(1, cursorCol_ - 1);
      return;
    default:
      cells_[(cursorRow_ - 1) * kCols + (cursorCol_ - 1)].ch = ch;
      if (++cursorCol_ > kCols) {
        cursorCol_ = 1;
        ++cursorRow_;
      }
      break;
  }
  if (cursorRow_ > kRows) {
    std::copy(cells_.begin() + kCols, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kCols, cells_.end(), kBlank);
    cursorRow_ = kRows;
  }
}

// With a terminal the bytes are never sent raw; their effect reaches it through the cells.
void Screen::WriteOutput(const std::string& bytes) {
  for (const char ch : bytes) Teletype(static_cast<uint8_t>(ch));
  if (terminal_) {
    Update();
  } else {
    WriteAll(outputFd_, bytes);
  }
}

void Screen::Update() {
  if (terminal_) terminal_->Sync(cells_, cursorRow_, cursorCol_, CursorVisible());
}

}  // namespace brimet::screen
