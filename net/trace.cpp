#include "net/trace.h"

#include <cstdio>

#include "app/bridge.h"

void traceByte(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int8_t>(byte)));
  sendString(debugPort.load().get(), text);
}

void traceBytes(const uint8_t* bytes, int length) {
  for (int i = 0; i < length; ++i) {
    traceByte(bytes[i]);
    traceString(" ");
  }
}

void traceString(const char* text) {
  if (*text == '\0') return;
  sendString(debugPort.load().get(), text);
}

void traceRaw(const void* bytes, int length) { sendBuffer(debugPort.load().get(), bytes, length); }
