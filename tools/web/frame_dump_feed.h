// Frame dumps as the page sees them: the dump asked for ("DF" on the camera
// port), its bytes from the bridge's frame-dump port, and the latest whole
// frame, encoded once as PNG for every viewer. A ticker of its own sends
// the dump's progress ten times a second and holds it to its time limits.
//
// Threads: the dump link's thread calls onBytes and portLost; the HTTP
// handlers take frames and read the picture; the ticker ticks. Events are
// published, and the camera written, with mutex_ let go.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "tools/web/camera_aim.h"
#include "tools/web/camera_exchange.h"
#include "tools/web/command_outcome.h"
#include "tools/web/dump_assembler.h"
#include "tools/web/event_hub.h"
#include "tools/web/page_notices.h"

class FrameDumpFeed {
 public:
  // A frame's first byte must come within this after "DF"; once bytes
  // come, a pause this long means the rest is not coming.
  static constexpr int FIRST_BYTE_TIMEOUT_MS = 15000;
  static constexpr int GAP_TIMEOUT_MS = 2000;
  static constexpr int PROGRESS_INTERVAL_MS = 100;

  // send: one framed message on the camera port.
  FrameDumpFeed(CameraExchange::SendFramed send, CameraAim& aim, EventHub& hub,
                PageNotices& notices);
  ~FrameDumpFeed();  // stop()
  FrameDumpFeed(const FrameDumpFeed&) = delete;
  FrameDumpFeed& operator=(const FrameDumpFeed&) = delete;

  void start();  // the ticker
  void stop();

  // Asks the camera for a frame; while one is under way, that one answers
  // this request too ({"pending": true}). The caller has checked that the
  // ports are there and the camera is free.
  CommandOutcome take();

  // A dump asked for or arriving: the camera is busy with it.
  bool busy();
  struct Snapshot {
    bool busy = false;
    nlohmann::json frame;     // the latest frame's facts; null before the first
    nlohmann::json progress;  // {"active": false} when no dump is under way
    int64_t encodings = 0;    // each frame is encoded once, however many load it
  };
  Snapshot snapshot();

  struct Picture {
    int64_t id = 0;
    std::vector<uint8_t> png;
  };
  // The latest whole frame as PNG; false before the first. Only the latest
  // is kept.
  bool latestPicture(Picture* picture);

  // The frame-dump port has gone: a frame asked for will not come, and one
  // half come is dropped; what was dropped is said in the text returned
  // ("" for nothing), which the caller reports after the port's change.
  std::string portLost();
  // The page's progress bar ends.
  void publishIdle();
  void onBytes(const uint8_t* bytes, size_t n);

 private:
  using Clock = std::chrono::steady_clock;

  // arrivedMs: when the dump's last byte came (wallClockMs).
  void finish(std::vector<uint8_t> bytes, double arrivedMs);
  void tick();
  void runTicker();
  void dropped(const std::string& why);  // the page is told, its progress bar ends
  nlohmann::json progressJson(Clock::time_point now) REQUIRES(mutex_);
  bool busyLocked() REQUIRES(mutex_) { return requested_ || !dump_.bytes().empty(); }

  const CameraExchange::SendFramed send_;
  CameraAim& aim_;
  EventHub& hub_;
  PageNotices& notices_;

  platform::Mutex mutex_;
  DumpAssembler dump_ GUARDED_BY(mutex_);
  bool requested_ GUARDED_BY(mutex_) = false;
  Clock::time_point requestedAt_ GUARDED_BY(mutex_){};
  double requestedWallMs_ GUARDED_BY(mutex_) = 0;
  PanTilt requestedAim_ GUARDED_BY(mutex_);  // the servos when "DF" went out
  Clock::time_point lastByteAt_ GUARDED_BY(mutex_){};
  size_t expectedBytes_ GUARDED_BY(mutex_) = 0;  // the last frame's size; 0 before the first
  std::optional<Picture> picture_ GUARDED_BY(mutex_);
  nlohmann::json frameInfo_ GUARDED_BY(mutex_);  // null before the first frame
  int64_t nextFrameId_ GUARDED_BY(mutex_) = 1;
  int64_t encodings_ GUARDED_BY(mutex_) = 0;

  platform::Mutex tickerMutex_;
  platform::CondVar tickerWake_;
  bool stopping_ GUARDED_BY(tickerMutex_) = false;
  std::thread ticker_;
};
