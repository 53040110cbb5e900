// marlquin-web's side of the bridge: the five ports held open (and opened
// again after a restart), and the jobs that what comes from them and what
// the page asks go to, each with its own lock:
//   - the frame dump (frame_dump_feed.h): frames asked for, their bytes,
//     the latest picture;
//   - the tracking runs (tracking_runs.h): runs asked for and their records;
//   - the camera exchange (camera_exchange.h): camera commands that wait for
//     their answers;
//   - the rover link (rover_link.h): drive, steering, STOP and control.
// What the session itself keeps is which ports are connected; it settles
// what the jobs share: the camera, which a frame dump and a tracking run
// never hold at once, and the camera's aim (camera_aim.h).
//
// Everything that arrives is also put on the event hub for the browsers.
#pragma once

#include <array>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/mutex.h"
#include "tools/web/camera_aim.h"
#include "tools/web/camera_exchange.h"
#include "tools/web/command_outcome.h"
#include "tools/web/event_hub.h"
#include "tools/web/frame_dump_feed.h"
#include "tools/web/page_notices.h"
#include "tools/web/port_link.h"
#include "tools/web/rover_link.h"
#include "tools/web/tracking_runs.h"
#include "tools/web/web_commands.h"

class BridgeSession {
 public:
  enum Port { DEBUG, CAMERA, ROVER, DUMP, TRACK, PORT_COUNT };

  BridgeSession(const std::string& host, int portBase, EventHub& hub);
  ~BridgeSession();  // stop()
  BridgeSession(const BridgeSession&) = delete;
  BridgeSession& operator=(const BridgeSession&) = delete;

  void start();
  void stop();

  // The camera's commands: a frame and tracking each need their ports and
  // the camera to themselves (409 while the other holds it).
  CommandOutcome takeFrame();
  CommandOutcome startTracking(const TrackRequest& request);
  CommandOutcome stopTracking();
  // The servo packet ("RM " and the packet) that points the camera at pan
  // and tilt, which the state then shows.
  CommandOutcome pointCamera(const std::string& payload, int pan, int tilt);
  // line with its CR LF.
  CommandOutcome sendConsole(const std::string& line);

  RoverLink& rover() { return rover_; }
  FrameDumpFeed& frames() { return frames_; }

  // Everything the page shows, each job's part as one moment of that job.
  nlohmann::json state();

 private:
  // A link whose handlers hand what comes to the job it is for; made
  // before the jobs, started after them.
  std::unique_ptr<PortLink> makeLink(Port port);
  void onChange(Port port, bool connected, const std::string& error);
  void onBytes(Port port, const uint8_t* bytes, size_t n);
  CommandOutcome sendFramedOn(Port port, const std::string& payload);
  // What the jobs write to the camera port with.
  CameraExchange::SendFramed cameraSender();
  nlohmann::json portsJson() REQUIRES(portsMutex_);
  // Whether each port is connected; false when any of them is not, with
  // which in *missing ("tracking port").
  bool connectedTo(std::initializer_list<Port> ports, std::string* missing);

  EventHub& hub_;
  const std::string host_;
  const int portBase_;
  std::array<std::unique_ptr<PortLink>, PORT_COUNT> links_;

  platform::Mutex portsMutex_;
  // As the links last told: set before the jobs hear of a change, so that
  // a command is refused from the moment its port has gone.
  std::array<bool, PORT_COUNT> connected_ GUARDED_BY(portsMutex_){};

  PageNotices notices_;
  CameraAim aim_;
  CameraExchange camera_;
  FrameDumpFeed frames_;
  TrackingRuns tracking_;
  RoverLink rover_;
  bool started_ = false;
};
