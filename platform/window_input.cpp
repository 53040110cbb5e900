#include "platform/window_input.h"

#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/signal_fd.h"
#include "platform/window_drawing.h"
#include "platform/window_queue.h"

namespace platform::window {

namespace {

constexpr int ESCAPE_KEY = 27;

// --- SIGWINCH: the handler only writes a byte, the window thread does the rest

std::atomic<int> resizeWriteFd{-1};
int resizeReadFd = -1;
int signalFd = -1;

void onResizeSignal(int) {
  const int saved = errno;
  const int fd = resizeWriteFd.load();
  if (fd >= 0) (void)!write(fd, "w", 1);
  errno = saved;
}

// --- the menu bar and the boxes ------------------------------------------------

void openMenuAt(int index) {
  state().openMenu = index;
  state().selectedItem = 0;
  queuePaint();
}

void chooseItem(int index) {
  const State& s = state();
  const MenuItem& item = s.menus[static_cast<size_t>(s.openMenu)].items[static_cast<size_t>(index)];
  closeMenu();
  push({MessageType::Command, item.command, nullptr});
}

bool isEnter(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

void onClick(int row, int col) {
  State& s = state();
  if (!s.boxes.empty()) {
    if (s.okButton.contains(row, col)) s.topBoxDismissed = true;
    return;
  }
  if (row == menuBarRow()) {
    for (size_t i = 0; i < s.menus.size(); ++i) {
      const int left = menuTitleColumn(i);
      if (col >= left && col < left + static_cast<int>(std::strlen(s.menus[i].title))) {
        if (s.openMenu == static_cast<int>(i)) {
          closeMenu();
        } else {
          openMenuAt(static_cast<int>(i));
        }
        return;
      }
    }
  }
  if (s.openMenu >= 0) {
    const Rect r = popupRect(static_cast<size_t>(s.openMenu));
    const int item = row - r.top - 1;
    const int count = static_cast<int>(s.menus[static_cast<size_t>(s.openMenu)].items.size());
    if (r.contains(row, col) && item >= 0 && item < count) {
      chooseItem(item);
    } else {
      closeMenu();
    }
  }
}

void onMenuKey(int key) {
  State& s = state();
  const int menus = static_cast<int>(s.menus.size());
  const int items = static_cast<int>(s.menus[static_cast<size_t>(s.openMenu)].items.size());
  if (key == KEY_LEFT || key == KEY_RIGHT) {
    openMenuAt((s.openMenu + (key == KEY_LEFT ? menus - 1 : 1)) % menus);
  } else if (key == KEY_UP || key == KEY_DOWN) {
    s.selectedItem = (s.selectedItem + (key == KEY_UP ? items - 1 : 1)) % items;
    queuePaint();
  } else if (isEnter(key)) {
    chooseItem(s.selectedItem);
  } else if (key == ESCAPE_KEY || key == KEY_F(10)) {
    closeMenu();
  }
  // Any other key does nothing while the menu is open.
}

void onKey(int key) {
  State& s = state();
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
  } else if (!s.boxes.empty()) {
    if (isEnter(key) || key == ESCAPE_KEY) {
      s.topBoxDismissed = true;
    } else {
      push({MessageType::Key, key, nullptr});  // for the box's handler
    }
  } else if (s.openMenu >= 0) {
    onMenuKey(key);
  } else if (key == KEY_F(10) && !s.menus.empty()) {
    openMenuAt(0);
  } else {
    push({MessageType::Key, key, nullptr});
  }
}

// --- what wakes the window's thread --------------------------------------------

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
  for (int signal = takeTerminationSignal(signalFd); signal != 0;
       signal = takeTerminationSignal(signalFd)) {
    push({MessageType::Terminate, signal, nullptr});
  }
}

// Queues a Tick when one is due; otherwise the milliseconds until the next
// (-1: no ticks).
int tickTimeoutMs() {
  State& s = state();
  if (s.tickIntervalMs <= 0) return -1;
  const auto now = std::chrono::steady_clock::now();
  if (now < s.nextTick) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(s.nextTick - now).count());
  }
  s.nextTick = now + std::chrono::milliseconds(s.tickIntervalMs);
  if (!s.tickQueued) {
    s.tickQueued = true;
    push({MessageType::Tick, 0, nullptr});
  }
  return 0;
}

}  // namespace

bool openInput() {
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
  signalFd = openTerminationSignalFd();
  return signalFd >= 0;
}

void closeInput() {
  signal(SIGWINCH, SIG_DFL);
  const int resizeFd = resizeWriteFd.exchange(-1);
  if (resizeFd >= 0) close(resizeFd);
  if (resizeReadFd >= 0) close(resizeReadFd);
  resizeReadFd = -1;
  if (signalFd >= 0) close(signalFd);
  signalFd = -1;
}

void closeMenu() {
  if (state().openMenu < 0) return;
  state().openMenu = -1;
  queuePaint();
}

bool nextMessage(WindowMessage* message) {
  State& s = state();
  for (;;) {
    if (take(message)) {
      if (message->type == MessageType::Paint) s.paintQueued = false;
      if (message->type == MessageType::Tick) s.tickQueued = false;
      return true;
    }
    if (!s.boxes.empty() && s.topBoxDismissed) return false;
    const int timeoutMs = tickTimeoutMs();
    if (timeoutMs == 0) continue;  // a Tick was due (and is queued unless one waits)
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0},
                    {static_cast<int>(wakeup().handle()), POLLIN, 0},
                    {signalFd, POLLIN, 0},
                    {resizeReadFd, POLLIN, 0}};
    if (poll(fds, 4, timeoutMs) < 0) continue;  // EINTR: a signal handler ran
    if (fds[1].revents & POLLIN) wakeup().reset();
    if (fds[2].revents & POLLIN) onSignal();
    if (fds[3].revents & POLLIN) onResize();
    if (fds[0].revents & POLLIN) readKeys();
    if (fds[0].revents & (POLLHUP | POLLERR)) {
      // The terminal has gone: nobody can choose anything any more.
      push({MessageType::Terminate, SIGHUP, nullptr});
      s.topBoxDismissed = true;
    }
  }
}

}  // namespace platform::window
