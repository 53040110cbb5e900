// marlquin-web's side of the bridge: the five ports held open (and opened
// again after a restart), what has come from them (the latest frame, the
// tracking records, the trace) and the commands the page sends.
//
// Everything that arrives is also put on the event hub for the browsers.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/framing.h"
#include "protocol/tracking_record.h"
#include "tools/client/frame_image.h"
#include "tools/client/record_reader.h"
#include "tools/web/drive_guard.h"
#include "tools/web/dump_assembler.h"
#include "tools/web/event_hub.h"
#include "tools/web/port_link.h"
#include "tools/web/rover_activity.h"
#include "tools/web/rover_outbox.h"
#include "tools/web/web_commands.h"

class BridgeSession {
 public:
  enum Port { DEBUG, CAMERA, ROVER, DUMP, TRACK, PORT_COUNT };

  // A frame's first byte must come within this after "DF"; once bytes
  // come, a pause this long means the rest is not coming.
  static constexpr int FIRST_BYTE_TIMEOUT_MS = 15000;
  static constexpr int GAP_TIMEOUT_MS = 2000;
  static constexpr int CAMERA_ANSWER_TIMEOUT_MS = 5000;
  static constexpr int PROGRESS_INTERVAL_MS = 100;
  // How long a STOP, and a queued rover message, may take to be written.
  static constexpr int STOP_WAIT_MS = 1500;
  static constexpr int ROVER_WAIT_MS = 3000;

  BridgeSession(const std::string& host, int portBase, EventHub& hub);
  ~BridgeSession();  // stop()
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  void start();
  void stop();

  // What a command did: an HTTP status (200, or 4xx/503 with error in
  // words) and what the page may show.
  struct Outcome {
    int status = 200;
    std::string error;
    nlohmann::json result = nlohmann::json::object();
  };

  Outcome takeFrame();
  Outcome startTracking(const TrackRequest& request);
  Outcome stopTracking();
  // The operator's STOP: the rover's stop packet and the end of line
  // following, at once, and the latch (drive_guard.h).
  Outcome stopRover();
  // Lets the latch go; moves nothing.
  Outcome release();
  // Motion (follow, drive, steer) is refused with 409 while STOP is latched
  // or another sender holds control (drive_guard.h).
  Outcome follow(const DriveGuard::Sender& sender);
  // payload: "RM " and the drive packet of value (web_commands.h); sender:
  // who asked, whose departure stops the drive.
  Outcome drive(const std::string& payload, int value, const DriveGuard::Sender& sender);
  Outcome steer(const std::string& payload, const DriveGuard::Sender& sender);
  Outcome takeControl(const DriveGuard::Sender& sender);
  Outcome releaseControl(const DriveGuard::Sender& sender);
  // The servo packet ("RM " and the packet) that points the camera at pan
  // and tilt, which the state then shows.
  Outcome pointCamera(const std::string& payload, int pan, int tilt);
  // A page's event stream has ended.
  void senderLeft(const std::string& sender);
  // line with its CR LF.
  Outcome sendConsole(const std::string& line);

  nlohmann::json state();

  struct Picture {
    int64_t id = 0;
    std::vector<uint8_t> png;
  };
  // The latest whole frame as PNG; false before the first. Only the latest
  // is kept.
  bool latestPicture(Picture* picture);

 private:
  using Clock = std::chrono::steady_clock;

  void onChange(Port port, bool connected, const std::string& error);
  void onCameraBytes(const uint8_t* bytes, size_t n);
  void onDumpBytes(const uint8_t* bytes, size_t n);
  void onTrackBytes(const uint8_t* bytes, size_t n);
  void onTraceBytes(const uint8_t* bytes, size_t n);
  // arrivedMs: when the dump's last byte came (wallClockMs).
  void finishDump(std::vector<uint8_t> bytes, double arrivedMs);
  void dropPartialDump(const std::string& why);
  void tick();
  void runTicker();

  // Sends one camera command ("RM 1") and waits for its answer.
  Outcome askCamera(const std::string& command);
  Outcome sendFramedOn(Port port, const std::string& payload);
  // Queues one message for the rover port and waits for it to be written.
  Outcome sendToRover(const std::string& payload, bool expectsAnswer);
  Outcome notConnectedToRover();
  static Outcome refused(const DriveGuard::Refusal& refusal);
  void onRoverBytes(const uint8_t* bytes, size_t n);
  DriveGuard::StopOutcome writeStop(bool operatorStop);

  // An error for the top of the page; source names what failed ("camera",
  // "frame", "rover", "port:debug"...), and the error goes once that works
  // again (resolved).
  void noteError(const std::string& text, const std::string& source);
  void resolved(const std::string& source);
  // The newest of name (of key, where name has several kinds).
  void publish(const std::string& name, const nlohmann::json& data);
  void publish(const std::string& key, const std::string& name, const nlohmann::json& data);
  void publishRover();
  nlohmann::json portsJson();                          // REQUIRES: mutex_ held
  nlohmann::json progressJson(Clock::time_point now);  // likewise
  nlohmann::json roverJson();                          // likewise

  EventHub& hub_;
  const std::string host_;
  const int portBase_;
  std::array<std::unique_ptr<PortLink>, PORT_COUNT> links_;

  std::mutex mutex_;  // guards everything below up to cameraExchange_
  std::array<bool, PORT_COUNT> connected_{};
  std::string lastError_;
  std::string lastErrorSource_;
  double lastErrorTime_ = 0;
  RoverActivityReader activity_;  // from the trace
  // The frame dump.
  DumpAssembler dump_;
  bool dumpRequested_ = false;
  Clock::time_point dumpRequestedAt_{};
  double dumpRequestedWallMs_ = 0;
  int dumpRequestedPan_ = 0, dumpRequestedTilt_ = 0;  // the servos when "DF" went out
  Clock::time_point lastDumpByteAt_{};
  size_t expectedDumpBytes_ = 0;  // the last frame's size; 0 before the first
  std::optional<Picture> picture_;
  nlohmann::json frameInfo_;  // null before the first frame
  int64_t nextFrameId_ = 1;
  // Each frame is encoded once, whoever asked for it and however many
  // viewers load it.
  int64_t frameEncodings_ = 0;
  // Tracking.
  TrackingRecordReader records_;
  bool trackingRequested_ = false;
  nlohmann::json lastRecord_;   // null before the first
  int pan_ = 145, tilt_ = 115;  // the bridge's own starting positions
  // Camera answers awaited by askCamera.
  ReplyDecoder cameraDecoder_;
  std::deque<std::vector<uint8_t>> cameraReplies_;
  std::condition_variable cameraReplied_;
  // The rover port's answers, which pace what is sent there.
  ReplyDecoder roverDecoder_;
  bool stopping_ = false;
  std::condition_variable tickerWake_;

  std::mutex cameraExchange_;  // one camera command and its answer at a time
  // Each with its own lock; neither takes mutex_. Lock order: mutex_, then
  // the guard's (roverJson reads its snapshot).
  RoverOutbox outbox_;  // what goes to the rover port
  DriveGuard guard_;    // the dead-man and the latch
  std::thread ticker_;
  bool started_ = false;
};
