#include "state/work_queue.h"

#include <cstring>

#include "net/trace.h"
#include "state/bridge_state.h"

int noopCompletion() { return 0; }

WorkQueue::~WorkQueue() {
  // Items still queued when the last holder lets go (a restart's old queue
  // whose dispatcher has ended) are freed with it.
  WorkItem* item;
  {
    platform::MutexLock hold(lock);
    item = first;
    first = last = nullptr;
  }
  if (item != nullptr) {
    destroyItem(item);
    delete item;
  }
}

std::shared_ptr<WorkQueue> initQueue(const char* name) { return std::make_shared<WorkQueue>(name); }

namespace {

// Fills item with a copy of length bytes (and the zero after them) in data,
// which has room for length + 1.
void fillItem(WorkItem& item, uint8_t* data, const void* bytes, int length,
              CompletionCallback callback) {
  if (length > 0) std::memcpy(data, bytes, static_cast<size_t>(length));
  data[length] = 0;
  item.data = data;
  item.length = length;
  item.callback = callback != nullptr ? callback : noopCompletion;
  item.client = queuingFor();
}

// A queued item: freed with destroyItem and delete.
WorkItem* makeItem(const void* bytes, int length, CompletionCallback callback) {
  if (length < 0) length = 0;
  auto* item = new WorkItem;
  fillItem(*item, new uint8_t[static_cast<size_t>(length) + 1], bytes, length, callback);
  return item;
}

}  // namespace

ItemHandledNow::ItemHandledNow(const void* bytes, int length, CompletionCallback callback) {
  if (length < 0) length = 0;
  uint8_t* data = inPlace_;
  if (static_cast<size_t>(length) >= IN_PLACE_BYTES) {
    onHeap_ = std::make_unique<uint8_t[]>(static_cast<size_t>(length) + 1);
    data = onHeap_.get();
  }
  fillItem(item_, data, bytes, length, callback);
}

void push(WorkQueue* queue, const void* bytes, int length, CompletionCallback callback) {
  if (queue == nullptr) return;
  // A thread of an ended start (a completion still finishing after a
  // restart) never feeds the queues of the start after it.
  if (threadServesAnEndedStart()) return;
  WorkItem* item = makeItem(bytes, length, callback);
  sendGatheredTrace();  // the dispatcher's traces of the item come after
  {
    platform::MutexLock hold(queue->lock);
    if (queue->first == nullptr) {
      queue->first = item;
    } else {
      queue->last->next = item;
    }
    queue->last = item;
    queue->count.fetch_add(1);
  }
  queue->wakeEvent.set();
}

void pushString(WorkQueue* queue, const char* text, CompletionCallback callback) {
  push(queue, text, static_cast<int>(std::strlen(text)), callback);
}

namespace {

WorkItem* unlinkFirst(WorkQueue* queue) REQUIRES(queue->lock) {
  WorkItem* item = queue->first;
  queue->first = item->next;
  if (queue->first == nullptr) queue->last = nullptr;
  queue->count.fetch_sub(1);
  item->next = nullptr;
  return item;
}

}  // namespace

bool pop(WorkQueue* queue, WorkItem** out) {
  *out = nullptr;
  if (queue == nullptr) return false;
  platform::MutexLock hold(queue->lock);
  if (queue->first == nullptr) return false;
  *out = unlinkFirst(queue);
  return true;
}

bool takeNext(WorkQueue* queue, WorkItem** out) {
  *out = nullptr;
  if (queue == nullptr) return false;
  platform::MutexLock hold(queue->lock);
  if (queue->handler == QueueHandler::Caller) return false;
  if (queue->first == nullptr) {
    queue->handler = QueueHandler::Nobody;
    return false;
  }
  queue->handler = QueueHandler::Dispatcher;
  *out = unlinkFirst(queue);
  return true;
}

bool claimIfIdle(WorkQueue* queue) {
  if (queue == nullptr) return false;
  platform::MutexLock hold(queue->lock);
  if (queue->handler != QueueHandler::Nobody || queue->first != nullptr) return false;
  queue->handler = QueueHandler::Caller;
  return true;
}

void releaseClaim(WorkQueue* queue) {
  bool waiting;
  {
    platform::MutexLock hold(queue->lock);
    queue->handler = QueueHandler::Nobody;
    waiting = queue->first != nullptr;
  }
  if (waiting) queue->wakeEvent.set();
}

int dropItemsOf(WorkQueue* queue, ClientNumber client) {
  if (queue == nullptr || client == NO_CLIENT) return 0;
  WorkItem* dropped = nullptr;  // chained for freeing outside the lock
  int count = 0;
  {
    platform::MutexLock hold(queue->lock);
    WorkItem** link = &queue->first;
    WorkItem* kept = nullptr;  // the last item left in the queue
    while (*link != nullptr) {
      WorkItem* item = *link;
      if (item->client != client) {
        kept = item;
        link = &item->next;
        continue;
      }
      *link = item->next;
      item->next = dropped;
      dropped = item;
      ++count;
    }
    queue->last = kept;
    queue->count.fetch_sub(count);
  }
  if (dropped != nullptr) {
    destroyItem(dropped);
    delete dropped;
  }
  return count;
}

int32_t queueCount(const WorkQueue* queue) { return queue == nullptr ? 0 : queue->count.load(); }

void wake(WorkQueue* queue) {
  if (queue != nullptr) queue->wakeEvent.set();
}

void waitForWake(WorkQueue* queue) {
  if (queue != nullptr) queue->wakeEvent.wait();
}

void destroyItem(WorkItem* item) {
  // Iterative, so a long chain cannot exhaust the stack.
  delete[] item->data;
  item->data = nullptr;
  WorkItem* next = item->next;
  item->next = nullptr;
  while (next != nullptr) {
    WorkItem* after = next->next;
    delete[] next->data;
    delete next;
    next = after;
  }
}
