// console: the debug console, as a terminal program would give it. The
// bridge's trace is copied to standard output as it arrives; each line typed
// goes to the bridge ended by carriage return and line feed, which is how
// the console expects its lines.
//
// The console echoes every byte it receives into its trace. In a terminal
// the client therefore keeps the terminal from echoing as well and edits
// the line being typed itself, on the bottom row behind a "> " prompt:
// trace lines are written above it as they complete, and the typed text
// stays whole. Without a terminal (a pipe, a file) the trace is copied as
// it comes and the input is read as lines.
#include <chrono>
#include <iostream>
#include <string>

#include "platform/client_console.h"
#include "platform/standard_streams.h"
#include "platform/time_left.h"
#include "tools/client/bridge_link.h"
#include "tools/client/client_options.h"

namespace {

// After the end of our input, how long the rest of the trace may take to
// come before the client ends without the bridge having closed.
constexpr int DRAIN_AFTER_INPUT_MS = 3000;
// A trace line still open after this long is shown as it stands.
constexpr int PARTIAL_LINE_MS = 250;
// The console's buffer holds 100 bytes: the text, CR and LF.
constexpr size_t MAX_LINE = 98;

constexpr char PROMPT[] = "> ";
constexpr char CLEAR_LINE[] = "\r\x1b[K";  // to the row's start, erase the row

std::string commandList(const ClientOptions& options) {
  const int base = options.portBase;
  const std::string camera = std::to_string(base + CAMERA_PORT_OFFSET);
  const std::string rover = std::to_string(base + ROVER_PORT_OFFSET);
  return "The console's commands (exact spelling and case, one a line):\n"
         "  RC command  the camera command (e.g. RC GV); the answer goes to the camera\n"
         "              client on port " +
         camera +
         " and shows here only in the trace\n"
         "  TR command  a tracking command (e.g. TR TC 150 240 16 80 16 80), without\n"
         "              servo preset; records go to the tracking client on port " +
         std::to_string(base + TRACK_PORT_OFFSET) +
         "\n"
         "  DF          one frame to the frame-dump client on port " +
         std::to_string(base + DUMP_PORT_OFFSET) +
         "\n"
         "  STOPDF      end a frame dump        STOPTRACK  end colour tracking\n"
         "  FC          drop the camera's unread bytes (no answer)\n"
         "  RM text     the typed characters to the rover; its answer goes to the rover\n"
         "              client on port " +
         rover +
         "\n"
         "  FM          drop the rover's unread bytes (no answer)\n"
         "  Follow      start line following    Stop  stop the rover and line following\n"
         "  EXIT        restart the bridge (this connection ends)\n"
         "  record FILE record the session into FILE (on the bridge's machine); record: end it\n"
         "Any other line is only traced.\n";
}

bool sendLine(platform::Socket& socket, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line += "\r\n";
  return sendAll(socket, std::vector<uint8_t>(line.begin(), line.end()));
}

// Sends every complete line in *typed and keeps the unfinished rest.
bool sendLines(platform::Socket& socket, std::string* typed) {
  size_t start = 0;
  for (size_t end; (end = typed->find('\n', start)) != std::string::npos; start = end + 1) {
    if (!sendLine(socket, typed->substr(start, end - start))) return false;
  }
  typed->erase(0, start);
  return true;
}

// The console echoes an empty line and traces it as an empty command; once
// that has come, the bridge serves this connection. The trace up to there
// is dropped; *after gets what followed.
int serveConsole(const ClientOptions& options, platform::Socket& socket, std::string* after) {
  static const std::string ANSWER = "Processing Debug Command \r\n";
  constexpr size_t KEPT = 4096;  // of the trace before the answer, while it is looked for
  if (!sendLine(socket, "")) {
    complain("the connection to the debug console failed");
    return EXIT_FAILURE_USAGE;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(SERVED_WAIT_MS);
  std::string got;
  for (;;) {
    const size_t at = got.find(ANSWER);
    if (at != std::string::npos) {
      *after = got.substr(at + ANSWER.size());
      return EXIT_DONE;
    }
    if (got.size() > KEPT) got.erase(0, got.size() - ANSWER.size());
    const int left = platform::remainingMs(deadline);
    if (left <= 0) return complainNotServed(options, BridgePort::Debug);
    const auto ready = platform::waitForInput(&socket, false, left);
    if (ready.interrupted) {
      complain("interrupted");
      return EXIT_INTERRUPTED;
    }
    if (!ready.socket) continue;
    char chunk[4096];
    const long n = platform::receiveSome(socket, chunk, sizeof chunk);
    if (n <= 0) {
      complain("the bridge closed the debug console");
      return EXIT_FAILURE_USAGE;
    }
    got.append(chunk, static_cast<size_t>(n));
  }
}

// Input from a pipe or file, the trace copied as it comes.
int runPlainConsole(platform::Socket& socket, const std::string& already) {
  std::cout << already << std::flush;
  std::string typed;
  bool inputOpen = true;
  for (;;) {
    const auto ready =
        platform::waitForInput(&socket, inputOpen, inputOpen ? -1 : DRAIN_AFTER_INPUT_MS);
    if (ready.interrupted) return EXIT_DONE;
    if (!ready.socket && !ready.standardInput) return EXIT_DONE;  // drained after input ended
    if (ready.socket) {
      char chunk[4096];
      const long got = platform::receiveSome(socket, chunk, sizeof chunk);
      if (got <= 0) {
        std::cout << std::flush;
        if (inputOpen) complain("the bridge closed the debug console");
        return EXIT_DONE;
      }
      std::cout.write(chunk, got);
      std::cout << std::flush;
    }
    if (ready.standardInput) {
      char chunk[1024];
      const long got = platform::readStandardInput(chunk, sizeof chunk);
      if (got > 0) {
        typed.append(chunk, static_cast<size_t>(got));
      } else {
        // End of input: an unfinished last line still counts as a line.
        if (!typed.empty()) typed += '\n';
        inputOpen = false;
      }
      if (!sendLines(socket, &typed)) {
        complain("the connection to the debug console failed");
        return EXIT_FAILURE_USAGE;
      }
      // The bridge closes its side once it has read our end; what it traces
      // before that still comes.
      if (!inputOpen) platform::shutdownSending(socket);
    }
  }
}

// A camera answer in the trace carries the camera's carriage returns; on a
// terminal each would send the row back to its start, and the rest of the
// answer over what came before. Each becomes a line end.
// REQUIRES: text ends with a line feed (no carriage return is its last byte).
std::string withVisibleReturns(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    shown += text[i];
    if (text[i] == '\r' && text[i + 1] != '\n') shown += '\n';
  }
  return shown;
}

// The bottom row: the prompt and the line being typed; trace above it.
class TypingLine {
 public:
  void redraw() const { std::cout << CLEAR_LINE << PROMPT << typed_ << std::flush; }
  // Trace bytes: complete lines go out above the typing line at once.
  void trace(const char* bytes, size_t n) {
    pendingTrace_.append(bytes, n);
    lastTrace_ = std::chrono::steady_clock::now();
    const size_t end = pendingTrace_.rfind('\n');
    if (end == std::string::npos) return;
    std::cout << CLEAR_LINE << withVisibleReturns(pendingTrace_.substr(0, end + 1));
    pendingTrace_.erase(0, end + 1);
    redraw();
  }
  // How long until an open trace line is due to be shown (-1: none open).
  int partialDueInMs() const {
    if (pendingTrace_.empty()) return -1;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - lastTrace_);
    return std::max(0, PARTIAL_LINE_MS - static_cast<int>(waited.count()));
  }
  // Shows an open trace line as a line of its own.
  void flushPartial() {
    if (pendingTrace_.empty()) return;
    std::cout << CLEAR_LINE << pendingTrace_ << "\r\n";
    pendingTrace_.clear();
    redraw();
  }
  void finish() {
    std::cout << CLEAR_LINE << pendingTrace_ << std::flush;
    pendingTrace_.clear();
  }

  enum class Key { Nothing, LineDone, EndOfInput };
  // One key typed; on LineDone, *line holds the finished line.
  Key key(unsigned char c, std::string* line) {
    if (c == '\r' || c == '\n') {
      *line = typed_;
      typed_.clear();
      redraw();
      return Key::LineDone;
    }
    if (c == 0x7F || c == 0x08) {  // Backspace: a whole character, UTF-8 included
      while (!typed_.empty() && (static_cast<unsigned char>(typed_.back()) & 0xC0) == 0x80) {
        typed_.pop_back();
      }
      if (!typed_.empty()) typed_.pop_back();
    } else if (c == 0x15) {  // Ctrl+U: the whole line
      typed_.clear();
    } else if (c == 0x04) {  // Ctrl+D on an empty line ends the input
      if (typed_.empty()) return Key::EndOfInput;
    } else if (c >= 0x20) {
      if (typed_.size() < MAX_LINE) {
        typed_ += static_cast<char>(c);
      } else {
        std::cout << '\a';  // the console would cut a longer line
      }
    }
    redraw();
    return Key::Nothing;
  }

 private:
  std::string typed_;
  std::string pendingTrace_;
  std::chrono::steady_clock::time_point lastTrace_{};
};

int runTerminalConsole(platform::Socket& socket, const std::string& already) {
  TypingLine screen;
  screen.redraw();
  if (!already.empty()) screen.trace(already.data(), already.size());
  for (;;) {
    const auto ready = platform::waitForInput(&socket, true, screen.partialDueInMs());
    if (ready.interrupted) {
      screen.finish();
      return EXIT_DONE;
    }
    if (!ready.socket && !ready.standardInput) screen.flushPartial();
    if (ready.socket) {
      char chunk[4096];
      const long got = platform::receiveSome(socket, chunk, sizeof chunk);
      if (got <= 0) {
        screen.finish();
        complain("the bridge closed the debug console");
        return EXIT_DONE;
      }
      screen.trace(chunk, static_cast<size_t>(got));
    }
    if (ready.standardInput) {
      char chunk[256];
      const long got = platform::readStandardInput(chunk, sizeof chunk);
      bool ended = got <= 0;
      for (long i = 0; i < got && !ended; ++i) {
        std::string line;
        switch (screen.key(static_cast<unsigned char>(chunk[i]), &line)) {
          case TypingLine::Key::LineDone:
            if (!sendLine(socket, line)) {
              screen.finish();
              complain("the connection to the debug console failed");
              return EXIT_FAILURE_USAGE;
            }
            break;
          case TypingLine::Key::EndOfInput:
            ended = true;
            break;
          case TypingLine::Key::Nothing:
            break;
        }
      }
      if (ended) {
        screen.finish();
        return EXIT_DONE;
      }
    }
  }
}

}  // namespace

int runConsole(const ClientOptions& options) {
  auto socket = connectToBridge(options, BridgePort::Debug);
  if (!socket) {
    return EXIT_FAILURE_USAGE;
  }
  std::string already;
  if (const int code = serveConsole(options, *socket, &already); code != EXIT_DONE) return code;
  std::cerr << "marlquin-client: connected to the debug console at " << options.host << ":"
            << bridgePortNumber(options, BridgePort::Debug) << "; end with Ctrl+D or Ctrl+C\n"
            << commandList(options) << std::flush;
  if (platform::standardInputAndOutputAreTerminals()) {
    platform::KeyByKeyInput keys;
    if (keys.active()) return runTerminalConsole(*socket, already);
  }
  return runPlainConsole(*socket, already);
}
