// The command line of marlquin-client: global options, one subcommand and
// its arguments. One table of the subcommands and one of the options (in
// client_options.cpp) give the parser, the usage texts and the subcommand
// that runs. Parsing is pure (no output, no exit), so a table of cases tests
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/bridge_ports.h"

enum class Subcommand { None, Camera, Rover, Flush, Follow, Stop, Dump, Track, Console, Replay };

enum class FlushTarget { Camera, Rover };

constexpr int DEFAULT_PAN = 145;  // the bridge's own starting servo positions
constexpr int DEFAULT_TILT = 115;

// Exit codes.
constexpr int EXIT_DONE = 0;        // an answer, or the command was sent
constexpr int EXIT_NO_ANSWER = 1;   // a time-out: the device or the bridge did not answer
constexpr int EXIT_NOT_SERVED = 1;  // another client holds the port: the bridge does not read ours
constexpr int EXIT_FAILURE_USAGE = 2;  // a usage error, or no connection to the bridge
constexpr int EXIT_REFUSED = 3;        // the device refused the command (the camera's NCK)
constexpr int EXIT_INTERRUPTED = 130;  // Ctrl+C while waiting for an answer

struct ClientOptions {
  Subcommand subcommand = Subcommand::None;
  bool help = false;     // --help: the usage of the subcommand (or the overview)
  bool version = false;  // --version: the program's name and version
  std::string host = "127.0.0.1";
  int portBase = DEFAULT_PORT_BASE;
  int timeoutMs = 0;  // --timeout; 0: the subcommand's own default

  std::string cameraText;           // camera: the command, words joined by blanks
  std::vector<uint8_t> roverBytes;  // rover: the bytes after "RM "
  bool roverMotion = false;         // rover: a motion packet, which the controller does not answer
  FlushTarget flushTarget = FlushTarget::Camera;
  std::string outputPath;                      // dump -o
  int pan = DEFAULT_PAN, tilt = DEFAULT_TILT;  // track
  bool csv = false;                            // track --csv
  std::string trackCommand;                    // track: empty means the default command
  std::string replayPath;                      // replay: the recording
};

struct ClientParse {
  bool ok = false;
  std::string error;  // one line naming what was wrong, when !ok
  ClientOptions options;
};

// Parses the arguments after the program name.
ClientParse parseClientArgs(const std::vector<std::string>& args);

// The usage text of a subcommand (None: the overview), ending in a newline.
std::string usageText(Subcommand subcommand);

// What --version prints, ending in a newline.
std::string versionText();

// The subcommand's name as typed ("camera"), "" for None.
const char* subcommandName(Subcommand subcommand);

// The tracking command used when track is given none.
extern const char* const DEFAULT_TRACK_COMMAND;

// The subcommands. Each connects to the bridge, does its work, prints its
// result on standard output and its complaints on standard error (one line
// each, "marlquin-client: ..."), and returns the exit code.
// REQUIRES: platform::installInterruptHandler() has been called.
int runCamera(const ClientOptions& options);   // simple_commands.cpp
int runRover(const ClientOptions& options);    // simple_commands.cpp
int runFlush(const ClientOptions& options);    // simple_commands.cpp
int runFollow(const ClientOptions& options);   // simple_commands.cpp
int runStop(const ClientOptions& options);     // simple_commands.cpp
int runDump(const ClientOptions& options);     // dump_command.cpp
int runTrack(const ClientOptions& options);    // track_command.cpp
int runConsole(const ClientOptions& options);  // console_command.cpp
int runReplay(const ClientOptions& options);   // replay_command.cpp: reads a file, no bridge

// Runs options.subcommand.
int runSubcommand(const ClientOptions& options);

// Prints "marlquin-client: <text>" on standard error.
void complain(const std::string& text);
