// Fuzz target: the browser view's collection of frame dumps from the
// frame-dump port's stream (DumpAssembler), driven as the view drives it:
// each chunk fed until a dump is whole, the dump taken, the rest fed again.
//
// Input: any bytes, cut into chunks of any size.
//
// Properties checked:
// 1. Splitting: the dumps taken are exactly the stream cut after each first
//    ':' that follows a 3 (the end-of-frame mark) since the dump began;
//    every byte of the stream is in one dump or in the one still open, in
//    order.
// 2. Feeding: a feed takes every byte offered unless the dump becomes
//    whole, and then takes up to and including the ':'; a whole dump takes
//    nothing more until it is reset.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/frame_format.h"
#include "tools/web/dump_assembler.h"

namespace {

// The stream cut into dumps by the rule, written once more plainly.
std::vector<std::vector<uint8_t>> referenceDumps(const std::vector<uint8_t>& stream,
                                                 std::vector<uint8_t>* open) {
  std::vector<std::vector<uint8_t>> dumps;
  std::vector<uint8_t> current;
  bool endMark = false;
  for (uint8_t b : stream) {
    current.push_back(b);
    if (b == FRAME_END_MARK) endMark = true;
    if (endMark && b == CAMERA_PROMPT) {
      dumps.push_back(current);
      current.clear();
      endMark = false;
    }
  }
  *open = current;
  return dumps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  DumpAssembler assembler;
  std::vector<uint8_t> stream;
  std::vector<std::vector<uint8_t>> dumps;
  while (input.remaining_bytes() > 0) {
    const size_t chunkSize = input.ConsumeIntegralInRange<size_t>(1, 64);
    const std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(chunkSize);
    stream.insert(stream.end(), chunk.begin(), chunk.end());
    const uint8_t* bytes = chunk.data();
    size_t n = chunk.size();
    while (n > 0) {
      const size_t taken = assembler.feed(bytes, n);
      FUZZ_CHECK(taken <= n);
      FUZZ_CHECK(taken == n || assembler.complete());
      if (!assembler.complete()) break;
      FUZZ_CHECK(taken > 0 && bytes[taken - 1] == CAMERA_PROMPT);
      FUZZ_CHECK(assembler.feed(bytes + taken, n - taken) == 0);
      dumps.push_back(assembler.bytes());
      assembler.reset();
      FUZZ_CHECK(!assembler.complete() && assembler.bytes().empty());
      bytes += taken;
      n -= taken;
    }
  }
  std::vector<uint8_t> open;
  FUZZ_CHECK(dumps == referenceDumps(stream, &open));
  FUZZ_CHECK(assembler.bytes() == open);
  return 0;
}
