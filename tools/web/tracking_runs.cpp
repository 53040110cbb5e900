#include "tools/web/tracking_runs.h"

#include <vector>

#include "tools/client/camera_runs.h"
#include "tools/web/web_json.h"

TrackingRuns::TrackingRuns(CameraExchange& camera, CameraExchange::SendFramed send, CameraAim& aim,
                           EventHub& hub, PageNotices& notices,
                           std::function<void()> cameraUseChanged)
    : camera_(camera),
      send_(std::move(send)),
      aim_(aim),
      hub_(hub),
      notices_(notices),
      cameraUseChanged_(std::move(cameraUseChanged)) {}

CommandOutcome TrackingRuns::start(const TrackRequest& request) {
  const bool wasTracking = running();
  CameraExchange::Turn turn(camera_);
  // A run under way holds the camera: it ends first, then the camera is
  // set up for the new one.
  CommandOutcome outcome;
  if (wasTracking) {
    outcome = send_("STOPTRACK");
    if (outcome.status != 200) return outcome;
  }
  for (const char* command : TRACKING_SETUP_COMMANDS) {
    outcome = camera_.ask(command);
    if (outcome.status != 200) {
      notices_.failed(outcome.error, "camera");
      return outcome;
    }
  }
  outcome = send_(request.payload);
  if (outcome.status != 200) return outcome;
  {
    platform::MutexLock hold(mutex_);
    requested_ = true;
  }
  aim_.set(request.pan, request.tilt);
  hub_.publish("tracking", jsonText({{"running", true}, {"command", request.cameraCommand}}));
  cameraUseChanged_();
  notices_.resolved("camera");
  outcome.result = {{"command", request.cameraCommand}, {"bounds", request.bounds}};
  return outcome;
}

CommandOutcome TrackingRuns::stop() {
  CommandOutcome outcome = send_("STOPTRACK");
  if (outcome.status != 200) return outcome;
  {
    platform::MutexLock hold(mutex_);
    requested_ = false;
  }
  hub_.publish("tracking", jsonText({{"running", false}}));
  cameraUseChanged_();
  return outcome;
}

bool TrackingRuns::running() {
  platform::MutexLock hold(mutex_);
  return requested_;
}

TrackingRuns::Snapshot TrackingRuns::snapshot() {
  platform::MutexLock hold(mutex_);
  return Snapshot{requested_, lastRecord_};
}

void TrackingRuns::linkUp() {
  platform::MutexLock hold(mutex_);
  records_ = TrackingRecordReader();
}

bool TrackingRuns::cameraLost() {
  platform::MutexLock hold(mutex_);
  const bool ran = requested_;
  requested_ = false;
  return ran;
}

void TrackingRuns::endedWithCamera() { hub_.publish("tracking", jsonText({{"running", false}})); }

void TrackingRuns::onBytes(const uint8_t* bytes, size_t n) {
  std::vector<nlohmann::json> records;
  PanTilt aim;
  {
    platform::MutexLock hold(mutex_);
    const double now = wallClockMs();
    for (size_t i = 0; i < n; ++i) {
      if (records_.feed(bytes[i])) {
        lastRecord_ = recordJson(records_.fields(), now);
        aim = PanTilt{records_.fields().pan, records_.fields().tilt};
        records.push_back(lastRecord_);
      }
    }
    // Set under mutex_, so that records of two chunks set the aim in order.
    if (!records.empty()) aim_.set(aim.pan, aim.tilt);
  }
  for (const auto& record : records) hub_.publish("track", jsonText(record));
}
