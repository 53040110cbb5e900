#include "tools/client/client_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "cmdline/option_reader.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "tools/client/argument_words.h"

// Used when track is given no command; finishTrack checks it like a typed one, and the usage text
// of track quotes it.
const char* const DEFAULT_TRACK_COMMAND = "TC 150 240 16 80 16 80";

namespace {

// What fits into one framed message after its three-character prefix: the
// bridge's buffer holds 98 payload bytes.
constexpr int MAX_PAYLOAD = MESSAGE_BUFFER_SIZE - 2;
// With 98 payload bytes this is 98 - 3 - 1 = 94 characters.
constexpr int MAX_CAMERA_TEXT = MAX_PAYLOAD - 3 - 1;    // "RC " text CR
// 98 - 3 = 95 bytes; no carriage return is added to rover bytes.
constexpr int MAX_ROVER_BYTES = MAX_PAYLOAD - 3;        // "RM " bytes
// 98 - 5 - 1 = 92 characters: pan and tilt take one byte each after the prefix.
constexpr int MAX_TRACK_COMMAND = MAX_PAYLOAD - 5 - 1;  // "TR " pan tilt text CR

// --- the command line as it is being read ------------------------------------

struct Parsing {
  // Only a reference is kept, so the ClientOptions must outlive the Parsing. Option values that
  // need no further checking go straight into it; the rest waits here for the finish function.
  explicit Parsing(ClientOptions& filled) : options(filled) {}
  ClientOptions& options;
  std::vector<std::string> words;  // after the subcommand, in order
  // rover: the values given (a value left out is not marked in the packet)
  std::optional<int> drive, steer, roverPan, roverTilt;
  // Kept apart from the values because the status request has none: without this flag it would
  // look like a rover command with nothing given.
  bool status = false;
  // Tells finishDump that -o was given at all, which is a different error from a name with the
  // wrong ending.
  bool sawOutput = false;
};

// --- the options --------------------------------------------------------------

using cmdline::Given;
using ClientOption = cmdline::Option<Parsing>;

std::string mustBe(const Given& given) {
  return given.name + " " + given.value + ": must be " + given.takes;
}

std::string needsValue(const Given& given) { return given.name + " needs a value: " + given.takes; }

std::string applyHost(Parsing& p, const Given& given) {
  if (given.value.empty()) return needsValue(given);
  std::string value = given.value;
  // "[::1]" as written beside a port: the brackets are not the address.
  if (value.size() > 2 && value.front() == '[' && value.back() == ']') {
    value = value.substr(1, value.size() - 2);
  }
  p.options.host = value;
  return "";
}

std::string applyPortBase(Parsing& p, const Given& given) {
  const auto base = parseInt(given.value, 1, MAX_PORT_BASE);
  if (!base) return mustBe(given);
  p.options.portBase = *base;
  return "";
}

std::string applyTimeout(Parsing& p, const Given& given) {
  const std::string& value = given.value;
  char* end = nullptr;
  const double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 3600) return mustBe(given);
  p.options.timeoutMs = std::max(1, static_cast<int>(std::lround(seconds * 1000)));
  return "";
}

std::string applyDriveOrSteer(Parsing& p, const Given& given) {
  const auto number = parseInt(given.value, -128, 255);
  if (!number) return mustBe(given);
  (given.name == "--drive" ? p.drive : p.steer) = number;
  return "";
}

std::string applyPanOrTilt(Parsing& p, const Given& given) {
  const auto number = parseInt(given.value, 0, 255);
  if (!number) return mustBe(given);
  const bool pan = given.name == "--pan";
  if (p.options.subcommand == Subcommand::Track) {
    (pan ? p.options.pan : p.options.tilt) = *number;
  } else {
    (pan ? p.roverPan : p.roverTilt) = number;
  }
  return "";
}

std::string applyHelp(Parsing& p, const Given&) {
  p.options.help = true;
  return "";
}

std::string applyStatus(Parsing& p, const Given&) {
  p.status = true;
  return "";
}

std::string applyCsv(Parsing& p, const Given&) {
  p.options.csv = true;
  return "";
}

std::string applyVersion(Parsing& p, const Given&) {
  p.options.version = true;
  return "";
}

std::string applyOutput(Parsing& p, const Given& given) {
  if (given.value.empty()) return needsValue(given);
  p.options.outputPath = given.value;
  p.sawOutput = true;
  return "";
}

// An option of these subcommands only; the others may also come before the
// subcommand.
template <Subcommand... subcommands>
bool during(const Parsing& p) {
  return ((p.options.subcommand == subcommands) || ...);
}

std::string notAnOption(const Given& given, const Parsing& p) {
  const Subcommand subcommand = p.options.subcommand;
  if (subcommand == Subcommand::None) return "unknown option " + given.name;
  return given.name + " is not an option of " + subcommandName(subcommand);
}

std::string takeWord(Parsing& p, const std::string& word);

const cmdline::CommandLine<Parsing>& clientCommandLine() {
  using S = Subcommand;
  static const cmdline::CommandLine<Parsing> line = {
      .options =
          {
              ClientOption{
                  .name = "--host",
                  .takes = "a host name or address",
                  .apply = applyHost,
                  .shown = "--host HOST",
                  .help = "the bridge's name or address, IPv4 or IPv6 (default 127.0.0.1)"},
              ClientOption{.name = "--port-base",
                           .takes = "a port number from 1 to " + std::to_string(MAX_PORT_BASE),
                           .apply = applyPortBase,
                           .shown = "--port-base N",
                           .help = "the bridge's first port (default 4999)"},
              ClientOption{.name = "--timeout",
                           .takes = "a number of seconds above 0, at most 3600",
                           .apply = applyTimeout,
                           .shown = "--timeout S",
                           .help = "seconds to wait for an answer (default per subcommand)"},
              // --help wins over everything else, also as --help=...
              ClientOption{.name = "--help",
                           .alias = "-h",
                           .apply = applyHelp,
                           .shown = "--help",
                           .help = "this text",
                           .ignoresInlineValue = true},
              ClientOption{.name = "--version",
                           .apply = applyVersion,
                           .shown = "--version",
                           .help = "the program's version"},
              ClientOption{.name = "--drive",
                           .takes = "a number from -128 to 255",
                           .apply = applyDriveOrSteer,
                           .offered = during<S::Rover>},
              ClientOption{.name = "--steer",
                           .takes = "a number from -128 to 255",
                           .apply = applyDriveOrSteer,
                           .offered = during<S::Rover>},
              ClientOption{.name = "--pan",
                           .takes = "a number from 0 to 255",
                           .apply = applyPanOrTilt,
                           .offered = during<S::Rover, S::Track>},
              ClientOption{.name = "--tilt",
                           .takes = "a number from 0 to 255",
                           .apply = applyPanOrTilt,
                           .offered = during<S::Rover, S::Track>},
              ClientOption{.name = "--status", .apply = applyStatus, .offered = during<S::Rover>},
              ClientOption{.name = "--csv", .apply = applyCsv, .offered = during<S::Track>},
              ClientOption{.name = "--output",
                           .alias = "-o",
                           .takes = "a file name ending in .png or .ppm",
                           .apply = applyOutput,
                           .offered = during<S::Dump>},
          },
      .wording = {
          // An unknown "--name=value" reads as a switch given a value.
          .unknown =
              [](const Given& given, const Parsing& p) {
                if (given.inlineValue) return given.name + " takes no value";
                return notAnOption(given, p);
              },
          .missingValue = needsValue,
          .switchGivenValue = [](const Given& given) { return given.name + " takes no value"; },
          .notOffered = notAnOption,
      },
      .takeWord = takeWord,
  };
  return line;
}

// --- the subcommands: what each takes after its name ---------------------------

std::string finishCamera(Parsing& p) {
  ClientOptions& options = p.options;
  options.cameraText = joinWords(p.words);
  // Blanks alone are no command either.
  const std::vector<std::string> words = splitWords(options.cameraText);
  if (words.empty()) return "camera needs a camera command, e.g. camera GV";
  if (static_cast<int>(options.cameraText.size()) > MAX_CAMERA_TEXT) {
    return "the camera command is too long: at most " + std::to_string(MAX_CAMERA_TEXT) +
           " characters fit in one message";
  }
  const std::string& name = words[0];
  if (const char* advice = streamCommandAdvice(name)) {
    return "camera " + name + ": " + advice + "; camera takes commands that answer once";
  }
  return "";
}

// The packet built from --drive/--steer/--pan/--tilt, or the status request.
void buildRoverPacket(Parsing& p) {
  // The mask marks each value given, 0 included: --drive 0 is the stop
  // packet, --steer 0 straight ahead. The status request is the packet with
  // every value and the mask zero.
  const int mask = (p.drive ? MASK_DRIVE : 0) | (p.steer ? MASK_STEERING : 0) |
                   (p.roverPan ? MASK_PAN : 0) | (p.roverTilt ? MASK_TILT : 0);
  // Values left out are sent as 0, and only the mask tells them from a 0 that was given: --drive 0
  // and --status differ in the mask alone.
  const RoverPacket packet = makeRoverPacket(p.drive.value_or(0), p.steer.value_or(0), 0,
                                             p.roverPan.value_or(0), p.roverTilt.value_or(0), mask);
  p.options.roverBytes.assign(packet.bytes.begin(), packet.bytes.end());
  // The status request has mask 0 and so is no motion packet. The distinction matters because the
  // controller answers status requests but not motion packets.
  p.options.roverMotion = mask != 0;
}

std::string takeRoverHex(Parsing& p) {
  ClientOptions& options = p.options;
  // A bare "rover" ends up here as well, so the message names all three forms.
  if (p.words.empty()) {
    return "rover needs hex bytes, --drive/--steer/--pan/--tilt values or --status";
  }
  for (const auto& token : p.words) {
    // Each word appends to the same list, so "FF 64 00 00" and "FF640000" give the same four
    // bytes. Bytes appended before a bad word do no harm, because the error ends the parsing.
    if (!parseHexBytes(token, &options.roverBytes)) {
      return "'" + token + "' is not hex bytes (write them as FF 64 or FF64)";
    }
  }
  // Checked on the total, since one word can hold many bytes.
  if (static_cast<int>(options.roverBytes.size()) > MAX_ROVER_BYTES) {
    return "too many rover bytes: at most " + std::to_string(MAX_ROVER_BYTES) +
           " fit in one message";
  }
  RoverCommand command{};
  // Hex bytes count as motion only if they form one whole packet with at least one value marked.
  // The size is tested first, so parseRoverPacket is never handed fewer bytes than a packet has.
  // FF640000 is only four bytes and is therefore treated as something that should get an answer,
  // as is a status request typed in hex.
  options.roverMotion = options.roverBytes.size() == ROVER_PACKET_SIZE &&
                        parseRoverPacket(options.roverBytes.data(), &command) && command.mask != 0;
  return "";
}

std::string finishRover(Parsing& p) {
  // Tests whether the options were given, not their numbers, so --steer 0 counts as a value.
  const bool values = p.drive || p.steer || p.roverPan || p.roverTilt;
  // The two conflict checks come before any packet is built; after them exactly one form is left:
  // status, values or hex words.
  if (p.status && (values || !p.words.empty())) {
    return "--status sends the status request alone: no bytes or values with it";
  }
  if (values && !p.words.empty()) {
    return "rover takes either hex bytes or --drive/--steer/--pan/--tilt, not both";
  }
  if (!p.status && !values) return takeRoverHex(p);
  // Serves --status too: with no values given, the mask comes out as 0, which is the status
  // request.
  buildRoverPacket(p);
  return "";
}

std::string finishFlush(Parsing& p) {
  // The count is tested first because the lines below read words[0]; a second word is refused
  // rather than ignored.
  if (p.words.size() != 1) return "flush needs one of: camera, rover";
  if (p.words[0] == "camera") {
    p.options.flushTarget = FlushTarget::Camera;
  } else if (p.words[0] == "rover") {
    p.options.flushTarget = FlushTarget::Rover;
  } else {
    return "flush " + p.words[0] + ": must be camera or rover";
  }
  return "";
}

// Used directly by the subcommands that have no arguments, and by finishDump as its first step.
// Only the first surplus word is named in the error.
std::string finishWithoutWords(Parsing& p) {
  if (p.words.empty()) return "";
  return std::string(subcommandName(p.options.subcommand)) + " takes no arguments, got '" +
         p.words[0] + "'";
}

std::string finishDump(Parsing& p) {
  if (const std::string problem = finishWithoutWords(p); !problem.empty()) return problem;
  // There is no default file name, so dump without -o is an error.
  if (!p.sawOutput) return "dump needs -o FILE.png or -o FILE.ppm";
  const std::string& path = p.options.outputPath;
  // Upper case such as FRAME.PNG is accepted, but a name that is nothing except the ending is not.
  if (!hasExtension(path, ".png") && !hasExtension(path, ".ppm")) {
    return "-o " + path + ": the name must end in .png or .ppm";
  }
  return "";
}

std::string finishReplay(Parsing& p) {
  if (p.words.size() != 1) return "replay needs one recording file";
  p.options.replayPath = p.words[0];
  return "";
}

std::string finishTrack(Parsing& p) {
  ClientOptions& options = p.options;
  options.trackCommand = joinWords(p.words);
  // The default is filled in before the checks, so it passes through the same ones as a typed
  // command.
  if (options.trackCommand.empty()) options.trackCommand = DEFAULT_TRACK_COMMAND;
  if (const std::string problem = trackCommandProblem(options.trackCommand); !problem.empty()) {
    return problem;
  }
  // TC is held to six values by the check above, but TW may have any number of them, so the length
  // still has to be tested.
  if (static_cast<int>(options.trackCommand.size()) > MAX_TRACK_COMMAND) {
    return "the tracking command is too long: at most " + std::to_string(MAX_TRACK_COMMAND) +
           " characters fit in one message";
  }
  return "";
}

// One entry of the subcommand list. A subcommand may have several: rover has one for hex bytes and
// one for values.
struct OverviewLine {
  const char* synopsis;
  const char* does;
};

// Everything that is specific to one subcommand. finish runs once after all arguments have been
// read, so it sees options and words in any order; run is called only through runSubcommand.
struct SubcommandRow {
  const char* name;
  Subcommand subcommand;
  std::vector<OverviewLine> overview;  // its lines in the overview's list
  std::string usage;                   // its usage text, before the common part
  std::string (*finish)(Parsing&);     // takes the words after it; "" or the error
  int (*run)(const ClientOptions&);
};

const std::vector<SubcommandRow>& subcommandRows() {
  using S = Subcommand;
  static const std::vector<SubcommandRow> rows = {
      {"camera",
       S::Camera,
       {{"camera TEXT", "send a camera command, print the camera's answer"}},
       "Usage: marlquin-client camera TEXT...\n"
       "\n"
       "Sends TEXT as a camera command (the words joined by blanks, ended by a\n"
       "carriage return) and prints the camera's answer, e.g. 'camera GV'. An\n"
       "answer NCK (the camera refused the command) gives exit status 3.\n"
       "Commands that leave the camera streaming are refused: DF (use dump),\n"
       "TC and TW (use track), GM.\n",
       finishCamera,
       runCamera},
      {"rover",
       S::Rover,
       {{"rover HEX...", "send bytes to the rover controller, print its answer"},
        {"rover --drive N --steer N --pan N --tilt N",
         "send a rover packet built from these values"}},
       "Usage: marlquin-client rover HEX...\n"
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
       "status request or other bytes that get no answer give exit status 1.\n",
       finishRover,
       runRover},
      {"flush",
       S::Flush,
       {{"flush camera|rover", "drop what the bridge has not yet read from a device"}},
       "Usage: marlquin-client flush camera|rover\n"
       "\n"
       "Drops the bytes that the bridge has received from the device but not yet\n"
       "read.\n",
       finishFlush,
       runFlush},
      {"follow",
       S::Follow,
       {{"follow", "start line following"}},
       "Usage: marlquin-client follow\n"
       "\n"
       "Starts line following: the rover drives and steers from the camera's\n"
       "view until 'marlquin-client stop'.\n",
       finishWithoutWords,
       runFollow},
      {"stop",
       S::Stop,
       {{"stop", "stop the rover and line following"}},
       "Usage: marlquin-client stop\n"
       "\n"
       "Stops the rover's drive and ends line following.\n",
       finishWithoutWords,
       runStop},
      {"dump",
       S::Dump,
       {{"dump -o FILE.png", "capture one camera frame as a picture (.png or .ppm)"}},
       "Usage: marlquin-client dump -o FILE.png|FILE.ppm\n"
       "\n"
       "Captures one camera frame (80 x 143 pixels, about three seconds) and\n"
       "writes it as a PNG or PPM picture. Progress goes to standard error. A\n"
       "frame cut short still gives a picture of what arrived, with exit status\n"
       "1. The file appears only once it is complete.\n",
       finishDump,
       runDump},
      {"track",
       S::Track,
       {{"track [--pan N] [--tilt N] [--csv] [COMMAND]",
         "colour tracking: print each record until Ctrl+C"}},
       "Usage: marlquin-client track [--pan N] [--tilt N] [--csv] [COMMAND...]\n"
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
           "or is not streaming), tracking is stopped with exit status 1.\n",
       finishTrack,
       runTrack},
      {"console",
       S::Console,
       {{"console", "the bridge's debug console, interactively"}},
       "Usage: marlquin-client console\n"
       "\n"
       "Connects to the bridge's debug console: its trace is shown as it arrives\n"
       "and each line typed is sent to it. End of input or Ctrl+C ends it.\n",
       finishWithoutWords,
       runConsole},
      {"replay",
       S::Replay,
       {{"replay FILE", "print a recording (marlquin --record) as text"}},
       "Usage: marlquin-client replay FILE\n"
       "\n"
       "Prints a recording made with marlquin --record, one line per message: its\n"
       "time in seconds since the first, its channel, and the bytes in hex (the\n"
       "serial lines), the text (the trace) or the decoded values. A file that is\n"
       "damaged or cut short is printed up to the fault, which is named with its\n"
       "offset, with exit status 1. Needs no bridge.\n",
       finishReplay,
       runReplay},
  };
  return rows;
}

// Null for Subcommand::None, which has no row; callers use that to detect that no subcommand was
// given.
const SubcommandRow* findSubcommand(Subcommand subcommand) {
  for (const SubcommandRow& row : subcommandRows()) {
    if (row.subcommand == subcommand) return &row;
  }
  return nullptr;
}

std::string commonUsage() {
  std::string text = "\nOptions of every subcommand:\n";
  return text + cmdline::optionList(clientCommandLine(), 19) +
         "\nExit status: 0 done (answered, or sent where no answer comes), 1 no answer\n"
         "in time or the port is held by another client (usually marlquin-web; nothing\n"
         "was sent), 2 usage or connection error, 3 the camera refused the command.\n";
}

std::string overviewUsage() {
  std::string text =
      "Usage: marlquin-client [--host HOST] [--port-base N] SUBCOMMAND [ARGS...]\n"
      "\n"
      "Talks to a running Marlquin bridge.\n"
      "\n"
      "Subcommands:\n";
  for (const SubcommandRow& row : subcommandRows()) {
    for (const OverviewLine& line : row.overview) {
      text += cmdline::usageLine(line.synopsis, line.does, 23);
    }
  }
  return text + "\n'marlquin-client SUBCOMMAND --help' describes a subcommand.\n";
}

// --- reading the words ---------------------------------------------------------

// A word that is no option: the subcommand, then its arguments.
std::string takeWord(Parsing& p, const std::string& word) {
  if (p.options.subcommand != Subcommand::None) {
    p.words.push_back(word);
    return "";
  }
  const auto& rows = subcommandRows();
  const auto found = std::find_if(rows.begin(), rows.end(),
                                  [&](const SubcommandRow& row) { return word == row.name; });
  if (found == rows.end()) return "unknown subcommand '" + word + "'";
  p.options.subcommand = found->subcommand;
  return "";
}

}  // namespace

const char* subcommandName(Subcommand subcommand) {
  const SubcommandRow* row = findSubcommand(subcommand);
  // Empty for Subcommand::None, so callers need no null check.
  return row != nullptr ? row->name : "";
}

ClientParse parseClientArgs(const std::vector<std::string>& args) {
  ClientParse result;
  Parsing p(result.options);
  result.error = cmdline::readArguments(clientCommandLine(), args, p);
  // --help and --version need neither a subcommand nor its arguments.
  if (result.error.empty() && !p.options.help && !p.options.version) {
    const SubcommandRow* row = findSubcommand(p.options.subcommand);
    result.error = row != nullptr ? row->finish(p) : "no subcommand given";
  }
  result.ok = result.error.empty();
  return result;
}

std::string usageText(Subcommand subcommand) {
  const SubcommandRow* row = findSubcommand(subcommand);
  // Without a subcommand the overview is shown; the common options and exit codes follow either
  // text.
  return (row != nullptr ? row->usage : overviewUsage()) + commonUsage();
}

std::string versionText() { return "marlquin-client 1.0\n"; }

int runSubcommand(const ClientOptions& options) {
  const SubcommandRow* row = findSubcommand(options.subcommand);
  // Expects options from a successful parse without help, because finish has then filled in what
  // run needs. Without a subcommand nothing runs and the usage exit code is returned.
  return row != nullptr ? row->run(options) : EXIT_FAILURE_USAGE;
}

void complain(const std::string& text) {
  // Adds the program name and the line end itself, so callers pass the bare text.
  std::cerr << "marlquin-client: " << text << "\n" << std::flush;
}
