// Colour tracking as the page sees it: the run it asked for (the camera set
// up, then the camera server's tracking request) and the records that come
// on the bridge's tracking port, each an event ("track") for the pages and
// each moving the camera's aim.
//
// Threads: the tracking link's thread calls linkUp and onBytes; the HTTP
// handlers start and stop runs. Events are published with mutex_ let go;
// a run's set-up holds the camera's turn (camera_exchange.h), never mutex_.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/mutex.h"
#include "tools/client/record_reader.h"
#include "tools/web/camera_aim.h"
#include "tools/web/camera_exchange.h"
#include "tools/web/command_outcome.h"
#include "tools/web/event_hub.h"
#include "tools/web/page_notices.h"
#include "tools/web/web_commands.h"

class TrackingRuns {
 public:
  // cameraUseChanged: a run began or ended at the page's word (the rover's
  // strip shows it).
  TrackingRuns(CameraExchange& camera, CameraExchange::SendFramed send, CameraAim& aim,
               EventHub& hub, PageNotices& notices, std::function<void()> cameraUseChanged);
  TrackingRuns(const TrackingRuns&) = delete;
  TrackingRuns& operator=(const TrackingRuns&) = delete;

  // Ends a run under way, sets the camera up and sends the request. The
  // caller has checked that the ports are there and the camera is free.
  CommandOutcome start(const TrackRequest& request);
  CommandOutcome stop();

  bool running();
  struct Snapshot {
    bool running = false;
    nlohmann::json record;  // the latest; null before the first
  };
  Snapshot snapshot();

  // The tracking port has connected: its bytes start afresh.
  void linkUp();
  // The camera port has gone, and the bridge ends a tracking run when its
  // camera client goes: true when one ran, which endedWithCamera() then
  // tells the pages.
  bool cameraLost();
  void endedWithCamera();
  void onBytes(const uint8_t* bytes, size_t n);

 private:
  CameraExchange& camera_;
  const CameraExchange::SendFramed send_;
  CameraAim& aim_;
  EventHub& hub_;
  PageNotices& notices_;
  const std::function<void()> cameraUseChanged_;

  platform::Mutex mutex_;
  TrackingRecordReader records_ GUARDED_BY(mutex_);
  bool requested_ GUARDED_BY(mutex_) = false;  // a run the page asked for
  nlohmann::json lastRecord_ GUARDED_BY(mutex_);
};
