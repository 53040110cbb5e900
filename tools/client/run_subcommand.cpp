/*
 * Picks the run function for the chosen subcommand and passes its exit code through unchanged;
 * complain puts a common prefix before messages on standard error.
 */
#include <iostream>

#include "tools/client/commands.h"

void complain(const std::string& text) {
  std::cerr << "marlquin-client: " << text << "\n" << std::flush;
}

int runSubcommand(const ClientOptions& options) {
  switch (options.subcommand) {
    case Subcommand::Camera:
      return runCamera(options);
    case Subcommand::Rover:
      return runRover(options);
    case Subcommand::Flush:
      return runFlush(options);
    case Subcommand::Follow:
      return runFollow(options);
    case Subcommand::Stop:
      return runStop(options);
    case Subcommand::Dump:
      return runDump(options);
    case Subcommand::Track:
      return runTrack(options);
    case Subcommand::Console:
      return runConsole(options);
    case Subcommand::None:
      // With no subcommand nothing runs, and the caller gets the usage failure code.
      break;
  }
  return EXIT_FAILURE_USAGE;
}
