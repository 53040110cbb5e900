#include "app/options.h"

#include "cmdline/option_reader.h"
#include "platform/device_map.h"
#include "platform/signals.h"
#include "platform/socket.h"
#include "platform/text_wrap.h"
#include "recorder/session_recorder.h"
#include "rover/drive_timeout.h"
#include "serial/bridge_devices.h"

namespace {

using cmdline::Given;
using BridgeOption = cmdline::Option<Options>;

// "option --port-base needs a value: a number from 1 to 65531"
std::string needsValue(const Given& given) {
  return "option " + given.name + " needs a value: " + given.takes;
}

// "bad value for --port-base: '0' (a number from 1 to 65531)"
std::string badValue(const Given& given, const std::string& wanted) {
  return "bad value for " + given.name + ": '" + given.value + "' (" + wanted + ")";
}

std::string numberOrError(const Given& given, int low, int high, int* out) {
  const auto number = cmdline::wholeNumber(given.value, low, high);
  if (!number) return badValue(given, given.takes);
  *out = *number;
  return "";
}

// "[::1]" is the usual way to write an IPv6 address beside a port; the
// brackets are not part of the address.
std::string withoutBrackets(const std::string& text) {
  // Both brackets and something between them are needed: "[::1]" becomes "::1", while "[::1" and
  // "[]" come back unchanged for the address check to judge.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::string applyDevice(Options& options, const Given& given) {
  const std::string& text = given.value;
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
    return badValue(given, given.takes);
  }
  const std::string name = text.substr(0, eq);
  // A mistyped name (COM3:, com4:) would be taken and never used.
  if (!isBridgeDevice(name)) {
    return "unknown device for --device: '" + name + "' (the bridge uses " + bridgeDeviceNames() +
           ")";
  }
  options.devices.emplace_back(name, text.substr(eq + 1));
  return "";
}

std::string applyPortBase(Options& options, const Given& given) {
  return numberOrError(given, 1, MAX_PORT_BASE, &options.portBase);
}

std::string applyBind(Options& options, const Given& given) {
  const std::string address = withoutBrackets(given.value);
  if (!platform::isNumericAddress(address)) {
    return badValue(given,
                    "a local IPv4 or IPv6 address such as 127.0.0.1, ::1, or :: for every "
                    "address of both families");
  }
  options.bindAddress = address;
  return "";
}

std::string applyDriveTimeout(Options& options, const Given& given) {
  return numberOrError(given, DRIVE_TIMEOUT_MIN_MS, DRIVE_TIMEOUT_MAX_MS, &options.driveTimeoutMs);
}

std::string applyRecord(Options& options, const Given& given) {
  if (given.value.empty()) return needsValue(given);
  options.recordPath = given.value;
  return "";
}

std::string applyRecordMaxMb(Options& options, const Given& given) {
  return numberOrError(given, 1, MAX_RECORD_MB, &options.recordMaxMb);
}

// The --device line of the usage, in this system's device names.
const char* deviceHelp() {
  static const std::string text =
      std::string("use PATH for the device NAME, COM4: (camera) or COM1:\n(rover), e.g. ") +
      platform::exampleDeviceMapping() + " (default: COMn: is\n" +
      platform::defaultDevicePathForm() + "); may be repeated";
  return text.c_str();
}

// The --headless line of the usage, naming this system's termination
// signals, in rows as wide as the usage's others.
const char* headlessHelp() {
  static const std::string text = [] {
    std::string rows;
    for (const std::string& row : platform::wrapLine(
             std::string("no window: start the bridge at once; ") +
                 platform::terminationSignalNames() + " shut it down and end the program",
             54)) {
      rows += (rows.empty() ? "" : "\n") + row;
    }
    return rows;
  }();
  return text.c_str();
}

const cmdline::CommandLine<Options>& bridgeCommandLine() {
  static const cmdline::CommandLine<Options> line = {
      .options =
          {
              BridgeOption{.name = "--headless",
                           .apply = cmdline::switchSets<&Options::headless>,
                           .shown = "--headless",
                           .help = headlessHelp()},
              BridgeOption{
                  .name = "--device",
                  .takes = std::string("NAME=PATH, e.g. ") + platform::exampleDeviceMapping(),
                  .apply = applyDevice,
                  .shown = "--device NAME=PATH",
                  .help = deviceHelp()},
              BridgeOption{.name = "--port-base",
                           .takes = "a number from 1 to " + std::to_string(MAX_PORT_BASE),
                           .apply = applyPortBase,
                           .shown = "--port-base N",
                           .help = "the first of the five TCP ports (default 4999)"},
              BridgeOption{.name = "--bind",
                           .takes = "a local IPv4 or IPv6 address",
                           .apply = applyBind,
                           .shown = "--bind ADDRESS",
                           .help = "listen on this local address only, IPv4 or IPv6 (::1;\n"
                                   ":: is every address of both families); default: every\n"
                                   "local IPv4 address"},
              BridgeOption{.name = "--drive-timeout",
                           .takes = "milliseconds, " + std::to_string(DRIVE_TIMEOUT_MIN_MS) +
                                    " to " + std::to_string(DRIVE_TIMEOUT_MAX_MS),
                           .apply = applyDriveTimeout,
                           .shown = "--drive-timeout MS",
                           .help = "stop the rover when the rover client that gave it a\n"
                                   "drive sends nothing for MS milliseconds (100 to 60000)\n"
                                   "or leaves; line following is not affected (default: off)"},
              BridgeOption{.name = "--record",
                           .takes = "the file to record to",
                           .apply = applyRecord,
                           .shown = "--record FILE",
                           .help = "record the session (both serial lines, the clients, the\n"
                                   "trace, decoded values) into FILE, an MCAP file"},
              BridgeOption{
                  .name = "--record-max-mb",
                  .takes = "a number of megabytes from 1 to " + std::to_string(MAX_RECORD_MB),
                  .apply = applyRecordMaxMb,
                  .shown = "--record-max-mb N",
                  .help = "go on in FILE.1, FILE.2, ... each time a file has N MB"},
              BridgeOption{.name = "--help",
                           .alias = "-h",
                           .apply = cmdline::switchSets<&Options::help>,
                           .shown = "--help",
                           .help = "show this text"},
              BridgeOption{.name = "--version",
                           .apply = cmdline::switchSets<&Options::version>,
                           .shown = "--version",
                           .help = "show the version and build"},
          },
      .wording = {
          .unknown = [](const Given& given,
                        const Options&) { return "unknown option: '" + given.word + "'"; },
          .missingValue = needsValue,
          .switchGivenValue =
              [](const Given& given) {
                return "option " + given.name + " takes no value: '" + given.word + "'";
              },
      },
  };
  return line;
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options* options) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string error = cmdline::readArguments(bridgeCommandLine(), args, *options);
  return {error.empty(), std::move(error)};
}

std::string usageText(const char* programName) {
  return std::string("Usage: ") + programName +
         " [--headless] [--device NAME=PATH]... [--port-base N] [--bind ADDRESS]\n"
         "       [--drive-timeout MS] [--record FILE [--record-max-mb N]]\n"
         "\n"
         "Bridges the camera (COM4:) and the rover controller (COM1:) to five TCP ports:\n"
         "N debug console, N+1 camera client, N+2 rover client, N+3 frame dump,\n"
         "N+4 tracking (N is 4999 unless --port-base says otherwise).\n"
         "\n" +
         cmdline::optionList(bridgeCommandLine(), 23);
}
