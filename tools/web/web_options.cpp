#include "tools/web/web_options.h"

#include <charconv>
#include <optional>

namespace {

std::optional<int> parseInt(const std::string& text, int low, int high) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:0".
bool parseListen(const std::string& text, std::string* host, int* port) {
  std::string hostPart, portPart;
  if (!text.empty() && text[0] == '[') {
    const auto close = text.find("]:");
    if (close == std::string::npos) return false;
    hostPart = text.substr(1, close - 1);
    portPart = text.substr(close + 2);
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    hostPart = text.substr(0, colon);
    portPart = text.substr(colon + 1);
    // An IPv6 address without brackets cannot be told from its port.
    if (hostPart.find(':') != std::string::npos) return false;
  }
  const auto number = parseInt(portPart, 0, 65535);
  if (hostPart.empty() || !number) return false;
  *host = hostPart;
  *port = *number;
  return true;
}

}  // namespace

WebParse parseWebArgs(const std::vector<std::string>& args) {
  WebParse parse;
  WebOptions& options = parse.options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const auto equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        inlineValue = true;
      }
    }
    const bool takesValue =
        arg == "--bridge" || arg == "--port-base" || arg == "--listen" || arg == "--token-file";
    if (takesValue && !inlineValue) {
      if (i + 1 >= args.size()) {
        parse.error = arg + " needs a value";
        return parse;
      }
      value = args[++i];
    }
    if ((arg == "--help" || arg == "-h") && !inlineValue) {
      options.help = true;
    } else if (arg == "--create-token-file" && !inlineValue) {
      options.createTokenFile = true;
    } else if (arg == "--version" && !inlineValue) {
      options.version = true;
    } else if (arg == "--bridge") {
      if (value.empty()) {
        parse.error = "--bridge needs a host name or address";
        return parse;
      }
      options.bridgeHost = value;
    } else if (arg == "--port-base") {
      const auto base = parseInt(value, 1, 65535 - 4);
      if (!base) {
        parse.error = "--port-base wants a number from 1 to 65531, not \"" + value + "\"";
        return parse;
      }
      options.portBase = *base;
    } else if (arg == "--listen") {
      if (!parseListen(value, &options.listenHost, &options.listenPort)) {
        parse.error =
            "--listen wants ADDRESS:PORT (for example 127.0.0.1:8080 or [::1]:8080), not \"" +
            value + "\"";
        return parse;
      }
    } else if (arg == "--token-file") {
      if (value.empty()) {
        parse.error = "--token-file needs a file name";
        return parse;
      }
      options.tokenFile = value;
    } else {
      parse.error = "unknown option \"" + args[i] + "\"";
      return parse;
    }
  }
  if (options.createTokenFile && options.tokenFile.empty()) {
    parse.error = "--create-token-file needs --token-file FILE, the file to make";
    return parse;
  }
  parse.ok = true;
  return parse;
}

std::string webUsageText() {
  return "usage: marlquin-web [--bridge HOST] [--port-base N] [--listen ADDRESS:PORT]\n"
         "                    [--token-file FILE [--create-token-file]]\n"
         "\n"
         "Serves a web page that shows the robot's camera and drives the rover, as a\n"
         "client of a running marlquin bridge. Prints the URL to open, with its\n"
         "access token.\n"
         "\n"
         "  --bridge HOST          the bridge's host (default 127.0.0.1)\n"
         "  --port-base N          the bridge's first port (default 4999)\n"
         "  --listen ADDRESS:PORT  where the page is served (default 127.0.0.1:8080;\n"
         "                         port 0 takes a free one)\n"
         "  --token-file FILE      the access token is the first line of FILE, which\n"
         "                         only its owner may read (default: a new random\n"
         "                         token each start)\n"
         "  --create-token-file    when FILE does not exist, make it first with a\n"
         "                         new random token (mode 0600)\n"
         "  --help, --version      the usual\n";
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string urlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}
