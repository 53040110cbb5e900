// The per-client state of a command server.
//
// Each client starts clean: its messages are assembled from a message
// boundary, whatever the client before it left half sent, and what it has
// queued carries a number of its own (state/client_identity.h). When it
// goes, the commands it queued that have not started are dropped (traced
// once with their number) and so are the answers still waiting for it; the
// completion running at that moment sends its answer to nobody.
//
// Thread rules: a session belongs to its server's thread.
#pragma once

#include <memory>

#include "platform/socket.h"
#include "protocol/framing.h"
#include "state/client_identity.h"
#include "state/work_queue.h"

class ClientSession {
 public:
  // slot: the port's current client; commands, answers: the device queue
  // and the client's answer queue that the server pushes on.
  ClientSession(ClientSlot& slot, std::atomic<std::shared_ptr<WorkQueue>>& commands,
                std::atomic<std::shared_ptr<WorkQueue>>& answers);
  ~ClientSession();  // end()
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Before each receive, with the connection about to be read: one other
  // than the connection served so far begins a new client (the one before
  // it ends) and starts the assembly afresh.
  void serve(const std::shared_ptr<platform::Socket>& connection, MessageAssembly& assembly);
  // The client has gone (nothing happens when none was served).
  void end();
  // The number of the client served now (NO_CLIENT between clients).
  ClientNumber client() const { return client_; }

 private:
  ClientSlot& slot_;
  std::atomic<std::shared_ptr<WorkQueue>>& commands_;
  std::atomic<std::shared_ptr<WorkQueue>>& answers_;
  std::weak_ptr<platform::Socket> connection_;
  ClientNumber client_ = NO_CLIENT;
};

// A command server keeps at most this many commands waiting in a device's
// queue. Past it, a command is refused at once: traced, and answered with
// the timeout status, as a command whose device has not answered in time,
// instead of waiting for hours behind the others. So a flood holds neither
// the device nor memory.
constexpr int WAITING_COMMANDS_LIMIT = 32;

// True when one more command may be queued on commands. Otherwise traces
// refusalTrace and queues the timeout status on answers (when given and not
// already holding WAITING_COMMANDS_LIMIT items of a client that does not
// read them).
bool roomForCommand(WorkQueue* commands, WorkQueue* answers, const char* refusalTrace);
