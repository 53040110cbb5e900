// The recording file written and read back: the layout, a file cut short at
// every offset, damage, and files that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/record_file.h"
#include "record/mcap_format.h"
#include "record/mcap_reader.h"
#include "record/mcap_writer.h"
#include "testbed/temp_folder.h"

namespace {

using testing_support::TempFolder;

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  int error = 0;
  EXPECT_TRUE(platform::readWholeFile(path, &bytes, &error)) << error;
  return bytes;
}

std::vector<uint8_t> payload(int i) {
  // Some repetition so that zstd has work, and a size that varies.
  std::vector<uint8_t> bytes(static_cast<size_t>(7 + i % 50));
  for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<uint8_t>((i * 31 + j) % 7);
  return bytes;
}

// Two channels, 300 messages in chunks of about 2 KiB, a metadata record.
void writeSample(const std::string& path) {
  mcap::McapWriter writer;
  mcap::WriterOptions options;
  options.chunkBytes = 2048;
  options.library = "test";
  EXPECT_TRUE(writer.open(path, options)) << writer.error();
  const uint16_t schema = writer.addSchema("bytes", "jsonschema", "{}");
  const uint16_t a = writer.addChannel(schema, "/a", "json");
  const uint16_t b = writer.addChannel(schema, "/b", "json");
  writer.addMetadata("session", {{"version", "1.0"}, {"port base", "4999"}});
  for (int i = 0; i < 300; ++i) {
    const std::vector<uint8_t> data = payload(i);
    writer.addMessage(i % 3 == 0 ? b : a, 1000 + static_cast<uint64_t>(i), data.data(),
                      data.size());
  }
  EXPECT_TRUE(writer.close()) << writer.error();
}

TEST(McapFile, ReadsBackEveryRecordInOrder) {
  TempFolder folder;
  const std::string path = folder.file("a.mcap");
  writeSample(path);
  const std::vector<uint8_t> bytes = fileBytes(path);
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &recording);
  ASSERT_TRUE(outcome.ok) << outcome.text();
  EXPECT_TRUE(recording.complete);
  ASSERT_EQ(recording.channels.size(), 2u);
  EXPECT_EQ(recording.channels.at(1).topic, "/a");
  EXPECT_EQ(recording.channels.at(2).messageEncoding, "json");
  ASSERT_EQ(recording.metadata.size(), 1u);
  EXPECT_EQ(recording.metadata[0].values[1].second, "4999");
  ASSERT_EQ(recording.messages.size(), 300u);
  uint32_t sequenceA = 0, sequenceB = 0;
  for (int i = 0; i < 300; ++i) {
    const mcap::ReadMessage& message = recording.messages[static_cast<size_t>(i)];
    EXPECT_EQ(message.logTime, 1000u + static_cast<uint64_t>(i));
    EXPECT_EQ(message.data, payload(i)) << i;
    EXPECT_EQ(message.sequence, i % 3 == 0 ? ++sequenceB : ++sequenceA);
  }
  // The file ends with a footer and the magic.
  ASSERT_GT(bytes.size(), mcap::MAGIC_SIZE);
  EXPECT_TRUE(std::equal(bytes.end() - mcap::MAGIC_SIZE, bytes.end(), mcap::MAGIC));
}

// A file cut at any offset keeps every chunk that was whole before the cut,
// never a piece of one, and the reader names where it stopped.
TEST(McapFile, FileCutAnywhereKeepsItsWholeChunks) {
  TempFolder folder;
  const std::string path = folder.file("cut.mcap");
  writeSample(path);
  const std::vector<uint8_t> bytes = fileBytes(path);
  mcap::Recording whole;
  ASSERT_TRUE(mcap::readRecording(bytes.data(), bytes.size(), &whole).ok);

  size_t lastCount = 0;
  bool sawGrowth = false;
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    mcap::Recording part;
    const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), cut, &part);
    ASSERT_FALSE(outcome.ok) << cut;
    ASSERT_LE(outcome.offset, cut);
    ASSERT_FALSE(part.complete);
    // What was read is the start of the whole, and never shrinks as the
    // cut moves on.
    ASSERT_GE(part.messages.size(), lastCount) << cut;
    ASSERT_LE(part.messages.size(), whole.messages.size());
    for (size_t i = 0; i < part.messages.size(); ++i) {
      ASSERT_EQ(part.messages[i].data, whole.messages[i].data);
    }
    sawGrowth = sawGrowth || (part.messages.size() > lastCount && lastCount > 0);
    lastCount = part.messages.size();
  }
  EXPECT_TRUE(sawGrowth) << "several chunks expected";
  EXPECT_EQ(lastCount, whole.messages.size());
}

// A writer that was never closed (the program killed) leaves a file whose
// finished chunks read back; a chunk a second old is finished without more
// messages coming.
TEST(McapFile, OldChunkIsOnDiskBeforeClose) {
  TempFolder folder;
  const std::string path = folder.file("open.mcap");
  mcap::McapWriter writer;
  ASSERT_TRUE(writer.open(path, {}));
  const uint16_t channel =
      writer.addChannel(writer.addSchema("s", "jsonschema", "{}"), "/x", "json");
  const uint8_t data[] = {1, 2, 3};
  writer.addMessage(channel, 5'000'000'000, data, sizeof data);
  writer.endChunkIfOld(5'500'000'000);  // half a second: still under way
  std::vector<uint8_t> bytes = fileBytes(path);
  mcap::Recording recording;
  EXPECT_FALSE(mcap::readRecording(bytes.data(), bytes.size(), &recording).ok);
  EXPECT_TRUE(recording.messages.empty());

  writer.endChunkIfOld(6'000'000'000);
  bytes = fileBytes(path);
  EXPECT_FALSE(mcap::readRecording(bytes.data(), bytes.size(), &recording).ok);
  ASSERT_EQ(recording.messages.size(), 1u);
  EXPECT_EQ(recording.messages[0].data, std::vector<uint8_t>(data, data + 3));
}

TEST(McapFile, DamagedChunkIsNamedByItsOffset) {
  TempFolder folder;
  const std::string path = folder.file("bad.mcap");
  writeSample(path);
  std::vector<uint8_t> bytes = fileBytes(path);
  // The first chunk record after the schema and channel records.
  size_t at = mcap::MAGIC_SIZE;
  while (bytes[at] != mcap::CHUNK) {
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= static_cast<uint64_t>(bytes[at + 1 + i]) << (8 * i);
    at += mcap::RECORD_PREFIX_SIZE + length;
  }
  bytes[at + 80] ^= 0x55;  // inside the compressed records
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &recording);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.offset, at) << outcome.text();
  EXPECT_EQ(outcome.text().rfind("offset " + std::to_string(at) + ": chunk", 0), 0u)
      << outcome.text();
}

TEST(McapFile, NotARecording) {
  const uint8_t text[] = "hello, this is no recording";
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(text, sizeof text, &recording);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.text(), "offset 0: not a recording (no magic)");
}

// A file that cannot be made, and a disk that fills up: the error names the
// file and the system's reason, and the writer stays failed.
TEST(McapFile, UnwritableFilesNameFileAndReason) {
  TempFolder folder;
  struct Case {
    std::string path, reason;
  } cases[] = {
      {folder.file(""), "Is a directory"},
      {folder.file("missing/a.mcap"), "No such file or directory"},
  };
  for (const Case& c : cases) {
    mcap::McapWriter writer;
    EXPECT_FALSE(writer.open(c.path, {}));
    EXPECT_EQ(writer.error(), c.path + ": " + c.reason);
  }

  mcap::McapWriter full;
  // /dev/full takes the open and fails every write, as a full disk does.
  EXPECT_FALSE(full.open("/dev/full", {}));
  EXPECT_EQ(full.error(), "/dev/full: No space left on device");
  const uint8_t data[] = {1};
  full.addMessage(1, 1, data, 1);
  EXPECT_FALSE(full.close());
}

}  // namespace
