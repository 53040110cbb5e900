// dump: one camera frame from the frame-dump port, written as a picture.
//
// The frame-dump port is connected before the frame is asked for on the
// camera port, so the bridge has our connection when it sends the frame.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/client_console.h"
#include "platform/standard_streams.h"
#include "protocol/frame_format.h"
#include "tools/client/bridge_link.h"
#include "tools/client/camera_runs.h"
#include "tools/client/client_options.h"
#include "tools/client/frame_image.h"
#include "tools/client/image_file.h"
#include "tools/client/progress_bar.h"
#include "tools/client/reply_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// The camera needs about three seconds for a frame at 115200 baud; the
// bridge sends it once it is whole. A frame whose first byte has not come
// after this is taken as lost.
constexpr int DEFAULT_FIRST_BYTE_TIMEOUT_MS = 15000;
// The frame's time on the wire at 115200 baud (11520 bytes a second).
constexpr double FRAME_WIRE_SECONDS = FRAME_BYTES / 11520.0;
// Once bytes come, a pause this long means the rest is not coming.
constexpr int GAP_TIMEOUT_MS = 2000;
constexpr int TERMINAL_REFRESH_MS = 100;
constexpr int LOG_REFRESH_MS = 1000;  // standard error is a file or pipe

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class Progress {
 public:
  Progress() : terminal_(platform::standardErrorIsTerminal()), start_(Clock::now()) {}
  void update(size_t received, bool force = false) {
    const auto now = Clock::now();
    const int interval = terminal_ ? TERMINAL_REFRESH_MS : LOG_REFRESH_MS;
    if (!force && now - lastShown_ < std::chrono::milliseconds(interval)) return;
    lastShown_ = now;
    const std::string line =
        progressLine(received, FRAME_BYTES, secondsSince(start_), FRAME_WIRE_SECONDS);
    std::cerr << (terminal_ ? "\r" + line : line + "\n") << std::flush;
    shownOnTerminal_ = terminal_;
  }
  void finish(size_t received) {
    update(received, true);
    if (shownOnTerminal_) std::cerr << "\n" << std::flush;
  }

 private:
  bool terminal_;
  bool shownOnTerminal_ = false;
  Clock::time_point start_;
  Clock::time_point lastShown_{};
};

// Tells the bridge to abandon a dump we no longer wait for.
void abandonDump(platform::Socket& camera) { sendFramed(camera, "STOPDF"); }

// Before the capture: a folder that is not there, or a file that may not be
// written, would otherwise be found three seconds later.
int checkOutput(const std::string& path) {
  if (isPngName(path) && !pngSupported()) {
    complain("this marlquin-client was built without PNG support; use a .ppm name");
    return EXIT_FAILURE_USAGE;
  }
  std::string notWritable;
  if (!checkImageFileWritable(path, &notWritable)) {
    complain(notWritable);
    return EXIT_FAILURE_USAGE;
  }
  return EXIT_DONE;
}

// Asks for the frame on the camera port, once that port is at a message
// boundary.
int askForFrame(const ClientOptions& options, platform::Socket& camera,
                ReplyReader& cameraReplies) {
  if (const int code = bringToMessageBoundary(options, BridgePort::Camera, camera, cameraReplies);
      code != EXIT_DONE) {
    return code;
  }
  if (!sendFramed(camera, "DF")) {
    complain("the connection to the bridge's camera port failed");
    return EXIT_FAILURE_USAGE;
  }
  return EXIT_DONE;
}

// Receives the frame from the frame-dump port into *bytes until the bridge
// ends it, the rest stops coming or the port closes; the progress bar shows
// how far it has come. EXIT_DONE when there are bytes to decode.
int receiveFrame(const ClientOptions& options, platform::Socket& dump, platform::Socket& camera,
                 std::vector<uint8_t>* bytes) {
  const int firstByteTimeout =
      options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_FIRST_BYTE_TIMEOUT_MS;
  const auto start = Clock::now();
  auto lastByte = start;
  DumpEndWatch end;
  bool complete = false, closed = false;
  Progress progress;
  progress.update(0, true);

  while (!complete) {
    const auto ready = platform::waitForInput(&dump, false, TERMINAL_REFRESH_MS);
    if (ready.interrupted) {
      abandonDump(camera);
      progress.finish(bytes->size());
      complain("interrupted; no picture written");
      return EXIT_INTERRUPTED;
    }
    if (ready.socket) {
      uint8_t chunk[8192];
      const long got = platform::receiveSome(dump, chunk, sizeof chunk);
      if (got <= 0) {
        closed = true;
        break;
      }
      for (long i = 0; i < got && !complete; ++i) complete = end.ends(chunk[i]);
      bytes->insert(bytes->end(), chunk, chunk + got);
      lastByte = Clock::now();
    }
    progress.update(bytes->size());
    if (bytes->empty() && Clock::now() - start >= std::chrono::milliseconds(firstByteTimeout)) {
      abandonDump(camera);
      progress.finish(0);
      complain("no frame arrived on the frame-dump port within " + timeText(firstByteTimeout) +
               " (the camera did not answer, or another client holds the frame-dump port)");
      return EXIT_NO_ANSWER;
    }
    if (!bytes->empty() && Clock::now() - lastByte >= std::chrono::milliseconds(GAP_TIMEOUT_MS)) {
      break;  // the rest of the frame is not coming
    }
  }
  progress.finish(bytes->size());
  if (closed && bytes->empty()) {
    complain("the bridge closed the frame-dump port before a frame arrived");
    return EXIT_FAILURE_USAGE;
  }
  return EXIT_DONE;
}

// Decodes what arrived and writes the picture of it; a frame cut short is
// still written, and said so.
int writePicture(const std::string& path, const std::vector<uint8_t>& bytes) {
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  if (decode.image.width == 0) {
    complain("the dump held no picture: " + std::to_string(bytes.size()) +
             " byte(s) without a single pixel; nothing written");
    return EXIT_NO_ANSWER;
  }
  if (platform::interruptRequested()) {
    complain("interrupted; no picture written");
    return EXIT_INTERRUPTED;
  }
  std::string error;
  if (!writeImageFile(path, decode.image, &error)) {
    complain(error);
    return EXIT_FAILURE_USAGE;
  }
  std::cout << "wrote " << path << ": " << decode.image.width << " x " << decode.image.height
            << " pixels from " << bytes.size() << " bytes\n"
            << std::flush;
  if (frameCutShort(decode)) {
    complain("the frame was cut short (" + describeFrameProblems(decode) +
             "); the picture shows what arrived");
    return EXIT_NO_ANSWER;
  }
  if (frameIrregular(decode)) complain("the frame was irregular: " + describeFrameProblems(decode));
  return EXIT_DONE;
}

}  // namespace

int runDump(const ClientOptions& options) {
  if (const int code = checkOutput(options.outputPath); code != EXIT_DONE) return code;
  auto dump = connectToBridge(options, BridgePort::Dump);
  if (!dump) return EXIT_FAILURE_USAGE;
  auto camera = connectToBridge(options, BridgePort::Camera);
  if (!camera) return EXIT_FAILURE_USAGE;
  ReplyReader cameraReplies(camera);
  if (const int code = askForFrame(options, *camera, cameraReplies); code != EXIT_DONE) return code;
  std::vector<uint8_t> bytes;
  if (const int code = receiveFrame(options, *dump, *camera, &bytes); code != EXIT_DONE) {
    return code;
  }
  return writePicture(options.outputPath, bytes);
}
