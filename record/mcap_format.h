// The layout of a recording file: its magic, the record opcodes, and the
// little-endian fields that records are made of. Pure code, shared by the
// writer and the reader.
//
// A file is the magic, then records, each an opcode byte, a uint64 length
// and that many bytes of content, then the magic again. Strings and byte
// fields carry a uint32 length (a chunk's records a uint64 one); maps and
// arrays a uint32 length in bytes of what follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mcap {

inline constexpr uint8_t MAGIC[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
constexpr size_t MAGIC_SIZE = sizeof MAGIC;
// Opcode byte and content length.
constexpr size_t RECORD_PREFIX_SIZE = 9;

enum Opcode : uint8_t {
  HEADER = 0x01,
  FOOTER = 0x02,
  SCHEMA = 0x03,
  CHANNEL = 0x04,
  MESSAGE = 0x05,
  CHUNK = 0x06,
  MESSAGE_INDEX = 0x07,
  CHUNK_INDEX = 0x08,
  ATTACHMENT = 0x09,
  ATTACHMENT_INDEX = 0x0A,
  STATISTICS = 0x0B,
  METADATA = 0x0C,
  METADATA_INDEX = 0x0D,
  SUMMARY_OFFSET = 0x0E,
  DATA_END = 0x0F,
};

// The footer's content: summary start, summary offset start, summary CRC.
constexpr size_t FOOTER_CONTENT_SIZE = 8 + 8 + 4;

// Appends fields to a growing byte vector.
class FieldWriter {
 public:
  explicit FieldWriter(std::vector<uint8_t>& out) : out_(out) {}
  void u8(uint8_t value) { out_.push_back(value); }
  void u16(uint16_t value) { little(value, 2); }
  void u32(uint32_t value) { little(value, 4); }
  void u64(uint64_t value) { little(value, 8); }
  void raw(const void* bytes, size_t length) {
    const auto* begin = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), begin, begin + length);
  }
  void string(std::string_view text) {
    u32(static_cast<uint32_t>(text.size()));
    raw(text.data(), text.size());
  }
  // A record's opcode and a length that endRecord fills in: where it begins.
  size_t beginRecord(Opcode opcode) {
    u8(opcode);
    const size_t at = out_.size();
    u64(0);
    return at;
  }
  void endRecord(size_t lengthAt) { patch64(lengthAt, out_.size() - lengthAt - 8); }
  // For a record whose last field depends on the bytes before it.
  void setRecordLength(size_t lengthAt, uint64_t length) { patch64(lengthAt, length); }
  // A uint32 byte-length prefix that endLength fills in.
  size_t beginLength() {
    const size_t at = out_.size();
    u32(0);
    return at;
  }
  void endLength(size_t at) { patch32(at, static_cast<uint32_t>(out_.size() - at - 4)); }

 private:
  void little(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void patch64(size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  void patch32(size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::vector<uint8_t>& out_;
};

// Takes fields off a byte range, never past its end: a field that does not
// fit marks the reader failed and reads as zero or empty from then on.
class FieldReader {
 public:
  FieldReader(const uint8_t* bytes, size_t length) : bytes_(bytes), length_(length) {}
  uint8_t u8() { return static_cast<uint8_t>(little(1)); }
  uint16_t u16() { return static_cast<uint16_t>(little(2)); }
  uint32_t u32() { return static_cast<uint32_t>(little(4)); }
  uint64_t u64() { return little(8); }
  std::string string() {
    const uint32_t size = u32();
    const uint8_t* at = take(size);
    return at ? std::string(reinterpret_cast<const char*>(at), size) : std::string();
  }
  // A pointer to the next n bytes, or null (and failed) when fewer are left.
  const uint8_t* take(uint64_t n) {
    if (failed_ || n > length_ - next_) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* at = bytes_ + next_;
    next_ += static_cast<size_t>(n);
    return at;
  }
  size_t position() const { return next_; }
  size_t left() const { return length_ - next_; }
  bool failed() const { return failed_; }

 private:
  uint64_t little(int n) {
    const uint8_t* at = take(static_cast<uint64_t>(n));
    if (at == nullptr) return 0;
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
  }
  const uint8_t* bytes_;
  size_t length_;
  size_t next_ = 0;
  bool failed_ = false;
};

}  // namespace mcap
