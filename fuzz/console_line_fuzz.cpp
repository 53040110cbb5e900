// Fuzz target: the debug console's line assembly.
//
// Input: any bytes, as a person (or a program) types them on the debug port.
//
// Properties checked:
// 1. Memory and state: position is 0..100 before and after every byte, and
//    the whole state (buffer, position, the step taken, lineFeedIndex on
//    completion) equals that of a plain reference model written from the
//    rules with checked indexing.
// 2. Lines: each completed line's text is the bytes typed since the line
//    began, without the byte before the line feed, up to the first zero
//    byte; a line of more than 99 bytes before its line feed never
//    completes (its next byte is dropped and a new line begins).
// 3. Recovery: after any garbage, two line feeds and then a line of up to
//    98 bytes and a carriage return (no line feed or zero among them) give
//    exactly that line.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/console_line.h"

namespace {

struct ReferenceLine {
  std::array<char, CONSOLE_LINE_SIZE> buffer{};
  int position = 0;
  int lineFeedIndex = 0;
  std::string typed;  // the bytes of the line so far, as typed

  ConsoleLineStep take(uint8_t b) {
    if (position == CONSOLE_LINE_SIZE) {
      position = 0;
      typed.clear();
      return ConsoleLineStep::Dropped;
    }
    buffer.at(position) = static_cast<char>(b);
    if (b != LINE_FEED) {
      typed.push_back(static_cast<char>(b));
      position += 1;
      return ConsoleLineStep::Stored;
    }
    if (position > 0) buffer.at(position - 1) = 0;
    lineFeedIndex = position;
    position = 0;
    return ConsoleLineStep::Complete;
  }

  // The text a completed line must give: what was typed without its last
  // byte, up to the first zero.
  std::string expectedText() const {
    const std::string text = typed.empty() ? "" : typed.substr(0, typed.size() - 1);
    return text.substr(0, text.find('\0'));
  }
};

struct Console {
  ConsoleLine line;
  ReferenceLine reference;
  std::vector<std::string> lines;

  void type(uint8_t b) {
    FUZZ_CHECK(line.position >= 0 && line.position <= CONSOLE_LINE_SIZE);
    const ConsoleLineStep step = assembleConsoleByte(line, b);
    const std::string expectedText = reference.expectedText();
    const ConsoleLineStep expected = reference.take(b);
    FUZZ_CHECK(step == expected);
    FUZZ_CHECK(line.position == reference.position);
    FUZZ_CHECK(std::memcmp(line.messageBuffer, reference.buffer.data(), CONSOLE_LINE_SIZE) == 0);
    if (step == ConsoleLineStep::Complete) {
      FUZZ_CHECK(line.lineFeedIndex == reference.lineFeedIndex);
      FUZZ_CHECK(line.lineFeedIndex >= 0 && line.lineFeedIndex < CONSOLE_LINE_SIZE);
      const char* text = consoleLineText(line);
      // The text ends inside the buffer, before the line feed's slot.
      if (text != line.messageBuffer) {
        FUZZ_CHECK(line.lineFeedIndex == 0 && *text == '\0');
      } else {
        FUZZ_CHECK(std::memchr(text, 0, line.lineFeedIndex) != nullptr);
      }
      FUZZ_CHECK(std::string(text) == expectedText);
      lines.emplace_back(text);
      reference.typed.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Console console;
  // The line sent after the garbage: printable text, no line feed.
  const size_t lineSize = input.ConsumeIntegralInRange<size_t>(0, CONSOLE_LINE_SIZE - 2);
  std::string wanted = input.ConsumeBytesAsString(lineSize);
  for (char& c : wanted) c = static_cast<char>(0x20 + static_cast<uint8_t>(c) % 0x5F);

  for (uint8_t b : input.ConsumeRemainingBytes<uint8_t>()) console.type(b);

  console.type(LINE_FEED);
  console.type(LINE_FEED);
  FUZZ_CHECK(console.line.position == 0);
  const size_t before = console.lines.size();
  for (char c : wanted + "\r\n") console.type(static_cast<uint8_t>(c));
  FUZZ_CHECK(console.lines.size() == before + 1);
  FUZZ_CHECK(console.lines.back() == wanted);
  return 0;
}
