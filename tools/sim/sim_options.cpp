#include "tools/sim/sim_options.h"

#include <cstdlib>

namespace sim {

namespace {

constexpr int MAX_FRAME_DELAY_MS = 10000;
constexpr int MAX_FRAME_SIDE = 1000;
constexpr int MAX_STREAM_FOR_MS = 600000;

bool parseInt(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

bool parseFrameSize(const std::string& text, SimOptions* options) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  return parseInt(text.substr(0, x), 1, MAX_FRAME_SIDE, &options->frameColumns) &&
         parseInt(text.substr(x + 1), 1, MAX_FRAME_SIDE, &options->frameRows);
}

}  // namespace

bool parseSimOptions(const std::vector<std::string>& arguments, SimOptions* options,
                     std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // takes: what the value is, for the message when it is missing.
    auto value = [&](std::string* out, const char* takes) {
      if (i + 1 >= arguments.size()) {
        *error = "option " + option + " needs a value: " + takes;
        return false;
      }
      *out = arguments[++i];
      return true;
    };
    std::string text;
    if (option == "--help" || option == "-h") {
      options->help = true;
    } else if (option == "--camera-only") {
      options->rover = false;
    } else if (option == "--rover-only") {
      options->camera = false;
    } else if (option == "--unpaced") {
      options->paced = false;
    } else if (option == "--silent") {
      if (!value(&text, "camera or rover")) return false;
      if (text == "camera") {
        options->silentCamera = true;
      } else if (text == "rover") {
        options->silentRover = true;
      } else {
        *error = "bad value for --silent: " + text + " (camera or rover)";
        return false;
      }
    } else if (option == "--frame-delay") {
      if (!value(&text, "milliseconds, 0 to 10000")) return false;
      if (!parseInt(text, 0, MAX_FRAME_DELAY_MS, &options->frameDelayMs)) {
        *error = "bad value for --frame-delay: " + text + " (milliseconds, 0 to 10000)";
        return false;
      }
    } else if (option == "--frame-size") {
      if (!value(&text, "WxH, each 1 to 1000, e.g. 80x143")) return false;
      if (!parseFrameSize(text, options)) {
        *error = "bad value for --frame-size: " + text + " (WxH, each 1 to 1000, e.g. 80x143)";
        return false;
      }
    } else if (option == "--stream-for") {
      if (!value(&text, "milliseconds, 0 to 600000")) return false;
      if (!parseInt(text, 0, MAX_STREAM_FOR_MS, &options->streamForMs)) {
        *error = "bad value for --stream-for: " + text + " (milliseconds, 0 to 600000)";
        return false;
      }
    } else if (option == "--line") {
      if (!value(&text, "a column, 1 to 80")) return false;
      int column = 0;
      if (!parseInt(text, 1, 80, &column)) {
        *error = "bad value for --line: " + text + " (a column, 1 to 80)";
        return false;
      }
      options->lineColumn = column;
    } else if (option == "--wire-log") {
      if (!value(&options->wireLogFolder, "a folder")) return false;
    } else if (option == "--replay") {
      if (!value(&options->replayPath, "a recording file")) return false;
    } else {
      *error = "unknown option: " + option;
      return false;
    }
  }
  if (!options->camera && !options->rover) {
    *error = "--camera-only and --rover-only exclude each other";
    return false;
  }
  return true;
}

std::string simUsage() {
  return R"(Usage: marlquin-sim [--camera-only | --rover-only] [--unpaced] [--frame-delay MS]
                   [--frame-size WxH] [--silent camera|rover] [--line X]
                   [--stream-for MS] [--replay FILE] [--wire-log FOLDER] [--help]

A simulated colour-tracking camera and a simulated rover motor/servo
controller, each on a pseudo-terminal, for running the Marlquin bridge
without hardware. Both run in one process: the camera's scene follows the
pan and tilt that the rover was last told, so colour tracking converges.

Options:
  --camera-only        simulate the camera only
  --rover-only         simulate the rover controller only
  --unpaced            send as fast as the line takes it (default: 115200 baud,
                       one byte every 86.8 microseconds)
  --frame-delay MS     a frame dump starts MS milliseconds after its ACK
                       (default: with the camera's next frame, up to ~60 ms)
  --frame-size WxH     size of a dumped frame, columns x rows (default 80x143)
  --silent camera|rover
                       that device takes commands but answers nothing
  --line X             line following sees its line at column X (1 to 80);
                       default: a line that moves slowly from side to side
  --stream-for MS      a tracking stream sends packets for MS milliseconds, then
                       none until a carriage return ends it (a camera that
                       stops streaming)
  --replay FILE        play back the devices' side of a recording made with
                       marlquin --record: each answer once the bridge has sent
                       what came before it, with the recorded timing
  --wire-log FOLDER    write every byte each device reads and writes to
                       FOLDER/camera_in, camera_out, rover_in, rover_out
  --help               show this text

Output, one line per event:
  camera <pty path>    the device path to give the bridge as the camera
  rover <pty path>     the device path to give the bridge as the rover
  ready                both devices are listening
  camera command <text>, camera stream stopped, camera dump started,
  camera dump done <n> bytes
  rover packet <hex>, rover state drive=D steer=S pan=P tilt=T,
  rover bad packet <hex>, rover bytes <hex>
  replay camera done, replay rover done   (--replay) every recorded answer has gone out

Example:
  marlquin-sim &    then    marlquin --device COM4:=<camera path> --device COM1:=<rover path>

Stops on Ctrl+C or SIGTERM.
)";
}

}  // namespace sim
