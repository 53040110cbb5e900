#include "protocol/console_line.h"

ConsoleLineStep assembleConsoleByte(ConsoleLine& line, uint8_t byte) {
  if (line.position < 0 || line.position >= CONSOLE_LINE_SIZE) {
    // The line is too long: what was stored is abandoned, this byte is
    // dropped, and the next byte starts a new line.
    line.position = 0;
    return ConsoleLineStep::Dropped;
  }
  const int index = line.position;
  line.messageBuffer[index] = static_cast<char>(byte);
  if (byte != LINE_FEED) {
    ++line.position;
    return ConsoleLineStep::Stored;
  }
  // The carriage return's place ends the text.
  if (index > 0) line.messageBuffer[index - 1] = 0;
  line.lineFeedIndex = index;
  line.position = 0;
  return ConsoleLineStep::Complete;
}

const char* consoleLineText(const ConsoleLine& line) {
  // A bare line feed is an empty line; its slot holds the line feed itself.
  return line.lineFeedIndex > 0 ? line.messageBuffer : "";
}
