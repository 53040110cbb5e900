// The bridge program as a function, so that the shipped entry point
// (app/main.cpp) and the tests' variant with its hooks
// (tests/hooks/main_with_test_hooks.cpp) run the same program.
#pragma once

// Parses the command line and runs the bridge; returns the exit code.
// REQUIRES: called once, from main, before any thread is started.
int bridgeMain(int argc, char** argv);
