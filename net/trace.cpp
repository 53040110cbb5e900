#include "net/trace.h"

#include <cstdio>
#include <string>

#include "app/bridge_state.h"

namespace {

// "%d" of the byte read as signed; at most "-128" and its zero.
constexpr size_t BYTE_TEXT_SIZE = 8;

int byteText(uint8_t byte, char (&text)[BYTE_TEXT_SIZE]) {
  return std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int8_t>(byte)));
}

}  // namespace

std::string tracedByteText(uint8_t byte) {
  char text[BYTE_TEXT_SIZE];
  return std::string(text, static_cast<size_t>(byteText(byte, text)));
}

void traceByte(uint8_t byte) {
  char text[BYTE_TEXT_SIZE];
  byteText(byte, text);
  sendString(debugPort.load().get(), text);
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
  const auto port = debugPort.load();
  if (length <= 0 || !port || !port->connected) return;
  // The whole row goes as one send, so that no other thread's trace comes
  // between its bytes and a long row costs one send instead of two a byte.
  const std::string row = byteRowText(bytes, length);
  sendBuffer(port.get(), row.data(), static_cast<int>(row.size()));
}

void traceString(const char* text) {
  if (*text == '\0') return;
  sendString(debugPort.load().get(), text);
}

void traceRaw(const void* bytes, int length) { sendBuffer(debugPort.load().get(), bytes, length); }
