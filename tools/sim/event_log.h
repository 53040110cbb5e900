// The simulator's report on standard output: one event per line, written
// and flushed whole, so that lines of the two devices never mix and a reader
// (a test, a user) sees each event as it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim {

// Writes text and a newline to standard output and flushes. Any thread.
void printEvent(const std::string& text);

// Command text as it can be shown on one line: printable ASCII as is, any
// other byte as \xHH.
std::string printableText(std::string_view text);

}  // namespace sim
