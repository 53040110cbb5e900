#include "platform/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/mutex.h"
#include "platform/signals.h"
#include "platform/text_wrap.h"

namespace platform {

namespace {

constexpr int ESCAPE_KEY = 27;
constexpr int ESCAPE_DELAY_MS = 50;  // a lone Esc, not the start of a key's sequence

// --- the message queue: shared with every thread -----------------------------

Mutex queueLock;
std::deque<WindowMessage> queue GUARDED_BY(queueLock);
bool windowOpen GUARDED_BY(queueLock) = false;
std::thread::id windowThread GUARDED_BY(queueLock);
int wakeFd = -1;  // eventfd; set before windowOpen, closed after it is cleared

void push(const WindowMessage& message) {
  {
    MutexLock hold(queueLock);
    queue.push_back(message);
  }
  const uint64_t one = 1;
  (void)!write(wakeFd, &one, sizeof one);
}

// --- SIGWINCH: the handler only writes a byte, the window thread does the rest

std::atomic<int> resizeWriteFd{-1};
int resizeReadFd = -1;

void onResizeSignal(int) {
  const int saved = errno;
  const int fd = resizeWriteFd.load();
  if (fd >= 0) (void)!write(fd, "w", 1);
  errno = saved;
}

// --- the window's own state: the window thread only ---------------------------

int signalFd = -1;
std::string windowTitle;
std::vector<MenuPopup> windowMenus;
int openMenu = -1;     // index into windowMenus, -1 when the menu bar is closed
int selectedItem = 0;  // in the open pop-up
bool paintQueued = false;
int tickIntervalMs = 0;  // 0: no ticks
std::chrono::steady_clock::time_point nextTick;
bool tickQueued = false;
bool flashPending = false;
std::vector<const ModalBox*> boxes;  // open modal boxes, the top one last
bool topBoxDismissed = false;

struct Rect {
  int top, left, height, width;
  bool contains(int row, int col) const {
    return row >= top && row < top + height && col >= left && col < left + width;
  }
};
Rect okButton{0, 0, 0, 0};  // of the top box, as last drawn

int rows() { return LINES; }
int cols() { return COLS; }
int menuBarRow() { return rows() - 1; }
bool hasTitleRow() { return rows() >= 2; }
// The client area: between the title row and the menu bar.
int clientTop() { return 1; }
int clientBottom() { return rows() - 2; }  // inclusive; < clientTop when there is none

void queuePaint() {
  if (paintQueued) return;
  paintQueued = true;
  push({MessageType::Paint, 0, nullptr});
}

// Writes text at row, col, cut to the screen on both sides. Nothing ever
// wraps to the next row, whatever the terminal's size.
void putClipped(int row, int col, const std::string& text, attr_t attributes = A_NORMAL) {
  if (row < 0 || row >= rows()) return;
  size_t skip = 0;
  if (col < 0) {
    skip = static_cast<size_t>(-col);
    col = 0;
  }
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

// Where each menu title sits on the menu bar: " File  Help ".
int menuTitleColumn(size_t index) {
  int col = 1;
  for (size_t i = 0; i < index; ++i) col += static_cast<int>(std::strlen(windowMenus[i].title)) + 2;
  return col;
}

// An item's text and, two blanks or more further, its keys.
int itemWidth(const MenuItem& item) {
  const int text = static_cast<int>(std::strlen(item.text));
  return item.keys ? text + 2 + static_cast<int>(std::strlen(item.keys)) : text;
}

Rect popupRect(size_t index) {
  int width = 0;
  for (const MenuItem& item : windowMenus[index].items) width = std::max(width, itemWidth(item));
  width += 4;  // border and a blank on each side
  const int height = static_cast<int>(windowMenus[index].items.size()) + 2;
  const int left = std::max(0, std::min(menuTitleColumn(index) - 1, cols() - width));
  return {menuBarRow() - height, left, height, width};
}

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
  if (openMenu < 0) return;
  const Rect r = popupRect(static_cast<size_t>(openMenu));
  drawFrame(r);
  putClipped(r.top, r.left, std::string(static_cast<size_t>(r.width), '-'));
  putClipped(r.top, r.left, "+");
  putClipped(r.top, r.left + r.width - 1, "+");
  const auto& items = windowMenus[static_cast<size_t>(openMenu)].items;
  for (size_t i = 0; i < items.size(); ++i) {
    const int row = r.top + 1 + static_cast<int>(i);
    std::string text = " " + std::string(items[i].text);
    text.resize(static_cast<size_t>(r.width - 2), ' ');
    if (items[i].keys != nullptr) {
      // Right-aligned, one blank before the border.
      const std::string keys = std::string(items[i].keys) + " ";
      if (keys.size() < text.size()) text.replace(text.size() - keys.size(), keys.size(), keys);
    }
    putClipped(row, r.left + 1, text, static_cast<int>(i) == selectedItem ? A_REVERSE : A_NORMAL);
  }
}

// The box's text as it is drawn: each line broken into rows that fit the
// terminal inside the box's border and margins.
std::vector<std::string> boxRows(const ModalBox& box) {
  std::vector<std::string> rows;
  for (const std::string& line : box.lines) {
    for (std::string& row : wrapLine(line, cols() - 4)) rows.push_back(std::move(row));
  }
  return rows;
}

Rect boxRect(const ModalBox& box, const std::vector<std::string>& text) {
  if (box.fullScreen && clientBottom() >= clientTop()) {
    return {clientTop(), 0, clientBottom() - clientTop() + 1, cols()};
  }
  int textWidth = static_cast<int>(box.caption.size()) + (box.okInCaption ? 6 : 0);
  for (const std::string& row : text) textWidth = std::max(textWidth, static_cast<int>(row.size()));
  const int width = std::min(cols(), textWidth + 4);
  const int height = std::min(rows(), 2 + static_cast<int>(text.size()) + (box.okInCaption ? 0 : 2));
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
  if (top) okButton = ok;
}

// --- input --------------------------------------------------------------------

void closeMenu() {
  if (openMenu < 0) return;
  openMenu = -1;
  queuePaint();
}

void openMenuAt(int index) {
  openMenu = index;
  selectedItem = 0;
  queuePaint();
}

void chooseItem(int index) {
  const MenuItem& item =
      windowMenus[static_cast<size_t>(openMenu)].items[static_cast<size_t>(index)];
  closeMenu();
  push({MessageType::Command, item.command, nullptr});
}

bool isEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

void onClick(int row, int col) {
  if (!boxes.empty()) {
    if (okButton.contains(row, col)) topBoxDismissed = true;
    return;
  }
  if (row == menuBarRow()) {
    for (size_t i = 0; i < windowMenus.size(); ++i) {
      const int left = menuTitleColumn(i);
      if (col >= left && col < left + static_cast<int>(std::strlen(windowMenus[i].title))) {
        if (openMenu == static_cast<int>(i)) {
          closeMenu();
        } else {
          openMenuAt(static_cast<int>(i));
        }
        return;
      }
    }
  }
  if (openMenu >= 0) {
    const Rect r = popupRect(static_cast<size_t>(openMenu));
    const int item = row - r.top - 1;
    const int count = static_cast<int>(windowMenus[static_cast<size_t>(openMenu)].items.size());
    if (r.contains(row, col) && item >= 0 && item < count) {
      chooseItem(item);
    } else {
      closeMenu();
    }
  }
}

void onMenuKey(int key) {
  const int menus = static_cast<int>(windowMenus.size());
  const int items = static_cast<int>(windowMenus[static_cast<size_t>(openMenu)].items.size());
  if (key == KEY_LEFT || key == KEY_RIGHT) {
    openMenuAt((openMenu + (key == KEY_LEFT ? menus - 1 : 1)) % menus);
  } else if (key == KEY_UP || key == KEY_DOWN) {
    selectedItem = (selectedItem + (key == KEY_UP ? items - 1 : 1)) % items;
    queuePaint();
  } else if (isEnter(key)) {
    chooseItem(selectedItem);
  } else if (key == ESCAPE_KEY || key == KEY_F(10)) {
    closeMenu();
  }
  // Any other key does nothing while the menu is open.
}

void onKey(int key) {
  if (key == ctrlKey('c')) {
    // The terminal's interrupt key, which raw mode hands us as a key: it
    // does what SIGINT does, whatever is open.
    push({MessageType::Terminate, SIGINT, nullptr});
  } else if (key == KEY_RESIZE) {
    queuePaint();
  } else if (key == KEY_MOUSE) {
    MEVENT event;
    if (getmouse(&event) == OK && (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) {
      onClick(event.y, event.x);
    }
  } else if (!boxes.empty()) {
    if (isEnter(key) || key == ESCAPE_KEY) {
      topBoxDismissed = true;
    } else {
      push({MessageType::Key, key, nullptr});  // for the box's handler
    }
  } else if (openMenu >= 0) {
    onMenuKey(key);
  } else if (key == KEY_F(10) && !windowMenus.empty()) {
    openMenuAt(0);
  } else {
    push({MessageType::Key, key, nullptr});
  }
}

void readKeys() {
  for (int key = getch(); key != ERR; key = getch()) onKey(key);
}

void onResize() {
  char drain[64];
  while (read(resizeReadFd, drain, sizeof drain) > 0) {
  }
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    resizeterm(size.ws_row, size.ws_col);
  }
  clearok(curscr, TRUE);  // the terminal may have reflowed what was on it
  queuePaint();
}

void onSignal() {
  signalfd_siginfo info;
  while (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    push({MessageType::Terminate, static_cast<int>(info.ssi_signo), nullptr});
  }
}

// Waits until a message is queued (true, *message taken off the queue) or
// the top modal box has been dismissed (false).
bool nextMessage(WindowMessage* message) {
  for (;;) {
    {
      MutexLock hold(queueLock);
      if (!queue.empty()) {
        *message = queue.front();
        queue.pop_front();
        if (message->type == MessageType::Paint) paintQueued = false;
        if (message->type == MessageType::Tick) tickQueued = false;
        return true;
      }
    }
    if (!boxes.empty() && topBoxDismissed) return false;
    int timeoutMs = -1;
    if (tickIntervalMs > 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextTick) {
        nextTick = now + std::chrono::milliseconds(tickIntervalMs);
        if (!tickQueued) {
          tickQueued = true;
          push({MessageType::Tick, 0, nullptr});
        }
        continue;
      }
      timeoutMs = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(nextTick - now).count());
    }
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0},
                    {wakeFd, POLLIN, 0},
                    {signalFd, POLLIN, 0},
                    {resizeReadFd, POLLIN, 0}};
    if (poll(fds, 4, timeoutMs) < 0) continue;  // EINTR: a signal handler ran
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!read(wakeFd, &count, sizeof count);
    }
    if (fds[2].revents & POLLIN) onSignal();
    if (fds[3].revents & POLLIN) onResize();
    if (fds[0].revents & POLLIN) readKeys();
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // The terminal has gone: nobody can choose anything any more.
      push({MessageType::Terminate, SIGHUP, nullptr});
      topBoxDismissed = true;
    }
  }
}

}  // namespace

bool openWindow(const std::string& title, const std::vector<MenuPopup>& menus) {
  windowTitle = title;
  windowMenus = menus;
  openMenu = -1;
  boxes.clear();
  paintQueued = false;
  tickIntervalMs = 0;
  tickQueued = false;

  int resizePipe[2];
  if (pipe2(resizePipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  resizeReadFd = resizePipe[0];
  resizeWriteFd = resizePipe[1];
  struct sigaction action {};
  action.sa_handler = onResizeSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Installed before newterm, which then leaves SIGWINCH to us: any thread
  // may take the signal, and the pipe brings it to the window's thread.
  sigaction(SIGWINCH, &action, nullptr);

  const sigset_t termination = terminationSignals();
  signalFd = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  set_escdelay(ESCAPE_DELAY_MS);
  if (signalFd < 0 || wakeFd < 0 || newterm(nullptr, stdout, stdin) == nullptr) {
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

  {
    MutexLock hold(queueLock);
    windowOpen = true;
    windowThread = std::this_thread::get_id();
  }
  queuePaint();
  return true;
}

std::vector<WindowMessage> closeWindow() {
  std::vector<WindowMessage> untaken;
  {
    MutexLock hold(queueLock);
    const bool wasOpen = windowOpen;
    windowOpen = false;
    for (const WindowMessage& message : queue) {
      if (message.type == MessageType::Posted) untaken.push_back(message);
    }
    queue.clear();
    if (wasOpen) endwin();
  }
  signal(SIGWINCH, SIG_DFL);
  const int resizeFd = resizeWriteFd.exchange(-1);
  if (resizeFd >= 0) close(resizeFd);
  if (resizeReadFd >= 0) close(resizeReadFd);
  resizeReadFd = -1;
  if (signalFd >= 0) close(signalFd);
  signalFd = -1;
  // wakeFd stays: a thread may be between its look at windowOpen and its
  // write; the descriptor goes with the process.
  return untaken;
}

bool onWindowThread() {
  MutexLock hold(queueLock);
  return windowOpen && windowThread == std::this_thread::get_id();
}

bool getMessage(WindowMessage* message) {
  while (!nextMessage(message)) {
  }
  return message->type != MessageType::Quit;
}

bool postMessage(int code, void* data) {
  {
    MutexLock hold(queueLock);
    if (!windowOpen) return false;
    queue.push_back({MessageType::Posted, code, data});
  }
  const uint64_t one = 1;
  (void)!write(wakeFd, &one, sizeof one);
  return true;
}

void postQuitMessage(int exitCode) { push({MessageType::Quit, exitCode, nullptr}); }

void setTickInterval(int intervalMs) {
  tickIntervalMs = std::max(0, intervalMs);
  nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(tickIntervalMs);
}

void beginPaint() {
  erase();
  if (hasTitleRow()) {
    fillRow(0, 0, cols(), A_REVERSE);
    putClipped(0, 1, windowTitle, A_REVERSE | A_BOLD);
  }
  fillRow(menuBarRow(), 0, cols(), A_REVERSE);
  for (size_t i = 0; i < windowMenus.size(); ++i) {
    const bool open = openMenu == static_cast<int>(i);
    putClipped(menuBarRow(), menuTitleColumn(i), windowMenus[i].title, open ? A_NORMAL : A_REVERSE);
  }
}

void drawCentredText(const std::string& text) {
  if (clientBottom() < clientTop()) return;
  const int row = clientTop() + (clientBottom() - clientTop()) / 2;
  const int col = (cols() - static_cast<int>(text.size())) / 2;  // may be negative: cut both sides
  putClipped(row, col, text);
}

void drawStatusLine(const std::string& text) {
  if (clientBottom() <= clientTop()) return;
  putClipped(clientBottom(), 1, text);
}

void endPaint() {
  drawPopup();
  for (size_t i = 0; i < boxes.size(); ++i) drawBox(*boxes[i], i + 1 == boxes.size());
  refresh();
  if (flashPending) {
    flashPending = false;
    beep();  // lets the terminal or multiplexer mark the window for the user
    flash();
  }
}

void invalidateWindow() { queuePaint(); }

void flashWindow() {
  clearok(curscr, TRUE);
  flashPending = true;
  queuePaint();
}

int runModalBox(const ModalBox& box, MessageHandler handler) {
  closeMenu();
  const bool outerDismissed = topBoxDismissed;
  boxes.push_back(&box);
  topBoxDismissed = false;
  queuePaint();
  int result = 1;
  WindowMessage message;
  while (nextMessage(&message)) {
    if (message.type == MessageType::Paint || message.type == MessageType::Posted ||
        message.type == MessageType::Key || message.type == MessageType::Tick) {
      handler(message);
    } else if (message.type == MessageType::Terminate || message.type == MessageType::Quit) {
      push(message);  // for the loop below this box
      result = 0;
      break;
    }
    // Commands cannot reach a modal box; nothing else is queued.
  }
  boxes.pop_back();
  topBoxDismissed = outerDismissed;
  queuePaint();
  return result;
}

}  // namespace platform
