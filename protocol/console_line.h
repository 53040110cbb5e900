// The debug console's line assembly: the bytes a person types, collected
// into command lines.
//
// A line ends with a line feed; the byte before it is taken to be the
// carriage return of a CR LF and is always removed. The buffer holds 100
// bytes, the line feed included. When it is full the next byte is dropped
// (and not echoed) and the line starts again at position 0 without a word.
//
// Pure code: bytes in, lines out. The console echoes what was stored and
// runs what completes (servers/console.cpp).
#pragma once

#include <cstdint>

constexpr int CONSOLE_LINE_SIZE = 100;
constexpr uint8_t LINE_FEED = 10;

struct ConsoleLine {
  char messageBuffer[CONSOLE_LINE_SIZE] = {};
  int position = 0;  // where the next byte is stored, 0..100
  // After Complete: the index at which the line feed was stored.
  int lineFeedIndex = 0;
};

// What one byte did to the line.
enum class ConsoleLineStep {
  Dropped,   // the buffer was full: byte dropped, position := 0
  Stored,    // stored at the old position, to be echoed
  Complete,  // a line feed: stored (and echoed), the line is ready
};

// Takes one received byte. On Complete the carriage return's place (the
// byte before the line feed, when there is one) is zeroed, lineFeedIndex is
// set and position is back at 0, so the line stands at messageBuffer until
// the next byte is assembled. A position outside 0..99 counts as a full
// buffer.
ConsoleLineStep assembleConsoleByte(ConsoleLine& line, uint8_t byte);

// The text of the line just completed, up to its first zero byte: "" for a
// bare line feed. Only meaningful right after Complete.
const char* consoleLineText(const ConsoleLine& line);
