#include "servers/rover_server.h"

#include <cstring>
#include <string_view>

#include "net/trace.h"
#include "queue/dispatchers.h"
#include "rover/drive_timeout.h"
#include "rover/rover_relay.h"
#include "servers/client_loop.h"
#include "servers/client_session.h"
#include "servers/operator_commands.h"
#include "state/bridge_state.h"
#include "state/client_identity.h"

namespace {

constexpr int PREFIX_LENGTH = 3;  // "RM "

// The text of the message just completed, up to its first zero byte. The
// closing pair's slots were zeroed, so the zero always lies in the buffer.
std::string_view messageText(const MessageAssembly& assembly) {
  const char* text = reinterpret_cast<const char*>(assembly.messageBuffer);
  return {text, strnlen(text, MESSAGE_BUFFER_SIZE)};
}

void queueStatus(uint8_t code) {
  const auto status = statusMessage(code);
  push(roverClientQueue.load().get(), status.data(), STATUS_MESSAGE_SIZE, noopCompletion);
}

// The bytes behind "RM ", passed by count: zero bytes go to the rover too.
const uint8_t* rawBytes(const MessageAssembly& assembly) {
  return assembly.messageBuffer + PREFIX_LENGTH;
}
int rawByteCount(const MessageAssembly& assembly) {
  return payloadLength(assembly) - PREFIX_LENGTH;
}

void sendRawBytes(const MessageAssembly& assembly) {
  const auto roverQueue = com2_queue.load();
  if (!roomForCommand(roverQueue.get(), roverClientQueue.load().get(), ROVER_QUEUE_FULL)) {
    return;
  }
  // With the rover idle the bytes go out, and the reply is collected, on
  // this thread: the client's next command waits for the reply anyway.
  handleNowOrPush(QueueDestination::Rover, roverQueue.get(), rawBytes(assembly),
                  rawByteCount(assembly), roverReplyRelay);
}

void handleMessage(const MessageAssembly& assembly) {
  // The text may hold any byte but zero; it goes out as it is.
  const std::string_view text = messageText(assembly);
  const bool raw = std::strcmp(commandPrefix(assembly).data(), "RM ") == 0;
  noteRoverClientMessage(queuingFor(), raw ? rawBytes(assembly) : nullptr,
                         raw ? rawByteCount(assembly) : 0);
  traceString("\r\nProcessing Rover Command ");
  traceRaw(text.data(), static_cast<int>(text.size()));
  traceString("\r\n");
  if (raw) {
    traceString("\r\nSending Command to Rover\r\n");
    traceBytes(rawBytes(assembly), rawByteCount(assembly));
    traceString("\r\n");
    sendRawBytes(assembly);
    return;
  }
  if (runOperatorCommand(CommandSource::RoverClient, text, roverClientQueue.load().get())) return;
  traceString("PARSE FAILED\r\n");
  queueStatus(STATUS_PARSE_FAILED);
}

// The trace of one assembled byte; true when it completed a message.
bool traceStep(AssemblyStep step, uint8_t byte) {
  if (step == AssemblyStep::Dropped) return false;
  traceBytes(&byte, 1);
  switch (step) {
    case AssemblyStep::EscapeStarted:
      traceString("Esc ");
      break;
    case AssemblyStep::EscapeDoubled:
      traceString("InEsc ");
      traceString("OnlyEsc ");
      break;
    case AssemblyStep::EscapeWithOrdinary:
      traceString("InEsc ");
      traceString("Saw an Escape with a bad Escape Code\r\n");
      break;
    case AssemblyStep::Complete:
      traceString("InEsc ");
      return true;
    default:
      break;
  }
  return false;
}

}  // namespace

void serveRoverChunk(MessageAssembly& assembly, const uint8_t* chunk, int length) {
  // Every message of a chunk is handled, in order: a client that sends a
  // drive and a "Stop" close together must not lose the stop because the
  // two reached the bridge in one receive.
  int used = 0;
  while (used < length) {
    // The trace of the bytes and of the message's handling is one piece. It
    // goes out once the command is on its way to the rover (when the reply
    // relay first waits), or when the handling is done.
    const TraceGathering gathering;
    bool complete = false;
    while (used < length && !complete) {
      complete = traceStep(assembleByte(assembly, chunk[used]), chunk[used]);
      ++used;
    }
    if (complete) handleMessage(assembly);
  }
}

namespace {

class RoverClientHandler : public ClientHandler {
 public:
  void clientConnected(const std::shared_ptr<platform::Socket>& connection) override {
    session_.serve(connection, assembly_);
    traceString("Rover Processing Started\r\n");
  }
  ClientLoopStep chunkReceived(const uint8_t* chunk, int length) override {
    const ItemsBelongTo owner(session_.client());
    serveRoverChunk(assembly_, chunk, length);
    return ClientLoopStep::Continue;
  }
  void clientDeparted() override {
    traceString("Rover No longer connected\r\n");
    const ClientNumber departed = session_.client();
    session_.end();
    // After its queued commands were dropped: a drive of it still waiting
    // cannot come after the stop.
    noteRoverClientLeft(departed);
  }

 private:
  MessageAssembly assembly_;  // started afresh for each client
  ClientSession session_{roverClientSlot(), com2_queue, roverClientQueue};
};

}  // namespace

void roverServerThread(void*) {
  RoverClientHandler handler;
  serveClients(roverClient, handler);
}
