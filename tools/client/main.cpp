// marlquin-client: a command-line client of the Marlquin bridge.
#include <iostream>
#include <string>
#include <vector>

#include "platform/client_console.h"
#include "tools/client/client_options.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ClientParse parse = parseClientArgs(args);
  if (!parse.ok) {
    complain(parse.error);
    const char* name = subcommandName(parse.options.subcommand);
    std::cerr << "Try 'marlquin-client " << (*name ? std::string(name) + " " : std::string())
              << "--help'.\n";
    return EXIT_FAILURE_USAGE;
  }
  if (parse.options.help) {
    std::cout << usageText(parse.options.subcommand);
    return EXIT_DONE;
  }
  if (parse.options.version) {
    std::cout << versionText();
    return EXIT_DONE;
  }
  platform::installInterruptHandler();
  return runSubcommand(parse.options);
}
