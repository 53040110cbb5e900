// The trace: free text to the client of the debug port.
//
// Any thread may trace at any time; nothing is sent, and nothing fails, when
// the debug port does not exist or has no client. Each call is one send
// (see ClientPort: it never waits for the client), so its bytes stay
// together.
#pragma once

#include <cstdint>
#include <string>

// Whether a debug client is there to get traces now. A trace made without
// one goes nowhere, so a caller that has work to do to build its text (a
// number to format, bytes to write out) skips it then.
bool traceWanted();

// The byte as a signed decimal ("%d" of the low 8 bits read as signed): 255
// gives "-1".
void traceByte(uint8_t byte);
// For each byte its traceByte text, then one blank (also after the last),
// all as one send.
void traceBytes(const uint8_t* bytes, int length);
// The texts that traceByte and traceBytes send, for a caller that sends
// them together with more text in one piece.
std::string tracedByteText(uint8_t byte);
std::string byteRowText(const uint8_t* bytes, int length);
// The text without its terminating zero.
void traceString(const char* text);
// The bytes as they are, zero bytes included.
void traceRaw(const void* bytes, int length);

// While one lives, the traces of its thread are kept and go to the debug
// client as one piece when it ends or at send(), in the order they were
// made: a unit of work (one received chunk, one handled item) costs one
// send instead of one a call. Other threads' traces may then come before or
// after that piece, never inside a call's text. What the thread has kept
// goes out before it hands work to another thread (a queue's push, a
// wake-up of a device's readers) and before it sleeps on a device, so that
// the trace of a cause always comes before the traces of its effects and
// no trace waits behind a sleep. A gathering made while another lives on
// the thread does nothing of its own.
// What the calling thread's gathering has kept goes out now (nothing
// without one).
void sendGatheredTrace();

class TraceGathering {
 public:
  TraceGathering();
  ~TraceGathering();
  TraceGathering(const TraceGathering&) = delete;
  TraceGathering& operator=(const TraceGathering&) = delete;
  // What has been kept so far goes out now; the gathering goes on.
  void send();

 private:
  bool owner_;
};
