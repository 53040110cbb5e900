// WorkQueue: a FIFO of byte blocks, each with a completion callback.
//
// Thread rules: any thread may push; only the queue's dispatcher pops and
// waits. A thread that finds the dispatcher idle and nothing queued may
// instead claim the queue and handle its one item itself (claimIfIdle):
// items are handled one at a time, in the order they were handed in. The
// lock guards first, last, the links and the handler, and is held only
// inside the calls below (including push's allocation and copy), never
// while the wake-up is signalled, bytes are written or a callback runs.
// `count` is also kept as an atomic so that any thread may take a snapshot
// of it.
//
// Ownership: push copies the caller's bytes; the queue owns an item until
// pop hands it out; the popper destroys it (destroyItem, then delete).
//
// Every operation takes a possibly null pointer: a missing queue takes
// nothing (push does nothing, pop finds nothing). Nor does any queue take
// an item from a bridge thread whose start has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "platform/mutex.h"
#include "state/client_identity.h"

// A plain function without context; its result is ignored by every caller.
using CompletionCallback = int (*)();

// The callback that does nothing and returns 0.
int noopCompletion();

struct WorkItem {
  uint8_t* data = nullptr;   // owned: length bytes followed by one zero byte
  WorkItem* next = nullptr;  // owned: the item queued behind this one
  CompletionCallback callback = noopCompletion;
  int32_t length = 0;  // pushed bytes, the appended zero not counted
  // The client the item belongs to: queuingFor() of the pushing thread.
  ClientNumber client = NO_CLIENT;
};

// Who handles the queue's items now.
enum class QueueHandler {
  Nobody,      // the dispatcher is idle and the queue empty
  Dispatcher,  // the dispatcher is at work (and is, until it first finds
               // the queue empty)
  Caller,      // a thread that claimed the idle queue handles an item
};

struct WorkQueue {
  explicit WorkQueue(const char* name) : wakeEvent(name) {}
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  ~WorkQueue();

  platform::Mutex lock;
  WorkItem* first GUARDED_BY(lock) = nullptr;
  WorkItem* last GUARDED_BY(lock) = nullptr;
  // The number of items; written under the lock, readable from any thread.
  std::atomic<int32_t> count{0};
  QueueHandler handler GUARDED_BY(lock) = QueueHandler::Dispatcher;
  // The dispatcher's wake-up, named with the queue's name; one per queue.
  platform::Event wakeEvent;
};

// An empty queue whose wake-up carries the given name.
std::shared_ptr<WorkQueue> initQueue(const char* name);

// Appends a copy of length bytes (plus a zero byte) with the callback, for
// the client the calling thread queues for, then signals the wake-up.
// length < 0 counts as 0.
void push(WorkQueue* queue, const void* bytes, int length, CompletionCallback callback);
// push of the text without its terminating zero.
void pushString(WorkQueue* queue, const char* text, CompletionCallback callback);
// Takes the oldest item into *out (caller owns it) and returns true; false
// and *out = nullptr when the queue is empty.
bool pop(WorkQueue* queue, WorkItem** out);
// The dispatcher's pop: also false while a claiming thread handles an item
// (that thread wakes the dispatcher when it is done). Finding the queue
// empty leaves it idle for claimIfIdle.
bool takeNext(WorkQueue* queue, WorkItem** out);
// True when the dispatcher is idle and nothing is queued: the calling
// thread then handles one item as the dispatcher would, and calls
// releaseClaim. Items pushed meanwhile wait for the dispatcher.
bool claimIfIdle(WorkQueue* queue);
void releaseClaim(WorkQueue* queue);
// The item that push would queue (a copy of length bytes and a zero byte,
// the callback, the client the calling thread queues for), for a caller
// that handles it at once (handleNowOrPush): it and its copy of the bytes
// live as long as this object, on the caller's stack unless the bytes are
// many, and are never queued.
class ItemHandledNow {
 public:
  ItemHandledNow(const void* bytes, int length, CompletionCallback callback);
  ItemHandledNow(const ItemHandledNow&) = delete;
  ItemHandledNow& operator=(const ItemHandledNow&) = delete;

  const WorkItem& item() const { return item_; }

 private:
  static constexpr size_t IN_PLACE_BYTES = 256;  // camera commands and replies fit
  uint8_t inPlace_[IN_PLACE_BYTES];
  std::unique_ptr<uint8_t[]> onHeap_;
  WorkItem item_;
};
// Takes out and frees every item that belongs to client (never the
// NO_CLIENT items); returns how many.
int dropItemsOf(WorkQueue* queue, ClientNumber client);
// A snapshot of count (0 for a missing queue).
int32_t queueCount(const WorkQueue* queue);
// Signals the wake-up without adding an item.
void wake(WorkQueue* queue);
// The dispatcher's wait for the wake-up, without time-out.
void waitForWake(WorkQueue* queue);
// Frees the item's data and every item chained behind it; the caller frees
// the item itself.
void destroyItem(WorkItem* item);
