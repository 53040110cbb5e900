// What the code under test queued, as a test reads it back from a queue that
// no dispatcher drains.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "state/work_queue.h"

namespace testing_support {

struct QueuedItem {
  std::string bytes;
  CompletionCallback callback;
  bool operator==(const QueuedItem&) const = default;
};

// Pops (and destroys) every item queued so far.
std::vector<QueuedItem> popAll(WorkQueue* queue);
// The bytes of each item.
std::vector<std::string> textsOf(const std::vector<QueuedItem>& items);

// "{FF 37 02 FF 37, noopCompletion}": the bytes in hex and the bridge's name
// of the completion, for failure messages.
std::ostream& operator<<(std::ostream& out, const QueuedItem& item);

}  // namespace testing_support
