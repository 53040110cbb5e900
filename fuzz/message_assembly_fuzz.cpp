// Fuzz target: the inbound message assembly of the command servers.
//
// Input: any bytes, cut into chunks of any size, as a client's sends reach a
// server's receive. Each chunk is assembled byte by byte, and both servers go
// on with the chunk after a complete message.
//
// Properties checked:
// 1. Memory: every step stays inside messageBuffer (position is 0..100
//    before and after every byte; the sanitizers' bounds check watches the
//    index), and the whole state (buffer, position, escapePending, the step
//    taken, terminatorIndex on completion) equals that of a plain reference
//    model written from the rules with checked indexing.
// 2. Recovery: after any garbage (of any length; a prefix of 100 bytes or
//    more is the interesting case, since it can leave position anywhere and
//    an ESCAPE pending), a client that sends RESYNC_PAIRS empty messages
//    (ESCAPE TERMINATOR, one per send, as it would after losing track) and
//    then one well-formed message of up to 98 payload bytes, in any split,
//    gets exactly that message handled: one completion, at its last byte,
//    with exactly its payload. No shorter recovery is possible in general:
//    a single ESCAPE TERMINATOR can be taken apart by a pending ESCAPE and
//    by the buffer's overflow.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "protocol/framing.h"

namespace {

// The rules once more, as plainly as possible, with checked indexing.
struct ReferenceAssembly {
  std::array<uint8_t, MESSAGE_BUFFER_SIZE> buffer{};
  int position = 0;
  bool escapePending = false;
  int terminatorIndex = 0;

  AssemblyStep take(uint8_t b) {
    if (position == MESSAGE_BUFFER_SIZE) {
      position = 0;
      return AssemblyStep::Dropped;
    }
    buffer.at(position) = b;
    if (!escapePending) {
      if (b == ESCAPE) {
        escapePending = true;
        position += 1;
        return AssemblyStep::EscapeStarted;
      }
      position += 1;
      return AssemblyStep::Stored;
    }
    escapePending = false;
    if (b == ESCAPE) return AssemblyStep::EscapeDoubled;
    if (b == TERMINATOR) {
      buffer.at(position) = 0;
      if (position >= 1) buffer.at(position - 1) = 0;
      terminatorIndex = position;
      position = 0;
      return AssemblyStep::Complete;
    }
    position += 1;
    return AssemblyStep::EscapeWithOrdinary;
  }
};

struct Server {
  MessageAssembly assembly;
  ReferenceAssembly reference;
  int completions = 0;

  // Assembles one chunk; returns the step of its last assembled byte.
  AssemblyStep receive(const uint8_t* chunk, size_t length) {
    AssemblyStep last = AssemblyStep::Stored;
    for (size_t i = 0; i < length; ++i) {
      FUZZ_CHECK(assembly.position >= 0 && assembly.position <= MESSAGE_BUFFER_SIZE);
      const AssemblyStep step = assembleByte(assembly, chunk[i]);
      const AssemblyStep expected = reference.take(chunk[i]);
      FUZZ_CHECK(step == expected);
      FUZZ_CHECK(assembly.position == reference.position);
      FUZZ_CHECK(assembly.escapePending == reference.escapePending);
      FUZZ_CHECK(
          std::memcmp(assembly.messageBuffer, reference.buffer.data(), MESSAGE_BUFFER_SIZE) == 0);
      last = step;
      if (step == AssemblyStep::Complete) {
        ++completions;
        FUZZ_CHECK(assembly.terminatorIndex == reference.terminatorIndex);
        FUZZ_CHECK(assembly.terminatorIndex >= 0 && assembly.terminatorIndex < MESSAGE_BUFFER_SIZE);
        FUZZ_CHECK(payloadLength(assembly) <= MESSAGE_BUFFER_SIZE - 2);
        FUZZ_CHECK(assembly.messageBuffer[assembly.terminatorIndex] == 0);
        FUZZ_CHECK(assembly.messageBuffer[payloadLength(assembly)] == 0);
        const auto prefix = commandPrefix(assembly);
        FUZZ_CHECK(prefix[3] == '\0');
      }
    }
    return last;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Server server;

  const size_t payloadSize = input.ConsumeIntegralInRange<size_t>(0, MESSAGE_BUFFER_SIZE - 2);
  const std::vector<uint8_t> payload = input.ConsumeBytes<uint8_t>(payloadSize);
  const std::vector<uint8_t> message = frameCommand(payload.data(), payload.size());
  // The first send ends before the message's last byte, so that the
  // message can only complete with the second.
  const size_t messageCut = input.ConsumeIntegralInRange<size_t>(0, message.size() - 1);

  // The garbage, in chunks of any size.
  while (input.remaining_bytes() > 0) {
    const size_t chunkSize = input.ConsumeIntegralInRange<size_t>(1, 300);
    const std::vector<uint8_t> chunk = input.ConsumeBytes<uint8_t>(chunkSize);
    server.receive(chunk.data(), chunk.size());
  }

  // The client's resynchronisation: empty messages, one send each.
  const uint8_t pair[2] = {ESCAPE, TERMINATOR};
  for (int i = 0; i < RESYNC_PAIRS; ++i) server.receive(pair, 2);
  FUZZ_CHECK(server.assembly.position == 0);
  FUZZ_CHECK(!server.assembly.escapePending);

  // The message, in two sends.
  const int before = server.completions;
  server.receive(message.data(), messageCut);
  FUZZ_CHECK(server.completions == before);
  const AssemblyStep last =
      server.receive(message.data() + messageCut, message.size() - messageCut);
  FUZZ_CHECK(last == AssemblyStep::Complete);
  FUZZ_CHECK(server.completions == before + 1);
  FUZZ_CHECK(payloadLength(server.assembly) == static_cast<int>(payload.size()));
  FUZZ_CHECK(payload.empty() ||
             std::memcmp(server.assembly.messageBuffer, payload.data(), payload.size()) == 0);
  return 0;
}
