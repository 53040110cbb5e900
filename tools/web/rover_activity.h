// What the rover is doing, as the bridge's trace tells it: line following,
// tracking and frame dumps on or off, and the drive and steering of the last
// rover packets the bridge wrote (its "C2QT Really Sending" lines carry each
// packet's bytes as signed decimals). Pure code: trace bytes in, a snapshot
// out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RoverActivity {
  bool following = false;
  bool tracking = false;
  bool dumping = false;
  bool known = false;   // a packet with the drive has been seen
  int drive = 0;        // the drive of the last packet that carried one
  int steer = 0;        // likewise the steering
  std::string refusal;  // the bridge's last "Line following refused" or "stopped" line
};

class RoverActivityReader {
 public:
  // Takes trace bytes as they come (lines may be split across calls); true
  // when the activity changed.
  bool feed(const uint8_t* bytes, size_t n);
  const RoverActivity& activity() const { return activity_; }
  // The bridge restarted (its trace begins anew): nothing runs any more.
  void reset();

 private:
  bool takeLine(const std::string& line);

  RoverActivity activity_;
  std::string line_;
};

// The page's one strip of what goes on, in words: "STOP latched",
// "Following", "Drive 80, steer -3", "Tracking", "Frame dump"; "Standing
// still" when none. latched, webTracking and webDumping are what
// marlquin-web knows itself (its STOP, the tracking run and the frame it
// asked for).
std::vector<std::string> activityStrip(const RoverActivity& activity, bool latched,
                                       bool webTracking, bool webDumping);
