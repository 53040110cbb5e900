#include "tools/web/web_options.h"

#include "cmdline/option_reader.h"

namespace {

using cmdline::Given;
using WebOption = cmdline::Option<WebOptions>;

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
  const auto number = cmdline::wholeNumber(portPart, 0, 65535);
  if (hostPart.empty() || !number) return false;
  *host = hostPart;
  *port = *number;
  return true;
}

// "--port-base wants a number from 1 to 65531, not "0""
std::string wants(const Given& given) {
  return given.name + " wants " + given.takes + ", not \"" + given.value + "\"";
}

// "--bridge needs a host name or address"
std::string needs(const Given& given) { return given.name + " needs " + given.takes; }

std::string unknownOption(const Given& given, const WebOptions&) {
  return "unknown option \"" + given.word + "\"";
}

std::string applyBridge(WebOptions& options, const Given& given) {
  if (given.value.empty()) return needs(given);
  options.bridgeHost = given.value;
  return "";
}

std::string applyPortBase(WebOptions& options, const Given& given) {
  const auto base = cmdline::wholeNumber(given.value, 1, MAX_PORT_BASE);
  if (!base) return wants(given);
  options.portBase = *base;
  return "";
}

std::string applyListen(WebOptions& options, const Given& given) {
  if (!parseListen(given.value, &options.listenHost, &options.listenPort)) return wants(given);
  return "";
}

std::string applyTokenFile(WebOptions& options, const Given& given) {
  if (given.value.empty()) return needs(given);
  options.tokenFile = given.value;
  return "";
}

std::string applyMaxViewers(WebOptions& options, const Given& given) {
  const auto most = cmdline::wholeNumber(given.value, 1, MAX_MAX_VIEWERS);
  if (!most) return wants(given);
  options.maxViewers = *most;
  return "";
}

const cmdline::CommandLine<WebOptions>& webCommandLine() {
  static const cmdline::CommandLine<WebOptions> line = {
      .options =
          {
              WebOption{.name = "--bridge",
                        .takes = "a host name or address",
                        .apply = applyBridge,
                        .shown = "--bridge HOST",
                        .help = "the bridge's host (default 127.0.0.1)"},
              WebOption{.name = "--port-base",
                        .takes = "a number from 1 to " + std::to_string(MAX_PORT_BASE),
                        .apply = applyPortBase,
                        .shown = "--port-base N",
                        .help = "the bridge's first port (default 4999)"},
              WebOption{.name = "--listen",
                        .takes = "ADDRESS:PORT (for example 127.0.0.1:8080 or [::1]:8080)",
                        .apply = applyListen,
                        .shown = "--listen ADDRESS:PORT",
                        .help = "where the page is served (default 127.0.0.1:8080;\n"
                                "port 0 takes a free one)"},
              WebOption{.name = "--token-file",
                        .takes = "a file name",
                        .apply = applyTokenFile,
                        .shown = "--token-file FILE",
                        .help = "the access token is the first line of FILE, which\n"
                                "only its owner may read (default: a new random\n"
                                "token each start)"},
              WebOption{.name = "--create-token-file",
                        .apply = cmdline::switchSets<&WebOptions::createTokenFile>,
                        .shown = "--create-token-file",
                        .help = "when FILE does not exist, make it first with a\n"
                                "new random token (mode 0600)"},
              WebOption{.name = "--max-viewers",
                        .takes = "a number from 1 to " + std::to_string(MAX_MAX_VIEWERS),
                        .apply = applyMaxViewers,
                        .shown = "--max-viewers N",
                        .help = "how many pages may watch at once (default 256, at\n"
                                "most 400); one more is refused with 503"},
              WebOption{.name = "--help",
                        .alias = "-h",
                        .apply = cmdline::switchSets<&WebOptions::help>,
                        .shown = "--help, --version",
                        .help = "the usual"},
              WebOption{.name = "--version", .apply = cmdline::switchSets<&WebOptions::version>},
          },
      .wording = {
          .unknown = unknownOption,
          .missingValue = [](const Given& given) { return given.name + " needs a value"; },
          // A switch written with a value is no option this program knows.
          .switchGivenValue = [](const Given& given) { return unknownOption(given, {}); },
      },
  };
  return line;
}

}  // namespace

WebParse parseWebArgs(const std::vector<std::string>& args) {
  WebParse parse;
  parse.error = cmdline::readArguments(webCommandLine(), args, parse.options);
  if (!parse.error.empty()) return parse;
  if (parse.options.createTokenFile && parse.options.tokenFile.empty()) {
    parse.error = "--create-token-file needs --token-file FILE, the file to make";
    return parse;
  }
  parse.ok = true;
  return parse;
}

std::string webUsageText() {
  return "usage: marlquin-web [--bridge HOST] [--port-base N] [--listen ADDRESS:PORT]\n"
         "                    [--token-file FILE [--create-token-file]] [--max-viewers N]\n"
         "\n"
         "Serves a web page that shows the robot's camera and drives the rover, as a\n"
         "client of a running marlquin bridge. Prints the URL to open, with its\n"
         "access token.\n"
         "\n" +
         cmdline::optionList(webCommandLine(), 25);
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// Only an IPv6 address has a colon in it, so the colon decides. This puts back the brackets that
// parseListen took off: "::1" becomes "[::1]".
std::string urlHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}
