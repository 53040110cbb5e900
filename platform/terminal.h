// The program's window, drawn in the terminal with ncurses.
//
// The window is the whole terminal: a title row at the top, a client area
// in which the program paints, and a menu bar on the bottom row whose
// pop-ups open upwards. The menu bar is driven here, like a system menu bar:
// F10 or a click on a title opens a pop-up, Left/Right/Up/Down move, Enter or
// a click chooses, Esc closes; a chosen item arrives as a Command message.
// Modal boxes (the About box, error boxes) are drawn over the window and run
// their own loop until OK.
//
// Threads: everything here except postMessage runs on the window's thread,
// the thread that called openWindow; only that thread touches ncurses. Other
// threads reach the window through postMessage, which is safe from any
// thread, before, during and after the window's life.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class MessageType {
  Paint,      // the window must be drawn again (opened, resized, raised)
  Command,    // code: the command number of the chosen menu item
  Key,        // code: a key that the menu bar did not take (see ctrlKey)
  Terminate,  // SIGINT, SIGTERM or SIGHUP reached the program
  Posted,     // code and data as given to postMessage
  Quit,       // code: the exit code given to postQuitMessage
  Tick,       // the interval set by setTickInterval has passed
};

struct WindowMessage {
  MessageType type;
  int code;
  void* data;
};

// The key code of Ctrl plus a letter, as Key messages carry it.
constexpr int ctrlKey(char letter) { return letter & 0x1f; }
// The key code of the function key Fn (1..12), as Key messages carry it.
int functionKey(int n);

struct MenuItem {
  const char* text;
  int command;
  const char* keys = nullptr;  // its key, shown at the item's right ("Ctrl+S")
};

struct MenuPopup {
  const char* title;
  std::vector<MenuItem> items;
};

// Takes the terminal over: raw keys (so Ctrl+S and Ctrl+Q reach the program
// rather than the terminal's flow control), function keys, the mouse, and
// the alternate screen. Ctrl+C stays the terminal's interrupt key: it
// arrives as a Terminate message, as SIGINT does, also while a menu or a
// modal box is open. title is drawn on the top row, menus on the bottom
// row in their order. Queues a first Paint message. False when the terminal
// cannot be used. REQUIRES: standard input and output are a terminal;
// SIGINT and SIGTERM are blocked in every thread.
bool openWindow(const std::string& title, const std::vector<MenuPopup>& menus);

// Gives the terminal back as it was. Later postMessage calls return false.
// Returns the Posted messages that were never taken, so that the caller can
// release whoever waits on them.
std::vector<WindowMessage> closeWindow();

// True on the window's thread while the window is open.
bool onWindowThread();

// Waits for the next message. False for the Quit message (its code is the
// exit code), true for every other.
bool getMessage(WindowMessage* message);

// Any thread: queues a Posted message. False when the window is not open
// (not yet, or no longer); the message is then dropped.
bool postMessage(int code, void* data);

// Queues the Quit message that ends the message loop.
void postQuitMessage(int exitCode);

// From now on a Tick message comes every intervalMs (0: none), for state
// that the window shows and nothing announces. At most one Tick waits in
// the queue at a time.
void setTickInterval(int intervalMs);

// Painting, for the Paint message: beginPaint clears the window and draws
// its title and menu bar; drawCentredText writes one line centred in the
// client area, cut to its width; endPaint draws the open pop-up and the
// modal boxes over it and puts the result on the screen.
// drawStatusLine writes one line on the client area's last row, just above
// the menu bar, cut to its width; nothing when the client area has fewer
// than two rows (the centred text keeps its row).
void beginPaint();
void drawCentredText(const std::string& text);
void drawStatusLine(const std::string& text);
void endPaint();

// Queues a Paint message (one, however often it is called before it comes).
void invalidateWindow();

// Redraws the whole screen at the next Paint and flashes the window, so that
// the user finds it (the terminal may show the bell as an alert).
void flashWindow();

struct ModalBox {
  std::string caption;
  std::vector<std::string> lines;
  bool fullScreen;   // covers the client area; otherwise centred and fitted
  bool okInCaption;  // OK at the right of the caption; otherwise below the text
};

using MessageHandler = void (*)(const WindowMessage& message);

// Shows box over the window and waits until OK is chosen (Enter, Esc, or a
// click on OK). The menu bar is dead meanwhile. Paint, Tick and Posted
// messages that arrive, and every other key, go to handler (which may open
// another box on top, or end the window: a key such as Ctrl+X must still
// work while a box is open). The box is drawn from *box at each paint, so the
// handler may change its lines (then invalidateWindow). Returns 1 for OK; 0
// when Terminate or Quit ended the box, in which case that message is queued
// again for the loop below.
int runModalBox(const ModalBox& box, MessageHandler handler);

}  // namespace platform
