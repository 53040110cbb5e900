#include "record/mcap_reader.h"

#include <zstd.h>

#include <cstring>

#include "record/crc32.h"
#include "record/mcap_format.h"

namespace mcap {

std::string ReadOutcome::text() const { return "offset " + std::to_string(offset) + ": " + reason; }

const std::string& topicOf(const Recording& recording, const ReadMessage& message) {
  static const std::string none;
  const auto channel = recording.channels.find(message.channelId);
  return channel == recording.channels.end() ? none : channel->second.topic;
}

namespace {

ReadOutcome fault(uint64_t offset, std::string reason) {
  return {false, offset, std::move(reason)};
}

// One record's content, taken by the record's kind. `at` is where the record
// begins in the file (for a record inside a chunk: the chunk).
class RecordReader {
 public:
  RecordReader(Recording* out) : out_(out) {}

  ReadOutcome schema(FieldReader& in, uint64_t at) {
    ReadSchema schema;
    schema.id = in.u16();
    schema.name = in.string();
    schema.encoding = in.string();
    schema.data = in.string();
    if (in.failed()) return fault(at, "schema record cut short");
    out_->schemas[schema.id] = std::move(schema);
    return {};
  }

  ReadOutcome channel(FieldReader& in, uint64_t at) {
    ReadChannel channel;
    channel.id = in.u16();
    channel.schemaId = in.u16();
    channel.topic = in.string();
    channel.messageEncoding = in.string();
    in.take(in.u32());  // the channel's own metadata, not used
    if (in.failed()) return fault(at, "channel record cut short");
    if (channel.schemaId != 0 && out_->schemas.count(channel.schemaId) == 0) {
      return fault(at, "channel " + std::to_string(channel.id) + " names an unknown schema");
    }
    out_->channels[channel.id] = std::move(channel);
    return {};
  }

  ReadOutcome message(FieldReader& in, uint64_t at) {
    ReadMessage message;
    message.channelId = in.u16();
    message.sequence = in.u32();
    message.logTime = in.u64();
    message.publishTime = in.u64();
    if (in.failed()) return fault(at, "message record cut short");
    if (out_->channels.count(message.channelId) == 0) {
      return fault(at, "message on unknown channel " + std::to_string(message.channelId));
    }
    const size_t length = in.left();
    const uint8_t* data = in.take(length);
    message.data.assign(data, data + length);
    out_->messages.push_back(std::move(message));
    return {};
  }

  ReadOutcome metadata(FieldReader& in, uint64_t at) {
    ReadMetadata metadata;
    metadata.name = in.string();
    const uint32_t mapLength = in.u32();
    const uint8_t* map = in.take(mapLength);
    if (in.failed()) return fault(at, "metadata record cut short");
    FieldReader entries(map, mapLength);
    while (entries.left() > 0 && !entries.failed()) {
      std::string key = entries.string();
      std::string value = entries.string();
      metadata.values.emplace_back(std::move(key), std::move(value));
    }
    if (entries.failed()) return fault(at, "metadata map cut short");
    out_->metadata.push_back(std::move(metadata));
    return {};
  }

  ReadOutcome chunk(FieldReader& in, uint64_t at) {
    in.u64();  // message start time
    in.u64();  // message end time
    const uint64_t uncompressedSize = in.u64();
    const uint32_t crc = in.u32();
    const std::string compression = in.string();
    const uint64_t packedSize = in.u64();
    const uint8_t* packed = in.take(packedSize);
    if (in.failed()) return fault(at, "chunk record cut short");
    if (uncompressedSize > MAX_CHUNK_SIZE) return fault(at, "chunk too large");
    std::vector<uint8_t> records;
    if (compression.empty()) {
      if (packedSize != uncompressedSize) return fault(at, "chunk size mismatch");
      records.assign(packed, packed + packedSize);
    } else if (compression == "zstd") {
      const unsigned long long frameSize = ZSTD_getFrameContentSize(packed, packedSize);
      if (frameSize == ZSTD_CONTENTSIZE_ERROR) return fault(at, "chunk is not zstd data");
      if (frameSize != ZSTD_CONTENTSIZE_UNKNOWN && frameSize != uncompressedSize) {
        return fault(at, "chunk size mismatch");
      }
      records.resize(uncompressedSize);
      const size_t got =
          ZSTD_decompress(records.data(), records.size(), packed, static_cast<size_t>(packedSize));
      if (ZSTD_isError(got) || got != uncompressedSize)
        return fault(at, "chunk does not decompress");
    } else {
      return fault(at, "chunk compression \"" + compression + "\" not supported");
    }
    if (crc != 0 && crc32(0, records.data(), records.size()) != crc) {
      return fault(at, "chunk CRC mismatch");
    }
    FieldReader inner(records.data(), records.size());
    while (inner.left() > 0) {
      const uint8_t opcode = inner.u8();
      const uint64_t length = inner.u64();
      const uint8_t* content = inner.take(length);
      if (inner.failed()) return fault(at, "record inside the chunk cut short");
      FieldReader fields(content, static_cast<size_t>(length));
      ReadOutcome outcome;
      switch (opcode) {
        case SCHEMA:
          outcome = schema(fields, at);
          break;
        case CHANNEL:
          outcome = channel(fields, at);
          break;
        case MESSAGE:
          outcome = message(fields, at);
          break;
        default:
          return fault(at, "record " + std::to_string(opcode) + " inside a chunk");
      }
      if (!outcome.ok) return outcome;
    }
    return {};
  }

 private:
  Recording* out_;
};

}  // namespace

ReadOutcome readRecording(const uint8_t* bytes, size_t size, Recording* out) {
  *out = Recording();
  if (size < MAGIC_SIZE || std::memcmp(bytes, MAGIC, MAGIC_SIZE) != 0) {
    return fault(0, "not a recording (no magic)");
  }
  RecordReader records(out);
  FieldReader in(bytes + MAGIC_SIZE, size - MAGIC_SIZE);
  bool first = true;
  while (in.left() > 0) {
    const uint64_t at = MAGIC_SIZE + in.position();
    const uint8_t opcode = in.u8();
    const uint64_t length = in.u64();
    const uint8_t* content = in.take(length);
    if (in.failed()) return fault(at, "record cut short");
    if (first && opcode != HEADER) return fault(at, "no header record");
    first = false;
    FieldReader fields(content, static_cast<size_t>(length));
    ReadOutcome outcome;
    switch (opcode) {
      case SCHEMA:
        outcome = records.schema(fields, at);
        break;
      case CHANNEL:
        outcome = records.channel(fields, at);
        break;
      case MESSAGE:
        outcome = records.message(fields, at);
        break;
      case METADATA:
        outcome = records.metadata(fields, at);
        break;
      case CHUNK:
        outcome = records.chunk(fields, at);
        break;
      case FOOTER: {
        const size_t end = MAGIC_SIZE + in.position();
        if (size - end < MAGIC_SIZE || std::memcmp(bytes + end, MAGIC, MAGIC_SIZE) != 0) {
          return fault(end, "no closing magic after the footer");
        }
        out->complete = true;
        return {};
      }
      default:
        // The header, indexes, statistics, the summary: nothing a reader
        // front to back needs.
        break;
    }
    if (!outcome.ok) return outcome;
  }
  return fault(size, "file ends without a footer");
}

}  // namespace mcap
