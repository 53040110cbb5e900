#include "app/options.h"

#include <charconv>
#include <cstring>

#include "platform/socket.h"
#include "recorder/session_recorder.h"
#include "rover/drive_timeout.h"
#include "serial/bridge_devices.h"

namespace {

// The highest base that leaves room for the four ports after it.
constexpr int MAX_PORT_BASE = 65535 - 4;

// A whole decimal number from low to high.
bool parseNumber(const std::string& text, int low, int high, int* out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < low || value > high) return false;
  *out = value;
  return true;
}

const std::string DRIVE_TIMEOUT_RANGE = "milliseconds, " + std::to_string(DRIVE_TIMEOUT_MIN_MS) +
                                        " to " + std::to_string(DRIVE_TIMEOUT_MAX_MS);

// "[::1]" is the usual way to write an IPv6 address beside a port; the
// brackets are not part of the address.
std::string withoutBrackets(const std::string& text) {
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

}  // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const size_t eq = arg.find('=');
      // --device takes NAME=PATH, so only the other options split here.
      if (eq != std::string::npos && arg.rfind("--device", 0) != 0) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInlineValue = true;
      } else if (arg.rfind("--device=", 0) == 0) {
        value = arg.substr(std::strlen("--device="));
        arg = "--device";
        hasInlineValue = true;
      }
    }
    auto takeValue = [&](std::string* out) -> bool {
      if (hasInlineValue) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };

    if (arg == "--headless" && !hasInlineValue) {
      options->headless = true;
    } else if ((arg == "--help" || arg == "-h") && !hasInlineValue) {
      options->help = true;
    } else if (arg == "--version" && !hasInlineValue) {
      options->version = true;
    } else if (arg == "--port-base") {
      std::string text;
      if (!takeValue(&text)) {
        return {false, "option --port-base needs a value: a number from 1 to " +
                           std::to_string(MAX_PORT_BASE)};
      }
      if (!parseNumber(text, 1, MAX_PORT_BASE, &options->portBase)) {
        return {false, "bad value for --port-base: '" + text + "' (a number from 1 to " +
                           std::to_string(MAX_PORT_BASE) + ")"};
      }
    } else if (arg == "--drive-timeout") {
      std::string text;
      if (!takeValue(&text)) {
        return {false, "option --drive-timeout needs a value: " + DRIVE_TIMEOUT_RANGE};
      }
      if (!parseNumber(text, DRIVE_TIMEOUT_MIN_MS, DRIVE_TIMEOUT_MAX_MS,
                       &options->driveTimeoutMs)) {
        return {false,
                "bad value for --drive-timeout: '" + text + "' (" + DRIVE_TIMEOUT_RANGE + ")"};
      }
    } else if (arg == "--bind") {
      std::string text;
      if (!takeValue(&text)) {
        return {false, "option --bind needs a value: a local IPv4 or IPv6 address"};
      }
      const std::string address = withoutBrackets(text);
      if (!platform::isNumericAddress(address)) {
        return {false, "bad value for --bind: '" + text +
                           "' (a local IPv4 or IPv6 address such as 127.0.0.1, ::1, or :: for "
                           "every address of both families)"};
      }
      options->bindAddress = address;
    } else if (arg == "--device") {
      std::string text;
      if (!takeValue(&text)) {
        return {false, "option --device needs a value: NAME=PATH, e.g. COM4:=/dev/ttyUSB0"};
      }
      const size_t eq = text.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        return {false,
                "bad value for --device: '" + text + "' (NAME=PATH, e.g. COM4:=/dev/ttyUSB0)"};
      }
      const std::string name = text.substr(0, eq);
      // A mistyped name (COM3:, com4:) would be taken and never used.
      if (!isBridgeDevice(name)) {
        return {false, "unknown device for --device: '" + name + "' (the bridge uses " +
                           bridgeDeviceNames() + ")"};
      }
      options->devices.emplace_back(name, text.substr(eq + 1));
    } else if (arg == "--record") {
      if (!takeValue(&options->recordPath) || options->recordPath.empty()) {
        return {false, "option --record needs a value: the file to record to"};
      }
    } else if (arg == "--record-max-mb") {
      std::string text;
      const std::string range = "a number of megabytes from 1 to " + std::to_string(MAX_RECORD_MB);
      if (!takeValue(&text)) return {false, "option --record-max-mb needs a value: " + range};
      const char* end = text.data() + text.size();
      auto [ptr, ec] = std::from_chars(text.data(), end, options->recordMaxMb);
      if (ec != std::errc() || ptr != end || options->recordMaxMb < 1 ||
          options->recordMaxMb > MAX_RECORD_MB) {
        return {false, "bad value for --record-max-mb: '" + text + "' (" + range + ")"};
      }
    } else if (hasInlineValue &&
               (arg == "--headless" || arg == "--help" || arg == "-h" || arg == "--version")) {
      return {false, "option " + arg + " takes no value: '" + std::string(argv[i]) + "'"};
    } else {
      return {false, "unknown option: '" + std::string(argv[i]) + "'"};
    }
  }
  return {true, ""};
}

std::string usageText(const char* programName) {
  return std::string("Usage: ") + programName +
         " [--headless] [--device NAME=PATH]... [--port-base N] [--bind ADDRESS]\n"
         "       [--drive-timeout MS] [--record FILE [--record-max-mb N]]\n"
         "\n"
         "Bridges the camera (COM4:) and the rover controller (COM1:) to five TCP ports:\n"
         "N debug console, N+1 camera client, N+2 rover client, N+3 frame dump,\n"
         "N+4 tracking (N is 4999 unless --port-base says otherwise).\n"
         "\n"
         "  --headless           no window: start the bridge at once; SIGINT, SIGTERM\n"
         "                       or SIGHUP shut it down and end the program\n"
         "  --device NAME=PATH   use PATH for the device NAME, COM4: (camera) or COM1:\n"
         "                       (rover), e.g. COM4:=/dev/ttyUSB0 (default: COMn: is\n"
         "                       /dev/ttyS(n-1)); may be repeated\n"
         "  --port-base N        the first of the five TCP ports (default 4999)\n"
         "  --bind ADDRESS       listen on this local address only, IPv4 or IPv6 (::1;\n"
         "                       :: is every address of both families); default: every\n"
         "                       local IPv4 address\n"
         "  --drive-timeout MS   stop the rover when the rover client that gave it a\n"
         "                       drive sends nothing for MS milliseconds (100 to 60000)\n"
         "                       or leaves; line following is not affected (default: off)\n"
         "  --record FILE        record the session (both serial lines, the clients, the\n"
         "                       trace, decoded values) into FILE, an MCAP file\n"
         "  --record-max-mb N    go on in FILE.1, FILE.2, ... each time a file has N MB\n"
         "  --help               show this text\n"
         "  --version            show the version and build\n";
}
