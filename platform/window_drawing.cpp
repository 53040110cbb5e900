/*
 * Lays out and draws the window from the shared State. A paint runs in layers: beginPaint erases
 * and draws the title and menu bar, the program adds its text, and endPaint puts the pop-up and
 * then the boxes on top before one refresh shows the result. Positions are worked out afresh from
 * the current terminal size, so a resize needs only another paint. The input code uses the same
 * menu geometry, and the OK button's place recorded here, to match clicks to what was drawn.
 */
#include "platform/window_drawing.h"

#include <curses.h>

#include <algorithm>
#include <cstring>

#include "platform/text_wrap.h"

namespace platform {

namespace window {

namespace {

int rows() { return LINES; }
int cols() { return COLS; }
// With a single row, the menu bar gets it and the title is left out.
bool hasTitleRow() { return rows() >= 2; }
// The client area: between the title row and the menu bar.
int clientTop() { return 1; }
// With 24 rows the client area is rows 1 to 22; with 2 rows this gives 0, which callers read as no
// client area.
int clientBottom() { return rows() - 2; }  // inclusive; < clientTop when there is none

// Writes text at row, col, cut to the screen on both sides. Nothing ever
// wraps to the next row, whatever the terminal's size.
void putClipped(int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
  if (row < 0 || row >= rows()) return;
  size_t skip = 0;
  if (col < 0) {
    skip = static_cast<size_t>(-col);
    col = 0;
  }
  // Must come before the subtraction below, which is unsigned and would wrap if skip exceeded the
  // text's length.
  if (skip >= text.size() || col >= cols()) return;
  const int room = cols() - col;
  const int count = std::min(static_cast<int>(text.size() - skip), room);
  attron(attributes);
  mvaddnstr(row, col, text.c_str() + skip, count);
  attroff(attributes);
}

void fillRow(int row, int col, int width, attr_t attributes) {
  if (width > 0) putClipped(row, col, std::string(static_cast<size_t>(width), ' '), attributes);
}

// An item's text and, two blanks or more further, its keys.
int itemWidth(const MenuItem& item) {
  const int text = static_cast<int>(std::strlen(item.text));
  return item.keys ? text + 2 + static_cast<int>(std::strlen(item.keys)) : text;
}

// Draws the sides and the bottom edge but leaves the top row without one: the pop-up puts dashes
// there and a box its caption bar.
void drawFrame(const Rect& r) {
  const std::string edge =
      "+" + std::string(static_cast<size_t>(std::max(0, r.width - 2)), '-') + "+";
  putClipped(r.top + r.height - 1, r.left, edge);
  for (int row = r.top; row < r.top + r.height - 1; ++row) {
    fillRow(row, r.left, r.width, A_NORMAL);
    putClipped(row, r.left, "|");
    putClipped(row, r.left + r.width - 1, "|");
  }
}

void drawPopup() {
  const State& s = state();
  if (s.openMenu < 0) return;
  const Rect r = popupRect(static_cast<size_t>(s.openMenu));
  drawFrame(r);
  putClipped(r.top, r.left, std::string(static_cast<size_t>(r.width), '-'));
  putClipped(r.top, r.left, "+");
  putClipped(r.top, r.left + r.width - 1, "+");
  const auto& items = s.menus[static_cast<size_t>(s.openMenu)].items;
  for (size_t i = 0; i < items.size(); ++i) {
    const int row = r.top + 1 + static_cast<int>(i);
    std::string text = " " + std::string(items[i].text);
    // Padded to the full inner width so that the reverse bar of the selected item reaches from
    // border to border.
    text.resize(static_cast<size_t>(r.width - 2), ' ');
    if (items[i].keys != nullptr) {
      // Right-aligned, one blank before the border.
      const std::string keys = std::string(items[i].keys) + " ";
      if (keys.size() < text.size()) text.replace(text.size() - keys.size(), keys.size(), keys);
    }
    putClipped(row, r.left + 1, text, static_cast<int>(i) == s.selectedItem ? A_REVERSE : A_NORMAL);
  }
}

// The box's text as it is drawn: each line broken into rows that fit the
// terminal inside the box's border and margins.
std::vector<std::string> boxRows(const ModalBox& box) {
  std::vector<std::string> rows;
  for (const std::string& line : box.lines) {
    // The 4 is the border and one blank on each side, the same margin drawBox keeps when it places
    // the rows.
    for (std::string& row : wrapLine(line, cols() - 4)) rows.push_back(std::move(row));
  }
  return rows;
}

Rect boxRect(const ModalBox& box, const std::vector<std::string>& text) {
  if (box.fullScreen && clientBottom() >= clientTop()) {
    return {clientTop(), 0, clientBottom() - clientTop() + 1, cols()};
  }
  // The 6 keeps the caption clear of the OK button: a 5-character caption gives a width of at
  // least 15, with the caption in columns 1 to 5 and the button in 10 to 13.
  int textWidth = static_cast<int>(box.caption.size()) + (box.okInCaption ? 6 : 0);
  for (const std::string& row : text) textWidth = std::max(textWidth, static_cast<int>(row.size()));
  const int width = std::min(cols(), textWidth + 4);
  // Caption row and bottom border make 2; an OK below the text adds a blank row and its own. Three
  // text rows then give height 7, with OK on row 5.
  const int height =
      std::min(rows(), 2 + static_cast<int>(text.size()) + (box.okInCaption ? 0 : 2));
  return {(rows() - height) / 2, (cols() - width) / 2, height, width};
}

void drawBox(const ModalBox& box, bool top) {
  const std::vector<std::string> text = boxRows(box);
  const Rect r = boxRect(box, text);
  drawFrame(r);
  fillRow(r.top, r.left, r.width, A_REVERSE);
  putClipped(r.top, r.left + 1, box.caption, A_REVERSE);
  for (size_t i = 0; i < text.size(); ++i) {
    const int row = r.top + 1 + static_cast<int>(i);
    // A box cut to the terminal's height may hold fewer rows than its text; the rest is dropped so
    // that the bottom border survives.
    if (row >= r.top + r.height - 1) break;
    putClipped(row, r.left + 2, text[i].substr(0, static_cast<size_t>(std::max(0, r.width - 4))));
  }
  Rect ok;
  std::string label;
  if (box.okInCaption) {
    label = "[OK]";
    ok = {r.top, std::max(r.left, r.left + r.width - 5), 1, 4};
  } else {
    label = "[ OK ]";
    ok = {r.top + r.height - 2, r.left + (r.width - 6) / 2, 1, 6};
  }
  putClipped(ok.top, ok.left, label, box.okInCaption ? A_REVERSE | A_BOLD : A_BOLD);
  // Clicks are tested against this one rectangle, so a covered box must not overwrite it.
  if (top) state().okButton = ok;
}

}  // namespace

int menuBarRow() { return rows() - 1; }

// Where each menu title sits on the menu bar: " File  Help ".
int menuTitleColumn(size_t index) {
  // Each title takes its length plus two blanks: after "File" at column 1 the next title starts at
  // 1 + 4 + 2 = 7.
  int col = 1;
  for (size_t i = 0; i < index; ++i)
    col += static_cast<int>(std::strlen(state().menus[i].title)) + 2;
  return col;
}

Rect popupRect(size_t index) {
  const MenuPopup& menu = state().menus[index];
  int width = 0;
  for (const MenuItem& item : menu.items) width = std::max(width, itemWidth(item));
  width += 4;  // border and a blank on each side
  const int height = static_cast<int>(menu.items.size()) + 2;
  // Starts one column left of the title, moves left if it would pass the right edge, and stops at
  // column 0 when the terminal is narrower than the pop-up.
  const int left = std::max(0, std::min(menuTitleColumn(index) - 1, cols() - width));
  // The last row of the frame lies directly above the menu bar.
  return {menuBarRow() - height, left, height, width};
}

}  // namespace window

void beginPaint() {
  using namespace window;
  const State& s = state();
  // Blanks only the ncurses buffer; refresh in endPaint then sends just the cells that changed.
  erase();
  if (hasTitleRow()) {
    fillRow(0, 0, cols(), A_REVERSE);
    putClipped(0, 1, s.title, A_REVERSE | A_BOLD);
  }
  fillRow(menuBarRow(), 0, cols(), A_REVERSE);
  for (size_t i = 0; i < s.menus.size(); ++i) {
    const bool open = s.openMenu == static_cast<int>(i);
    putClipped(menuBarRow(), menuTitleColumn(i), s.menus[i].title, open ? A_NORMAL : A_REVERSE);
  }
}

void drawCentredText(const std::string& text) {
  using namespace window;
  if (clientBottom() < clientTop()) return;
  const int row = clientTop() + (clientBottom() - clientTop()) / 2;
  const int col = (cols() - static_cast<int>(text.size())) / 2;  // may be negative: cut both sides
  putClipped(row, col, text);
}

void drawStatusLine(const std::string& text) {
  using namespace window;
  if (clientBottom() <= clientTop()) return;
  putClipped(clientBottom(), 1, text);
}

void endPaint() {
  using namespace window;
  State& s = state();
  drawPopup();
  // Boxes are drawn in the order they were opened, so the newest covers the others and is the one
  // whose button is recorded.
  for (size_t i = 0; i < s.boxes.size(); ++i) drawBox(*s.boxes[i], i + 1 == s.boxes.size());
  refresh();
  if (s.flashPending) {
    s.flashPending = false;
    beep();  // lets the terminal or multiplexer mark the window for the user
    flash();
  }
}

void flashWindow() {
  // Makes the next refresh repaint every cell, even those ncurses believes are already right. The
  // flash waits for endPaint, so it follows the redrawn screen.
  clearok(curscr, TRUE);
  window::state().flashPending = true;
  window::queuePaint();
}

}  // namespace platform
