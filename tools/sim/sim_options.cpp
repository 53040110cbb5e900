#include "tools/sim/sim_options.h"

#include <algorithm>

#include "cmdline/option_reader.h"

namespace sim {

namespace {

using cmdline::Given;
using SimOption = cmdline::Option<SimOptions>;

constexpr int MAX_FRAME_DELAY_MS = 10000;
constexpr int MAX_FRAME_SIDE = 1000;
constexpr int MAX_STREAM_FOR_MS = 600000;

// Digits alone, at most nine of them (no sign), from low to high.
bool parseInt(const std::string& text, int low, int high, int* out) {
  if (text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto number = cmdline::wholeNumber(text, low, high);
  if (!number) return false;
  *out = *number;
  return true;
}

// Splits at the first 'x': "80x143" gives "80" and "143". A second 'x' stays in the row part and
// fails there as a non-digit, and "80x" fails on the empty row part. The columns are stored before
// the rows are checked, so "90x0" returns false with frameColumns already 90.
bool parseFrameSize(const std::string& text, SimOptions* options) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parseInt(text.substr(0, x), 1, MAX_FRAME_SIDE, &options->frameColumns) &&
         parseInt(text.substr(x + 1), 1, MAX_FRAME_SIDE, &options->frameRows);
}

// "bad value for --line: 81 (a column, 1 to 80)"
std::string badValue(const Given& given) {
  return "bad value for " + given.name + ": " + given.value + " (" + given.takes + ")";
}

std::string numberOrError(const Given& given, int low, int high, int* out) {
  return parseInt(given.value, low, high, out) ? "" : badValue(given);
}

std::string unknownOption(const Given& given, const SimOptions&) {
  return "unknown option: " + given.word;
}

constexpr const char* PORT_TAKES = "a serial port, e.g. COM8 or /dev/ttyUSB1";

// A port's name as the bridge's --device takes it; only an empty one is
// refused here, the system judges the rest when the port is opened.
template <std::string SimOptions::*field>
std::string portSets(SimOptions& options, const Given& given) {
  if (given.value.empty()) return badValue(given);
  options.*field = given.value;
  return "";
}

const cmdline::CommandLine<SimOptions>& simCommandLine() {
  static const cmdline::CommandLine<SimOptions> line = {
      .options =
          {
              SimOption{.name = "--camera-only",
                        .apply = cmdline::switchSets<&SimOptions::rover, false>,
                        .shown = "--camera-only",
                        .help = "simulate the camera only"},
              SimOption{.name = "--rover-only",
                        .apply = cmdline::switchSets<&SimOptions::camera, false>,
                        .shown = "--rover-only",
                        .help = "simulate the rover controller only"},
              SimOption{.name = "--unpaced",
                        .apply = cmdline::switchSets<&SimOptions::paced, false>,
                        .shown = "--unpaced",
                        .help = "send as fast as the line takes it (default: 115200 baud,\n"
                                "one byte every 86.8 microseconds)"},
              SimOption{.name = "--frame-delay",
                        .takes = "milliseconds, 0 to 10000",
                        .apply =
                            [](SimOptions& o, const Given& g) {
                              return numberOrError(g, 0, MAX_FRAME_DELAY_MS, &o.frameDelayMs);
                            },
                        .shown = "--frame-delay MS",
                        .help = "a frame dump starts MS milliseconds after its ACK\n"
                                "(default: with the camera's next frame, up to ~60 ms)"},
              SimOption{.name = "--frame-size",
                        .takes = "WxH, each 1 to 1000, e.g. 80x143",
                        .apply =
                            [](SimOptions& o, const Given& g) {
                              return parseFrameSize(g.value, &o) ? std::string() : badValue(g);
                            },
                        .shown = "--frame-size WxH",
                        .help = "size of a dumped frame, columns x rows (default 80x143)"},
              SimOption{.name = "--silent",
                        .takes = "camera or rover",
                        .apply =
                            [](SimOptions& o, const Given& g) {
                              if (g.value == "camera") {
                                o.silentCamera = true;
                              } else if (g.value == "rover") {
                                o.silentRover = true;
                              } else {
                                return badValue(g);
                              }
                              return std::string();
                            },
                        .shown = "--silent camera|rover",
                        .help = "that device takes commands but answers nothing"},
              SimOption{.name = "--line",
                        .takes = "a column, 1 to 80",
                        .apply =
                            [](SimOptions& o, const Given& g) {
                              int column = 0;
                              if (!parseInt(g.value, 1, 80, &column)) return badValue(g);
                              o.lineColumn = column;
                              return std::string();
                            },
                        .shown = "--line X",
                        .help = "line following sees its line at column X (1 to 80);\n"
                                "default: a line that moves slowly from side to side"},
              SimOption{.name = "--stream-for",
                        .takes = "milliseconds, 0 to 600000",
                        .apply =
                            [](SimOptions& o, const Given& g) {
                              return numberOrError(g, 0, MAX_STREAM_FOR_MS, &o.streamForMs);
                            },
                        .shown = "--stream-for MS",
                        .help = "a tracking stream sends packets for MS milliseconds, then\n"
                                "none until a carriage return ends it (a camera that\n"
                                "stops streaming)"},
              SimOption{.name = "--replay",
                        .takes = "a recording file",
                        .apply = cmdline::valueSets<&SimOptions::replayPath>,
                        .shown = "--replay FILE",
                        .help = "play back the devices' side of a recording made with\n"
                                "marlquin --record: each answer once the bridge has sent\n"
                                "what came before it, with the recorded timing"},
              SimOption{.name = "--wire-log",
                        .takes = "a folder",
                        .apply = cmdline::valueSets<&SimOptions::wireLogFolder>,
                        .shown = "--wire-log FOLDER",
                        .help = "write every byte each device reads and writes to\n"
                                "FOLDER/camera_in, camera_out, rover_in, rover_out"},
              SimOption{.name = "--camera-port",
                        .takes = PORT_TAKES,
                        .apply = portSets<&SimOptions::cameraPort>,
                        .shown = "--camera-port PORT",
                        .help = "the camera on this serial port, one end of a null-modem\n"
                                "pair whose other end the bridge opens (e.g. COM8);\n"
                                "default: a pseudo-terminal of its own (Linux)"},
              SimOption{.name = "--rover-port",
                        .takes = PORT_TAKES,
                        .apply = portSets<&SimOptions::roverPort>,
                        .shown = "--rover-port PORT",
                        .help = "the rover controller on this serial port, as\n"
                                "--camera-port"},
              SimOption{.name = "--help",
                        .alias = "-h",
                        .apply = cmdline::switchSets<&SimOptions::help>,
                        .shown = "--help",
                        .help = "show this text"},
          },
      .wording = {
          .unknown = unknownOption,
          .missingValue =
              [](const Given& given) {
                return "option " + given.name + " needs a value: " + given.takes;
              },
          // The simulator reads "--name=value" as one unknown word.
          .switchGivenValue = [](const Given& given) { return unknownOption(given, {}); },
      },
      .splitsEquals = false,
  };
  return line;
}

}  // namespace

bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions* options,
                     std::string* error) {
  *error = cmdline::readArguments(simCommandLine(), arguments, *options);
  if (!error->empty()) return false;
  if (!options->camera && !options->rover) {
    *error = "--camera-only and --rover-only exclude each other";
    return false;
  }
  if (!options->camera && !options->cameraPort.empty()) {
    *error = "--camera-port and --rover-only exclude each other";
    return false;
  }
  if (!options->rover && !options->roverPort.empty()) {
    *error = "--rover-port and --camera-only exclude each other";
    return false;
  }
  if (!options->cameraPort.empty() && options->cameraPort == options->roverPort) {
    *error = "--camera-port and --rover-port name the same port: " + options->cameraPort;
    return false;
  }
  return true;
}

std::string simUsage() {
  return R"(Usage: marlquin-sim [--camera-only | --rover-only] [--unpaced] [--frame-delay MS]
                   [--frame-size WxH] [--silent camera|rover] [--line X]
                   [--stream-for MS] [--replay FILE] [--wire-log FOLDER]
                   [--camera-port PORT] [--rover-port PORT] [--help]

A simulated colour-tracking camera and a simulated rover motor/servo
controller, each on a pseudo-terminal, for running the Marlquin bridge
without hardware. Both run in one process: the camera's scene follows the
pan and tilt that the rover was last told, so colour tracking converges.
With --camera-port and --rover-port each is on a serial port instead, one
end of a null-modem pair whose other end the bridge opens: the way on
Windows, which has no pseudo-terminals.

Options:
)" + cmdline::optionList(simCommandLine(), 23) +
         R"(
Output, one line per event:
  camera <pty path>    the device path to give the bridge as the camera
                       (with --camera-port: that port's name)
  rover <pty path>     the device path to give the bridge as the rover
                       (with --rover-port: that port's name)
  ready                both devices are listening
  camera command <text>, camera stream stopped, camera dump started,
  camera dump done <n> bytes
  rover packet <hex>, rover state drive=D steer=S pan=P tilt=T,
  rover bad packet <hex>, rover bytes <hex>
  replay camera done, replay rover done   (--replay) every recorded answer has gone out

Example:
  marlquin-sim &    then    marlquin --device COM4:=<camera path> --device COM1:=<rover path>
  On Windows, with the null-modem pairs COM8-COM9 and COM2-COM3:
  marlquin-sim --camera-port COM8 --rover-port COM2
                    then    marlquin --device COM4:=COM9 --device COM1:=COM3

Stops on Ctrl+C or SIGTERM.
)";
}

}  // namespace sim
