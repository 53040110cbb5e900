// The bridge's five TCP ports: a base and the offset of each port from it.
// The bridge, its client and its browser view all count from here.
#pragma once

constexpr int DEBUG_PORT_OFFSET = 0, CAMERA_PORT_OFFSET = 1, ROVER_PORT_OFFSET = 2,
              DUMP_PORT_OFFSET = 3, TRACK_PORT_OFFSET = 4;

constexpr int DEFAULT_PORT_BASE = 4999;
// The highest base that leaves room for the ports after it (65531).
constexpr int MAX_PORT_BASE = 65535 - TRACK_PORT_OFFSET;
