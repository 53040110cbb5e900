// The one line that a headless start writes to standard error (the journal,
// under the service): what this bridge joins to what.
#pragma once

#include <string>

#include "app/options.h"

// e.g. "Marlquin 1.0 (22 July build): camera COM4: /dev/ttyS3, rover COM1:
// /dev/ttyS0; ports 4999 debug console, 5000 camera, 5001 rover, 5002 frame
// dump, 5003 tracking; on every local address" (one line, without its line
// end). The device paths are those of the device map, so it is called once
// the map is set.
std::string startupLine(const Options& options);
