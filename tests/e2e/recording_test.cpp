// Recording a session and playing it back, from outside: `marlquin
// --headless --record FILE` on the simulator, the file read back by the MCAP
// project's own reader (@mcap/core, run by Node from tests/mcap/), and
// compared with what the simulator itself saw on its lines (--wire-log).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/record_file.h"
#include "protocol/framing.h"
#include "protocol/recording_channels.h"
#include "protocol/rover_packet.h"
#include "protocol/tracking_record.h"
#include "record/mcap_reader.h"
#include "testbed/bridge_on_sim.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/test_text.h"
#include "testbed/wait_until.h"
#include "tools/sim/synthetic_scene.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::BridgeOnSim;
using testing_support::CollectedProcess;
using testing_support::countOf;
using testing_support::scaled;
using testing_support::TempFolder;
using testing_support::waitUntil;

const std::string TRACK_COMMAND = "TC 200 240 0 40 0 40\r";
const std::string MCAP_CHECK_DIR = std::string(MARLQUIN_SOURCE_DIR) + "/tests/mcap";

// Reads recordings with @mcap/core: one JSON document per file (see
// tests/mcap/read_recording.mjs). streamed: front to back without the
// summary, as a file cut short must be read.
std::vector<json> readWithMcapCore(const std::vector<std::string>& files, bool streamed) {
  std::vector<json> documents;
  if (!std::filesystem::exists(MCAP_CHECK_DIR + "/node_modules/@mcap/core")) {
    ADD_FAILURE() << "the MCAP reader is not installed: npm ci in tests/mcap (scripts/test.sh "
                     "does it)";
    return documents;
  }
  std::vector<std::string> argv = {"/usr/bin/env", "node", MCAP_CHECK_DIR + "/read_recording.mjs"};
  if (streamed) argv.push_back("--stream");
  argv.insert(argv.end(), files.begin(), files.end());
  CollectedProcess node;
  if (!node.start(argv)) {
    ADD_FAILURE() << "node did not start";
    return documents;
  }
  int code = -1;
  EXPECT_TRUE(node.child().waitExit(static_cast<int>(scaled(120s).count()), &code));
  EXPECT_EQ(code, 0) << node.stderrText();
  EXPECT_TRUE(waitUntil([&] { return countOf(node.stdoutText(), "\n") >= files.size(); }))
      << node.stderrText();
  std::istringstream lines(node.stdoutText());
  std::string line;
  while (std::getline(lines, line)) documents.push_back(json::parse(line));
  EXPECT_EQ(documents.size(), files.size());
  return documents;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string unbase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(recording::fromBase64(text, &bytes));
  return std::string(bytes.begin(), bytes.end());
}

// The messages of one topic, in the order read: each message's JSON.
std::vector<std::string> messagesOn(const json& document, const std::string& topic) {
  std::vector<std::string> out;
  for (const json& message : document["messages"]) {
    if (message["topic"] == topic) out.push_back(unbase64(message["data"]));
  }
  return out;
}

std::string field(const std::string& messageJson, const char* name) {
  return recording::jsonField(messageJson, name).value_or("<none>");
}

// The bytes of a serial channel, every read or write one after the other.
std::string serialBytes(const json& document, const std::string& topic) {
  std::string bytes;
  for (const std::string& message : messagesOn(document, topic)) {
    bytes += unbase64(field(message, "data"));
  }
  return bytes;
}

// The simulator's "rover packet FF ..." lines, as their hex.
std::vector<std::string> roverPacketLines(const std::string& simOutput) {
  std::vector<std::string> packets;
  std::istringstream lines(simOutput);
  std::string line;
  const std::string prefix = "rover packet ";
  while (std::getline(lines, line)) {
    if (line.rfind(prefix, 0) == 0) packets.push_back(line.substr(prefix.size()));
  }
  return packets;
}

// Only the steering packets: FF 00 v 00 00 00 02 c FF.
std::vector<std::string> steeringPackets(const std::vector<std::string>& packets) {
  std::vector<std::string> steering;
  for (const std::string& packet : packets) {
    if (packet.size() == 26 && packet.substr(18, 2) == "02") steering.push_back(packet);
  }
  return steering;
}

int packetByte(const std::string& hexPacket, int index) {
  return std::stoi(hexPacket.substr(static_cast<size_t>(index) * 3, 2), nullptr, 16);
}

// A camera and a rover round trip: every byte either device sent before it
// has been read by the bridge (and so recorded) once its answer is back.
void settleBothLines(BridgeOnSim& b) {
  b.camera->clear();
  b.camera->send(frameCommand("RC GV\r"));
  ASSERT_TRUE(b.camera->waitFor("SIMCAM")) << b.camera->received();
  b.rover->clear();
  b.rover->send(frameCommand("RM " + testing_support::packetText(makeRoverValues(0, 0, 0, 0, 0))));
  ASSERT_TRUE(b.rover->readUntil([](const std::string& got) {
    return got.size() >= 35 && got.compare(got.size() - 2, 2, "\xFF\x37") == 0;
  })) << b.rover->received().size();
}

// A whole session recorded: tracking, a frame dump, line following, and a
// frame-dump client that stops reading and is dropped. Every channel is
// read back by @mcap/core, through the summary and front to back, and
// matches what the simulator and the clients saw.
TEST(RecordingE2E, SessionReadsBackAsTheSimulatorSawIt) {
  TempFolder folder;
  const std::string file = folder.file("session.mcap");
  std::filesystem::create_directory(folder.file("wire"));
  BridgeOnSim b;
  b.quietStderr = false;
  b.bridgeArgs = {"--record", file};
  ASSERT_TRUE(b.start({"--unpaced", "--wire-log", folder.file("wire")}) && b.connectCamera() &&
              b.connectRover() && b.connectDump() && b.connectTrack())
      << b.failure;

  // Tracking until twenty records have come.
  b.camera->send(testing_support::trackRequest(145, 115, TRACK_COMMAND));
  ASSERT_TRUE(b.track->readUntil([](const std::string& got) { return got.size() >= 200; }, 30s));
  b.camera->send(frameCommand("STOPTRACK"));
  ASSERT_TRUE(b.debug->waitFor("Ending Tracking\r\n"));
  ASSERT_TRUE(b.sim.waitForOutput("camera stream stopped\n"));

  // One frame dump, read whole.
  const std::string dump = "ACK\r" + sim::syntheticFrame(80, 143) + ":";
  b.camera->send(frameCommand("DF"));
  ASSERT_TRUE(
      b.dump->readUntil([&](const std::string& got) { return got.size() >= dump.size(); }, 30s));
  ASSERT_EQ(b.dump->received(), dump);

  // Line following until the rover has been steered a dozen times.
  b.debug->send("Follow\r\n");
  ASSERT_TRUE(waitUntil(
      [&] { return steeringPackets(roverPacketLines(b.sim.stdoutText())).size() >= 12; }, 30s));
  b.debug->send("Stop\r\n");
  ASSERT_TRUE(b.debug->waitFor("Ending camera follow process") ||
              b.sim.waitForOutput("camera stream stopped\n", 10s));

  // The dump client stops reading while frames keep coming: it is dropped.
  bool dropped = false;
  for (int i = 0; i < 400 && !dropped; ++i) {
    b.debug->clear();
    b.debug->send("DF\r\n");
    ASSERT_TRUE(b.debug->waitFor("Dump frame completed successfully\r\n", 30s));
    dropped = b.debug->received().find("Dump Frame No longer connected") != std::string::npos;
  }
  ASSERT_TRUE(dropped || b.debug->waitFor("Dump Frame No longer connected", 10s));
  settleBothLines(b);
  const std::string trackBytes = b.track->received();
  const int dumpClientPort = b.dump->localPort();
  b.stop();                         // the bridge ends and closes the file
  ASSERT_EQ(b.sim.terminate(), 0);  // and the simulator's wire log is whole

  const std::vector<json> read = readWithMcapCore({file}, false);
  const std::vector<json> streamed = readWithMcapCore({file}, true);
  ASSERT_EQ(read.size(), 1u);
  ASSERT_EQ(streamed.size(), 1u);
  const json& session = streamed[0];
  ASSERT_TRUE(read[0]["indexed"]) << read[0].value("error", "");
  EXPECT_FALSE(session.contains("error")) << session["error"];
  EXPECT_EQ(read[0]["messages"].size(), session["messages"].size());
  EXPECT_EQ(read[0]["statistics"]["messageCount"], std::to_string(session["messages"].size()));

  // Every channel is JSON under a JSON Schema; frames in the raw-image schema.
  for (const auto& [id, channel] : session["channels"].items()) {
    EXPECT_EQ(channel["messageEncoding"], "json") << channel["topic"];
    EXPECT_EQ(channel["schemaEncoding"], "jsonschema") << channel["topic"];
    EXPECT_TRUE(json::accept(channel["schema"].get<std::string>())) << channel["topic"];
    if (channel["topic"] == "/camera/frame") {
      EXPECT_EQ(channel["schemaName"], "foxglove.RawImage");
    }
  }

  // The four serial directions, byte for byte and in order.
  const std::string wire = folder.file("wire") + "/";
  EXPECT_EQ(serialBytes(session, "/serial/to_camera"), fileText(wire + "camera_in"));
  EXPECT_EQ(serialBytes(session, "/serial/from_camera"), fileText(wire + "camera_out"));
  EXPECT_EQ(serialBytes(session, "/serial/to_rover"), fileText(wire + "rover_in"));
  EXPECT_EQ(serialBytes(session, "/serial/from_rover"), fileText(wire + "rover_out"));

  // Every rover packet the simulated rover took, as its values.
  const std::vector<std::string> packets = roverPacketLines(b.sim.stdoutText());
  const std::vector<std::string> recordedPackets = messagesOn(session, "/rover/packet");
  ASSERT_EQ(recordedPackets.size(), packets.size());
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(packets[i]);
    EXPECT_EQ(field(recordedPackets[i], "drive"),
              std::to_string(static_cast<int8_t>(packetByte(packets[i], 1))));
    EXPECT_EQ(field(recordedPackets[i], "steering"),
              std::to_string(static_cast<int8_t>(packetByte(packets[i], 2))));
    EXPECT_EQ(field(recordedPackets[i], "pan"), std::to_string(packetByte(packets[i], 4)));
    EXPECT_EQ(field(recordedPackets[i], "tilt"), std::to_string(packetByte(packets[i], 5)));
    EXPECT_EQ(field(recordedPackets[i], "mask"), std::to_string(packetByte(packets[i], 6)));
  }

  // Line following's steering: each value the rover was steered with.
  const std::vector<std::string> steering = steeringPackets(packets);
  const std::vector<std::string> recordedSteering = messagesOn(session, "/follow/steering");
  ASSERT_GE(recordedSteering.size(), 12u);
  ASSERT_LE(recordedSteering.size(), steering.size());
  for (size_t i = 0; i < recordedSteering.size(); ++i) {
    EXPECT_EQ(field(recordedSteering[i], "steering"),
              std::to_string(static_cast<int8_t>(packetByte(steering[i], 2))))
        << i;
  }

  // The tracking records, as the tracking client got them.
  const std::vector<std::string> records = messagesOn(session, "/camera/tracking");
  ASSERT_EQ(records.size() * TRACKING_RECORD_SIZE, trackBytes.size());
  for (size_t i = 0; i < records.size(); ++i) {
    TrackingRecordFields fields{};
    ASSERT_TRUE(parseTrackingRecord(
        reinterpret_cast<const uint8_t*>(trackBytes.data() + i * TRACKING_RECORD_SIZE), &fields));
    EXPECT_EQ(field(records[i], "mx"), std::to_string(fields.mx));
    EXPECT_EQ(field(records[i], "pan"), std::to_string(fields.pan));
    EXPECT_EQ(field(records[i], "confidence"), std::to_string(fields.confidence));
  }

  // The first frame, pixel for pixel, rows top down.
  const std::vector<std::string> frames = messagesOn(session, "/camera/frame");
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(field(frames[0], "width"), "80");
  EXPECT_EQ(field(frames[0], "height"), "143");
  EXPECT_EQ(field(frames[0], "encoding"), "rgb8");
  EXPECT_EQ(field(frames[0], "step"), "240");
  const std::string pixels = unbase64(field(frames[0], "data"));
  ASSERT_EQ(pixels.size(), 80u * 143u * 3u);
  for (int row = 0; row < 143; ++row) {
    for (int column = 0; column < 80; ++column) {
      const sim::Rgb expected = sim::syntheticPixel(column, row);
      const size_t at = static_cast<size_t>((row * 80 + column) * 3);
      ASSERT_EQ(static_cast<uint8_t>(pixels[at]), expected.r) << column << "," << row;
      ASSERT_EQ(static_cast<uint8_t>(pixels[at + 1]), expected.g) << column << "," << row;
      ASSERT_EQ(static_cast<uint8_t>(pixels[at + 2]), expected.b) << column << "," << row;
    }
  }

  // Client events: each port's connect with the peer, the stalled dump
  // client's drop, and the departures at the end.
  const std::vector<std::string> events = messagesOn(session, "/clients");
  const std::string dumpPort = std::to_string(b.bridge.dumpPort());
  bool dumpConnect = false, dumpDrop = false;
  for (const std::string& event : events) {
    if (field(event, "port") != dumpPort) continue;
    dumpConnect =
        dumpConnect || (field(event, "event") == "connect" &&
                        field(event, "peer") == "127.0.0.1:" + std::to_string(dumpClientPort));
    dumpDrop = dumpDrop ||
               (field(event, "event") == "drop" && (field(event, "reason") == "stalled" ||
                                                    field(event, "reason") == "too far behind"));
  }
  EXPECT_TRUE(dumpConnect);
  EXPECT_TRUE(dumpDrop);

  // The trace holds what the debug client saw, in one piece.
  std::string trace;
  for (const std::string& message : messagesOn(session, "/trace")) trace += field(message, "text");
  EXPECT_NE(trace.find(b.debug->received()), std::string::npos);
  EXPECT_EQ(trace.rfind("Recording to " + file + "\r\n", 0), 0u) << trace.substr(0, 100);

  // The session's description.
  ASSERT_FALSE(session["metadata"].empty());
  const json& description = session["metadata"][0];
  EXPECT_EQ(description["name"], recording::SESSION_METADATA);
  EXPECT_EQ(description["values"]["port_base"], std::to_string(b.bridge.portBase()));
  EXPECT_EQ(description["values"]["camera_device"], "COM4: " + b.sim.cameraPath());
  EXPECT_EQ(description["values"]["build_profile"], "22 July");
  EXPECT_EQ(session["metadata"].back()["values"]["dropped"], "0");
}

// The bridge killed with SIGKILL in the middle of a recording: the file is
// read by @mcap/core front to back up to its last whole chunk, exactly what
// our own reader finds in it; so is the finished file cut at random points.
TEST(RecordingE2E, FileCutShortReadsUpToItsLastWholeChunk) {
  TempFolder folder;
  const std::string killed = folder.file("killed.mcap");
  BridgeOnSim b;
  b.quietStderr = false;
  b.bridgeArgs = {"--record", killed};
  ASSERT_TRUE(b.start({"--unpaced"}) && b.connectCamera() && b.connectTrack()) << b.failure;
  b.camera->send(testing_support::trackRequest(145, 115, TRACK_COMMAND));
  // A few chunks (one a second) have gone out; the kill comes at a random
  // moment of the next second.
  auto readOwn = [](const std::string& path, mcap::Recording* recording) {
    std::vector<uint8_t> bytes;
    int error = 0;
    if (!platform::readWholeFile(path, &bytes, &error)) return mcap::ReadOutcome{false, 0, "gone"};
    return mcap::readRecording(bytes.data(), bytes.size(), recording);
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        mcap::Recording recording;
        readOwn(killed, &recording);
        return recording.messages.size() > 200;
      },
      30s));
  std::mt19937 random(std::random_device{}());
  const auto pause = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 999)(random));
  b.track->drainFor(pause);
  ASSERT_TRUE(b.killBridge());

  mcap::Recording own;
  const mcap::ReadOutcome outcome = readOwn(killed, &own);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(own.complete);
  ASSERT_GT(own.messages.size(), 0u);

  // A finished recording, cut at random offsets.
  const std::string whole = folder.file("whole.mcap");
  {
    BridgeOnSim second;
    second.bridgeArgs = {"--record", whole};
    ASSERT_TRUE(second.start({"--unpaced"}) && second.connectCamera() && second.connectTrack())
        << second.failure;
    second.camera->send(testing_support::trackRequest(145, 115, TRACK_COMMAND));
    ASSERT_TRUE(
        second.track->readUntil([](const std::string& got) { return got.size() >= 400; }, 30s));
    second.track->drainFor(1500ms);
    second.stop();
  }
  std::vector<uint8_t> wholeBytes;
  int error = 0;
  ASSERT_TRUE(platform::readWholeFile(whole, &wholeBytes, &error));
  std::vector<std::string> files = {killed};
  std::vector<size_t> ownCounts = {own.messages.size()};
  for (int i = 0; i < 8; ++i) {
    const size_t cut = std::uniform_int_distribution<size_t>(0, wholeBytes.size() - 1)(random);
    const std::string path = folder.file("cut" + std::to_string(i) + ".mcap");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(wholeBytes.data()), static_cast<long>(cut));
    mcap::Recording part;
    readOwn(path, &part);
    files.push_back(path);
    ownCounts.push_back(part.messages.size());
  }

  const std::vector<json> read = readWithMcapCore(files, true);
  ASSERT_EQ(read.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(read[i]["messages"].size(), ownCounts[i]) << read[i].value("error", "");
  }
  EXPECT_EQ(read[0]["messages"].size(), own.messages.size());
  EXPECT_GT(read[0]["messages"].size(), 200u);
}

// Line following recorded, then the recording played back by the simulator
// to a new bridge: the rover is steered with the same sequence.
TEST(RecordingE2E, ReplayOfLineFollowingSteersTheSame) {
  TempFolder folder;
  const std::string file = folder.file("follow.mcap");
  std::vector<std::string> original;
  {
    BridgeOnSim b;
    b.bridgeArgs = {"--record", file};
    ASSERT_TRUE(b.start({})) << b.failure;
    b.debug->send("Follow\r\n");
    ASSERT_TRUE(waitUntil(
        [&] { return steeringPackets(roverPacketLines(b.sim.stdoutText())).size() >= 20; }, 30s));
    b.debug->send("Stop\r\n");
    ASSERT_TRUE(b.sim.waitForOutput("camera stream stopped\n"));
    b.stop();
    original = steeringPackets(roverPacketLines(b.sim.stdoutText()));
  }

  BridgeOnSim replay;
  ASSERT_TRUE(replay.start({"--replay", file})) << replay.failure;
  replay.debug->send("Follow\r\n");
  EXPECT_TRUE(waitUntil(
      [&] {
        return steeringPackets(roverPacketLines(replay.sim.stdoutText())).size() >= original.size();
      },
      60s));
  replay.debug->send("Stop\r\n");
  EXPECT_TRUE(replay.sim.waitForOutput("replay camera done\n", 30s));
  replay.stop();
  EXPECT_EQ(steeringPackets(roverPacketLines(replay.sim.stdoutText())), original);
}

// A damaged recording given to the replay and to the client: the offset of
// the fault, exit status 1.
TEST(RecordingE2E, DamagedRecordingNamesItsOffset) {
  TempFolder folder;
  const std::string path = folder.file("bad.mcap");
  std::ofstream(path, std::ios::binary) << "\x89MCAP0\r\n\x01\xff\xff\xff\xff\x00\x00\x00\x00";
  struct Case {
    std::vector<std::string> argv;
    const char* program;
  } cases[] = {
      {{testing_support::binDir() + "/marlquin-sim", "--replay", path}, "marlquin-sim"},
      {{testing_support::binDir() + "/marlquin-client", "replay", path}, "marlquin-client"},
  };
  for (const Case& c : cases) {
    CollectedProcess program;
    ASSERT_TRUE(program.start(c.argv));
    int code = -1;
    ASSERT_TRUE(program.child().waitExit(static_cast<int>(scaled(10s).count()), &code));
    EXPECT_EQ(code, 1) << c.program;
    EXPECT_TRUE(program.waitForError(std::string(c.program) + ": " + path +
                                     ": offset 8: record cut short\n"))
        << program.stderrText();
  }
}

// --record and --record-max-mb that cannot be used: one line naming the
// file or the value and the reason, exit status 2.
TEST(RecordingE2E, BadRecordOptionsAreNamed) {
  TempFolder folder;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--record", folder.file("")},
       "marlquin: cannot record: " + folder.file("") + ": Is a directory\n"},
      {{"--record", folder.file("no/such/folder.mcap")},
       "marlquin: cannot record: " + folder.file("no/such/folder.mcap") +
           ": No such file or directory\n"},
      {{"--record", folder.file("a.mcap"), "--record-max-mb", "0"},
       "marlquin: bad value for --record-max-mb: '0' (a number of megabytes from 1 to 1048576)\n"},
  };
  for (const Case& c : cases) {
    testing_support::BridgeProcess bridge;
    testing_support::BridgeOptions options;
    options.extraArgs = c.args;
    ASSERT_TRUE(bridge.startBridge(options));
    int code = -1;
    ASSERT_TRUE(bridge.child().waitExit(static_cast<int>(scaled(10s).count()), &code));
    EXPECT_EQ(code, 2) << c.error;
    EXPECT_TRUE(bridge.waitForError(c.error)) << bridge.stderrText();
  }
}

}  // namespace

namespace {

// A disk that fills while the bridge records (here the file-size limit,
// which fails the write as a full disk does): one error line naming the
// file and the reason, the trace says so, the file reads up to its last
// chunk, and the bridge goes on serving.
TEST(RecordingE2E, FullDiskEndsTheRecordingAndTheBridgeGoesOn) {
  // Room for a few chunks of a second's frame dumps before the limit.
  constexpr size_t FILE_LIMIT = 600000;
  TempFolder folder;
  const std::string file = folder.file("full.mcap");
  testing_support::SimProcess sim;
  ASSERT_TRUE(sim.startSim({"--unpaced"}));
  const int base = testing_support::freePortBase();
  CollectedProcess bridge;
  ASSERT_TRUE(bridge.start({"/usr/bin/prlimit", "--fsize=" + std::to_string(FILE_LIMIT), "--",
                            testing_support::binDir() + "/marlquin", "--headless", "--port-base",
                            std::to_string(base), "--device", "COM4:=" + sim.cameraPath(),
                            "--device", "COM1:=" + sim.roverPath(), "--record", file}));
  testing_support::LoopbackClient debug(base);
  ASSERT_TRUE(debug.connected());
  const std::string ended = "Recording ended: " + file + ": File too large";
  std::string trace;  // all of it, as each dump's part is cleared
  for (int i = 0; i < 400 && trace.find(ended) == std::string::npos; ++i) {
    debug.send("DF\r\n");
    ASSERT_TRUE(debug.waitFor("Dump frame completed successfully\r\n", 30s));
    trace += debug.received();
    debug.clear();
  }
  ASSERT_TRUE(trace.find(ended + "\r\n") != std::string::npos || debug.waitFor(ended + "\r\n"));
  EXPECT_TRUE(bridge.waitForError("Error: " + ended + "\n"));

  debug.clear();
  debug.send("RC GV\r\n");
  EXPECT_TRUE(debug.waitFor("Camera returned ACK\rSIMCAM"));
  EXPECT_EQ(bridge.terminate(), 0);
  EXPECT_EQ(countOf(bridge.stderrText(), "Error: "), 1u) << bridge.stderrText();

  std::vector<uint8_t> bytes;
  int error = 0;
  ASSERT_TRUE(platform::readWholeFile(file, &bytes, &error));
  EXPECT_LE(bytes.size(), FILE_LIMIT);
  mcap::Recording recording;
  EXPECT_FALSE(mcap::readRecording(bytes.data(), bytes.size(), &recording).ok);
  EXPECT_FALSE(recording.messages.empty());
}

}  // namespace
