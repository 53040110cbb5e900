// marlquin-sim from outside: its command line, the lines it prints, and the
// two devices on their pseudo-terminals, opened as the bridge opens them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/pty.h"
#include "platform/serial_device.h"
#include "protocol/rover_packet.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::CollectedProcess;
using testing_support::SimProcess;

// Runs the simulator as a child process and checks it from both sides: bytes go in through a
// device's terminal, and the printed lines or the bytes coming back show what it made of them. The
// first test takes both device paths from the process, opens each with openLine, writes with
// sendBytes and reads camera replies with readUntil. The other tests cover starting a single
// device, the help text and refused options. openLine returns null both when opening and when
// configuring fails, so callers need one check.
std::unique_ptr<platform::SerialDevice> openLine(const std::string& path) {
  int error = 0;
  auto line = platform::SerialDevice::open(path, &error);
  if (line && !line->configureLine().ok) line.reset();
  return line;
}

void sendBytes(platform::SerialDevice& line, const std::string& bytes) {
  for (const char c : bytes) line.writeByte(static_cast<uint8_t>(c), 1000);
}

// Returns what arrived up to and including last. If last does not come within about 10 seconds,
// the partial text is returned, so the caller's comparison fails instead of the test hanging.
std::string readUntil(platform::SerialDevice& line, char last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (std::chrono::steady_clock::now() < deadline) {
    uint8_t byte;
    if (line.readByte(&byte, 12) != 1) continue;
    got.push_back(static_cast<char>(byte));
    // Plain char may be signed, so without the cast a last above 0x7F would not match the unsigned
    // byte.
    if (byte == static_cast<uint8_t>(last)) break;
  }
  return got;
}

TEST(SimProcess, PrintsBothPathsThenReadyAndReportsWhatTheDevicesGet) {
  SimProcess sim;
  ASSERT_TRUE(sim.startSim());
  ASSERT_FALSE(sim.cameraPath().empty());
  ASSERT_FALSE(sim.roverPath().empty());
  // The 6 covers "ready" and its newline. If "ready" is missing, npos + 6 wraps to 5 and the five
  // characters left cannot match.
  EXPECT_EQ(sim.stdoutText().substr(0, sim.stdoutText().find("ready") + 6),
            "camera " + sim.cameraPath() + "\nrover " + sim.roverPath() + "\nready\n");

  auto rover = openLine(sim.roverPath());
  ASSERT_TRUE(rover);
  // In the packet 100, 150 and 90 appear as 64, 96 and 5A.
  const RoverPacket packet = makeRoverValues(100, 0, 0, 150, 90);
  sendBytes(*rover, std::string(packet.bytes.begin(), packet.bytes.end()));
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 64 00 00 96 5A 19 6D FF\n"));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=100 steer=0 pan=150 tilt=90\n"));
  sendBytes(*rover, std::string("\x01\x02", 2));
  EXPECT_TRUE(sim.waitForOutput("rover bytes 01 02\n"));
  // The explicit length keeps the final zero byte; built from the literal alone, the string would
  // end after 07.
  sendBytes(*rover, std::string("\xFF\x01\x02\x03\x04\x05\x06\x07\x00", 9));
  EXPECT_TRUE(sim.waitForOutput("rover bad packet FF 01 02 03 04 05 06 07 00\n"));
  // Only steer changes: drive, pan and tilt must keep the values from the first packet.
  const RoverPacket steer = makeSteerPacket(-17);
  sendBytes(*rover, std::string(steer.bytes.begin(), steer.bytes.end()));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=100 steer=-17 pan=150 tilt=90\n"));

  auto camera = openLine(sim.cameraPath());
  ASSERT_TRUE(camera);
  sendBytes(*camera, "gv\r");
  EXPECT_EQ(readUntil(*camera, ':'), "ACK\rSIMCAM v1.12\r:");
  EXPECT_TRUE(sim.waitForOutput("camera command gv\n"));
  sendBytes(*camera, "TC\r");
  // Stops at the first carriage return, leaving whatever the stream sends next for the read after
  // the stop.
  EXPECT_EQ(readUntil(*camera, '\r'), "ACK\r");
  sendBytes(*camera, "\r");
  const std::string tail = readUntil(*camera, ':');
  // Stream data may precede the prompt, so only the last character is compared. An empty tail
  // gives 0, which fails without calling back() on an empty string.
  EXPECT_EQ(tail.empty() ? 0 : tail.back(), ':');
  EXPECT_TRUE(sim.waitForOutput("camera command TC\ncamera stream stopped\n"));
  sendBytes(*camera, "DF\r");
  EXPECT_TRUE(sim.waitForOutput("camera dump started\n"));

  EXPECT_EQ(sim.terminate(), 0);  // also in the middle of a dump
}

// Reads from a pseudo-terminal's master until `last` has come (or 10 s).
std::string readUntil(const platform::Pty& pty, char last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string got;
  while (std::chrono::steady_clock::now() < deadline && (got.empty() || got.back() != last)) {
    char byte;
    if (platform::readSome(pty.master(), &byte, 1, 20) == 1) got.push_back(byte);
  }
  return got;
}

bool sendBytes(const platform::Pty& pty, const std::string& bytes) {
  return platform::writeAll(pty.master(), bytes.data(), bytes.size());
}

// --camera-port and --rover-port: the devices on ports the user names (here
// the slaves of pseudo-terminals, by links, as a null-modem pair's ends
// would be), the test on the other end of each. A port that hangs up is
// said on standard error and opened again by its name.
TEST(SimProcess, DevicesOnNamedPortsAnswerThereAndComeBackAfterAHangUp) {
  testing_support::TempFolder folder;
  auto camera = std::make_unique<platform::Pty>();
  platform::Pty rover;
  ASSERT_TRUE(camera->open(false).ok);
  ASSERT_TRUE(rover.open(false).ok);
  folder.pointLink("camera", camera->slavePath());
  folder.pointLink("rover", rover.slavePath());

  SimProcess sim;
  ASSERT_TRUE(
      sim.startSim({"--camera-port", folder.file("camera"), "--rover-port", folder.file("rover")}));
  EXPECT_EQ(sim.stdoutText().substr(0, sim.stdoutText().find("ready") + 6),
            "camera " + folder.file("camera") + "\nrover " + folder.file("rover") + "\nready\n");
  // The line is set up as the bridge sets up its own.
  const platform::LineSettings line = platform::readLineSettings(camera->master());
  EXPECT_TRUE(line.ok && line.baudOut == 115200 && line.dataBits == 8 && !line.parity &&
              !line.canonical && !line.echo && !line.outputProcessing);

  ASSERT_TRUE(sendBytes(*camera, "GV\r"));
  EXPECT_EQ(readUntil(*camera, ':'), "ACK\rSIMCAM v1.12\r:");
  const RoverPacket status = makeRoverPacket(0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(sendBytes(rover, std::string(status.bytes.begin(), status.bytes.end())));
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 00 00 00 00 00 00 00 FF\n"));
  char report[31];
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (got < sizeof report && std::chrono::steady_clock::now() < deadline) {
    const long n = platform::readSome(rover.master(), report + got, sizeof report - got, 20);
    if (n > 0) got += static_cast<size_t>(n);
  }
  ASSERT_EQ(got, sizeof report);
  EXPECT_EQ(std::string(report, 2), "RS");

  // The camera's other end goes away (an adapter unplugged) and its name
  // comes back on another line. The name moves first, so that no try to
  // open it again can meet another test's pseudo-terminal under the old
  // line's number.
  platform::Pty again;
  ASSERT_TRUE(again.open(false).ok);
  folder.pointLink("camera", again.slavePath());
  camera.reset();
  EXPECT_TRUE(sim.waitForError("the camera's port " + folder.file("camera") + " is lost"))
      << sim.stderrText();
  EXPECT_TRUE(sim.waitForError("the camera's port " + folder.file("camera") + " is back"))
      << sim.stderrText();
  ASSERT_TRUE(sendBytes(again, "GV\r"));
  EXPECT_EQ(readUntil(again, ':'), "ACK\rSIMCAM v1.12\r:");
  EXPECT_EQ(sim.terminate(), 0);
}

// A port that cannot be had: one line naming the device, the port and the
// system's reason, exit code 1, before anything is printed.
TEST(SimProcess, APortThatCannotBeHadIsNamedWithTheReason) {
  testing_support::TempFolder folder;
  const std::string plainFile = folder.file("not-a-line");
  std::FILE* file = std::fopen(plainFile.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--camera-port", folder.file("missing")},
       "marlquin-sim: Unable to open the camera's port " + folder.file("missing") +
           ": No such file or directory\n"},
      {{"--rover-only", "--rover-port", plainFile},
       "marlquin-sim: Unable to set up the rover's port " + plainFile +
           " as a serial line: Inappropriate ioctl for device\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {testing_support::binDir() + "/marlquin-sim"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    CollectedProcess process;
    ASSERT_TRUE(process.start(argv));
    int code = -1;
    ASSERT_TRUE(process.child().waitExit(10000, &code));
    EXPECT_EQ(code, 1) << c.error;
    EXPECT_TRUE(process.waitForError(c.error)) << process.stderrText();
    EXPECT_EQ(process.stdoutText(), "");
  }
}

TEST(SimProcess, OneDeviceOnly) {
  SimProcess camera;
  ASSERT_TRUE(camera.startSim({"--camera-only", "--unpaced"}));
  EXPECT_FALSE(camera.cameraPath().empty());
  EXPECT_TRUE(camera.roverPath().empty());
  SimProcess rover;
  ASSERT_TRUE(rover.startSim({"--rover-only", "--silent", "rover"}));
  EXPECT_TRUE(rover.cameraPath().empty());
  EXPECT_FALSE(rover.roverPath().empty());
  EXPECT_EQ(camera.terminate(), 0);
  EXPECT_EQ(rover.terminate(), 0);
}

TEST(SimProcess, HelpAndBadOptions) {
  const std::string sim = testing_support::binDir() + "/marlquin-sim";
  CollectedProcess help;
  ASSERT_TRUE(help.start({sim, "--help"}));
  // Starts at -1 so that an exit code never filled in cannot pass for 0.
  int code = -1;
  ASSERT_TRUE(help.child().waitExit(10000, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(help.waitForOutput("Usage: marlquin-sim"));

  struct Bad {
    std::vector<std::string> arguments;
    // Text the error output must contain: the option when it is unknown, lacks its value or
    // conflicts with an earlier one, otherwise the rejected value, such as "-5".
    const char* named;
  };
  const Bad bads[] = {{{"--bogus"}, "--bogus"},
                      {{"--silent", "camra"}, "camra"},
                      {{"--frame-delay"}, "--frame-delay"},
                      {{"--frame-delay", "-5"}, "-5"},
                      {{"--frame-size", "80by143"}, "80by143"},
                      {{"--line", "81"}, "81"},
                      {{"--camera-only", "--rover-only"}, "--rover-only"}};
  for (const Bad& bad : bads) {
    std::vector<std::string> argv = {sim};
    argv.insert(argv.end(), bad.arguments.begin(), bad.arguments.end());
    CollectedProcess process;
    ASSERT_TRUE(process.start(argv));
    ASSERT_TRUE(process.child().waitExit(10000, &code));
    EXPECT_EQ(code, 2) << bad.named;
    EXPECT_TRUE(process.waitForError(bad.named)) << bad.named;
    EXPECT_TRUE(process.waitForError("Usage: marlquin-sim")) << bad.named;
  }
}

}  // namespace
