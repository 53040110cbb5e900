#include "testbed/queued_items.h"

#include "camera/camera_quiet.h"
#include "camera/camera_relay.h"
#include "camera/frame_dump.h"
#include "camera/tracking.h"
#include "rover/rover_relay.h"
#include "testbed/loopback_client.h"

namespace testing_support {

std::vector<QueuedItem> popAll(WorkQueue* queue) {
  std::vector<QueuedItem> items;
  WorkItem* item;
  while (pop(queue, &item)) {
    items.push_back(
        {std::string(reinterpret_cast<char*>(item->data), static_cast<size_t>(item->length)),
         item->callback});
    destroyItem(item);
    delete item;
  }
  return items;
}

std::vector<std::string> textsOf(const std::vector<QueuedItem>& items) {
  std::vector<std::string> texts;
  for (const QueuedItem& item : items) texts.push_back(item.bytes);
  return texts;
}

namespace {
const char* completionName(CompletionCallback callback) {
  struct Named {
    CompletionCallback callback;
    const char* name;
  };
  static const Named NAMES[] = {
      {noopCompletion, "noopCompletion"},
      {cameraReplyRelay, "cameraReplyRelay"},
      {cameraFlushCompletion, "cameraFlushCompletion"},
      {quietCameraCompletion, "quietCameraCompletion"},
      {frameDump, "frameDump"},
      {colourTracking, "colourTracking"},
      {roverReplyRelay, "roverReplyRelay"},
      {roverReplyDrain, "roverReplyDrain"},
  };
  for (const Named& named : NAMES) {
    if (named.callback == callback) return named.name;
  }
  return "another callback";
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const QueuedItem& item) {
  return out << "{" << hex(item.bytes) << ", " << completionName(item.callback) << "}";
}

}  // namespace testing_support
