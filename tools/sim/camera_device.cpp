#include "tools/sim/camera_device.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "tools/sim/camera_commands.h"
#include "tools/sim/event_log.h"
#include "tools/sim/paced_writer.h"
#include "tools/sim/synthetic_scene.h"

namespace sim {

namespace {

constexpr int POLL_MS = 10;
// One frame at the default clock (register 17 = 2): 17 frames per second.
constexpr double FRAME_MS_AT_DEFAULT_CLOCK = 1000.0 / 17.0;

class Camera {
 public:
  Camera(const CameraDeviceOptions& options, const SharedServos* servos,
         const std::atomic<bool>& stop)
      : options_(options),
        servos_(servos),
        stop_(stop),
        writer_(*options.line, options.paced, stop),
        started_(Clock::now()) {
    writer_.tapTo(options.wire);
  }

  void run() {
    while (!stop_.load()) {
      // Bytes left over from an earlier read or a stream go first; the pty is read only when
      // inbox_ is empty.
      if (inbox_.empty() && !readInput(POLL_MS)) continue;
      const uint8_t byte = inbox_.front();
      inbox_.pop_front();
      CommandLine line;
      if (reader_.feed(byte, &line)) handleLine(line);
    }
  }

 private:
  // Reads what has come, waiting at most timeoutMs; false when nothing did.
  bool readInput(int timeoutMs) {
    uint8_t input[512];
    const long got = options_.line->readSome(input, sizeof input, timeoutMs);
    if (got < 0) {
      std::this_thread::sleep_for(
          std::chrono::milliseconds(timeoutMs));  // the line failed; try again
      return false;
    }
    options_.wire.read(input, static_cast<size_t>(got));
    inbox_.insert(inbox_.end(), input, input + got);
    return got > 0;
  }

  void send(const std::string& bytes) {
    if (!options_.silent) writer_.write(bytes);
  }

  std::chrono::duration<double, std::milli> framePeriod() const {
    // The period grows with the register: 2 gives 58.8 ms, 5 gives 147 ms. A register of 0 counts
    // as 1, as a zero period would make nextFrame() divide by zero.
    return std::chrono::duration<double, std::milli>(FRAME_MS_AT_DEFAULT_CLOCK *
                                                     std::max(1, settings_.clockRegister) / 2.0);
  }

  // The start of the camera's next frame after now.
  Clock::time_point nextFrame() const {
    const auto period = std::chrono::duration_cast<Clock::duration>(framePeriod());
    const auto since = Clock::now() - started_;
    // The integer division drops the part of a frame already gone: 100 ms after the start, 100 /
    // 58.8 gives 1, so the next frame is number 2, at 117.6 ms.
    return started_ + (since / period + 1) * period;
  }

  double seconds() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  TrackedBlob currentBlob() const {
    if (!settings_.middleMass) {
      const double column =
          options_.lineColumn >= 0 ? options_.lineColumn : movingLineColumn(seconds());
      return lineInView(column, settings_.window);
    }
    // Without shared servos both axes stand at 128, so the target moves in view only by its own
    // motion.
    const int pan = servos_ ? servos_->pan.load() : 128;
    const int tilt = servos_ ? servos_->tilt.load() : 128;
    return targetInView(targetAim(seconds()), pan, tilt, settings_.window);
  }

  std::string packet() const {
    return trackingPacketBytes(currentBlob(), settings_.middleMass,
                               (settings_.rawMode & RAW_OUTPUT) != 0);
  }

  // Sleeps until `until`, waking for the stop flag.
  void pauseUntil(Clock::time_point until) {
    while (!stop_.load() && Clock::now() < until) {
      // The time left can turn negative between the loop's test and this line; sleep_for then
      // returns at once. The explicit type is needed because the two durations differ.
      std::this_thread::sleep_for(
          std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(POLL_MS)));
    }
  }

  void handleLine(const CommandLine& line) {
    printEvent("camera command " + printableText(line.text) + (line.tooLong ? "..." : ""));
    const CameraAnswer answer =
        line.tooLong ? answerTooLong(settings_) : answerCommand(line.text, &settings_);
    send(answer.reply);
    // dump() writes its frame through writer_ and not through send(), so a silent camera must turn
    // back before the actions.
    if (options_.silent) return;
    switch (answer.action) {
      case CameraAction::none:
        break;
      case CameraAction::trackOnce:
        send(packet() + PROMPT_TEXT);
        break;
      case CameraAction::trackStream:
        stream();
        break;
      case CameraAction::frameDump:
        dump();
        break;
    }
  }

  // One packet per frame until a carriage return comes; the packet under
  // way is finished first, then the prompt. With streamForMs, the packets
  // stop after that long, and the stream waits silent for its carriage
  // return.
  void stream() {
    Clock::time_point due = nextFrame();
    const Clock::time_point silentFrom =
        options_.streamForMs < 0 ? Clock::time_point::max()
                                 : Clock::now() + std::chrono::milliseconds(options_.streamForMs);
    for (;;) {
      while (!inbox_.empty()) {
        const uint8_t byte = inbox_.front();
        inbox_.pop_front();
        if (byte == '\r') {
          send(PROMPT_TEXT);
          printEvent("camera stream stopped");
          return;
        }
      }
      if (stop_.load()) return;
      const auto now = Clock::now();
      if (now >= due) {
        if (now < silentFrom) send(packet());
        due += std::chrono::duration_cast<Clock::duration>(framePeriod());
        if (due < Clock::now()) due = nextFrame();  // fell behind (a slow reader): skip frames
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
      readInput(static_cast<int>(std::clamp<long long>(left, 1, POLL_MS)));
    }
  }

  // The frame starts with the camera's next frame (or after the set delay).
  void dump() {
    // A set delay counts from the moment the reply has left the line, not from when it was handed
    // to the writer.
    const auto start = options_.frameDelayMs >= 0
                           ? writer_.lineFreeAt() + std::chrono::milliseconds(options_.frameDelayMs)
                           : nextFrame();
    pauseUntil(std::max(start, Clock::now()));
    if (stop_.load()) return;
    printEvent("camera dump started");
    const std::string frame = syntheticFrame(options_.frameColumns, options_.frameRows);
    // False means stop or a failed line: no "done" event and no prompt follow a broken-off frame.
    if (!writer_.write(frame)) return;
    printEvent("camera dump done " + std::to_string(frame.size()) + " bytes");
    send(PROMPT_TEXT);
  }

  // These three are references or pointers to the caller's objects, which must outlive the camera.
  const CameraDeviceOptions& options_;
  const SharedServos* servos_;
  const std::atomic<bool>& stop_;
  PacedWriter writer_;
  const Clock::time_point started_;
  CameraSettings settings_;
  CommandLineReader reader_;
  std::deque<uint8_t> inbox_;
};

}  // namespace

void runCameraDevice(const CameraDeviceOptions& options, const SharedServos* servos,
                     const std::atomic<bool>& stop) {
  Camera camera(options, servos, stop);
  camera.run();
}

}  // namespace sim
