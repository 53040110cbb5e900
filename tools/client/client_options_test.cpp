#include "tools/client/client_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/rover_packet.h"

namespace {

struct BadCase {
  // The words after the program name, so an empty list stands for the bare command.
  std::vector<std::string> args;
  std::string errorPart;  // a piece of the error line, naming what was wrong
};

TEST(ClientOptions, BadCommandLinesNameWhatIsWrong) {
  const BadCase cases[] = {
      {{}, "no subcommand"},
      {{"jump"}, "unknown subcommand 'jump'"},
      {{"--colour", "camera", "GV"}, "unknown option --colour"},
      {{"camera"}, "camera needs a camera command"},
      {{"camera", " ", ""}, "camera needs a camera command"},
      {{"camera", std::string(95, 'x')}, "too long"},
      {{"camera", "GV", "--csv"}, "--csv is not an option of camera"},
      {{"--port-base", "0", "stop"}, "--port-base 0"},
      {{"--port-base", "65532", "stop"}, "--port-base 65532"},
      {{"--port-base", "12ab", "stop"}, "--port-base 12ab"},
      {{"stop", "--port-base"}, "--port-base needs a value: a port number from 1 to 65531"},
      {{"--host"}, "--host needs a value: a host name or address"},
      {{"--host=", "stop"}, "--host needs a value"},
      {{"stop", "--timeout"}, "--timeout needs a value: a number of seconds"},
      {{"rover", "--tilt"}, "--tilt needs a value: a number from 0 to 255"},
      {{"dump", "--output="}, "--output needs a value: a file name ending in .png or .ppm"},
      // Commands that leave the camera streaming have subcommands of their own.
      {{"camera", "DF"}, "camera DF: DF sends a whole frame: use 'marlquin-client dump"},
      {{"camera", "tc", "1", "2", "3", "4", "5", "6"},
       "camera tc: streams tracking packets: use 'marlquin-client track"},
      {{"camera", "TW 1 2"}, "use 'marlquin-client track"},
      {{"camera", "GM"}, "GM streams colour statistics"},
      {{"track", "GV"}, "'GV' is no tracking command: track takes TC or TW"},
      {{"track", "TC", "1", "2"}, "TC takes no values or six"},
      {{"track", "TC", "1", "2", "3", "4", "5", "256"},
       "'256' in 'TC 1 2 3 4 5 256': the values must be numbers from 0 to 255"},
      {{"--timeout", "0", "stop"}, "--timeout 0"},
      {{"--timeout", "soon", "stop"}, "--timeout soon"},
      {{"rover"}, "rover needs hex bytes"},
      {{"rover", "FG"}, "'FG' is not hex bytes"},
      {{"rover", "F"}, "'F' is not hex bytes"},
      {{"rover", "FF", "--drive", "3"}, "not both"},
      {{"rover", "--drive", "256"}, "--drive 256"},
      {{"rover", "--steer", "-129"}, "--steer -129"},
      {{"rover", "--pan", "-1"}, "--pan -1"},
      {{"rover", "--status", "--tilt", "9"}, "--status sends the status request alone"},
      {{"rover", std::string(96 * 2, 'A')}, "too many rover bytes"},
      {{"flush"}, "flush needs one of: camera, rover"},
      {{"flush", "motor"}, "flush motor: must be camera or rover"},
      {{"follow", "now"}, "follow takes no arguments, got 'now'"},
      {{"dump"}, "dump needs -o"},
      {{"dump", "-o", "frame.jpg"}, "-o frame.jpg: the name must end in .png or .ppm"},
      {{"dump", "-o"}, "-o needs a value"},
      {{"track", "--tilt", "300"}, "--tilt 300"},
      {{"track", "--status"}, "--status is not an option of track"},
      {{"console", "--csv=1"}, "--csv takes no value"},
      {{"--colour=red", "stop"}, "--colour takes no value"},
  };
  for (const auto& c : cases) {
    const ClientParse parse = parseClientArgs(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_FALSE(parse.ok) << joined;
    EXPECT_NE(parse.error.find(c.errorPart), std::string::npos)
        << joined << "-> \"" << parse.error << "\"";
  }
}

TEST(ClientOptions, GlobalOptionsGoBeforeOrAfterTheSubcommand) {
  // The same settings twice: as separate words ahead of the subcommand, then joined by '=' after
  // it. Both must give the same options.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--host", "10.0.0.7", "--port-base", "6000", "--timeout", "2.5", "stop"},
           {"stop", "--host=10.0.0.7", "--port-base=6000", "--timeout=2.5"}}) {
    const ClientParse parse = parseClientArgs(args);
    ASSERT_TRUE(parse.ok) << parse.error;
    EXPECT_EQ(parse.options.subcommand, Subcommand::Stop);
    EXPECT_EQ(parse.options.host, "10.0.0.7");
    EXPECT_EQ(parse.options.portBase, 6000);
    // Seconds on the command line become milliseconds in the options: 2.5 gives 2500.
    EXPECT_EQ(parse.options.timeoutMs, 2500);
  }
  const ClientParse defaults = parseClientArgs({"follow"});
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.options.host, "127.0.0.1");
  // Written as a number, not as DEFAULT_PORT_BASE, so a change of that constant shows up here.
  EXPECT_EQ(defaults.options.portBase, 4999);
  // 0 leaves the waiting time to the subcommand. It cannot be confused with a typed value, because
  // --timeout 0 is refused.
  EXPECT_EQ(defaults.options.timeoutMs, 0);
}

TEST(ClientOptions, CameraWordsAreJoinedIntoOneCommand) {
  // The -1 must pass as a word of the camera command, although it starts with a dash like an
  // option.
  const ClientParse parse = parseClientArgs({"camera", "SW", "10", "-1", "20"});
  ASSERT_TRUE(parse.ok) << parse.error;
  EXPECT_EQ(parse.options.cameraText, "SW 10 -1 20");
}

TEST(ClientOptions, RoverHexInEveryAcceptedSpelling) {
  // Seven words give nine bytes: a word may hold more than one byte, carry 0x in front, or use
  // small letters.
  const ClientParse parse =
      parseClientArgs({"rover", "FF", "0x64", "0000", "96", "5a19", "6D", "ff"});
  ASSERT_TRUE(parse.ok) << parse.error;
  EXPECT_EQ(parse.options.roverBytes,
            (std::vector<uint8_t>{0xFF, 0x64, 0x00, 0x00, 0x96, 0x5A, 0x19, 0x6D, 0xFF}));
}

TEST(ClientOptions, RoverValuesBuildThePacketWithMaskAndChecksum) {
  struct Case {
    std::vector<std::string> args;
    std::vector<uint8_t> packet;
    bool motion;  // the controller does not answer it
  };
  // The seventh byte marks which values were given: 0x01 drive, 0x02 steer, 0x08 pan, 0x10 tilt.
  // The eighth is the low byte of the sum of the six before it. In the first row the mask is 0x01
  // + 0x08 + 0x10 = 0x19, and 0x64 + 0x96 + 0x5A + 0x19 = 0x16D, which leaves 0x6D. The hex row
  // ending in 6E FF has a checksum one too high, so its bytes are kept as typed but do not count
  // as motion.
  const Case cases[] = {
      {{"rover", "--drive", "100", "--pan", "150", "--tilt", "90"},
       {0xFF, 0x64, 0x00, 0x00, 0x96, 0x5A, 0x19, 0x6D, 0xFF},
       true},
      {{"rover", "--steer", "-1"}, {0xFF, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x02, 0x01, 0xFF}, true},
      // A value given as 0 is marked: --drive 0 is the bridge's stop packet.
      {{"rover", "--drive", "0"}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF}, true},
      {{"rover", "--steer", "0", "--tilt", "0"},
       {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x12, 0xFF},
       true},
      {{"rover", "--status"}, {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, false},
      // Hex bytes are a motion packet when they form one with a mask.
      {{"rover", "FF64000096", "5A196DFF"},
       {0xFF, 0x64, 0x00, 0x00, 0x96, 0x5A, 0x19, 0x6D, 0xFF},
       true},
      {{"rover", "FF640000965A196EFF"},
       {0xFF, 0x64, 0x00, 0x00, 0x96, 0x5A, 0x19, 0x6E, 0xFF},
       false},
      {{"rover", "FF00000000000000FF"},
       {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF},
       false},
  };
  for (const auto& c : cases) {
    const ClientParse parse = parseClientArgs(c.args);
    ASSERT_TRUE(parse.ok) << parse.error;
    // The label reads the second word, so a row added to this table needs at least two.
    EXPECT_EQ(parse.options.roverBytes, c.packet) << c.args[1];
    EXPECT_EQ(parse.options.roverMotion, c.motion) << c.args[1];
  }
  // The table pins the bytes as literals; this compares them with what the rover code builds for
  // drive 0.
  const RoverPacket stop = makeDrivePacket(0);
  EXPECT_EQ(parseClientArgs({"rover", "--drive", "0"}).options.roverBytes,
            std::vector<uint8_t>(stop.bytes.begin(), stop.bytes.end()));
}

TEST(ClientOptions, TrackDefaultsAndOwnCommand) {
  const ClientParse plain = parseClientArgs({"track"});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.options.pan, DEFAULT_PAN);
  EXPECT_EQ(plain.options.tilt, DEFAULT_TILT);
  EXPECT_FALSE(plain.options.csv);
  // The default is expected in the parsed options already, compared by its text.
  EXPECT_EQ(plain.options.trackCommand, DEFAULT_TRACK_COMMAND);

  const ClientParse own = parseClientArgs(
      {"track", "--pan", "100", "--tilt", "255", "--csv", "tc", "1", "2", "3", "4", "5", "6"});
  ASSERT_TRUE(own.ok) << own.error;
  EXPECT_EQ(own.options.pan, 100);
  // 255 is the highest tilt accepted; the table of bad command lines has 300 refused.
  EXPECT_EQ(own.options.tilt, 255);
  EXPECT_TRUE(own.options.csv);
  // The small letters are accepted and kept as typed.
  EXPECT_EQ(own.options.trackCommand, "tc 1 2 3 4 5 6");
}

TEST(ClientOptions, DumpAndFlushTakeTheirArguments) {
  const ClientParse dump = parseClientArgs({"dump", "--output", "pictures/Frame.PNG"});
  ASSERT_TRUE(dump.ok) << dump.error;
  // The ending is matched whatever its case, and the path keeps its own spelling.
  EXPECT_EQ(dump.options.outputPath, "pictures/Frame.PNG");
  const ClientParse flush = parseClientArgs({"flush", "rover"});
  ASSERT_TRUE(flush.ok) << flush.error;
  // Rover is asked for because Camera is the field's initial value and would pass even if the
  // argument were ignored.
  EXPECT_EQ(flush.options.flushTarget, FlushTarget::Rover);
}

TEST(ClientOptions, HelpWinsOverMissingArgumentsAndEverySubcommandHasUsage) {
  // Without --help this line would fail for want of -o. The subcommand must still be set, so that
  // the help shown is that of dump.
  const ClientParse parse = parseClientArgs({"dump", "--help"});
  ASSERT_TRUE(parse.ok) << parse.error;
  EXPECT_TRUE(parse.options.help);
  EXPECT_EQ(parse.options.subcommand, Subcommand::Dump);
  // The list is kept by hand: a new Subcommand is covered only once it is added here.
  for (Subcommand s : {Subcommand::None, Subcommand::Camera, Subcommand::Rover, Subcommand::Flush,
                       Subcommand::Follow, Subcommand::Stop, Subcommand::Dump, Subcommand::Track,
                       Subcommand::Console}) {
    const std::string usage = usageText(s);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(usage.rfind("Usage: marlquin-client", 0), 0u) << subcommandName(s);
    EXPECT_NE(usage.find(std::string(subcommandName(s))), std::string::npos);
  }
}

}  // namespace
