#include "state/client_identity.h"

namespace {

std::atomic<ClientNumber> lastNumber{NO_CLIENT};
thread_local ClientNumber threadQueuesFor = NO_CLIENT;

}  // namespace

// Never destroyed: a dispatcher may still look at them during exit().
ClientSlot& cameraClientSlot() {
  static auto* slot = new ClientSlot;
  return *slot;
}

ClientSlot& roverClientSlot() {
  static auto* slot = new ClientSlot;
  return *slot;
}

ClientNumber beginClient(ClientSlot& slot, std::shared_ptr<platform::Socket> connection) {
  const ClientNumber client = lastNumber.fetch_add(1) + 1;
  slot.current = std::make_shared<const ServedClient>(ServedClient{client, std::move(connection)});
  return client;
}

ClientNumber endClient(ClientSlot& slot) {
  const auto served = slot.current.exchange(nullptr);
  return served ? served->number : NO_CLIENT;
}

namespace {

// The slot's client if it has that number.
std::shared_ptr<const ServedClient> servedAs(ClientSlot& slot, ClientNumber client) {
  auto served = slot.current.load();
  return served && served->number == client ? served : nullptr;
}

std::shared_ptr<const ServedClient> findServed(ClientNumber client) {
  if (auto served = servedAs(cameraClientSlot(), client)) return served;
  return servedAs(roverClientSlot(), client);
}

}  // namespace

bool clientPresent(ClientNumber client) {
  return client == NO_CLIENT || findServed(client) != nullptr;
}

std::shared_ptr<platform::Socket> connectionOf(ClientNumber client) {
  if (client == NO_CLIENT) return nullptr;
  const auto served = findServed(client);
  return served ? served->connection : nullptr;
}

ClientNumber queuingFor() { return threadQueuesFor; }

ItemsBelongTo::ItemsBelongTo(ClientNumber client) : previous_(threadQueuesFor) {
  threadQueuesFor = client;
}

ItemsBelongTo::~ItemsBelongTo() { threadQueuesFor = previous_; }
