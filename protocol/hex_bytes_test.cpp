#include "protocol/hex_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each kind of byte under each way of showing it: the simulator's event
// lines (everything but printable ASCII escaped, the backslash too), the
// client's camera answer (a carriage return ends a line) and the browser's
// trace (carriage returns dropped).
TEST(HexBytes, EscapedTextShowsEachKindOfByte) {
  using CR = Escaping::CarriageReturn;
  const std::string bytes("a\\ \n\t\r\x00\x1F\x7F\x80\xFF~", 12);
  struct Case {
    const char* use;
    Escaping how;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", {}, "a\\ \\x0A\\x09\\x0D\\x00\\x1F\\x7F\\x80\\xFF~"},
      {"event line",
       {.escapesBackslash = true},
       "a\\x5C \\x0A\\x09\\x0D\\x00\\x1F\\x7F\\x80\\xFF~"},
      {"camera answer",
       {.keepsLineBreaks = true, .carriageReturn = CR::LineEnd},
       "a\\ \n\t\n\\x00\\x1F\\x7F\\x80\\xFF~"},
      {"trace",
       {.keepsLineBreaks = true, .carriageReturn = CR::Dropped},
       "a\\ \n\t\\x00\\x1F\\x7F\\x80\\xFF~"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapedText(bytes, c.how), c.shown) << c.use;
}

TEST(HexBytes, HexBytesAreUpperCaseAndSpaced) {
  EXPECT_EQ(hexBytes(std::string_view("\xFF\x00\x0a", 3)), "FF 00 0A");
  EXPECT_EQ(hexBytes(std::string_view()), "");
}

}  // namespace
