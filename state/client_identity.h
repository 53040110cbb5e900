// Which client a queued item belongs to.
//
// Every client that a command server takes gets a number of its own, never
// used again. Items queued while the server handles that client's commands
// carry its number, and so do the answers that their completions queue (a
// dispatcher runs each completion on behalf of its item's client). When the
// client has gone, its items are dropped instead of being written for, or
// sent to, the client that comes next. NO_CLIENT marks items that belong to
// no client in particular (console commands, line following's lines): they
// go to whoever is connected, as before. A behaviour's run (tracking, a
// frame dump, line following) belongs to no client once it has begun: the
// request waits as its client's item and is dropped with it, but what the
// run then queues (tracking's servo packets) is written whoever comes and
// goes (RunOfItsOwn).
//
// Thread rules: the numbers in the two slots are atomic; each slot is
// written only by its server's thread. The number an item is queued for is
// kept per thread (queuingFor), so every push on that thread picks it up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/socket.h"

using ClientNumber = uint64_t;
constexpr ClientNumber NO_CLIENT = 0;

// A client being served: its number and its connection.
struct ServedClient {
  ClientNumber number = NO_CLIENT;
  std::shared_ptr<platform::Socket> connection;
};

// The client that one command port serves now (null: none).
struct ClientSlot {
  std::atomic<std::shared_ptr<const ServedClient>> current;
};
ClientSlot& cameraClientSlot();
ClientSlot& roverClientSlot();

// A new number, made the slot's current client with its connection.
ClientNumber beginClient(ClientSlot& slot, std::shared_ptr<platform::Socket> connection = nullptr);
// The slot serves nobody; returns the number it served (NO_CLIENT if none).
ClientNumber endClient(ClientSlot& slot);

// False only for the number of a client that is no longer served.
bool clientPresent(ClientNumber client);
// The connection of a client still served; null for NO_CLIENT, for one
// that has gone and for one served without a connection.
std::shared_ptr<platform::Socket> connectionOf(ClientNumber client);

// The client for which the calling thread queues items now.
ClientNumber queuingFor();

// Items pushed by this thread while it lives belong to client.
class ItemsBelongTo {
 public:
  explicit ItemsBelongTo(ClientNumber client);
  ~ItemsBelongTo();
  ItemsBelongTo(const ItemsBelongTo&) = delete;
  ItemsBelongTo& operator=(const ItemsBelongTo&) = delete;

 private:
  ClientNumber previous_;
};

// Held by a run for its whole life: the items it queues belong to no client,
// also when it began as the completion of a client's request.
class RunOfItsOwn {
 public:
  RunOfItsOwn() = default;
  RunOfItsOwn(const RunOfItsOwn&) = delete;
  RunOfItsOwn& operator=(const RunOfItsOwn&) = delete;

 private:
  ItemsBelongTo nobody_{NO_CLIENT};
};
