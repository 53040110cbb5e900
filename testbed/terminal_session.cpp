#include "testbed/terminal_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/child_process.h"
#include "testbed/wait_until.h"

namespace testing_support {

namespace {

std::string target(int window) { return "test:" + std::to_string(window); }

std::string hexByte(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", value & 0xff);
  return text;
}

}  // namespace

std::string TerminalSession::tmuxPath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/tmux";
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

TerminalSession::TerminalSession() {
  static std::atomic<int> sessions{0};
  socketName_ = "marlquin-test-" + std::to_string(getpid()) + "-" + std::to_string(sessions++);
}

TerminalSession::~TerminalSession() {
  if (!started_) return;
  std::string socketPath;
  tmux({"display-message", "-p", "#{socket_path}"}, &socketPath);
  while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
  tmux({"kill-server"});
  // The server leaves its socket behind; it is this session's own.
  if (!socketPath.empty()) std::filesystem::remove(socketPath);
}

bool TerminalSession::tmux(const std::vector<std::string>& args, std::string* output) {
  const std::string program = tmuxPath();
  if (program.empty()) return false;
  std::vector<std::string> argv = {program, "-L", socketName_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildProcess child;
  if (!child.start(argv)) return false;
  std::string out, err;
  while (platform::readAvailable(child.stdoutFd(), &out, 10000)) {
  }
  platform::readAvailable(child.stderrFd(), &err, 0);
  int code = -1;
  if (!child.waitExit(10000, &code)) return false;
  if (output != nullptr) *output = out;
  return code == 0;
}

bool TerminalSession::start(const std::vector<std::string>& argv, int width, int height,
                            const std::vector<std::string>& env) {
  // No status line, so the program has the whole terminal; panes stay after
  // their program ends, with its exit code.
  std::vector<std::string> args = {
      "start-server", ";",  "set-option",          "-g", "status",
      "off",          ";",  "set-option",          "-g", "remain-on-exit",
      "on",           ";",  "new-session",         "-d", "-s",
      "test",         "-x", std::to_string(width), "-y", std::to_string(height)};
  for (const std::string& entry : env) {
    args.push_back("-e");
    args.push_back(entry);
  }
  args.insert(args.end(), argv.begin(), argv.end());
  started_ = true;
  return tmux(args);
}

bool TerminalSession::startInNewWindow(const std::vector<std::string>& argv) {
  std::vector<std::string> args = {"new-window", "-t", "test"};
  args.insert(args.end(), argv.begin(), argv.end());
  return tmux(args);
}

std::vector<std::string> TerminalSession::screen(int window) {
  std::string text;
  tmux({"capture-pane", "-p", "-t", target(window)}, &text);
  std::vector<std::string> rows;
  std::stringstream lines(text);
  for (std::string row; std::getline(lines, row);) {
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

std::string TerminalSession::screenText(int window) {
  std::string text;
  for (const std::string& row : screen(window)) text += row + "\n";
  return text;
}

std::string TerminalSession::textWithHistory(int window) {
  std::string text;
  tmux({"capture-pane", "-p", "-S", "-", "-t", target(window)}, &text);
  return text;
}

bool TerminalSession::waitForText(const std::string& needle, bool present, int window,
                                  std::chrono::milliseconds bound) {
  return waitUntil(
      [&] { return (screenText(window).find(needle) != std::string::npos) == present; }, bound);
}

bool TerminalSession::sendKeys(const std::vector<std::string>& keys, int window) {
  std::vector<std::string> args = {"send-keys", "-t", target(window)};
  args.insert(args.end(), keys.begin(), keys.end());
  return tmux(args);
}

bool TerminalSession::click(int column, int row, int window) {
  // The xterm mouse report: ESC [ M, then button, column and row, each
  // offset by 32 (and 1-based); a press of button 1, then its release.
  std::vector<std::string> args = {"send-keys", "-t", target(window), "-H"};
  for (int button : {0, 3}) {
    for (int byte : {0x1b, int{'['}, int{'M'}, 32 + button, 33 + column, 33 + row})
      args.push_back(hexByte(byte));
  }
  return tmux(args);
}

bool TerminalSession::resize(int width, int height) {
  return tmux(
      {"resize-window", "-t", "test", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TerminalSession::paneFormat(const std::string& format, int window) {
  std::string out;
  tmux({"display-message", "-p", "-t", target(window), format}, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

pid_t TerminalSession::panePid(int window) {
  return static_cast<pid_t>(std::atoi(paneFormat("#{pane_pid}", window).c_str()));
}

bool TerminalSession::waitForExit(int* exitCode, int window, std::chrono::milliseconds bound) {
  if (!waitUntil([&] { return paneFormat("#{pane_dead}", window) == "1"; }, bound)) return false;
  *exitCode = std::atoi(paneFormat("#{pane_dead_status}", window).c_str());
  return true;
}

bool processAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 >= text.size()) return false;
  const char state = text[end + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace testing_support
