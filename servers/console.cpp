// The debug console: a person at a terminal on the debug port types command
// lines, which run nearly every camera and rover operation in plain text.
// The console has no replies of its own: what a command makes the camera or
// the rover answer goes to the camera or rover client, and the person sees
// it only in the trace, which goes to this same client.
//
// Lines are assembled as protocol/console_line.h says. The line being typed
// belongs to the console thread, and each client starts with an empty one:
// what a client that has gone left unfinished (a dropped link, line noise)
// never runs in front of the next client's command.
#include "servers/console.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "camera/camera_relay.h"
#include "camera/tracking.h"
#include "net/trace.h"
#include "protocol/console_line.h"
#include "rover/rover_relay.h"
#include "servers/client_loop.h"
#include "servers/client_session.h"
#include "servers/operator_commands.h"
#include "servers/record_command.h"
#include "state/bridge_state.h"

namespace {

enum class LineResult { Continue, Exit };

bool prefixIs(const char* line, const char* prefix) { return std::memcmp(line, prefix, 3) == 0; }

// The console has no answers of its own: a command past the queue's bound
// is only traced.
bool roomOnCamera() { return roomForCommand(com1_queue.load().get(), nullptr, CAMERA_QUEUE_FULL); }
bool roomOnRover() { return roomForCommand(com2_queue.load().get(), nullptr, ROVER_QUEUE_FULL); }

// Runs every command whose test holds; the texts differ, so at most one
// does. lineFeed is the index of the line feed; text is the line without
// its last two bytes.
LineResult runCommand(ConsoleLine& line, int lineFeed, const char* text, void (*restartBridge)()) {
  char* buffer = line.messageBuffer;
  // The first three bytes as stored: a line shorter than three has a zero
  // (or, when empty, its line feed) among them, so it matches no prefix.
  char commandPrefix[4] = {buffer[0], buffer[1], buffer[2], 0};

  if (prefixIs(commandPrefix, "RC ")) {
    traceString("Sending command to camera\r\n");
    if (!roomOnCamera()) return LineResult::Continue;
    // The camera command is the text after "RC " with one carriage return.
    buffer[lineFeed - 1] = '\r';
    buffer[lineFeed] = 0;
    pushString(com1_queue.load().get(), buffer + 3, cameraReplyRelay);
    return LineResult::Continue;
  }
  if (std::strcmp(text, "EXIT") == 0) {
    traceString("Exiting\r\n");
    // Closes this console's own port among the others and brings the bridge
    // up again, with a console thread of its own; this one touches nothing
    // more and ends.
    restartBridge();
    return LineResult::Exit;
  }
  if (runOperatorCommand(CommandSource::Console, text)) return LineResult::Continue;
  if (runRecordCommand(text)) return LineResult::Continue;
  if (prefixIs(commandPrefix, "RM ")) {
    traceString("Sending command to rover\r\n");
    if (roomOnRover()) pushString(com2_queue.load().get(), text + 3, roverReplyRelay);
  } else if (prefixIs(commandPrefix, "TR ") && roomOnCamera()) {
    // Unlike "RC ", no carriage return is passed on.
    stopTrack.clearForRequest();
    pushString(com1_queue.load().get(), text + 3, colourTracking);
  }
  return LineResult::Continue;
}

// Takes one received byte: stores and echoes it and, at a line feed, runs
// the line.
LineResult handleByte(ConsoleLine& line, uint8_t byte, void (*restartBridge)()) {
  const ConsoleLineStep step = assembleConsoleByte(line, byte);
  if (step == ConsoleLineStep::Dropped) return LineResult::Continue;  // unechoed
  const char echo[2] = {static_cast<char>(byte), 0};
  traceString(echo);  // a zero byte echoes nothing
  if (step != ConsoleLineStep::Complete) return LineResult::Continue;

  const char* text = consoleLineText(line);
  // One trace call, so that another thread's trace (a frame dump that ends
  // meanwhile) cannot come between the words and the command.
  traceString(("\r\nProcessing Debug Command " + std::string(text) + "\r\n").c_str());
  return runCommand(line, line.lineFeedIndex, text, restartBridge);
}

}  // namespace

namespace {

// The console says nothing when a client comes or goes.
class ConsoleClientHandler : public ClientHandler {
 public:
  explicit ConsoleClientHandler(void (*restartBridge)()) : restartBridge_(restartBridge) {}
  void clientConnected(const std::shared_ptr<platform::Socket>&) override { line_ = ConsoleLine{}; }
  ClientLoopStep chunkReceived(const uint8_t* chunk, int length) override {
    for (int i = 0; i < length; ++i) {
      // After "EXIT" the rest of the chunk belongs to a port that is gone.
      if (handleByte(line_, chunk[i], restartBridge_) == LineResult::Exit)
        return ClientLoopStep::EndThread;
    }
    return ClientLoopStep::Continue;
  }

 private:
  void (*const restartBridge_)();
  ConsoleLine line_;
};

}  // namespace

void serveConsole(void (*restartBridge)()) {
  ConsoleClientHandler handler(restartBridge);
  serveClients(debugPort, handler);
}
