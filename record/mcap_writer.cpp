#include "record/mcap_writer.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>

#include "record/crc32.h"
#include "record/mcap_format.h"

namespace mcap {

McapWriter::~McapWriter() { close(); }

void McapWriter::fail(int error) {
  if (!failed_) error_ = path_ + ": " + platform::errorReason(error);
  failed_ = true;
}

void McapWriter::put(const std::vector<uint8_t>& bytes) {
  if (failed_ || !file_.isOpen() || bytes.empty()) return;
  const platform::SysResult written = file_.writeAll(bytes.data(), bytes.size());
  if (!written.ok) {
    fail(written.error);
    return;
  }
  dataCrc_ = crc32(dataCrc_, bytes.data(), bytes.size());
  fileSize_ += bytes.size();
}

bool McapWriter::open(const std::string& path, const WriterOptions& options) {
  path_ = path;
  options_ = options;
  const platform::SysResult created = file_.create(path);
  if (!created.ok) {
    fail(created.error);
    return false;
  }
  std::vector<uint8_t> start(MAGIC, MAGIC + MAGIC_SIZE);
  FieldWriter out(start);
  const size_t header = out.beginRecord(HEADER);
  out.string(options.profile);
  out.string(options.library);
  out.endRecord(header);
  put(start);
  return !failed_;
}

uint16_t McapWriter::addSchema(const std::string& name, const std::string& encoding,
                               const std::string& data) {
  const auto id = static_cast<uint16_t>(schemas_.size() + 1);
  Entry entry{name, {}};
  FieldWriter out(entry.record);
  const size_t record = out.beginRecord(SCHEMA);
  out.u16(id);
  out.string(name);
  out.string(encoding);
  out.string(data);  // a uint32 length and the bytes, as a string is
  out.endRecord(record);
  put(entry.record);
  schemas_.push_back(std::move(entry));
  return id;
}

uint16_t McapWriter::addChannel(uint16_t schemaId, const std::string& topic,
                                const std::string& messageEncoding) {
  const auto id = static_cast<uint16_t>(channels_.size() + 1);
  Entry entry{topic, {}};
  FieldWriter out(entry.record);
  const size_t record = out.beginRecord(CHANNEL);
  out.u16(id);
  out.u16(schemaId);
  out.string(topic);
  out.string(messageEncoding);
  out.u32(0);  // no channel metadata
  out.endRecord(record);
  put(entry.record);
  channels_.push_back(std::move(entry));
  channelSchemas_.push_back(schemaId);
  channelCounts_[id] = 0;
  return id;
}

void McapWriter::addMetadata(const std::string& name, const Metadata& values) {
  Entry entry{name, {}};
  FieldWriter out(entry.record);
  const size_t record = out.beginRecord(METADATA);
  out.string(name);
  const size_t map = out.beginLength();
  for (const auto& [key, value] : values) {
    out.string(key);
    out.string(value);
  }
  out.endLength(map);
  out.endRecord(record);
  const uint64_t offset = fileSize_;
  put(entry.record);
  metadata_.emplace_back(offset, std::move(entry));
}

void McapWriter::addMessage(uint16_t channelId, uint64_t logTime, const uint8_t* data,
                            size_t length) {
  if (failed_ || !file_.isOpen()) return;
  if (chunk_.empty()) {
    chunkStart_ = chunkEnd_ = logTime;
  } else {
    chunkStart_ = std::min(chunkStart_, logTime);
    chunkEnd_ = std::max(chunkEnd_, logTime);
  }
  chunkIndex_[channelId].emplace_back(logTime, chunk_.size());
  FieldWriter out(chunk_);
  const size_t record = out.beginRecord(MESSAGE);
  out.u16(channelId);
  out.u32(++sequences_[channelId]);
  out.u64(logTime);
  out.u64(logTime);  // published when it was received
  out.raw(data, length);
  out.endRecord(record);

  firstTime_ = messageCount_ == 0 ? logTime : std::min(firstTime_, logTime);
  lastTime_ = messageCount_ == 0 ? logTime : std::max(lastTime_, logTime);
  ++messageCount_;
  ++channelCounts_[channelId];
  if (chunk_.size() >= options_.chunkBytes) endChunk();
}

void McapWriter::endChunkIfOld(uint64_t now) {
  if (!chunk_.empty() && now >= chunkStart_ && now - chunkStart_ >= options_.chunkAgeNs) {
    endChunk();
  }
}

void McapWriter::endChunk() {
  if (chunk_.empty() || failed_ || !file_.isOpen()) return;
  std::vector<uint8_t> compressed(ZSTD_compressBound(chunk_.size()));
  const size_t packed = ZSTD_compress(compressed.data(), compressed.size(), chunk_.data(),
                                      chunk_.size(), options_.zstdLevel);
  if (ZSTD_isError(packed)) {
    // Only a programming fault gets here (the bound is what zstd asks for).
    error_ = path_ + ": " + ZSTD_getErrorName(packed);
    failed_ = true;
    return;
  }
  compressed.resize(packed);

  ChunkInfo info{};
  info.startTime = chunkStart_;
  info.endTime = chunkEnd_;
  info.offset = fileSize_;
  info.compressedSize = packed;
  info.uncompressedSize = chunk_.size();

  std::vector<uint8_t> bytes;
  bytes.reserve(packed + 64);
  FieldWriter out(bytes);
  const size_t record = out.beginRecord(CHUNK);
  out.u64(chunkStart_);
  out.u64(chunkEnd_);
  out.u64(chunk_.size());
  out.u32(crc32(0, chunk_.data(), chunk_.size()));
  out.string("zstd");
  out.u64(packed);
  out.raw(compressed.data(), packed);
  out.endRecord(record);
  info.length = bytes.size();

  // The message indexes follow their chunk, one per channel in id order.
  for (const auto& [channel, entries] : chunkIndex_) {
    info.messageIndexOffsets[channel] = info.offset + bytes.size();
    const size_t index = out.beginRecord(MESSAGE_INDEX);
    out.u16(channel);
    const size_t array = out.beginLength();
    for (const auto& [time, offset] : entries) {
      out.u64(time);
      out.u64(offset);
    }
    out.endLength(array);
    out.endRecord(index);
  }
  info.messageIndexLength = bytes.size() - info.length;
  put(bytes);
  // On the disk before the next chunk is begun: a power loss costs at most
  // the chunk under way.
  const platform::SysResult synced = file_.sync();
  if (!synced.ok && synced.error != EINVAL && synced.error != EROFS) fail(synced.error);
  chunks_.push_back(std::move(info));
  chunk_.clear();
  chunkIndex_.clear();
}

std::vector<uint8_t> McapWriter::summary() {
  const uint64_t summaryStart = fileSize_;
  std::vector<uint8_t> bytes;
  FieldWriter out(bytes);
  struct Group {
    Opcode opcode;
    uint64_t start, length;
  };
  std::vector<Group> groups;
  auto group = [&](Opcode opcode, size_t from) {
    if (bytes.size() > from) groups.push_back({opcode, summaryStart + from, bytes.size() - from});
  };

  size_t from = bytes.size();
  for (const Entry& schema : schemas_) out.raw(schema.record.data(), schema.record.size());
  group(SCHEMA, from);
  from = bytes.size();
  for (const Entry& channel : channels_) out.raw(channel.record.data(), channel.record.size());
  group(CHANNEL, from);

  from = bytes.size();
  const size_t stats = out.beginRecord(STATISTICS);
  out.u64(messageCount_);
  out.u16(static_cast<uint16_t>(schemas_.size()));
  out.u32(static_cast<uint32_t>(channels_.size()));
  out.u32(0);  // attachments
  out.u32(static_cast<uint32_t>(metadata_.size()));
  out.u32(static_cast<uint32_t>(chunks_.size()));
  out.u64(firstTime_);
  out.u64(lastTime_);
  const size_t counts = out.beginLength();
  for (const auto& [channel, count] : channelCounts_) {
    out.u16(channel);
    out.u64(count);
  }
  out.endLength(counts);
  out.endRecord(stats);
  group(STATISTICS, from);

  from = bytes.size();
  for (const ChunkInfo& chunk : chunks_) {
    const size_t record = out.beginRecord(CHUNK_INDEX);
    out.u64(chunk.startTime);
    out.u64(chunk.endTime);
    out.u64(chunk.offset);
    out.u64(chunk.length);
    const size_t map = out.beginLength();
    for (const auto& [channel, offset] : chunk.messageIndexOffsets) {
      out.u16(channel);
      out.u64(offset);
    }
    out.endLength(map);
    out.u64(chunk.messageIndexLength);
    out.string("zstd");
    out.u64(chunk.compressedSize);
    out.u64(chunk.uncompressedSize);
    out.endRecord(record);
  }
  group(CHUNK_INDEX, from);

  from = bytes.size();
  for (const auto& [offset, entry] : metadata_) {
    const size_t record = out.beginRecord(METADATA_INDEX);
    out.u64(offset);
    out.u64(entry.record.size());
    out.string(entry.name);
    out.endRecord(record);
  }
  group(METADATA_INDEX, from);

  const uint64_t offsetsStart = summaryStart + bytes.size();
  for (const Group& g : groups) {
    const size_t record = out.beginRecord(SUMMARY_OFFSET);
    out.u8(g.opcode);
    out.u64(g.start);
    out.u64(g.length);
    out.endRecord(record);
  }

  const size_t footer = out.beginRecord(FOOTER);
  out.u64(summaryStart);
  out.u64(offsetsStart);
  // The CRC covers the summary and the footer up to its own field, the
  // footer's length included.
  out.setRecordLength(footer, FOOTER_CONTENT_SIZE);
  out.u32(crc32(0, bytes.data(), bytes.size()));
  out.raw(MAGIC, MAGIC_SIZE);
  return bytes;
}

bool McapWriter::close() {
  if (!file_.isOpen()) return !failed_;
  endChunk();
  std::vector<uint8_t> end;
  FieldWriter out(end);
  // The data section's CRC covers everything before the DataEnd record.
  const size_t record = out.beginRecord(DATA_END);
  out.u32(dataCrc_);
  out.endRecord(record);
  put(end);
  put(summary());
  if (!failed_) {
    const platform::SysResult synced = file_.sync();
    if (!synced.ok && synced.error != EINVAL && synced.error != EROFS) fail(synced.error);
  }
  const platform::SysResult closed = file_.close();
  if (!closed.ok) fail(closed.error);
  return !failed_;
}

}  // namespace mcap
