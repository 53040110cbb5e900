// The rover as the page drives it: what goes to the bridge's rover port
// (rover_outbox.h, written by one thread so that a stop goes ahead of
// everything), the dead-man and the latching STOP (drive_guard.h), whose
// turn it is to drive, and what the rover is doing as the trace tells it
// (rover_activity.h), which is the "rover" event the pages show.
//
// Threads: the rover link's thread feeds the answers, the debug link's the
// trace; the HTTP handlers send the commands. Lock order: publishMutex_,
// then what cameraUse reads, then mutex_, then the guard's (json() reads its
// snapshot). The guard and the outbox each have their own lock and take
// none of these.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/mutex.h"
#include "protocol/framing.h"
#include "tools/web/command_outcome.h"
#include "tools/web/drive_guard.h"
#include "tools/web/event_hub.h"
#include "tools/web/page_notices.h"
#include "tools/web/port_link.h"
#include "tools/web/rover_activity.h"
#include "tools/web/rover_outbox.h"

class RoverLink {
 public:
  // How long a STOP, and a queued rover message, may take to be written.
  static constexpr int STOP_WAIT_MS = 1500;
  static constexpr int ROVER_WAIT_MS = 3000;

  // What marlquin-web itself does with the camera, for the rover's strip.
  struct CameraUse {
    bool tracking = false;
    bool dumping = false;
  };

  RoverLink(PortLink& rover, PortLink& console, EventHub& hub, PageNotices& notices,
            std::function<CameraUse()> cameraUse);
  RoverLink(const RoverLink&) = delete;
  RoverLink& operator=(const RoverLink&) = delete;

  void start();
  // A drive that a page holds ends with us; then the writer and the guard.
  void shutDown();

  // The operator's STOP: the rover's stop packet and the end of line
  // following, at once, and the latch (drive_guard.h).
  CommandOutcome stopRover();
  // Lets the latch go; moves nothing.
  CommandOutcome release();
  // Motion (follow, drive, steer) is refused with 409 while STOP is latched
  // or another sender holds control (drive_guard.h).
  CommandOutcome follow(const DriveGuard::Sender& sender);
  // payload: "RM " and the drive packet of value (web_commands.h); sender:
  // who asked, whose departure stops the drive.
  CommandOutcome drive(const std::string& payload, int value, const DriveGuard::Sender& sender);
  CommandOutcome steer(const std::string& payload, const DriveGuard::Sender& sender);
  CommandOutcome takeControl(const DriveGuard::Sender& sender);
  CommandOutcome releaseControl(const DriveGuard::Sender& sender);
  // A page's event stream has ended.
  void senderLeft(const std::string& sender);
  // Queues one message for the rover port and waits for it to be written.
  CommandOutcome send(const std::string& payload, bool expectsAnswer);

  // The rover port has connected: its answers start afresh, and the first
  // one awaited is the greeting's.
  void roverPortUp();
  // The debug port has connected: a new start of the bridge, whose trace
  // begins anew.
  void consoleUp();
  // After the port's change is published: the dead-man hears of it.
  void linkChanged(bool roverPort, bool connected);
  void onRoverBytes(const uint8_t* bytes, size_t n);
  void onTrace(const uint8_t* bytes, size_t n);

  nlohmann::json json(const CameraUse& use);
  // The "rover" event.
  void publish();

 private:
  DriveGuard::StopOutcome writeStop(bool operatorStop);
  static CommandOutcome refused(const DriveGuard::Refusal& refusal);
  static CommandOutcome notConnected();

  PortLink& rover_;
  PortLink& console_;
  EventHub& hub_;
  PageNotices& notices_;
  const std::function<CameraUse()> cameraUse_;

  // Each event published under it, so that the last one sent is the last
  // one made, whatever thread made it.
  platform::Mutex publishMutex_;
  platform::Mutex mutex_;
  ReplyDecoder roverDecoder_ GUARDED_BY(mutex_);  // the answers, which pace what is sent
  RoverActivityReader activity_ GUARDED_BY(mutex_);

  RoverOutbox outbox_;  // what goes to the rover port
  DriveGuard guard_;    // the dead-man and the latch
};
