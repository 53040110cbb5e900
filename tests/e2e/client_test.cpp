// marlquin-client end to end: the real client against `marlquin --headless`
// and the simulated camera and rover controller.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/socket.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/terminal_session.h"
#include "testbed/wait_until.h"
#include "tools/sim/synthetic_scene.h"

#ifdef MARLQUIN_HAVE_PNG
#include <png.h>
#endif

namespace {

namespace fs = std::filesystem;
using testing_support::BridgeProcess;
using testing_support::CollectedProcess;
using testing_support::LoopbackClient;
using testing_support::SimProcess;

// Bounds each of the two waits in runClient separately: up to 60 s of reading, then up to 60 s for
// the exit. A single hung client can therefore hold a test for about two minutes.
constexpr int CLIENT_BOUND_MS = 60000;

// The result of one finished client run. The tests tell outcomes apart by exit code: 0 for
// success, 1 for no answer or an incomplete frame, 2 for bad usage or no connection, 3 for a
// command the camera refused, and 130 for an interrupted dump.
struct ClientRun {
  // No test expects -1, so a client that could not be started fails the exit code checks.
  int exitCode = -1;
  std::string out, err;
};

std::string clientPath() { return testing_support::binDir() + "/marlquin-client"; }

// Runs marlquin-client with args to its end, reading its output until both
// pipes close.
ClientRun runClient(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {clientPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ChildProcess client;
  ClientRun run;
  if (!client.start(argv)) return run;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CLIENT_BOUND_MS);
  // The pipes are read in turn, each until readAvailable returns false. Reading one to its end
  // first could leave the client blocked on the other once that pipe is full, and neither side
  // would go on.
  bool outOpen = true, errOpen = true;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < deadline) {
    if (outOpen) outOpen = platform::readAvailable(client.stdoutFd(), &run.out, 20);
    if (errOpen) errOpen = platform::readAvailable(client.stderrFd(), &run.err, 20);
  }
  // Waiting comes after reading: a client with more output than a pipe holds cannot exit until
  // somebody takes it.
  client.waitExit(CLIENT_BOUND_MS, &run.exitCode);
  return run;
}

// Splits at '\n' and drops it, so "a\nb\n" gives two entries and empty text gives none. A '\r'
// stays at the end of its line, and a last line without '\n' still counts.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) found.push_back(line);
  return found;
}

// A folder of the test's own for output files.
class ScratchDir {
 public:
  // Needs a running test, because current_test_info() is null outside one. The random number keeps
  // runs at the same time apart, and remove_all clears a leftover folder of the same name; it does
  // not mind if there is none.
  ScratchDir() {
    path_ = fs::temp_directory_path() /
            ("marlquin-client-e2e-" + std::to_string(std::random_device()()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Lists file names without their folder and without descending into subfolders.
  // directory_iterator gives no fixed order, so compare the result directly only while at most one
  // name is expected. A partial or temporary file left beside the picture shows up here too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_))
      found.push_back(entry.path().filename().string());
    return found;
  }

 private:
  fs::path path_;
};

// Gives each test a simulator and a bridge of its own. Nothing runs until the test calls start(),
// which lets a test choose the simulator's arguments first.
class ClientEndToEnd : public ::testing::Test {
 protected:
  // The simulator comes first because startBridge takes it as its argument. A failed ASSERT leaves
  // only this function: the test is marked failed, but its body carries on after the call.
  void start(const std::vector<std::string>& simArgs = {}) {
    ASSERT_TRUE(sim.startSim(simArgs)) << sim.stderrText();
    ASSERT_TRUE(bridge.startBridge(sim));
    // The tracking port is the last one the bridge opens: once it takes a
    // connection, every port listens.
    LoopbackClient probe(bridge.trackPort());
    ASSERT_TRUE(probe.connected()) << bridge.stderrText();
  }
  // Puts the port option ahead of the subcommand: with a port base of 5000, {"camera", "GV"}
  // becomes --port-base 5000 camera GV. The arguments are taken by value, so the caller's list is
  // unchanged.
  std::vector<std::string> at(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--port-base", std::to_string(bridge.portBase())});
    return args;
  }

  // Declared before the bridge and so destroyed after it: the bridge goes away while its simulated
  // camera and rover still exist.
  SimProcess sim;
  BridgeProcess bridge;
};

TEST_F(ClientEndToEnd, CameraCommandPrintsTheCameraAnswer) {
  start();
  const ClientRun run = runClient(at({"camera", "GV"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The camera separates its lines with '\r' and the bridge wraps the answer in FF 37. What the
  // client prints has '\n' in place of '\r', no framing bytes, and a line end after the closing
  // ':'.
  EXPECT_EQ(run.out, "ACK\nSIMCAM v1.12\n:\n");
  EXPECT_TRUE(sim.waitForOutput("camera command GV\n"));
}

// The steps build on each other: the stop near the end is checked against the pan and tilt that
// the drive packet set before it.
TEST_F(ClientEndToEnd, RoverBytesAndValuesReachTheController) {
  start();
  // The status request is answered: the bridge relays 31 bytes of the report.
  const ClientRun status =
      runClient(at({"rover", "FF", "00", "00", "00", "00", "00", "00", "00", "FF"}));
  EXPECT_EQ(status.exitCode, 0) << status.err;
  ASSERT_EQ(lines(status.out).size(), 1u) << status.out;
  // rfind with position 0 can match at the very start only, which makes this a "begins with" test.
  EXPECT_EQ(status.out.rfind("52 53 ", 0), 0u) << status.out;
  EXPECT_EQ(status.out.size(), 31u * 3) << status.out;  // "XX " x 30, "XX\n"

  // The controller answers status requests only: a motion packet is done
  // once sent, and says that no answer comes.
  const ClientRun drive =
      runClient(at({"rover", "--drive", "100", "--pan", "150", "--tilt", "90"}));
  EXPECT_EQ(drive.exitCode, 0) << drive.err;
  EXPECT_EQ(drive.out,
            "sent FF 64 00 00 96 5A 19 6D FF (motion packets get no answer from the controller)\n");
  // 64, 96 and 5A are hex for 100, 150 and 90, the values given on the command line. The eighth
  // byte is the low byte of the sum of the six before it: 64 + 00 + 00 + 96 + 5A + 19 = 16D, so
  // 6D.
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 64 00 00 96 5A 19 6D FF\n"));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=100 steer=0 pan=150 tilt=90\n"));

  // --drive 0 is the stop packet, the bytes of the bridge's own Stop.
  const ClientRun stop = runClient(at({"rover", "--drive", "0"}));
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 00 00 00 00 00 01 01 FF\n"));
  // Pan and tilt stay at 150 and 90 although their bytes in the stop packet are zero: a stop must
  // not swing the servos.
  EXPECT_TRUE(sim.waitForOutput("rover state drive=0 steer=0 pan=150 tilt=90\n"));

  // Bytes that are no motion packet and get no answer: nothing came back.
  const ClientRun stray = runClient(at({"rover", "01", "02"}));
  EXPECT_EQ(stray.exitCode, 1) << stray.err;
  EXPECT_NE(stray.err.find("did not answer in time"), std::string::npos) << stray.err;
}

// The camera did answer, so its NCK goes to stdout as any answer would, while the explanation goes
// to stderr and the exit code differs from that of a timeout.
TEST_F(ClientEndToEnd, ARefusedCameraCommandExits3WithTheCameraAnswer) {
  start();
  const ClientRun run = runClient(at({"camera", "XY", "1"}));
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_EQ(run.out, "NCK\n:\n");
  EXPECT_NE(run.err.find("the camera refused \"XY 1\" (it answered NCK)"), std::string::npos)
      << run.err;
}

TEST_F(ClientEndToEnd, StreamCommandsAndUnwritableOutputAreRefusedBeforeAnythingIsSent) {
  start();
  ScratchDir dir;
  // A folder with the name of a picture file, for the last case below. The "missing" folder of the
  // case before it is deliberately not created.
  fs::create_directories(dir.path() / "folder.png");
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  const Case cases[] = {
      {{"camera", "DF"}, "use 'marlquin-client dump"},
      {{"camera", "tc", "150", "240", "16", "80", "16", "80"}, "use 'marlquin-client track"},
      {{"dump", "-o", (dir.path() / "missing" / "frame.png").string()}, "/missing does not exist"},
      {{"dump", "-o", (dir.path() / "folder.png").string()}, "folder.png: it is a folder"},
  };
  for (const auto& c : cases) {
    const auto began = std::chrono::steady_clock::now();
    const ClientRun run = runClient(at(c.args));
    EXPECT_EQ(run.exitCode, 2) << c.args[0] << " " << c.args[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.complaint), std::string::npos) << run.err;
    // A frame takes about three seconds on the wire, so a run that ends within two cannot have
    // waited for a capture before it complained.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2))
        << "found after the capture";
  }
  // The camera was never asked; the next command gets its own answer.
  const ClientRun version = runClient(at({"camera", "GV"}));
  EXPECT_EQ(version.out, "ACK\nSIMCAM v1.12\n:\n") << version.err;
  // Read after the GV round trip, so that a DF or tc sent by the earlier runs has had time to
  // appear in the simulator's output.
  const std::string simOut = sim.stdoutText();
  EXPECT_EQ(simOut.find("camera command DF"), std::string::npos) << simOut;
  EXPECT_EQ(simOut.find("camera command tc"), std::string::npos) << simOut;
}

// What an earlier client left half sent does not change the next client's
// command: the client brings each server to a message boundary first.
TEST_F(ClientEndToEnd, AnEarlierClientsHalfMessageDoesNotChangeTheNextCommand) {
  start();
  {
    LoopbackClient camera(bridge.cameraPort());
    // 150 bytes with no framing and no line end, which leave the camera server in the middle of a
    // message.
    ASSERT_TRUE(camera.send(std::string(150, 'X')));
    LoopbackClient rover(bridge.roverPort());
    // The explicit length counts the bytes FF, 37, 'R', 'M', space, 05 and 06. No closing FF 37
    // follows, so the message stays open.
    ASSERT_TRUE(
        rover.send(std::string("\xFF\x37"
                               "RM \x05\x06",
                               7)));
    // Holds both connections open a little longer, giving the servers time to take in the half
    // messages. The end of this block then closes them, before the real client needs the same
    // ports.
    camera.drainFor(std::chrono::milliseconds(200));
    rover.drainFor(std::chrono::milliseconds(200));
  }
  const ClientRun version = runClient(at({"camera", "GV"}));
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "ACK\nSIMCAM v1.12\n:\n");
  const ClientRun stop = runClient(at({"stop"}));
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  EXPECT_EQ(stop.out, "rover stopped\n");
  // "rover stopped" is the client's own word; the simulator's line shows that the packet arrived
  // whole, with nothing of the half message mixed in.
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 00 00 00 00 00 01 01 FF\n")) << sim.stdoutText();
}

TEST_F(ClientEndToEnd, FlushFollowAndStop) {
  start();
  struct Step {
    std::vector<std::string> args;
    std::string printed;
    std::string simSees;  // a line the simulator reports afterwards
  };
  const Step steps[] = {
      {{"flush", "camera"}, "camera link flushed\n", ""},
      {{"flush", "rover"}, "rover link flushed\n", ""},
      {{"follow"}, "line following started\n", "camera command tc 0 255 150 255 0 255\n"},
      {{"stop"}, "rover stopped\n", "rover packet FF 00 00 00 00 00 01 01 FF\n"},
  };
  for (const auto& step : steps) {
    const ClientRun run = runClient(at(step.args));
    EXPECT_EQ(run.exitCode, 0) << step.args[0] << ": " << run.err;
    EXPECT_EQ(run.out, step.printed);
    if (!step.simSees.empty()) {
      EXPECT_TRUE(sim.waitForOutput(step.simSees)) << step.simSees;
    }
  }
  // Line following drove the rover and the stop ended it.
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 64 00 00 96 5A 19 6D FF\n"));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=0"));
}

// Another client (as marlquin-web does) holds the ports: the client finds
// out that the bridge does not read its connection, says so and ends, and
// what it was asked to send never reaches the bridge, even once the ports
// are free.
TEST_F(ClientEndToEnd, APortHeldByAnotherClientIsSaidSoAndGetsNothingOfTheCommand) {
  start();
  auto holders = std::make_unique<std::vector<std::unique_ptr<LoopbackClient>>>();
  for (int port : {bridge.debugPort(), bridge.cameraPort(), bridge.roverPort()}) {
    holders->push_back(std::make_unique<LoopbackClient>(port));
    ASSERT_TRUE(holders->back()->connected());
  }
  struct Case {
    std::string name;
    std::vector<std::string> command;  // run by /bin/sh, after the port base
    std::string port;
  };
  const std::string client =
      "'" + clientPath() + "' --port-base " + std::to_string(bridge.portBase());
  const Case cases[] = {
      {"console",
       {"/bin/sh", "-c", "printf 'Follow\\n' | " + client + " console"},
       "debug console"},
      {"rover", {"/bin/sh", "-c", client + " rover --drive 50"}, "rover"},
      {"follow", {"/bin/sh", "-c", client + " follow"}, "rover"},
      {"camera", {"/bin/sh", "-c", client + " camera GV"}, "camera"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    CollectedProcess run;
    ASSERT_TRUE(run.start(c.command));
    int code = -1;
    ASSERT_TRUE(run.child().waitExit(CLIENT_BOUND_MS, &code));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(code, 1) << c.name << ": " << run.stderrText();
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    EXPECT_NE(run.stderrText().find("does not serve this connection to its " + c.port + " port"),
              std::string::npos)
        << run.stderrText();
    EXPECT_NE(run.stderrText().find("another client holds that port, usually marlquin-web"),
              std::string::npos)
        << run.stderrText();
    EXPECT_EQ(run.stdoutText().find("connected"), std::string::npos) << run.stdoutText();
  }
  // The ports come free; the connections that waited are served (and have
  // gone). A camera command on the console and a stop on the rover port,
  // sent after them, reach the devices after anything they held would have
  // (line following's camera set-up, its drive, the drive of 50, GV).
  holders.reset();
  LoopbackClient console(bridge.debugPort());
  ASSERT_TRUE(console.send("RC HI\r\n"));
  ASSERT_TRUE(sim.waitForOutput("camera command HI\n")) << sim.stdoutText();
  const ClientRun stop = runClient(at({"stop"}));
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  ASSERT_TRUE(sim.waitForOutput("rover packet FF 00 00 00 00 00 01 01 FF\n"));
  const std::string seen = sim.stdoutText();
  const std::string beforeHi = seen.substr(0, seen.find("camera command HI\n"));
  EXPECT_EQ(beforeHi.find("camera command GV"), std::string::npos) << seen;
  EXPECT_EQ(beforeHi.find("camera command tc"), std::string::npos) << seen;
  const std::string beforeStop = seen.substr(0, seen.find("rover packet FF 00 00 00 00 00 01 01"));
  EXPECT_EQ(beforeStop.find("rover packet FF 32 "), std::string::npos) << seen;  // drive 50
  EXPECT_EQ(beforeStop.find("rover packet FF 64 "), std::string::npos) << seen;  // following
}

#ifdef MARLQUIN_HAVE_PNG
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Uses libpng's simplified reading, which needs version set and the rest of the struct zero before
// the first call. Width and height are filled in last, so a failure at either step returns a
// picture of size 0 x 0.
Picture readPng(const std::string& path) {
  Picture picture;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return picture;
  // Must come before PNG_IMAGE_SIZE, which works out the buffer from the format: 80 x 143 pixels
  // in RGB need 34320 bytes. libpng converts to this format whatever the file holds.
  png.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows packed without padding, which the index in expectSyntheticPixel
  // relies on. The call also frees libpng's reading state, so no png_image_free follows.
  if (png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr) == 0) return picture;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  return picture;
}

// Compares one pixel with the simulator's own formula, which depends on x and y but not on the
// frame size. The same check therefore works for whole and for cut pictures.
void expectSyntheticPixel(const Picture& picture, int x, int y) {
  const sim::Rgb expected = sim::syntheticPixel(x, y);
  // For x = 13, y = 100 in a picture 80 wide this is (100 * 80 + 13) * 3 = 24039. The picture's
  // own width is used, so a narrower picture is still indexed correctly.
  const size_t at = (static_cast<size_t>(y) * picture.width + x) * 3;
  // Stops before the reads below if the pixel lies outside the data, as it does for a picture that
  // could not be read.
  ASSERT_LT(at + 2, picture.rgb.size());
  EXPECT_EQ(picture.rgb[at], expected.r) << x << "," << y;
  EXPECT_EQ(picture.rgb[at + 1], expected.g) << x << "," << y;
  EXPECT_EQ(picture.rgb[at + 2], expected.b) << x << "," << y;
}

TEST_F(ClientEndToEnd, DumpWritesTheSimulatorsPictureAsPng) {
  start();
  ScratchDir dir;
  const std::string path = (dir.path() / "frame.png").string();
  const ClientRun run = runClient(at({"dump", "-o", path}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("frame ["), std::string::npos) << run.err;  // the progress bar
  // While the camera sends, the bar counts the time against the frame's
  // three seconds on the wire (the bridge passes the frame on once whole).
  EXPECT_NE(run.err.find("] camera sending   0.0 s of about 3.0 s"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("34407/34402 bytes"), std::string::npos) << run.err;  // ACK\r and ':' too
  EXPECT_NE(run.out.find("80 x 143 pixels"), std::string::npos) << run.out;
  // The picture is the one file in the folder: nothing temporary stays behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"frame.png"});

  const Picture picture = readPng(path);
  // The size has to be right before pixels are compared, because the width enters each pixel's
  // index.
  ASSERT_EQ(picture.width, 80);
  ASSERT_EQ(picture.height, 143);
  // Corners, the red disc in the middle, and points between.
  for (auto [x, y] :
       {std::pair{0, 0}, {79, 0}, {0, 142}, {79, 142}, {40, 71}, {13, 100}, {66, 5}}) {
    expectSyntheticPixel(picture, x, y);
  }
  EXPECT_TRUE(sim.waitForOutput("camera dump done 34402 bytes\n"));
}

TEST_F(ClientEndToEnd, AFrameCutShortStillGivesAPictureAndSaysSo) {
  // 80 columns of 200 rows do not fit in the bridge's dump buffer: what it
  // sends is the frame's first part, without its end mark.
  start({"--frame-size", "80x200"});
  ScratchDir dir;
  const std::string path = (dir.path() / "frame.png").string();
  const ClientRun run = runClient(at({"dump", "-o", path}));
  // The exit code reports the failure even though a picture is written, so a script can tell a
  // partial frame from a whole one.
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("cut short"), std::string::npos) << run.err;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"frame.png"});
  const Picture picture = readPng(path);
  // The frame arrives column by column, so a cut costs columns at the right and leaves the height
  // whole. That is why the width has a range, and why the bottom pixel of column 20 can still be
  // checked.
  EXPECT_EQ(picture.height, 200);
  EXPECT_GT(picture.width, 40);
  EXPECT_LT(picture.width, 80);
  expectSyntheticPixel(picture, 0, 0);
  expectSyntheticPixel(picture, 20, 199);
}
#endif

// The file name's extension chooses the format. This test needs no libpng and so stands outside
// the #ifdef.
TEST_F(ClientEndToEnd, DumpAsPpmHasTheWholeFrame) {
  start();
  ScratchDir dir;
  const std::string path = (dir.path() / "frame.ppm").string();
  const ClientRun run = runClient(at({"dump", "-o", path}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(dir.names(), std::vector<std::string>{"frame.ppm"});
  // The header takes 14 bytes and the pixels 80 * 143 * 3 = 34320, which makes 34334 in total.
  EXPECT_EQ(fs::file_size(path), std::string("P6\n80 143\n255\n").size() + 80 * 143 * 3);
}

TEST_F(ClientEndToEnd, SilentCameraGivesATimeoutAndNoFile) {
  start({"--silent", "camera"});
  const ClientRun camera = runClient(at({"camera", "GV"}));
  EXPECT_EQ(camera.exitCode, 1) << camera.err;
  EXPECT_NE(camera.err.find("the camera did not answer in time"), std::string::npos) << camera.err;
  EXPECT_EQ(camera.out, "");

  ScratchDir dir;
  // The shorter timeout goes before the subcommand, where the client takes its general options.
  const ClientRun dump =
      runClient(at({"--timeout", "3", "dump", "-o", (dir.path() / "frame.png").string()}));
  EXPECT_EQ(dump.exitCode, 1) << dump.err;
  EXPECT_NE(dump.err.find("no frame arrived"), std::string::npos) << dump.err;
  EXPECT_TRUE(dir.names().empty());
}

TEST_F(ClientEndToEnd, TrackPrintsCsvRecordsOfTheTargetUntilInterrupted) {
  start();
  CollectedProcess client;
  // Started without runClient, which waits for the client to end: track goes on until it is
  // interrupted. The client is started directly, not through a shell, so the SIGINT below reaches
  // it.
  ASSERT_TRUE(client.start({clientPath(), "--port-base", std::to_string(bridge.portBase()), "track",
                            "--pan", "140", "--tilt", "110", "--csv"}));
  // Eleven lines are the CSV header and ten records.
  ASSERT_TRUE(testing_support::waitUntil([&] { return lines(client.stdoutText()).size() >= 11; },
                                         std::chrono::seconds(30)))
      << client.stdoutText() << client.stderrText();
  client.child().signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(client.child().waitExit(10000, &code));
  // An interrupt is the normal way to end track, so it exits with 0, unlike an interrupted dump.
  EXPECT_EQ(code, 0) << client.stderrText();
  EXPECT_TRUE(client.waitForError("tracking stopped")) << client.stderrText();
  // Ending the client must also end the stream at the camera. Waiting for this line first means
  // the output read below covers the whole run.
  EXPECT_TRUE(sim.waitForOutput("camera stream stopped\n"));

  // Every record carries servo positions that the controller was told (the
  // starting ones included) and a target in view.
  const std::string simOut = sim.stdoutText();
  std::set<std::pair<int, int>> told;
  for (const auto& line : lines(simOut)) {
    int drive, steer, pan, tilt;
    // sscanf returns the number of values it converted, so 4 picks out the full state lines and
    // skips the rest. "rover state drive=0 steer=0 pan=140 tilt=110" adds the pair {140, 110}.
    if (std::sscanf(line.c_str(), "rover state drive=%d steer=%d pan=%d tilt=%d", &drive, &steer,
                    &pan, &tilt) == 4) {
      told.insert({pan, tilt});
    }
  }
  EXPECT_TRUE(told.count({140, 110})) << simOut;
  const auto printed = lines(client.stdoutText());
  EXPECT_EQ(printed[0], "ms,pan,tilt,mx,my,width,height,pixels,confidence");
  long lastMs = -1;
  for (size_t i = 1; i < printed.size(); ++i) {
    long ms;
    int pan, tilt, mx, my, width, height, pixels, confidence;
    ASSERT_EQ(std::sscanf(printed[i].c_str(), "%ld,%d,%d,%d,%d,%d,%d,%d,%d", &ms, &pan, &tilt, &mx,
                          &my, &width, &height, &pixels, &confidence),
              9)
        << printed[i];
    // Milliseconds since the first record, in the order they came.
    if (i == 1) {
      EXPECT_EQ(ms, 0);
    }
    // Equal times are allowed, since two records can fall in the same millisecond. lastMs starts
    // at -1 so that the first record's 0 passes.
    EXPECT_GE(ms, lastMs) << printed[i];
    lastMs = ms;
    EXPECT_TRUE(told.count({pan, tilt})) << printed[i];
    // Target positions count from 1, so they run from 1 to 80 across and from 1 to 143 down, the
    // size of the camera's frame.
    EXPECT_GE(mx, 1) << printed[i];
    EXPECT_LE(mx, 80) << printed[i];
    EXPECT_GE(my, 1) << printed[i];
    EXPECT_LE(my, 143) << printed[i];
    EXPECT_GT(width, 0) << printed[i];
    EXPECT_GT(height, 0) << printed[i];
    EXPECT_GT(confidence, 0) << printed[i];
  }
  // No camera command was given on the command line, so track chose these two itself.
  EXPECT_TRUE(sim.waitForOutput("camera command RM 1\n"));
  EXPECT_TRUE(sim.waitForOutput("camera command TC 150 240 16 80 16 80\n"));
  // The records span the run: eleven of them at several a second.
  EXPECT_GT(lastMs, 0);
}

TEST_F(ClientEndToEnd, ATrackingCommandTheCameraRefusesIsReportedWithoutWaitingForCtrlC) {
  start();
  // The simulated camera does not know TW: it answers NCK and sends nothing.
  const ClientRun run = runClient(at({"--timeout", "2", "track", "TW"}));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(
      run.err.find("no tracking record within 2 s of \"TW\": the camera did not start tracking"),
      std::string::npos)
      << run.err;
  EXPECT_TRUE(sim.waitForOutput("camera command TW\n"));
}

TEST_F(ClientEndToEnd, ConsoleSendsLinesAndShowsTheTrace) {
  start();
  CollectedProcess client;
  // The shell's printf turns \n into line ends, and the end of its output closes the console's
  // input. The exit code of a pipeline is that of its last command, here the client. The quotes
  // keep a path with spaces in one piece.
  const std::string command = "printf 'FC\\nDF\\n' | '" + clientPath() + "' --port-base " +
                              std::to_string(bridge.portBase()) + " console";
  ASSERT_TRUE(client.start({"/bin/sh", "-c", command}));
  int code = -1;
  ASSERT_TRUE(client.child().waitExit(CLIENT_BOUND_MS, &code));
  EXPECT_EQ(code, 0) << client.stderrText();
  EXPECT_TRUE(client.waitForOutput("Going to dump a frame\r\n")) << client.stdoutText();
  // The output ports' announcements come from threads of their own and may
  // fall anywhere in the console's lines; without them the lines are whole.
  std::string shown = client.stdoutText();
  for (const std::string announcement :
       {"Tracking Processing Started\r\n", "Dump Frame Processing Started\r\n"}) {
    // Searches from the start again after each removal, and ends because each pass shortens the
    // text. An announcement in the middle of a line is cut out and the two halves of the line join
    // up again.
    for (size_t at; (at = shown.find(announcement)) != std::string::npos;) {
      shown.erase(at, announcement.size());
    }
  }
  EXPECT_NE(shown.find("\r\nProcessing Debug Command FC\r\nFlushing Camera\r\n"), std::string::npos)
      << client.stdoutText();
  EXPECT_TRUE(sim.waitForOutput("camera command DF\n"));
}

// In a terminal the console lists its commands, shows a typed line once
// (the bridge's echo) and keeps the line being typed whole on the bottom row
// while trace scrolls above it.
TEST_F(ClientEndToEnd, ConsoleInATerminalKeepsTheTypingLineAndEchoesOnce) {
  if (testing_support::TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
  start();
  testing_support::TerminalSession terminal;
  ASSERT_TRUE(terminal.start(
      {clientPath(), "--port-base", std::to_string(bridge.portBase()), "console"}, 100, 40));
  ASSERT_TRUE(terminal.waitForText("The console's commands")) << terminal.screenText();
  for (const char* command :
       {"  RC command", "  EXIT ", "  Follow ", "  Stop ", "  STOPTRACK", "  FM "}) {
    EXPECT_NE(terminal.screenText().find(command), std::string::npos)
        << command << terminal.screenText();
  }
  ASSERT_TRUE(terminal.sendKeys({"F", "C", "Enter"}));
  ASSERT_TRUE(terminal.waitForText("Flushing Camera")) << terminal.screenText();
  const std::vector<std::string> rows = terminal.screen();
  // Compares whole rows, so "Processing Debug Command FC" does not count. Two matches would mean
  // that the typed line was shown both by the terminal and by the bridge's echo.
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "FC"), 1) << terminal.screenText();

  // Half a line typed, then trace from another client's command.
  ASSERT_TRUE(terminal.sendKeys({"D", "F"}));
  ASSERT_TRUE(terminal.waitForText("> DF")) << terminal.screenText();
  EXPECT_EQ(runClient(at({"camera", "GV"})).exitCode, 0);
  ASSERT_TRUE(terminal.waitForText("SIMCAM v1.12")) << terminal.screenText();
  // The last row with text on it; blank rows below it are skipped, and a blank screen gives an
  // empty string.
  const auto lastRow = [&] {
    std::vector<std::string> screen = terminal.screen();
    while (!screen.empty() && screen.back().empty()) screen.pop_back();
    return screen.empty() ? std::string() : screen.back();
  };
  // Polled, because the typing line may be redrawn a moment after the trace text appears.
  EXPECT_TRUE(testing_support::waitUntil([&] { return lastRow() == "> DF"; }))
      << terminal.screenText();
  // The line typed before the trace is sent now and must arrive as plain DF, which the simulator's
  // output confirms.
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  ASSERT_TRUE(terminal.waitForText("Going to dump a frame")) << terminal.screenText();
  EXPECT_TRUE(sim.waitForOutput("camera command DF\n"));

  ASSERT_TRUE(terminal.sendKeys({"C-c"}));
  int code = -1;
  ASSERT_TRUE(terminal.waitForExit(&code)) << terminal.screenText();
  EXPECT_EQ(code, 0);
}

TEST_F(ClientEndToEnd, CtrlCDuringADumpLeavesNoFile) {
  start();
  ScratchDir dir;
  CollectedProcess client;
  ASSERT_TRUE(client.start({clientPath(), "--port-base", std::to_string(bridge.portBase()), "dump",
                            "-o", (dir.path() / "frame.png").string()}));
  // The interrupt must fall inside a running dump. The frame needs about three seconds on the
  // wire, which leaves time to send the signal once this line appears.
  ASSERT_TRUE(sim.waitForOutput("camera dump started\n"));
  client.child().signal(SIGINT);
  int code = -1;
  ASSERT_TRUE(client.child().waitExit(10000, &code));
  // 128 plus 2, the number of SIGINT: the shell convention for a program ended by that signal.
  EXPECT_EQ(code, 130);
  EXPECT_TRUE(client.waitForError("interrupted; no picture written")) << client.stderrText();
  EXPECT_TRUE(dir.names().empty());
}

TEST(ClientWithoutBridge, EverySubcommandSaysTheBridgeIsNotThereAndExits2) {
  const int base = testing_support::freePortBase();
  ScratchDir dir;
  const std::vector<std::vector<std::string>> commands = {
      {"camera", "GV"}, {"rover", "FF"}, {"flush", "camera"},
      {"follow"},       {"stop"},        {"dump", "-o", (dir.path() / "frame.png").string()},
      {"track"},        {"console"}};
  // Each list is copied, since the port option is inserted into it. After that the subcommand
  // stands at index 2, behind --port-base and its value.
  for (auto args : commands) {
    args.insert(args.begin(), {"--port-base", std::to_string(base)});
    const ClientRun run = runClient(args);
    EXPECT_EQ(run.exitCode, 2) << args[2];
    EXPECT_NE(run.err.find("cannot connect to the bridge's"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is marlquin running"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(dir.names().empty());
}

// The client finds a bridge that listens on IPv6 loopback only, by its
// address written either way.
TEST(ClientOverIpv6, ReachesABridgeBoundToIpv6Loopback) {
  SimProcess sim;
  ASSERT_TRUE(sim.startSim()) << sim.stderrText();
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(sim, {.extraArgs = {"--bind", "::1"}}));
  const std::string base = std::to_string(bridge.portBase());
  ClientRun version;
  // Retries whole client runs until the bridge listens. Any exit code but 2 ends the wait, so the
  // checks below still have to see that the last run succeeded.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] {
        version = runClient({"--host", "::1", "--port-base", base, "camera", "GV"});
        return version.exitCode != 2;  // 2 until the ports listen
      },
      std::chrono::seconds(20)))
      << version.err;
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "ACK\nSIMCAM v1.12\n:\n");
  const ClientRun stop = runClient({"--host", "[::1]", "--port-base", base, "stop"});
  EXPECT_EQ(stop.exitCode, 0) << stop.err;
  // Not over IPv4: the refusal names the address as it was tried.
  const ClientRun v4 = runClient({"--port-base", base, "camera", "GV"});
  EXPECT_EQ(v4.exitCode, 2);
  EXPECT_NE(
      v4.err.find("at 127.0.0.1:" + std::to_string(bridge.portBase() + 1) + ": Connection refused"),
      std::string::npos)
      << v4.err;
}

TEST(ClientWithoutBridge, AHostNameThatCannotBeLookedUpIsSaidSo) {
  // Names under .invalid are reserved never to exist, so the lookup fails on any properly set up
  // machine.
  const ClientRun run = runClient({"--host", "no-such-host.invalid", "camera", "GV"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find("cannot look up the bridge's host no-such-host.invalid: "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("No route to host"), std::string::npos) << run.err;
  const ClientRun v6 = runClient({"--host", "::1", "--port-base",
                                  std::to_string(testing_support::freePortBase()), "camera", "GV"});
  // The brackets keep the colons of the address apart from the one before the port.
  EXPECT_NE(v6.err.find("at [::1]:"), std::string::npos) << v6.err;
}

TEST(ClientWithoutBridge, APortThatAnswersNothingTimesOut) {
  // A listener that never accepts: the connection is made, nothing comes.
  const int base = testing_support::freePortBase();
  int error = 0;
  auto listener = platform::createTcpSocket(&error);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(platform::bindToPort(*listener, base + 1).ok);
  ASSERT_TRUE(platform::listenOn(*listener, 4).ok);
  const ClientRun run =
      runClient({"--port-base", std::to_string(base), "--timeout", "0.5", "camera", "GV"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("the bridge does not serve this connection to its camera port"),
            std::string::npos)
      << run.err;
}

TEST(ClientWithoutBridge, UsageErrorsExit2AndHelpAndVersionExit0) {
  const ClientRun bad = runClient({"rover", "--drive", "fast"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("--drive fast"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("Try 'marlquin-client rover --help'"), std::string::npos) << bad.err;
  const ClientRun help = runClient({"dump", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: marlquin-client dump", 0), 0u) << help.out;
  // With no subcommand, and before one whose arguments are missing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, std::vector<std::string>{"--version", "dump"}}) {
    const ClientRun version = runClient(args);
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "marlquin-client 1.0\n");
  }
}

}  // namespace
