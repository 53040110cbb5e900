#include "tools/client/client_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "rover/rover_packet.h"
#include "servers/framing.h"

const char* const DEFAULT_TRACK_COMMAND = "TC 150 240 16 80 16 80";

namespace {

// What fits into one framed message after its three-character prefix: the
// bridge's buffer holds 98 payload bytes.
constexpr int MAX_PAYLOAD = MESSAGE_BUFFER_SIZE - 2;
constexpr int MAX_CAMERA_TEXT = MAX_PAYLOAD - 3 - 1;    // "RC " text CR
constexpr int MAX_ROVER_BYTES = MAX_PAYLOAD - 3;        // "RM " bytes
constexpr int MAX_TRACK_COMMAND = MAX_PAYLOAD - 5 - 1;  // "TR " pan tilt text CR

struct Named {
  const char* name;
  Subcommand subcommand;
};
constexpr Named SUBCOMMANDS[] = {
    {"camera", Subcommand::Camera}, {"rover", Subcommand::Rover},     {"flush", Subcommand::Flush},
    {"follow", Subcommand::Follow}, {"stop", Subcommand::Stop},       {"dump", Subcommand::Dump},
    {"track", Subcommand::Track},   {"console", Subcommand::Console},
};

std::optional<int> parseInt(const std::string& text, int low, int high) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "FF", "0xff" or several bytes at once, "FF640000".
bool parseHexBytes(std::string token, std::vector<uint8_t>* out) {
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
    token.erase(0, 2);
  if (token.empty() || token.size() % 2 != 0) return false;
  for (size_t i = 0; i < token.size(); i += 2) {
    const int high = hexDigit(token[i]), low = hexDigit(token[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

bool hasExtension(const std::string& path, const char* extension) {
  const std::string ext = extension;
  if (path.size() <= ext.size()) return false;
  std::string tail = path.substr(path.size() - ext.size());
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ext;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Camera commands that leave the camera streaming until it is sent a
// carriage return: their answer is no single reply. The camera reads
// command names in any case.
const char* streamCommandAdvice(const std::string& name) {
  const std::string command = upper(name);
  if (command == "DF") return "DF sends a whole frame: use 'marlquin-client dump -o FILE.png'";
  if (command == "TC" || command == "TW") {
    return "streams tracking packets: use 'marlquin-client track [COMMAND]'";
  }
  if (command == "GM") return "GM streams colour statistics until it is stopped";
  return nullptr;
}

// The tracking command of track: TC with no values (the last colour range)
// or six values from 0 to 255, or TW with values from 0 to 255. An empty
// string when it is one, else what is wrong with it.
std::string trackCommandProblem(const std::string& text) {
  const std::vector<std::string> words = splitWords(text);
  const std::string name = words.empty() ? "" : upper(words[0]);
  if (name != "TC" && name != "TW") {
    return "'" + text + "' is no tracking command: track takes TC or TW and their values";
  }
  for (size_t i = 1; i < words.size(); ++i) {
    int value = 0;
    const auto [end, error] =
        std::from_chars(words[i].data(), words[i].data() + words[i].size(), value);
    if (error != std::errc() || end != words[i].data() + words[i].size() || value < 0 ||
        value > 255) {
      return "'" + words[i] + "' in '" + text + "': the values must be numbers from 0 to 255";
    }
  }
  if (name == "TC" && words.size() != 1 && words.size() != 7) {
    return "'" + text + "': TC takes no values or six (Rmin Rmax Gmin Gmax Bmin Bmax)";
  }
  return "";
}

// Which subcommand takes which of its own options.
bool optionBelongs(const std::string& option, Subcommand subcommand) {
  if (option == "--drive" || option == "--steer" || option == "--status") {
    return subcommand == Subcommand::Rover;
  }
  if (option == "--pan" || option == "--tilt") {
    return subcommand == Subcommand::Rover || subcommand == Subcommand::Track;
  }
  if (option == "--csv") return subcommand == Subcommand::Track;
  if (option == "-o" || option == "--output") return subcommand == Subcommand::Dump;
  return false;
}

// The options that take a value, and what that value is.
struct ValueOption {
  const char* name;
  const char* takes;
};
constexpr ValueOption VALUE_OPTIONS[] = {
    {"--host", "a host name or address"},
    {"--port-base", "a port number from 1 to 65531"},
    {"--timeout", "a number of seconds above 0, at most 3600"},
    {"--drive", "a number from -128 to 255"},
    {"--steer", "a number from -128 to 255"},
    {"--pan", "a number from 0 to 255"},
    {"--tilt", "a number from 0 to 255"},
    {"-o", "a file name ending in .png or .ppm"},
    {"--output", "a file name ending in .png or .ppm"},
};

const char* valueTaken(const std::string& option) {
  for (const auto& entry : VALUE_OPTIONS) {
    if (option == entry.name) return entry.takes;
  }
  return nullptr;
}

bool takesValue(const std::string& option) { return valueTaken(option) != nullptr; }

}  // namespace

const char* subcommandName(Subcommand subcommand) {
  for (const auto& entry : SUBCOMMANDS) {
    if (entry.subcommand == subcommand) return entry.name;
  }
  return "";
}

ClientParse parseClientArgs(const std::vector<std::string>& args) {
  ClientParse result;
  ClientOptions& options = result.options;
  auto fail = [&result](std::string error) {
    result.ok = false;
    result.error = std::move(error);
    return result;
  };

  std::vector<std::string> positional;
  std::optional<int> drive, steer, roverPan, roverTilt;
  bool status = false, sawOutput = false;

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    // "--option=value" is the same as "--option value".
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.erase(equals);
        hasValue = true;
      }
    }
    // A leading '-' marks an option; "-1" stays a word (a camera argument).
    const bool isOption =
        arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
    if (!isOption) {
      if (options.subcommand == Subcommand::None) {
        const auto* found = std::find_if(std::begin(SUBCOMMANDS), std::end(SUBCOMMANDS),
                                         [&](const Named& entry) { return arg == entry.name; });
        if (found == std::end(SUBCOMMANDS)) return fail("unknown subcommand '" + arg + "'");
        options.subcommand = found->subcommand;
      } else {
        positional.push_back(args[i]);
      }
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (takesValue(arg) && !hasValue) {
      if (i + 1 >= args.size()) return fail(arg + " needs a value: " + valueTaken(arg));
      value = args[++i];
      hasValue = true;
    } else if (!takesValue(arg) && hasValue) {
      return fail(arg + " takes no value");
    }

    if (arg == "--host") {
      if (value.empty()) return fail("--host needs a value: a host name or address");
      // "[::1]" as written beside a port: the brackets are not the address.
      if (value.size() > 2 && value.front() == '[' && value.back() == ']') {
        value = value.substr(1, value.size() - 2);
      }
      options.host = value;
    } else if (arg == "--port-base") {
      const auto base = parseInt(value, 1, 65535 - 4);
      if (!base) return fail("--port-base " + value + ": must be a port number from 1 to 65531");
      options.portBase = *base;
    } else if (arg == "--timeout") {
      char* end = nullptr;
      const double seconds = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) {
        return fail("--timeout " + value + ": must be a number of seconds above 0, at most 3600");
      }
      options.timeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
    } else if (!optionBelongs(arg, options.subcommand)) {
      if (options.subcommand == Subcommand::None) return fail("unknown option " + arg);
      return fail(arg + " is not an option of " + subcommandName(options.subcommand));
    } else if (arg == "--drive" || arg == "--steer") {
      const auto number = parseInt(value, -128, 255);
      if (!number) return fail(arg + " " + value + ": must be a number from -128 to 255");
      (arg == "--drive" ? drive : steer) = number;
    } else if (arg == "--pan" || arg == "--tilt") {
      const auto number = parseInt(value, 0, 255);
      if (!number) return fail(arg + " " + value + ": must be a number from 0 to 255");
      if (options.subcommand == Subcommand::Track) {
        (arg == "--pan" ? options.pan : options.tilt) = *number;
      } else {
        (arg == "--pan" ? roverPan : roverTilt) = number;
      }
    } else if (arg == "--status") {
      status = true;
    } else if (arg == "--csv") {
      options.csv = true;
    } else if (arg == "-o" || arg == "--output") {
      if (value.empty()) return fail(arg + " needs a value: a file name ending in .png or .ppm");
      options.outputPath = value;
      sawOutput = true;
    }
  }

  if (options.help) {
    result.ok = true;
    return result;
  }

  switch (options.subcommand) {
    case Subcommand::None:
      return fail("no subcommand given");
    case Subcommand::Camera:
      options.cameraText = joinWords(positional);
      if (options.cameraText.empty()) return fail("camera needs a camera command, e.g. camera GV");
      if (static_cast<int>(options.cameraText.size()) > MAX_CAMERA_TEXT) {
        return fail("the camera command is too long: at most " + std::to_string(MAX_CAMERA_TEXT) +
                    " characters fit in one message");
      }
      if (const std::string name = splitWords(options.cameraText).at(0);
          const char* advice = streamCommandAdvice(name)) {
        return fail("camera " + name + ": " + advice + "; camera takes commands that answer once");
      }
      break;
    case Subcommand::Rover: {
      const bool values = drive || steer || roverPan || roverTilt;
      if (status && (values || !positional.empty())) {
        return fail("--status sends the status request alone: no bytes or values with it");
      }
      if (values && !positional.empty()) {
        return fail("rover takes either hex bytes or --drive/--steer/--pan/--tilt, not both");
      }
      if (status || values) {
        // The mask marks each value given, 0 included: --drive 0 is the
        // stop packet, --steer 0 straight ahead. The status request is the
        // packet with every value and the mask zero.
        const int mask = (drive ? MASK_DRIVE : 0) | (steer ? MASK_STEERING : 0) |
                         (roverPan ? MASK_PAN : 0) | (roverTilt ? MASK_TILT : 0);
        const RoverPacket packet =
            makeRoverPacket(drive.value_or(0), steer.value_or(0), 0, roverPan.value_or(0),
                            roverTilt.value_or(0), mask);
        options.roverBytes.assign(packet.bytes.begin(), packet.bytes.end());
        options.roverMotion = mask != 0;
      } else {
        if (positional.empty()) {
          return fail("rover needs hex bytes, --drive/--steer/--pan/--tilt values or --status");
        }
        for (const auto& token : positional) {
          if (!parseHexBytes(token, &options.roverBytes)) {
            return fail("'" + token + "' is not hex bytes (write them as FF 64 or FF64)");
          }
        }
        if (static_cast<int>(options.roverBytes.size()) > MAX_ROVER_BYTES) {
          return fail("too many rover bytes: at most " + std::to_string(MAX_ROVER_BYTES) +
                      " fit in one message");
        }
        RoverCommand command{};
        options.roverMotion = options.roverBytes.size() == ROVER_PACKET_SIZE &&
                              parseRoverPacket(options.roverBytes.data(), &command) &&
                              command.mask != 0;
      }
      break;
    }
    case Subcommand::Flush:
      if (positional.size() != 1) return fail("flush needs one of: camera, rover");
      if (positional[0] == "camera") {
        options.flushTarget = FlushTarget::Camera;
      } else if (positional[0] == "rover") {
        options.flushTarget = FlushTarget::Rover;
      } else {
        return fail("flush " + positional[0] + ": must be camera or rover");
      }
      break;
    case Subcommand::Follow:
    case Subcommand::Stop:
    case Subcommand::Console:
      if (!positional.empty()) {
        return fail(std::string(subcommandName(options.subcommand)) + " takes no arguments, got '" +
                    positional[0] + "'");
      }
      break;
    case Subcommand::Dump:
      if (!positional.empty()) return fail("dump takes no arguments, got '" + positional[0] + "'");
      if (!sawOutput) return fail("dump needs -o FILE.png or -o FILE.ppm");
      if (!hasExtension(options.outputPath, ".png") && !hasExtension(options.outputPath, ".ppm")) {
        return fail("-o " + options.outputPath + ": the name must end in .png or .ppm");
      }
      break;
    case Subcommand::Track:
      options.trackCommand = joinWords(positional);
      if (options.trackCommand.empty()) options.trackCommand = DEFAULT_TRACK_COMMAND;
      if (const std::string problem = trackCommandProblem(options.trackCommand);
          !problem.empty()) {
        return fail(problem);
      }
      if (static_cast<int>(options.trackCommand.size()) > MAX_TRACK_COMMAND) {
        return fail("the tracking command is too long: at most " +
                    std::to_string(MAX_TRACK_COMMAND) + " characters fit in one message");
      }
      break;
  }
  result.ok = true;
  return result;
}

std::string usageText(Subcommand subcommand) {
  const std::string common =
      "\nOptions of every subcommand:\n"
      "  --host HOST      the bridge's name or address, IPv4 or IPv6 (default 127.0.0.1)\n"
      "  --port-base N    the bridge's first port (default 4999)\n"
      "  --timeout S      seconds to wait for an answer (default per subcommand)\n"
      "  --help           this text\n";
  const std::string exits =
      "\nExit status: 0 done (answered, or sent where no answer comes), 1 no answer\n"
      "in time, 2 usage or connection error, 3 the camera refused the command.\n";
  switch (subcommand) {
    case Subcommand::None:
      return "Usage: marlquin-client [--host HOST] [--port-base N] SUBCOMMAND [ARGS...]\n"
             "\n"
             "Talks to a running Marlquin bridge.\n"
             "\n"
             "Subcommands:\n"
             "  camera TEXT          send a camera command, print the camera's answer\n"
             "  rover HEX...         send bytes to the rover controller, print its answer\n"
             "  rover --drive N --steer N --pan N --tilt N\n"
             "                       send a rover packet built from these values\n"
             "  flush camera|rover   drop what the bridge has not yet read from a device\n"
             "  follow               start line following\n"
             "  stop                 stop the rover and line following\n"
             "  dump -o FILE.png     capture one camera frame as a picture (.png or .ppm)\n"
             "  track [--pan N] [--tilt N] [--csv] [COMMAND]\n"
             "                       colour tracking: print each record until Ctrl+C\n"
             "  console              the bridge's debug console, interactively\n"
             "\n"
             "'marlquin-client SUBCOMMAND --help' describes a subcommand.\n" +
             common + exits;
    case Subcommand::Camera:
      return "Usage: marlquin-client camera TEXT...\n"
             "\n"
             "Sends TEXT as a camera command (the words joined by blanks, ended by a\n"
             "carriage return) and prints the camera's answer, e.g. 'camera GV'. An\n"
             "answer NCK (the camera refused the command) gives exit status 3.\n"
             "Commands that leave the camera streaming are refused: DF (use dump),\n"
             "TC and TW (use track), GM.\n" +
             common + exits;
    case Subcommand::Rover:
      return "Usage: marlquin-client rover HEX...\n"
             "       marlquin-client rover [--drive N] [--steer N] [--pan N] [--tilt N]\n"
             "       marlquin-client rover --status\n"
             "\n"
             "Sends bytes to the rover controller and prints its answer in hex. HEX is\n"
             "one or more bytes, e.g. 'FF 64 00 00 96 5A 19 6D FF' or FF640000.\n"
             "With values, one 9-byte rover packet is built: drive and steer from -128\n"
             "to 255 (a negative steer turns the other way), pan and tilt from 0 to\n"
             "255. Each value given is marked in the packet, 0 included: --drive 0 is\n"
             "the stop packet. A value left out is not marked, so the controller keeps\n"
             "its current setting. --status sends the status request.\n"
             "The controller answers status requests only: a motion packet (values,\n"
             "or hex bytes that form one) is done once sent, with exit status 0; a\n"
             "status request or other bytes that get no answer give exit status 1.\n" +
             common + exits;
    case Subcommand::Flush:
      return "Usage: marlquin-client flush camera|rover\n"
             "\n"
             "Drops the bytes that the bridge has received from the device but not yet\n"
             "read.\n" +
             common + exits;
    case Subcommand::Follow:
      return "Usage: marlquin-client follow\n"
             "\n"
             "Starts line following: the rover drives and steers from the camera's\n"
             "view until 'marlquin-client stop'.\n" +
             common + exits;
    case Subcommand::Stop:
      return "Usage: marlquin-client stop\n"
             "\n"
             "Stops the rover's drive and ends line following.\n" +
             common + exits;
    case Subcommand::Dump:
      return "Usage: marlquin-client dump -o FILE.png|FILE.ppm\n"
             "\n"
             "Captures one camera frame (80 x 143 pixels, about three seconds) and\n"
             "writes it as a PNG or PPM picture. Progress goes to standard error. A\n"
             "frame cut short still gives a picture of what arrived, with exit status\n"
             "1. The file appears only once it is complete.\n" +
             common + exits;
    case Subcommand::Track:
      return "Usage: marlquin-client track [--pan N] [--tilt N] [--csv] [COMMAND...]\n"
             "\n"
             "Starts colour tracking with the camera's servos at pan and tilt (default\n"
             "145 and 115) and prints one line per tracking record: pan, tilt, mx, my,\n"
             "width, height, pixels, confidence (--csv: comma-separated, with a header\n"
             "and a first column ms, the milliseconds since the first record).\n"
             "COMMAND is the camera's tracking command, TC with no values or six (Rmin\n"
             "Rmax Gmin Gmax Bmin Bmax), or TW; the default is\n"
             "'" +
             std::string(DEFAULT_TRACK_COMMAND) +
             "' (a red target). The camera is set to raw\n"
             "output, middle mass on and the whole picture first. Ctrl+C stops tracking.\n"
             "When no record comes within the time-out (the camera refused the command,\n"
             "or is not streaming), tracking is stopped with exit status 1.\n" +
             common + exits;
    case Subcommand::Console:
      return "Usage: marlquin-client console\n"
             "\n"
             "Connects to the bridge's debug console: its trace is shown as it arrives\n"
             "and each line typed is sent to it. End of input or Ctrl+C ends it.\n" +
             common + exits;
  }
  return "";
}
