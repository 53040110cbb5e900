// The window's drawing: where the title, the menu bar, the pop-up and the
// modal boxes sit, and the ncurses calls that draw them (terminal.h's
// beginPaint ... endPaint). The window's thread only.
#pragma once

#include <cstddef>

#include "platform/window_state.h"

namespace platform::window {

int menuBarRow();
// The column of menu `index`'s title on the menu bar.
int menuTitleColumn(size_t index);
// The frame of menu `index`'s pop-up, opening upwards from the menu bar.
Rect popupRect(size_t index);

}  // namespace platform::window
