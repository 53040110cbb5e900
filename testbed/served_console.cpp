#include "testbed/served_console.h"

#include <string>

#include "testbed/wait_until.h"

namespace testing_support {

std::unique_ptr<LoopbackClient> connectServedConsole(int debugPort,
                                                     std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(bound);
  do {
    auto client = std::make_unique<LoopbackClient>(debugPort);
    // A connection that the old port had taken ends with a reset, which
    // ends this wait early.
    if (client->connected() && client->send(std::string("\n")) &&
        client->waitFor("Processing Debug Command \r\n", std::chrono::seconds(5))) {
      client->clear();
      return client;
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

}  // namespace testing_support
