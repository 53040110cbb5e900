// What the window's drawing (window_drawing.cpp) and its input
// (window_input.cpp) share: the menus, the open pop-up, the open modal boxes.
// Only the window's thread touches it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace platform::window {

struct Rect {
  int top, left, height, width;
  bool contains(int row, int col) const {
    return row >= top && row < top + height && col >= left && col < left + width;
  }
};

struct State {
  std::string title;
  std::vector<MenuPopup> menus;
  int openMenu = -1;     // index into menus, -1 when the menu bar is closed
  int selectedItem = 0;  // in the open pop-up
  bool paintQueued = false;
  int tickIntervalMs = 0;  // 0: no ticks
  std::chrono::steady_clock::time_point nextTick;
  bool tickQueued = false;
  bool flashPending = false;
  std::vector<const ModalBox*> boxes;  // open modal boxes, the top one last
  bool topBoxDismissed = false;
  Rect okButton{0, 0, 0, 0};  // of the top box, as last drawn
};

State& state();

// Queues a Paint message unless one already waits.
void queuePaint();

}  // namespace platform::window
