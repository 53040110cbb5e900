// A real terminal for the window's tests: a tmux server of the test's own
// (its own socket, so nothing else is touched), one session of a fixed
// size, keys sent as a user types them, the screen read back as text.
//
// Panes stay on the screen after their program ends (remain-on-exit), so a
// test can read the exit code and see what the program left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class TerminalSession {
 public:
  // The tmux program, or "" when it is not installed.
  static std::string tmuxPath();

  TerminalSession();
  ~TerminalSession();  // ends the tmux server of this session, and its panes
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Starts argv (argv[0] a path) in a new session of width x height; env
  // entries ("NAME=value") are set for it.
  bool start(const std::vector<std::string>& argv, int width = 80, int height = 24,
             const std::vector<std::string>& env = {});
  // Starts argv in a second window of the session, which becomes current.
  bool startInNewWindow(const std::vector<std::string>& argv);

  // The screen of window (0 the first), one string per row, trailing
  // blanks removed.
  std::vector<std::string> screen(int window = 0);
  std::string screenText(int window = 0);  // the rows joined with '\n'
  // The screen and the rows scrolled off it (tmux moves rows off the top of
  // a new window when it gives the window its size, output already there).
  std::string textWithHistory(int window = 0);
  // Waits until the screen text contains needle (or, with present false,
  // no longer does).
  bool waitForText(const std::string& needle, bool present = true, int window = 0,
                   std::chrono::milliseconds bound = std::chrono::seconds(10));

  // Keys in tmux's names: "C-s", "F10", "Enter", "Escape", "Left", "a".
  bool sendKeys(const std::vector<std::string>& keys, int window = 0);
  // A left click at column, row (0-based), as an xterm mouse report.
  bool click(int column, int row, int window = 0);
  bool resize(int width, int height);

  // A tmux format of the pane in window, e.g. "#{pane_dead_status}".
  std::string paneFormat(const std::string& format, int window = 0);
  pid_t panePid(int window = 0);
  // Waits until the pane's program has ended; its exit code in *exitCode.
  bool waitForExit(int* exitCode, int window = 0,
                   std::chrono::milliseconds bound = std::chrono::seconds(20));

 private:
  // Runs tmux with args on this session's socket; its standard output.
  bool tmux(const std::vector<std::string>& args, std::string* output = nullptr);
  std::string socketName_;
  bool started_ = false;
};

// True while process pid exists and has not ended (a zombie has ended).
bool processAlive(pid_t pid);

}  // namespace testing_support
