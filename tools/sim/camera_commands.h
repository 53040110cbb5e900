// The simulated camera's command language, as pure code: the reading of
// command lines from the byte stream and the answer to each line.
//
// A command is two letters (any case), optional decimal arguments separated
// by blanks, ended by a carriage return. Success answers "ACK\r", failure
// (unknown command, wrong number of arguments, an argument that is not a
// number from 0 to 255) "NCK\r"; then the camera sends its ':' prompt. A
// command that starts a tracking stream or a frame dump sends its prompt
// only when the stream or dump has ended.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/frame_format.h"

namespace sim {

// Longest command line the camera takes, carriage return not counted.
constexpr size_t COMMAND_LINE_LIMIT = 127;

// Raw-mode bits (RM).
constexpr int RAW_OUTPUT = 1;      // packets as bytes led by 255
constexpr int ACK_SUPPRESSED = 2;  // no ACK/NCK; the ':' prompt still comes
constexpr int RAW_INPUT = 4;       // kept, not acted on

constexpr char CAMERA_VERSION[] = "SIMCAM v1.12";

// The prompt as the camera sends it, after each answer.
inline const std::string PROMPT_TEXT(1, static_cast<char>(CAMERA_PROMPT));

// 1-based corners, inclusive.
struct CameraWindow {
  int x1 = 1, y1 = 1, x2 = CAMERA_COLUMNS, y2 = CAMERA_ROWS;
};

// The camera's settings. The simulated camera starts in raw-output mode, so
// that a tracking request works without a set-up first; RS and "RM 0" give
// the ASCII output.
struct CameraSettings {
  int rawMode = RAW_OUTPUT;
  bool middleMass = true;                             // MM: M packets; off: C packets
  bool noiseFilter = false;                           // NF
  bool pollMode = false;                              // PM: one packet per TC
  CameraWindow window;                                // SW
  std::array<int, 6> colour{200, 240, 0, 40, 0, 40};  // TC: Rmin Rmax Gmin Gmax Bmin Bmax
  int clockRegister = 2;        // CR 17: 2 = 17 frames per second, higher is slower
  int colourModeRegister = 40;  // CR 18
  int exposureRegister = 33;    // CR 19
};

// What the camera does after the immediate reply.
enum class CameraAction { none, trackStream, trackOnce, frameDump };

struct CameraAnswer {
  std::string reply;  // sent at once; with action none it ends with the ':' prompt
  CameraAction action = CameraAction::none;
};

// Answers one command line (without its carriage return) and applies it to
// *settings.
CameraAnswer answerCommand(std::string_view line, CameraSettings* settings);
// The answer to a line longer than COMMAND_LINE_LIMIT.
CameraAnswer answerTooLong(const CameraSettings& settings);

// Collects command lines from the byte stream. A line feed is ignored.
struct CommandLine {
  std::string text;  // at most COMMAND_LINE_LIMIT bytes
  bool tooLong = false;
};
class CommandLineReader {
 public:
  // True when byte ends a line; *line then holds it and the reader starts
  // the next one.
  bool feed(uint8_t byte, CommandLine* line);

 private:
  std::string text_;
  bool tooLong_ = false;
};

}  // namespace sim
