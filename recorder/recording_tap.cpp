#include "recorder/recording_tap.h"

#include <utility>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "serial/bridge_devices.h"

std::atomic<bool> recordingActive{false};

namespace {

struct TapQueue {
  platform::Mutex lock;
  std::vector<TapEntry> entries GUARDED_BY(lock);
  size_t bytes GUARDED_BY(lock) = 0;
  bool woken GUARDED_BY(lock) = false;
  platform::CondVar changed;
  std::atomic<uint64_t> dropped{0};
};

// Never destroyed: a bridge thread may record while the program exits.
TapQueue& queue() {
  static TapQueue* const instance = new TapQueue;
  return *instance;
}

size_t entrySize(const TapEntry& entry) {
  return sizeof entry + entry.bytes.size() + entry.peer.size() + entry.reason.size();
}

// The writer takes the queue a batch at a time, on its own clock, rather
// than being woken for every record (a camera line read in small pieces
// would wake it a thousand times a second); only a queue this full calls
// it early.
constexpr size_t WAKE_WRITER_AT_BYTES = 1u << 20;

void push(TapEntry&& entry) {
  TapQueue& q = queue();
  const size_t size = entrySize(entry);
  bool wake;
  {
    platform::MutexLock hold(q.lock);
    // Checked again under the lock: a record that comes after closeTap
    // belongs to no recording.
    if (!recordingOn()) return;
    if (q.bytes + size > TAP_QUEUE_LIMIT_BYTES) {
      q.dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    wake = q.bytes < WAKE_WRITER_AT_BYTES && q.bytes + size >= WAKE_WRITER_AT_BYTES;
    q.bytes += size;
    q.entries.push_back(std::move(entry));
  }
  if (wake) q.changed.notifyOne();
}

TapEntry entryOf(recording::Channel channel) {
  TapEntry entry;
  entry.channel = channel;
  entry.timeNs = recordingClockNs();
  return entry;
}

TapEntry bytesEntry(recording::Channel channel, const void* bytes, size_t length) {
  TapEntry entry = entryOf(channel);
  const auto* begin = static_cast<const uint8_t*>(bytes);
  entry.bytes.assign(begin, begin + length);
  return entry;
}

}  // namespace

uint64_t recordingClockNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void recordSerial(const std::string& deviceName, bool toDevice, const uint8_t* bytes, int length) {
  if (length <= 0) return;
  using recording::Channel;
  Channel channel;
  if (deviceName == CAMERA_DEVICE) {
    channel = toDevice ? Channel::ToCamera : Channel::FromCamera;
  } else if (deviceName == ROVER_DEVICE) {
    channel = toDevice ? Channel::ToRover : Channel::FromRover;
  } else {
    return;
  }
  push(bytesEntry(channel, bytes, static_cast<size_t>(length)));
}

void recordClientEvent(recording::ClientEventKind kind, int port, const std::string& peer,
                       const char* reason) {
  TapEntry entry = entryOf(recording::Channel::Clients);
  entry.values[0] = static_cast<int>(kind);
  entry.values[1] = port;
  entry.peer = peer;
  entry.reason = reason;
  push(std::move(entry));
}

void recordTrace(const void* text, size_t length) {
  if (length > 0) push(bytesEntry(recording::Channel::Trace, text, length));
}

void recordTrackingRecord(const uint8_t* record) {
  push(bytesEntry(recording::Channel::Tracking, record, 10));
}

void recordFrame(const uint8_t* frame, int length) {
  if (length > 0) push(bytesEntry(recording::Channel::Frame, frame, static_cast<size_t>(length)));
}

void recordSteering(int x1, int x2, int steering) {
  TapEntry entry = entryOf(recording::Channel::Steering);
  entry.values[0] = x1;
  entry.values[1] = x2;
  entry.values[2] = steering;
  push(std::move(entry));
}

void openTap() {
  TapQueue& q = queue();
  platform::MutexLock hold(q.lock);
  q.entries.clear();
  q.bytes = 0;
  q.woken = false;
  q.dropped = 0;
  recordingActive.store(true);
}

void closeTap() {
  TapQueue& q = queue();
  platform::MutexLock hold(q.lock);
  recordingActive.store(false);
}

bool takeTapped(std::vector<TapEntry>* out, std::chrono::steady_clock::time_point deadline) {
  out->clear();
  TapQueue& q = queue();
  platform::MutexLock hold(q.lock);
  while (q.bytes < WAKE_WRITER_AT_BYTES && !q.woken) {
    if (!q.changed.waitUntil(q.lock, deadline) && std::chrono::steady_clock::now() >= deadline) {
      break;
    }
  }
  q.woken = false;
  if (q.entries.empty()) return false;
  std::swap(*out, q.entries);
  q.bytes = 0;
  return true;
}

void wakeTapReader() {
  TapQueue& q = queue();
  {
    platform::MutexLock hold(q.lock);
    q.woken = true;
  }
  q.changed.notifyAll();
}

uint64_t tapDropped() { return queue().dropped.load(); }

size_t tapQueuedBytesForTest() {
  TapQueue& q = queue();
  platform::MutexLock hold(q.lock);
  return q.bytes;
}
