// The subcommands of marlquin-client. Each connects to the bridge, does its
// work, prints its result on standard output and its complaints on standard
// error (one line each, "marlquin-client: ..."), and returns the exit code.
// REQUIRES: platform::installInterruptHandler() has been called.
#pragma once

#include "tools/client/client_options.h"

int runCamera(const ClientOptions& options);
int runRover(const ClientOptions& options);
int runFlush(const ClientOptions& options);
int runFollow(const ClientOptions& options);
int runStop(const ClientOptions& options);
int runDump(const ClientOptions& options);
int runTrack(const ClientOptions& options);
int runConsole(const ClientOptions& options);

// Runs options.subcommand.
int runSubcommand(const ClientOptions& options);

// Prints "marlquin-client: <text>" on standard error.
void complain(const std::string& text);
