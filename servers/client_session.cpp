/*
 * Ties queued work to the connection it came from: serve() takes a number for a new connection,
 * and end() uses that number to find its leftovers in both queues. roomForCommand() keeps no state
 * and judges by queue length alone.
 */
#include "servers/client_session.h"

#include <cstdio>

#include "net/trace.h"

namespace {

bool sameConnection(const std::weak_ptr<platform::Socket>& served,
                    const std::shared_ptr<platform::Socket>& connection) {
  // Compares owners rather than addresses: the weak_ptr keeps its control block alive, so a new
  // socket at a freed one's address still differs.
  return !served.owner_before(connection) && !connection.owner_before(served);
}

}  // namespace

ClientSession::ClientSession(ClientSlot& slot, std::atomic<std::shared_ptr<WorkQueue>>& commands,
                             std::atomic<std::shared_ptr<WorkQueue>>& answers)
    : slot_(slot), commands_(commands), answers_(answers) {}

ClientSession::~ClientSession() { end(); }

void ClientSession::serve(const std::shared_ptr<platform::Socket>& connection,
                          MessageAssembly& assembly) {
  if (client_ != NO_CLIENT && sameConnection(connection_, connection)) return;
  // Must precede beginClient: end() clears the same slot and would otherwise remove the new
  // client.
  end();
  connection_ = connection;
  client_ = beginClient(slot_, connection);
  assembly = MessageAssembly{};
}

void ClientSession::end() {
  if (client_ == NO_CLIENT) return;
  // No longer present first: an answer that a completion queues from now
  // on is dropped by its dispatcher.
  endClient(slot_);
  const int dropped = dropItemsOf(commands_.load().get(), client_);
  dropItemsOf(answers_.load().get(), client_);
  // Cleared only after both drops have used it; a repeated end(), as from the destructor, then
  // returns at once.
  client_ = NO_CLIENT;
  connection_.reset();
  if (dropped > 0) {
    char line[80];
    std::snprintf(line, sizeof line, "Dropped %d commands of a client that has gone\r\n", dropped);
    traceString(line);
  }
}

bool roomForCommand(WorkQueue* commands, WorkQueue* answers, const char* refusalTrace) {
  // With 31 waiting, one more is accepted; with 32 it is refused.
  if (queueCount(commands) < WAITING_COMMANDS_LIMIT) return true;
  traceString(refusalTrace);
  if (answers != nullptr && queueCount(answers) < WAITING_COMMANDS_LIMIT) {
    const auto status = statusMessage(STATUS_DEVICE_TIMEOUT);
    push(answers, status.data(), STATUS_MESSAGE_SIZE, noopCompletion);
  }
  return false;
}
