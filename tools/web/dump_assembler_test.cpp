#include "tools/web/dump_assembler.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(DumpAssembler, EndsAtTheFirstPromptAfterTheEndMarkWhereverChunksSplit) {
  // Answer text, a frame of one column with one pixel whose green is ':',
  // the end mark, the prompt, then the start of the next dump.
  const std::string dump = std::string("ACK\r:\x01\x02") + "\x10:\x10" + "\x03" + ":";
  const std::string stream = dump + "ACK\r";
  for (size_t split = 0; split <= stream.size(); ++split) {
    DumpAssembler assembler;
    const auto all = bytes(stream);
    size_t taken = assembler.feed(all.data(), split);
    if (!assembler.complete()) taken += assembler.feed(all.data() + split, all.size() - split);
    ASSERT_TRUE(assembler.complete()) << split;
    EXPECT_EQ(assembler.bytes(), bytes(dump)) << split;
    EXPECT_EQ(taken, dump.size()) << split;  // the rest is the next dump's
  }
}

TEST(DumpAssembler, NotCompleteWithoutThePromptAndResetForgets) {
  DumpAssembler assembler;
  const auto part = bytes("ACK\r\x01\x02\x10\x10\x10\x03");
  EXPECT_EQ(assembler.feed(part.data(), part.size()), part.size());
  EXPECT_FALSE(assembler.complete());
  assembler.reset();
  EXPECT_TRUE(assembler.bytes().empty());
  const auto prompt = bytes(":");
  assembler.feed(prompt.data(), 1);
  EXPECT_FALSE(assembler.complete());  // the end mark went with the reset
}

TEST(DumpAssembler, ProgressIsTimeUntilBytesThenBytes) {
  EXPECT_NEAR(wireTimeMs(34402), 2986.3, 0.1);
  EXPECT_DOUBLE_EQ(frameProgress(1500, 3000, 0, 34402), 0.5);
  EXPECT_DOUBLE_EQ(frameProgress(6000, 3000, 0, 34402), 0.9);  // late: the bar waits
  EXPECT_DOUBLE_EQ(frameProgress(100, 3000, 17201, 34402), 0.5);
  EXPECT_DOUBLE_EQ(frameProgress(100, 3000, 40000, 34402), 1.0);
}

}  // namespace
