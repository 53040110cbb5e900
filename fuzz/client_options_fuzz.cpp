// Fuzz target: marlquin-client's command line (parseClientArgs).
//
// Input: a command line of its subcommands, options, values that mean
// something to it and words of any bytes.
//
// Properties checked:
// 1. Any command line is taken or refused with one line (unless it
//    shows an argument that holds a line end), never thrown on,
//    and the subcommand's usage text (or the overview) is there for it.
// 2. What is taken is what the subcommand can send: a port base that
//    leaves room for the five ports, a time-out of 1 ms..1 h or the
//    default, a camera command of at least one word that fits one message
//    ("RC ", the text, a carriage return) and does not leave the camera
//    streaming, rover bytes that fit one message (a motion packet only when
//    they are one, with a mask), a tracking command that track takes and
//    that fits, a picture name ending in .png or .ppm.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_arguments.h"
#include "fuzz/fuzz_check.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "tools/client/argument_words.h"
#include "tools/client/client_options.h"

namespace {

constexpr size_t MAX_PAYLOAD = MESSAGE_BUFFER_SIZE - 2;

void checkTaken(const ClientOptions& options) {
  FUZZ_CHECK(options.portBase >= 1 && options.portBase + 4 <= 65535);
  FUZZ_CHECK(options.timeoutMs >= 0 && options.timeoutMs <= 3600 * 1000);
  // --help and --version need neither a subcommand nor its arguments.
  if (options.help || options.version) return;
  switch (options.subcommand) {
    case Subcommand::None:
      FUZZ_CHECK(false);  // taken only with --help or --version
      break;
    case Subcommand::Camera: {
      const std::vector<std::string> words = splitWords(options.cameraText);
      FUZZ_CHECK(!words.empty());
      FUZZ_CHECK(streamCommandAdvice(words[0]) == nullptr);
      FUZZ_CHECK(3 + options.cameraText.size() + 1 <= MAX_PAYLOAD);
      break;
    }
    case Subcommand::Rover: {
      FUZZ_CHECK(!options.roverBytes.empty());
      FUZZ_CHECK(3 + options.roverBytes.size() <= MAX_PAYLOAD);
      RoverCommand command{};
      const bool packet = options.roverBytes.size() == ROVER_PACKET_SIZE &&
                          parseRoverPacket(options.roverBytes.data(), &command);
      FUZZ_CHECK(options.roverMotion == (packet && command.mask != 0));
      break;
    }
    case Subcommand::Track:
      FUZZ_CHECK(trackCommandProblem(options.trackCommand).empty());
      FUZZ_CHECK(5 + options.trackCommand.size() + 1 <= MAX_PAYLOAD);
      FUZZ_CHECK(options.pan >= 0 && options.pan <= 255 && options.tilt >= 0 &&
                 options.tilt <= 255);
      break;
    case Subcommand::Dump:
      FUZZ_CHECK(hasExtension(options.outputPath, ".png") ||
                 hasExtension(options.outputPath, ".ppm"));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::vector<std::string> arguments = fuzzedArguments(
      input, {"camera",  "rover",  "flush",       "follow",    "stop",   "dump",     "track",
              "console", "--host", "--port-base", "--timeout", "--help", "-h",       "--drive",
              "--steer", "--pan",  "--tilt",      "--status",  "--csv",  "--output", "-o",
              "GV",      "gv",     "DF",          "TC",        "TW",     "GM",       "1",
              "-1",      "255",    "256",         "0.5",       "FF",     "0xff",     "FF640000",
              "f.png",   "f.PPM",  ".png",        " ",         "",       "--version"});
  const ClientParse parse = parseClientArgs(arguments);
  FUZZ_CHECK(!usageText(parse.options.subcommand).empty());
  if (!parse.ok) {
    FUZZ_CHECK(isOneLine(parse.error, arguments));
    return 0;
  }
  FUZZ_CHECK(parse.error.empty());
  checkTaken(parse.options);
  return 0;
}
