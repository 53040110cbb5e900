// Fuzz target: the reader of recording files.
//
// Input: the first byte picks the case.
// - Raw: the rest is read as a file. Nothing crashes, and a cut of it reads
//   as the start of the whole: the messages read from bytes[0..cut) are the
//   first ones read from all the bytes, and a fault named is never past the
//   cut.
// - Built: the rest describes messages on two channels, which are laid out
//   as a file (magic, header, schema, channels, one zstd chunk of the
//   messages, a footer); the file reads back to exactly those messages.
//   Then one byte of it is changed as the input says: reading never crashes
//   and never yields a message that was not written.
#include <fuzzer/FuzzedDataProvider.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "record/crc32.h"
#include "record/mcap_format.h"
#include "record/mcap_reader.h"

namespace {

using mcap::FieldWriter;

struct Written {
  uint16_t channel;
  uint64_t time;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> buildFile(const std::vector<Written>& messages) {
  std::vector<uint8_t> file(mcap::MAGIC, mcap::MAGIC + mcap::MAGIC_SIZE);
  FieldWriter out(file);
  size_t record = out.beginRecord(mcap::HEADER);
  out.string("");
  out.string("fuzz");
  out.endRecord(record);
  record = out.beginRecord(mcap::SCHEMA);
  out.u16(1);
  out.string("s");
  out.string("jsonschema");
  out.string("{}");
  out.endRecord(record);
  for (uint16_t id = 1; id <= 2; ++id) {
    record = out.beginRecord(mcap::CHANNEL);
    out.u16(id);
    out.u16(1);
    out.string(id == 1 ? "/a" : "/b");
    out.string("json");
    out.u32(0);
    out.endRecord(record);
  }
  std::vector<uint8_t> chunk;
  FieldWriter in(chunk);
  uint32_t sequence = 0;
  for (const Written& message : messages) {
    const size_t at = in.beginRecord(mcap::MESSAGE);
    in.u16(message.channel);
    in.u32(++sequence);
    in.u64(message.time);
    in.u64(message.time);
    in.raw(message.data.data(), message.data.size());
    in.endRecord(at);
  }
  std::vector<uint8_t> packed(ZSTD_compressBound(chunk.size()));
  const size_t size = ZSTD_compress(packed.data(), packed.size(), chunk.data(), chunk.size(), 1);
  FUZZ_CHECK(!ZSTD_isError(size));
  record = out.beginRecord(mcap::CHUNK);
  out.u64(0);
  out.u64(0);
  out.u64(chunk.size());
  out.u32(mcap::crc32(0, chunk.data(), chunk.size()));
  out.string("zstd");
  out.u64(size);
  out.raw(packed.data(), size);
  out.endRecord(record);
  record = out.beginRecord(mcap::FOOTER);
  out.u64(0);
  out.u64(0);
  out.u32(0);
  out.endRecord(record);
  out.raw(mcap::MAGIC, mcap::MAGIC_SIZE);
  return file;
}

bool sameMessage(const mcap::ReadMessage& read, const Written& written) {
  return read.channelId == written.channel && read.logTime == written.time &&
         read.data == written.data;
}

void raw(FuzzedDataProvider& input) {
  const std::vector<uint8_t> bytes = input.ConsumeRemainingBytes<uint8_t>();
  mcap::Recording whole;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &whole);
  FUZZ_CHECK(outcome.ok || outcome.offset <= bytes.size());
  FUZZ_CHECK(outcome.ok == whole.complete);
  if (bytes.empty()) return;
  const size_t cut = bytes.size() / 2 + bytes[0] % (bytes.size() / 2 + 1);
  mcap::Recording part;
  const mcap::ReadOutcome partOutcome = mcap::readRecording(bytes.data(), cut, &part);
  FUZZ_CHECK(partOutcome.ok || partOutcome.offset <= cut);
  FUZZ_CHECK(part.messages.size() <= whole.messages.size());
  for (size_t i = 0; i < part.messages.size(); ++i) {
    FUZZ_CHECK(part.messages[i].data == whole.messages[i].data);
    FUZZ_CHECK(part.messages[i].logTime == whole.messages[i].logTime);
  }
}

void built(FuzzedDataProvider& input) {
  std::vector<Written> messages;
  const int count = input.ConsumeIntegralInRange<int>(0, 20);
  for (int i = 0; i < count; ++i) {
    Written message;
    message.channel = input.ConsumeBool() ? 1 : 2;
    message.time = input.ConsumeIntegral<uint64_t>();
    message.data = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 64));
    messages.push_back(std::move(message));
  }
  std::vector<uint8_t> file = buildFile(messages);
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(file.data(), file.size(), &recording);
  FUZZ_CHECK(outcome.ok);
  FUZZ_CHECK(recording.complete);
  FUZZ_CHECK(recording.messages.size() == messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    FUZZ_CHECK(sameMessage(recording.messages[i], messages[i]));
  }

  const size_t at = input.ConsumeIntegralInRange<size_t>(0, file.size() - 1);
  file[at] ^= input.ConsumeIntegralInRange<uint8_t>(1, 255);
  mcap::Recording damaged;
  const mcap::ReadOutcome damagedOutcome = mcap::readRecording(file.data(), file.size(), &damaged);
  FUZZ_CHECK(damagedOutcome.ok || damagedOutcome.offset <= file.size());
  // The chunk's CRC guards its messages: whatever is read was written. (A
  // changed opcode may turn the chunk into a record a reader skips, so
  // fewer messages can be a whole read.)
  FUZZ_CHECK(damaged.messages.size() <= messages.size());
  for (const mcap::ReadMessage& message : damaged.messages) {
    bool known = false;
    for (const Written& written : messages) known = known || message.data == written.data;
    FUZZ_CHECK(known);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  if (input.ConsumeBool()) {
    raw(input);
  } else {
    built(input);
  }
  return 0;
}
