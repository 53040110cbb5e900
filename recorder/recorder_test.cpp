// The recorder in-process: what the hooks hand in comes out of the file in
// order, a full queue drops and counts without waiting, files rotate at
// their limit, and the pure pieces (the rover packet scanner, the JSON
// texts) keep every byte.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "protocol/recording_channels.h"
#include "protocol/rover_packet.h"
#include "record/mcap_reader.h"
#include "recorder/recording_tap.h"
#include "recorder/session_recorder.h"
#include "serial/bridge_devices.h"
#include "testbed/temp_folder.h"

namespace {

using recording::Channel;
using testing_support::TempFolder;

mcap::Recording readBack(const std::string& path, bool* complete = nullptr) {
  std::vector<uint8_t> bytes;
  int error = 0;
  EXPECT_TRUE(platform::readWholeFile(path, &bytes, &error)) << path;
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &recording);
  EXPECT_TRUE(outcome.ok) << outcome.text();
  if (complete != nullptr) *complete = recording.complete;
  return recording;
}

std::vector<std::string> jsonOn(const mcap::Recording& recording, Channel channel) {
  std::vector<std::string> out;
  for (const mcap::ReadMessage& message : recording.messages) {
    if (mcap::topicOf(recording, message) == recording::channelInfo(channel).topic) {
      out.emplace_back(message.data.begin(), message.data.end());
    }
  }
  return out;
}

std::vector<uint8_t> bytesOf(const std::string& messageJson) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(
      recording::fromBase64(recording::jsonField(messageJson, "data").value_or("?"), &bytes));
  return bytes;
}

class RecorderTest : public ::testing::Test {
 protected:
  void TearDown() override {
    stopRecording();
    setRecordingSizeLimit(0);
  }
  TempFolder folder;
};

// Serial bytes, a rover packet split over two writes, a client event and
// the trace: each on its channel, in the order handed in, the packet also
// decoded; the session's description and the drop count as metadata.
TEST_F(RecorderTest, HandedInRecordsComeOutInOrder) {
  setSessionDescription({{"version", "1.0"}, {"port_base", "4999"}});
  const std::string path = folder.file("r.mcap");
  std::string error;
  ASSERT_TRUE(startRecording(path, &error)) << error;
  EXPECT_TRUE(recordingRuns());
  EXPECT_EQ(recordingPath(), path);
  const RoverPacket packet = makeRoverValues(-5, 12, 0, 150, 90);
  const uint8_t camera[] = {'G', 'V', '\r'};
  recordSerial(CAMERA_DEVICE, true, camera, 3);
  recordSerial(ROVER_DEVICE, true, packet.bytes.data(), 4);
  recordSerial(ROVER_DEVICE, true, packet.bytes.data() + 4, 5);
  recordSerial("COM7:", true, camera, 3);  // not a device of the bridge
  recordClientEvent(recording::ClientEventKind::Drop, 5003, "127.0.0.1:4000", "stalled");
  recordTrace("a\x01\xff", 3);
  stopRecording();
  EXPECT_FALSE(recordingRuns());

  bool complete = false;
  const mcap::Recording recording = readBack(path, &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(recording.channels.size(), static_cast<size_t>(recording::CHANNEL_COUNT));
  ASSERT_EQ(jsonOn(recording, Channel::ToCamera).size(), 1u);
  EXPECT_EQ(bytesOf(jsonOn(recording, Channel::ToCamera)[0]),
            std::vector<uint8_t>(camera, camera + 3));
  const std::vector<std::string> rover = jsonOn(recording, Channel::ToRover);
  ASSERT_EQ(rover.size(), 2u);
  EXPECT_EQ(bytesOf(rover[1]).size(), 5u);
  const std::vector<std::string> packets = jsonOn(recording, Channel::RoverPacket);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], R"({"drive":-5,"steering":12,"spare":0,"pan":150,"tilt":90,"mask":27})");
  ASSERT_EQ(jsonOn(recording, Channel::Clients).size(), 1u);
  EXPECT_EQ(jsonOn(recording, Channel::Clients)[0],
            R"({"event":"drop","port":5003,"peer":"127.0.0.1:4000","reason":"stalled"})");
  // The trace starts with the recorder's own line; the text keeps its bytes.
  const std::vector<std::string> trace = jsonOn(recording, Channel::Trace);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(recording::jsonField(trace[0], "text"), "Recording to " + path + "\r\n");
  EXPECT_EQ(recording::jsonField(trace[1], "text"), std::string("a\x01\xff", 3));

  ASSERT_EQ(recording.metadata.size(), 2u);
  EXPECT_EQ(recording.metadata[0].name, recording::SESSION_METADATA);
  EXPECT_EQ(recording.metadata[0].values[1].second, "4999");
  EXPECT_EQ(recording.metadata[1].name, recording::END_METADATA);
  EXPECT_EQ(recording.metadata[1].values[0],
            std::make_pair(std::string("dropped"), std::string("0")));
}

TEST_F(RecorderTest, SecondStartAndUnwritableFileAreRefused) {
  std::string error;
  EXPECT_FALSE(startRecording(folder.file(""), &error));
  EXPECT_EQ(error, folder.file("") + ": Is a directory");
  EXPECT_FALSE(recordingRuns());
  EXPECT_FALSE(recordingOn());
  const std::string path = folder.file("a.mcap");
  ASSERT_TRUE(startRecording(path, &error)) << error;
  EXPECT_FALSE(startRecording(folder.file("b.mcap"), &error));
  EXPECT_EQ(error, folder.file("b.mcap") + ": a recording runs already (" + path + ")");
  EXPECT_FALSE(std::filesystem::exists(folder.file("b.mcap")));
}

// A queue that nobody empties: records beyond its bound are dropped and
// counted, and handing one in stays quick all the while.
TEST(RecordingTap, FullQueueDropsAndCountsWithoutWaiting) {
  openTap();
  std::vector<uint8_t> frame(34407, 7);
  const int frames = static_cast<int>(TAP_QUEUE_LIMIT_BYTES / frame.size()) + 50;
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) recordFrame(frame.data(), static_cast<int>(frame.size()));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(tapDropped(), 40u);
  EXPECT_LE(tapQueuedBytesForTest(), TAP_QUEUE_LIMIT_BYTES);
  // Generous: copying 16 MiB, with no wait for a reader in it.
  EXPECT_LT(took, std::chrono::seconds(20));
  closeTap();
  const uint64_t dropped = tapDropped();
  recordFrame(frame.data(), 10);  // after the close: neither kept nor counted
  EXPECT_EQ(tapDropped(), dropped);
}

// A limit of 64 KiB: the recording goes on in FILE.1, FILE.2, ..., each a
// whole file with its own channels, and no message is lost between them.
TEST_F(RecorderTest, FilesRotateAtTheirLimit) {
  setRecordingSizeLimit(64 * 1024);
  const std::string path = folder.file("rot.mcap");
  std::string error;
  ASSERT_TRUE(startRecording(path, &error)) << error;
  std::vector<uint8_t> bytes(1000);
  constexpr int WRITES = 600;
  uint64_t noise = 1;
  for (int i = 0; i < WRITES; ++i) {
    // Bytes that do not compress, so that the files fill up.
    for (uint8_t& byte : bytes) {
      noise = noise * 6364136223846793005ull + 1442695040888963407ull;
      byte = static_cast<uint8_t>(noise >> 56);
    }
    bytes[0] = static_cast<uint8_t>(i);
    bytes[1] = static_cast<uint8_t>(i >> 8);
    recordSerial(CAMERA_DEVICE, false, bytes.data(), static_cast<int>(bytes.size()));
  }
  stopRecording();

  std::vector<int> seen;
  int files = 0;
  for (int n = 0;; ++n) {
    const std::string name = n == 0 ? path : path + "." + std::to_string(n);
    if (!std::filesystem::exists(name)) break;
    ++files;
    bool complete = false;
    const mcap::Recording recording = readBack(name, &complete);
    EXPECT_TRUE(complete) << name;
    EXPECT_LT(std::filesystem::file_size(name), 2u * 64 * 1024) << name;
    for (const std::string& json : jsonOn(recording, Channel::FromCamera)) {
      const std::vector<uint8_t> got = bytesOf(json);
      seen.push_back(got[0] | (got[1] << 8));
    }
  }
  EXPECT_GE(files, 3);
  ASSERT_EQ(seen.size(), static_cast<size_t>(WRITES) - static_cast<size_t>(tapDropped()));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
}

// Packets are found across writes, after stray bytes and behind a packet
// that does not check; a value byte of 0xFF is no mark.
TEST(RoverPacketScanner, FindsPacketsWhereverTheWritesCut) {
  const RoverPacket a = makeRoverValues(1, 2, 0, 0xFF, 4);
  const RoverPacket b = makeSteerPacket(-17);
  std::vector<uint8_t> stream = {0x00, 0xFF, 0x13};
  stream.insert(stream.end(), a.bytes.begin(), a.bytes.end());
  std::vector<uint8_t> bad(b.bytes.begin(), b.bytes.end());
  bad[7] ^= 1;  // a wrong checksum
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    recording::RoverPacketScanner scanner;
    std::vector<std::vector<uint8_t>> found;
    scanner.feed(stream.data(), cut, &found);
    scanner.feed(stream.data() + cut, stream.size() - cut, &found);
    ASSERT_EQ(found.size(), 2u) << cut;
    EXPECT_EQ(found[0], std::vector<uint8_t>(a.bytes.begin(), a.bytes.end()));
    EXPECT_EQ(found[1], std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()));
  }
}

TEST(RecordingText, EveryByteSurvivesTheJson) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  const std::string json = recording::traceJson(all.data(), all.size());
  EXPECT_EQ(recording::jsonField(json, "text"), all);
  for (size_t length = 0; length <= 5; ++length) {
    const std::vector<uint8_t> bytes(all.begin(), all.begin() + static_cast<long>(length));
    std::vector<uint8_t> back;
    ASSERT_TRUE(recording::fromBase64(recording::base64(bytes.data(), bytes.size()), &back));
    EXPECT_EQ(back, bytes);
  }
  std::vector<uint8_t> out;
  for (const char* bad : {"abc", "a=bc", "ab!d", "=abc"}) {
    EXPECT_FALSE(recording::fromBase64(bad, &out)) << bad;
  }
  // Only top-level fields count.
  EXPECT_EQ(recording::jsonField(R"({"a":{"b":1},"b":2})", "b"), "2");
  EXPECT_EQ(recording::jsonField(R"({"a":"\"b\":3"})", "b"), std::nullopt);
}

}  // namespace
