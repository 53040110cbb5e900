// track: colour tracking, one printed line per tracking record, until
// Ctrl+C; then "STOPTRACK".
//
// The camera connection stays open for the whole run: the bridge ends a
// tracking run when its camera client goes.
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "platform/client_console.h"
#include "protocol/framing.h"
#include "tools/client/bridge_link.h"
#include "tools/client/camera_runs.h"
#include "tools/client/client_options.h"
#include "tools/client/record_reader.h"
#include "tools/client/reply_text.h"

namespace {

constexpr int DEFAULT_SETUP_TIMEOUT_MS = 5000;
// How often the camera connection is looked at while records are awaited.
constexpr int CAMERA_CHECK_MS = 250;

// Sends one camera command and waits for its answer; the exit code on
// failure, EXIT_DONE when the camera answered.
int setUpCamera(ReplyReader& reader, platform::Socket& camera, const std::string& command,
                int timeoutMs) {
  if (!sendFramed(camera, "RC " + command + "\r")) {
    complain("the connection to the bridge's camera port failed");
    return EXIT_FAILURE_USAGE;
  }
  std::vector<uint8_t> reply;
  switch (reader.next(timeoutMs, &reply)) {
    case ReplyWait::Reply:
      if (isStatus(reply, STATUS_DEVICE_TIMEOUT)) {
        complain("the camera did not answer \"" + command +
                 "\" in time (the bridge reported a "
                 "camera time-out)");
        return EXIT_NO_ANSWER;
      }
      if (isCameraRefusal(reply)) {
        complain("the camera refused \"" + command + "\" (it answered NCK)");
        return EXIT_REFUSED;
      }
      return EXIT_DONE;
    case ReplyWait::TimedOut:
      complain("no answer on the bridge's camera port within " + timeText(timeoutMs) +
               " (is another client connected to it?)");
      return EXIT_NO_ANSWER;
    case ReplyWait::Closed:
      complain("the bridge closed its camera port");
      return EXIT_FAILURE_USAGE;
    case ReplyWait::Interrupted:
      complain("interrupted before tracking started");
      return EXIT_INTERRUPTED;
  }
  return EXIT_FAILURE_USAGE;
}

void reportCutRecord(const TrackingRecordReader& records) {
  if (records.pendingBytes() > 0) {
    complain("the last tracking record was cut short (" + std::to_string(records.pendingBytes()) +
             " of " + std::to_string(TRACKING_RECORD_SIZE) + " bytes)");
  }
}

}  // namespace

int runTrack(const ClientOptions& options) {
  auto track = connectToBridge(options, BridgePort::Track);
  if (!track) {
    return EXIT_FAILURE_USAGE;
  }
  auto camera = connectToBridge(options, BridgePort::Camera);
  if (!camera) {
    return EXIT_FAILURE_USAGE;
  }
  ReplyReader reader(camera);
  if (const int code = bringToMessageBoundary(options, BridgePort::Camera, *camera, reader);
      code != EXIT_DONE) {
    return code;
  }
  const int setupTimeout = options.timeoutMs > 0 ? options.timeoutMs : DEFAULT_SETUP_TIMEOUT_MS;
  for (const char* command : TRACKING_SETUP_COMMANDS) {
    const int result = setUpCamera(reader, *camera, command, setupTimeout);
    if (result != EXIT_DONE) return result;
  }

  // "TR ", the pan and tilt bytes the servos start from, the camera's
  // tracking command with its carriage return.
  std::string request = "TR ";
  request += static_cast<char>(options.pan);
  request += static_cast<char>(options.tilt);
  request += options.trackCommand + "\r";
  if (!sendFramed(*camera, request)) {
    complain("the connection to the bridge's camera port failed");
    return EXIT_FAILURE_USAGE;
  }
  if (options.csv) std::cout << TRACKING_CSV_HEADER << "\n" << std::flush;

  // The bridge passes on nothing of the camera's answer to the tracking
  // command: a camera that refused it (NCK) or never starts streaming shows
  // as no record at all. A stream sends records several times a second,
  // also with no target in view.
  using Clock = std::chrono::steady_clock;
  const auto requested = Clock::now();
  bool firstSeen = false;
  Clock::time_point first;
  TrackingRecordReader records;
  for (;;) {
    if (!firstSeen && Clock::now() - requested >= std::chrono::milliseconds(setupTimeout)) {
      sendFramed(*camera, "STOPTRACK");
      complain("no tracking record within " + timeText(setupTimeout) + " of \"" +
               options.trackCommand +
               "\": the camera did not start tracking (it may have refused the command)");
      return EXIT_NO_ANSWER;
    }
    const auto ready = platform::waitForInput(track.get(), false, CAMERA_CHECK_MS);
    if (ready.interrupted) break;
    if (ready.socket) {
      uint8_t chunk[1024];
      const long got = platform::receiveSome(*track, chunk, sizeof chunk);
      if (got <= 0) {
        complain("the bridge closed its tracking port");
        reportCutRecord(records);
        return EXIT_FAILURE_USAGE;
      }
      for (long i = 0; i < got; ++i) {
        if (records.feed(chunk[i])) {
          const auto now = Clock::now();
          if (!firstSeen) first = now;
          firstSeen = true;
          if (options.csv) {
            std::cout << std::chrono::duration_cast<std::chrono::milliseconds>(now - first).count()
                      << ",";
          }
          std::cout << formatTrackingRecord(records.fields(), options.csv) << "\n";
        }
      }
      std::cout << std::flush;
      if (!std::cout) break;  // the reader of our output has gone
    }
    // Anything on the camera port now (line-following text, a late answer)
    // is not ours; a close there has ended the tracking run.
    if (platform::waitReadable(*camera, 0)) {
      uint8_t ignored[1024];
      if (platform::receiveSome(*camera, ignored, sizeof ignored) <= 0) {
        complain("the bridge closed its camera port; tracking has ended");
        reportCutRecord(records);
        return EXIT_FAILURE_USAGE;
      }
    }
  }

  sendFramed(*camera, "STOPTRACK");
  reportCutRecord(records);
  std::cerr << "marlquin-client: tracking stopped\n";
  return EXIT_DONE;
}
