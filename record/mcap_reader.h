// Reads a recording file back from its bytes, front to back, as a reader
// without the summary would: every schema, channel, metadata record and
// message in file order, the chunks decompressed and checked. Pure code
// apart from zstd; safe on any bytes (the fuzz target feeds it garbage).
//
// A file cut short (a recording that was killed) reads up to its last whole
// record: what came before is kept, and the result names the offset where
// the file stops making sense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace mcap {

struct ReadSchema {
  uint16_t id = 0;
  std::string name, encoding, data;
};

struct ReadChannel {
  uint16_t id = 0, schemaId = 0;
  std::string topic, messageEncoding;
};

struct ReadMessage {
  uint16_t channelId = 0;
  uint32_t sequence = 0;
  uint64_t logTime = 0, publishTime = 0;
  std::vector<uint8_t> data;
};

struct ReadMetadata {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};

struct Recording {
  std::map<uint16_t, ReadSchema> schemas;
  std::map<uint16_t, ReadChannel> channels;
  std::vector<ReadMetadata> metadata;
  std::vector<ReadMessage> messages;  // in file order
  bool complete = false;              // the footer and the closing magic were read
};

struct ReadOutcome {
  bool ok = true;
  uint64_t offset = 0;  // where the fault lies, from the start of the file
  std::string reason;   // "record cut short", "chunk CRC mismatch", ...
  // "offset 1234: record cut short"
  std::string text() const;
};

// The largest chunk the reader decompresses: a damaged size field must not
// make it ask for gigabytes.
constexpr uint64_t MAX_CHUNK_SIZE = 64ull << 20;

// Fills *out with what the bytes hold; !ok names the first fault, *out then
// holding everything before it.
ReadOutcome readRecording(const uint8_t* bytes, size_t size, Recording* out);

// The topic of a message's channel ("" when unknown).
const std::string& topicOf(const Recording& recording, const ReadMessage& message);

}  // namespace mcap
