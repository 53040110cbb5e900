#include "tools/sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A missing or malformed value: one line that names the option and what it
// takes.
TEST(SimOptions, BadValuesNameTheOptionAndWhatItTakes) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"--silent"}, "option --silent needs a value: camera or rover"},
      {{"--silent", "both"}, "bad value for --silent: both (camera or rover)"},
      {{"--frame-delay"}, "option --frame-delay needs a value: milliseconds, 0 to 10000"},
      {{"--frame-delay", "-5"}, "bad value for --frame-delay: -5"},
      {{"--frame-size"}, "option --frame-size needs a value: WxH, each 1 to 1000, e.g. 80x143"},
      {{"--frame-size", "80by143"}, "bad value for --frame-size: 80by143"},
      {{"--line"}, "option --line needs a value: a column, 1 to 80"},
      {{"--line", "81"}, "bad value for --line: 81"},
      {{"--stream-for"}, "option --stream-for needs a value: milliseconds, 0 to 600000"},
      {{"--stream-for", "1s"}, "bad value for --stream-for: 1s"},
      {{"--camera-port"},
       "option --camera-port needs a value: a serial port, e.g. COM8 or /dev/ttyUSB1"},
      {{"--rover-port", ""}, "bad value for --rover-port:  (a serial port"},
      {{"--camera-port", "COM8", "--rover-only"}, "--camera-port and --rover-only exclude"},
      {{"--camera-only", "--rover-port", "COM2"}, "--rover-port and --camera-only exclude"},
      {{"--camera-port", "COM8", "--rover-port", "COM8"},
       "--camera-port and --rover-port name the same port: COM8"},
      {{"--colour"}, "unknown option: --colour"},
      // The simulator reads no "--option=value".
      {{"--line=5"}, "unknown option: --line=5"},
  };
  for (const Case& c : cases) {
    sim::SimOptions options;
    std::string error;
    EXPECT_FALSE(sim::parseSimOptions(c.args, &options, &error)) << c.args[0];
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

}  // namespace
