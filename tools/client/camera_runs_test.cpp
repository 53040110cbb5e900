#include "tools/client/camera_runs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Where a dump ends in the bytes the frame-dump port sends: the index of
// the byte that ends it, or npos. A ':' in the camera's answer text before
// the frame does not end it; the first ':' after the end mark does.
size_t endOf(DumpEndWatch& watch, const std::string& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (watch.ends(static_cast<uint8_t>(bytes[i]))) return i;
  }
  return std::string::npos;
}

TEST(CameraRuns, ADumpEndsAtTheFirstPromptAfterTheEndMark) {
  struct Case {
    std::string bytes;
    size_t end;
  };
  const Case cases[] = {
      {"ACK\r:\x01\x02\x10\x03:", 9},
      {"ACK\r\x01\x02\x10\x03\r:x:", 9},
      {"\x01\x02::\x10", std::string::npos},
      {"\x03", std::string::npos},
  };
  for (const Case& c : cases) {
    DumpEndWatch watch;
    EXPECT_EQ(endOf(watch, c.bytes), c.end);
  }
  // The next dump starts without the last one's end mark.
  DumpEndWatch watch;
  EXPECT_EQ(endOf(watch, "\x03"), std::string::npos);
  watch.reset();
  EXPECT_EQ(endOf(watch, ":"), std::string::npos);
}

}  // namespace
