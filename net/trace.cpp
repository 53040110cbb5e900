#include "net/trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "net/debug_port.h"
#include "platform/mutex.h"
#include "recorder/recording_tap.h"

namespace {

// "%d" of the byte read as signed; at most "-128" and its zero.
constexpr size_t BYTE_TEXT_SIZE = 8;

int byteText(uint8_t byte, char (&text)[BYTE_TEXT_SIZE]) {
  return std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int8_t>(byte)));
}

// The text kept by this thread's TraceGathering, which points here while it
// lives; the buffer keeps its room for the thread's next gathering.
thread_local std::string gatheringBuffer;
thread_local std::string* gathered = nullptr;
// Whether a debug client (or a recording) was there when the gathering
// began or last sent: the traces of one unit of work do not each look for
// the client again.
thread_local bool gatheringForClient = false;

bool debugClientThere() {
  const auto port = debugPort.load();
  return port && port->connected;
}

// A recording keeps the trace as the debug client would see it, also while
// no debug client is there.
bool traceHasTaker() { return recordingOn() || debugClientThere(); }

// Orders the pieces of trace of all threads the same way for the debug
// client and for a recording. Taken only while recording; a send never
// waits for the client, so it is held for a moment only.
platform::Mutex& recordedTraceLock() {
  static platform::Mutex* const lock = new platform::Mutex;  // never destroyed
  return *lock;
}

// One piece of trace to the debug client, and into the recording.
void deliver(const void* bytes, size_t length) {
  if (!recordingOn()) {
    sendBuffer(debugPort.load().get(), bytes, static_cast<int>(length));
    return;
  }
  platform::MutexLock hold(recordedTraceLock());
  sendBuffer(debugPort.load().get(), bytes, static_cast<int>(length));
  recordTrace(bytes, length);
}

// One trace call's text: kept whole while a gathering lives (and the debug
// client is there to get it), otherwise sent as one piece.
void emit(const void* bytes, size_t length) {
  if (length == 0) return;
  if (gathered != nullptr) {
    if (gatheringForClient) gathered->append(static_cast<const char*>(bytes), length);
    return;
  }
  deliver(bytes, length);
}

}  // namespace

bool traceWanted() { return gathered != nullptr ? gatheringForClient : traceHasTaker(); }

std::string tracedByteText(uint8_t byte) {
  char text[BYTE_TEXT_SIZE];
  return std::string(text, static_cast<size_t>(byteText(byte, text)));
}

void traceByte(uint8_t byte) {
  if (!traceWanted()) return;
  char text[BYTE_TEXT_SIZE];
  emit(text, static_cast<size_t>(byteText(byte, text)));
}

std::string byteRowText(const uint8_t* bytes, int length) {
  std::string row;
  if (length <= 0) return row;
  row.reserve(static_cast<size_t>(length) * 5);
  for (int i = 0; i < length; ++i) {
    char text[BYTE_TEXT_SIZE];
    row.append(text, static_cast<size_t>(byteText(bytes[i], text)));
    row += ' ';
  }
  return row;
}

void traceBytes(const uint8_t* bytes, int length) {
  if (length <= 0 || !traceWanted()) return;
  // The whole row goes as one send, so that no other thread's trace comes
  // between its bytes and a long row costs one send instead of two a byte.
  const std::string row = byteRowText(bytes, length);
  emit(row.data(), row.size());
}

void traceString(const char* text) {
  if (traceWanted()) emit(text, std::strlen(text));
}

void traceRaw(const void* bytes, int length) {
  if (length > 0 && traceWanted()) emit(bytes, static_cast<size_t>(length));
}

TraceGathering::TraceGathering() : owner_(gathered == nullptr) {
  if (!owner_) return;
  gathered = &gatheringBuffer;
  gatheringForClient = traceHasTaker();
}

TraceGathering::~TraceGathering() {
  if (!owner_) return;
  send();
  gathered = nullptr;
}

void TraceGathering::send() { sendGatheredTrace(); }

void sendGatheredTrace() {
  if (gathered == nullptr) return;
  if (!gathered->empty()) {
    deliver(gathered->data(), gathered->size());
    gathered->clear();
  }
  // A client that has come meanwhile gets the traces from here on.
  gatheringForClient = traceHasTaker();
}
