// The bridge's window: one line of text, a status line, the File and Help
// menus, the accelerators (and Ctrl+C, which does what SIGINT does), the
// About box, the list of keys and the error boxes of every thread.
//
// Threads: winMain and everything it dispatches run on the program's first
// thread, the only one that draws. Other threads reach the window through
// its message queue: an error box request (the reporting thread waits until
// OK) and a second copy's request to come to the front.
#include "app/main_window.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/window_help.h"
#include "app/window_status.h"
#include "platform/error_box.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/process_end.h"
#include "platform/single_instance.h"
#include "platform/terminal.h"
#include "servers/operator_commands.h"
#include "servers/record_command.h"

namespace {

constexpr int EXIT_NO_TERMINAL = 2;

// The window's texts.
constexpr const char* WINDOW_TITLE = "Marlquin";
constexpr const char* WINDOW_TEXT = "Osterlane Version 1.0";

// How often the status line looks at the bridge's state.
constexpr int STATUS_REFRESH_MS = 250;

// Command numbers, as the menu items and accelerators carry them.
constexpr int COMMAND_CLOSE = 1;  // Ctrl+Q: close without the shutdown
constexpr int COMMAND_ABOUT = 40003;
constexpr int COMMAND_EXIT = 40006;
constexpr int COMMAND_START = 40007;
constexpr int COMMAND_FOLLOW = 40013;
constexpr int COMMAND_STOP = 40014;
constexpr int COMMAND_KEYS = 40015;
constexpr int COMMAND_RECORD = 40016;

// What other threads post to the window.
constexpr int POST_ERROR_BOX = 1;  // data: an ErrorBoxRequest
constexpr int POST_TO_FRONT = 2;
constexpr int POST_REPEAT = 3;  // an open error box's error came again

struct Accelerator {
  int key;
  int command;
};

// Space is STOP: one key, the largest, always at hand.
constexpr int STOP_KEY = ' ';

const Accelerator ACCELERATORS[] = {
    {platform::ctrlKey('q'), COMMAND_CLOSE},  {platform::ctrlKey('s'), COMMAND_START},
    {platform::ctrlKey('x'), COMMAND_EXIT},   {STOP_KEY, COMMAND_STOP},
    {platform::functionKey(1), COMMAND_KEYS}, {'?', COMMAND_KEYS},
};

const platform::ModalBox ABOUT_BOX = {
    "About Marlquin",
    {"Marlquin Version 1.0", "A bridge between the rover, its camera and the network."},
    true,  // the whole client area, OK in the caption
    true,
};

// Set by Ctrl+Q, which leaves the bridge running.
bool closedWithoutShutdown = false;

platform::Mutex openErrorBoxesLock;  // guards the list of open error boxes

// Lives on the reporting thread's stack until dismissed is set; meanwhile it
// is listed in openErrorBoxes.
struct ErrorBoxRequest {
  explicit ErrorBoxRequest(const std::string& message)
      : text(message), box{"Error", {message}, false, false} {}
  const std::string text;
  platform::ModalBox box;  // the window's thread only, once posted
  platform::Event dismissed;
  int repeats GUARDED_BY(openErrorBoxesLock) = 0;
};

// The error boxes that are queued or open. A report of the same text while
// one of them is still up does not queue a second box (a fault that repeats
// would bury the window under boxes and hold a thread in each): it counts
// as a repeat in the open box and returns at once.
std::vector<ErrorBoxRequest*> openErrorBoxes GUARDED_BY(openErrorBoxesLock);

// True when a box with this text is queued or open; it then counts one more
// repeat. Otherwise the request is listed as open.
bool foldIntoOpenBox(ErrorBoxRequest& request) {
  platform::MutexLock hold(openErrorBoxesLock);
  for (ErrorBoxRequest* open : openErrorBoxes) {
    if (open->text == request.text) {
      ++open->repeats;
      return true;
    }
  }
  openErrorBoxes.push_back(&request);
  return false;
}

void unlistErrorBox(ErrorBoxRequest& request) {
  platform::MutexLock hold(openErrorBoxesLock);
  std::erase(openErrorBoxes, &request);
}

// On the window's thread: each open box shows how often its error came
// again.
void showRepeatCounts() {
  {
    platform::MutexLock hold(openErrorBoxesLock);
    for (ErrorBoxRequest* open : openErrorBoxes) {
      open->box.lines.resize(1);
      if (open->repeats > 0) {
        open->box.lines.push_back("Raised " + std::to_string(open->repeats) + " more " +
                                  (open->repeats == 1 ? "time" : "times"));
      }
    }
  }
  platform::invalidateWindow();
}

void windowProc(const platform::WindowMessage& message);

std::vector<platform::MenuPopup> createMenuBar() {
  return {
      {"File",
       {{"Start", COMMAND_START, "Ctrl+S"},
        {"Follow", COMMAND_FOLLOW},
        {"STOP", COMMAND_STOP, "Space"},
        {"Record", COMMAND_RECORD},
        {"Exit", COMMAND_EXIT, "Ctrl+X"}}},
      {"Help", {{"About", COMMAND_ABOUT}, {"Keys", COMMAND_KEYS, "F1"}}},
  };
}

void modalProc(const platform::WindowMessage& message);

// The error sink while the window is open. Any thread.
void showErrorBox(const std::string& text) {
  rememberError(text);
  if (platform::onWindowThread()) {
    platform::runModalBox({"Error", {text}, false, false}, modalProc);
    return;
  }
  ErrorBoxRequest request(text);
  if (foldIntoOpenBox(request)) {
    platform::postMessage(POST_REPEAT, nullptr);
    return;
  }
  // Refused once the window has closed: the program is ending, and there is
  // nobody left to show the box to.
  if (platform::postMessage(POST_ERROR_BOX, &request)) request.dismissed.wait();
  unlistErrorBox(request);
}

// A second copy of the program asks for us; on the instance thread.
void bringToFront() { platform::postMessage(POST_TO_FRONT, nullptr); }

bool initInstance() {
  if (!platform::openWindow(WINDOW_TITLE, createMenuBar())) return false;
  platform::setErrorSink(showErrorBox);
  platform::setFrontRequestHandler(bringToFront);
  platform::setTickInterval(STATUS_REFRESH_MS);
  return true;
}

// Gives the terminal back and lets go of every thread still waiting for an
// error box that will not be shown.
void endInstance() {
  platform::setFrontRequestHandler(nullptr);
  for (const platform::WindowMessage& untaken : platform::closeWindow()) {
    if (untaken.code == POST_ERROR_BOX)
      static_cast<ErrorBoxRequest*>(untaken.data)->dismissed.set();
  }
  platform::setErrorSink(nullptr);
}

// The window's end: the message loop stops and winMain returns 0.
void destroyWindow() { platform::postQuitMessage(0); }

// A Follow that the bridge refused says why in the status line, without a
// box that would hold the keys (Space among them) until OK.
void follow() {
  const OperatorOutcome outcome = runOperatorCommand(CommandSource::Window, "Follow");
  if (outcome.refusal == nullptr) return;
  std::string why = outcome.refusal;
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
  rememberError(why);
  platform::invalidateWindow();
}

void showKeys() {
  const platform::ModalBox box = {"Keys and commands", windowHelpLines(portBase()), true, true};
  platform::runModalBox(box, modalProc);
}

void onCommand(int command) {
  switch (command) {
    case COMMAND_CLOSE:
      // The bridge is left as it is, but the rover does not drive on.
      stopRoverNow();
      closedWithoutShutdown = true;
      destroyWindow();
      break;
    case COMMAND_ABOUT:
      platform::runModalBox(ABOUT_BOX, modalProc);
      break;
    case COMMAND_EXIT:
      shutdownBridge(false);
      destroyWindow();
      break;
    case COMMAND_START:
      startBridge();
      break;
    case COMMAND_FOLLOW:
      follow();
      break;
    case COMMAND_KEYS:
      showKeys();
      break;
    case COMMAND_STOP:
      runOperatorCommand(CommandSource::Window, "Stop");
      break;
    case COMMAND_RECORD: {
      std::string error;
      if (!toggleRecording(&error)) platform::reportError("Unable to record: " + error);
      break;
    }
    default:
      break;
  }
}

void onPosted(const platform::WindowMessage& message) {
  if (message.code == POST_ERROR_BOX) {
    auto* request = static_cast<ErrorBoxRequest*>(message.data);
    showRepeatCounts();  // repeats that came before the box opened
    platform::runModalBox(request->box, modalProc);
    // Unlisted before the reporter goes on, so that the same error raised
    // from now on opens a box of its own.
    unlistErrorBox(*request);
    request->dismissed.set();
  } else if (message.code == POST_TO_FRONT) {
    platform::flashWindow();
  } else if (message.code == POST_REPEAT) {
    showRepeatCounts();
  }
}

// The status line as last drawn; the window's thread only.
std::string shownStatus;

void windowProc(const platform::WindowMessage& message) {
  switch (message.type) {
    case platform::MessageType::Paint:
      platform::beginPaint();
      platform::drawCentredText(WINDOW_TEXT);
      shownStatus = statusLineText(currentStatus());
      platform::drawStatusLine(shownStatus);
      platform::endPaint();
      break;
    case platform::MessageType::Tick:
      // Clients come and go, and line following starts and ends, without a
      // word to the window: it looks, and draws again when something moved.
      if (statusLineText(currentStatus()) != shownStatus) platform::invalidateWindow();
      break;
    case platform::MessageType::Command:
      onCommand(message.code);
      break;
    case platform::MessageType::Terminate:
      // SIGINT, SIGTERM or SIGHUP (also a terminal that has gone): Exit, as
      // in the headless bridge, so that the
      // devices and ports are closed and the terminal is given back.
      onCommand(COMMAND_EXIT);
      break;
    case platform::MessageType::Posted:
      onPosted(message);
      break;
    case platform::MessageType::Key:  // keys without a command do nothing
    case platform::MessageType::Quit:
      break;
  }
}

bool translateAccelerator(const platform::WindowMessage& message) {
  if (message.type != platform::MessageType::Key) return false;
  for (const Accelerator& accelerator : ACCELERATORS) {
    if (accelerator.key == message.code) {
      windowProc({platform::MessageType::Command, accelerator.command, nullptr});
      return true;
    }
  }
  return false;
}

// While a modal box is open: Ctrl+X and Ctrl+Q still end the program (a
// box, or a row of them, must never lock the window), and Space still stops
// the rover; other keys do nothing.
void modalProc(const platform::WindowMessage& message) {
  if (message.type == platform::MessageType::Key) {
    if (message.code == platform::ctrlKey('x') || message.code == platform::ctrlKey('q') ||
        message.code == STOP_KEY) {
      translateAccelerator(message);
    }
    return;
  }
  windowProc(message);
}

}  // namespace

int winMain() {
  if (!initInstance()) {
    std::fprintf(stderr, "marlquin: this terminal cannot show the window; use --headless\n");
    return EXIT_NO_TERMINAL;
  }
  platform::WindowMessage message;
  while (platform::getMessage(&message)) {
    if (!translateAccelerator(message)) windowProc(message);
  }
  endInstance();
  // After Ctrl+Q the bridge's threads are still at work; the program ends
  // with them, without tearing its globals down under them.
  if (closedWithoutShutdown) platform::endProcessNow(message.code);
  return message.code;
}
