// The window's life and its modal boxes. Its message queue is in
// window_queue.cpp, its drawing in window_drawing.cpp and its input in
// window_input.cpp.
#include "platform/terminal.h"

#include <curses.h>

#include <algorithm>
#include <chrono>

#include "platform/window_drawing.h"
#include "platform/window_input.h"
#include "platform/window_queue.h"
#include "platform/window_state.h"

namespace platform {

namespace window {

State& state() {
  static State windowState;
  return windowState;
}

void queuePaint() {
  if (state().paintQueued) return;
  state().paintQueued = true;
  push({MessageType::Paint, 0, nullptr});
}

}  // namespace window

namespace {

constexpr int ESCAPE_DELAY_MS = 50;  // a lone Esc, not the start of a key's sequence

}  // namespace

bool openWindow(const std::string& title, const std::vector<MenuPopup>& menus) {
  window::State& s = window::state();
  s.title = title;
  s.menus = menus;
  s.openMenu = -1;
  s.boxes.clear();
  s.paintQueued = false;
  s.tickIntervalMs = 0;
  s.tickQueued = false;

  if (!window::openInput() || !window::openWakeup()) {
    closeWindow();
    return false;
  }
  set_escdelay(ESCAPE_DELAY_MS);
  if (newterm(nullptr, stdout, stdin) == nullptr) {
    closeWindow();
    return false;
  }
  // A terminal that cannot place the cursor (TERM=dumb) would show the
  // window as one scrambled line.
  const char* cursorAddress = tigetstr(const_cast<char*>("cup"));
  if (cursorAddress == nullptr || cursorAddress == reinterpret_cast<char*>(-1)) {
    endwin();
    closeWindow();
    return false;
  }
  raw();  // Ctrl+S, Ctrl+Q and Ctrl+C come to us as keys
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  curs_set(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
  mouseinterval(0);  // a press acts at once; no click is made up from press and release

  window::markOpen();
  window::queuePaint();
  return true;
}

std::vector<WindowMessage> closeWindow() {
  bool wasOpen = false;
  std::vector<WindowMessage> untaken = window::closeQueue(&wasOpen);
  if (wasOpen) endwin();
  window::closeInput();
  return untaken;
}

bool getMessage(WindowMessage* message) {
  while (!window::nextMessage(message)) {
  }
  return message->type != MessageType::Quit;
}

void setTickInterval(int intervalMs) {
  window::State& s = window::state();
  s.tickIntervalMs = std::max(0, intervalMs);
  s.nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.tickIntervalMs);
}

void invalidateWindow() { window::queuePaint(); }

int functionKey(int n) { return KEY_F(n); }

int runModalBox(const ModalBox& box, MessageHandler handler) {
  window::State& s = window::state();
  window::closeMenu();
  const bool outerDismissed = s.topBoxDismissed;
  s.boxes.push_back(&box);
  s.topBoxDismissed = false;
  window::queuePaint();
  int result = 1;
  WindowMessage message;
  while (window::nextMessage(&message)) {
    if (message.type == MessageType::Paint || message.type == MessageType::Posted ||
        message.type == MessageType::Key || message.type == MessageType::Tick) {
      handler(message);
    } else if (message.type == MessageType::Terminate || message.type == MessageType::Quit) {
      window::push(message);  // for the loop below this box
      result = 0;
      break;
    }
    // Commands cannot reach a modal box; nothing else is queued.
  }
  s.boxes.pop_back();
  s.topBoxDismissed = outerDismissed;
  window::queuePaint();
  return result;
}

}  // namespace platform
