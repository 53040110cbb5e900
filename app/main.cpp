// The entry point of the shipped programs. They read no environment
// variables: the device map, the ports and the bind address come from the
// command line alone.
#include "app/bridge_main.h"

int main(int argc, char** argv) { return bridgeMain(argc, argv); }
