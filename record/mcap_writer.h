// McapWriter: writes a recording file of schemas, channels, messages and
// metadata, the messages in zstd-compressed chunks.
//
// The file is laid out so that it can be read while it grows and after it
// was cut short: the magic and header first; each schema, channel and
// metadata record goes out when it is added; messages are kept in the chunk
// under way, which goes out whole, followed by one message index per
// channel, once it is full (chunkBytes of records) or its first message is
// chunkAgeNs old. Each chunk is synced to the disk as it goes out, so a
// file cut anywhere holds every earlier chunk whole. close() ends the chunk
// under way and adds the summary (schemas, channels, statistics, the chunk
// and metadata indexes, their offsets) and the footer.
//
// Times are nanoseconds of the caller's clock. A write that fails (a full
// disk) fails the writer for good: every later call does nothing, and
// error() names the file and the reason.
//
// Thread rules: one thread uses a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/record_file.h"

namespace mcap {

struct WriterOptions {
  size_t chunkBytes = 1 << 20;
  uint64_t chunkAgeNs = 1'000'000'000;
  int zstdLevel = 3;
  std::string profile;  // the header's profile ("" for none)
  std::string library;  // the header's library: what wrote the file
};

using Metadata = std::vector<std::pair<std::string, std::string>>;

class McapWriter {
 public:
  McapWriter() = default;
  ~McapWriter();  // a file still open is closed as by close()
  McapWriter(const McapWriter&) = delete;
  McapWriter& operator=(const McapWriter&) = delete;

  // Creates the file and writes its magic and header. False with error()
  // set ("FILE: Is a directory") when it cannot. REQUIRES: a writer not
  // opened before (a new file takes a new writer).
  bool open(const std::string& path, const WriterOptions& options);

  // A schema or channel gets the next id, from 1; written at once.
  uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);
  uint16_t addChannel(uint16_t schemaId, const std::string& topic,
                      const std::string& messageEncoding);
  void addMetadata(const std::string& name, const Metadata& values);

  // One message into the chunk under way; the chunk goes out when full or
  // old. The channel's sequence number counts its messages from 1.
  void addMessage(uint16_t channelId, uint64_t logTime, const uint8_t* data, size_t length);
  // Ends the chunk under way if its first message is chunkAgeNs old at now.
  void endChunkIfOld(uint64_t now);
  // Ends the chunk under way now.
  void endChunk();

  // Ends the chunk under way and writes the summary and footer; false when
  // that or an earlier write failed. A second call does nothing.
  bool close();

  bool isOpen() const { return file_.isOpen(); }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  // The bytes in the file so far.
  uint64_t fileSize() const { return fileSize_; }
  uint64_t messageCount() const { return messageCount_; }

 private:
  struct ChunkInfo {
    uint64_t startTime, endTime, offset, length;
    std::map<uint16_t, uint64_t> messageIndexOffsets;
    uint64_t messageIndexLength, compressedSize, uncompressedSize;
  };
  struct Entry {
    std::string name;
    std::vector<uint8_t> record;  // the whole record, for the summary
  };
  void put(const std::vector<uint8_t>& bytes);
  void fail(int error);
  std::vector<uint8_t> summary();

  platform::OutputFile file_;
  WriterOptions options_;
  std::string path_;
  std::string error_;
  bool failed_ = false;
  uint64_t fileSize_ = 0;
  uint32_t dataCrc_ = 0;

  std::vector<Entry> schemas_, channels_;
  std::vector<uint16_t> channelSchemas_;
  std::vector<std::pair<uint64_t, Entry>> metadata_;  // file offset, name and record
  std::map<uint16_t, uint64_t> channelCounts_;
  std::map<uint16_t, uint32_t> sequences_;
  uint64_t messageCount_ = 0, firstTime_ = 0, lastTime_ = 0;

  // The chunk under way: its records and, per channel, (time, offset).
  std::vector<uint8_t> chunk_;
  std::map<uint16_t, std::vector<std::pair<uint64_t, uint64_t>>> chunkIndex_;
  uint64_t chunkStart_ = 0, chunkEnd_ = 0;
  std::vector<ChunkInfo> chunks_;
};

}  // namespace mcap
