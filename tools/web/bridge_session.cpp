#include "tools/web/bridge_session.h"

#include <algorithm>

#include "tools/client/bridge_link.h"
#include "tools/client/client_options.h"
#include "tools/web/web_json.h"

namespace {

const char* const PORT_NAMES[BridgeSession::PORT_COUNT] = {"debug", "camera", "rover", "dump",
                                                           "track"};
const BridgePort BRIDGE_PORTS[BridgeSession::PORT_COUNT] = {
    BridgePort::Debug, BridgePort::Camera, BridgePort::Rover, BridgePort::Dump, BridgePort::Track};
const int PORT_OFFSETS[BridgeSession::PORT_COUNT] = {
    DEBUG_PORT_OFFSET, CAMERA_PORT_OFFSET, ROVER_PORT_OFFSET, DUMP_PORT_OFFSET, TRACK_PORT_OFFSET};

// An empty message: the framed servers' assembly then starts at a message
// boundary, whatever a client before us left half-sent.
std::vector<uint8_t> resyncMessage() { return frameCommand(nullptr, 0); }

}  // namespace

BridgeSession::BridgeSession(const std::string& host, int portBase, EventHub& hub)
    : hub_(hub),
      host_(host),
      portBase_(portBase),
      links_{makeLink(DEBUG), makeLink(CAMERA), makeLink(ROVER), makeLink(DUMP), makeLink(TRACK)},
      notices_(hub),
      camera_(cameraSender()),
      frames_(cameraSender(), aim_, hub, notices_),
      tracking_(camera_, cameraSender(), aim_, hub, notices_, [this] { rover_.publish(); }),
      rover_(*links_[ROVER], *links_[DEBUG], hub, notices_, [this] {
        return RoverLink::CameraUse{tracking_.running(), frames_.busy()};
      }) {}

// links_ is declared before the mutex and the condition variables, so it would be destroyed after
// them; the links have to be stopped while those still exist.
BridgeSession::~BridgeSession() { stop(); }

CameraExchange::SendFramed BridgeSession::cameraSender() {
  return [this](const std::string& payload) { return sendFramedOn(CAMERA, payload); };
}

std::unique_ptr<PortLink> BridgeSession::makeLink(Port port) {
  PortLinkHandlers handlers;
  handlers.onChange = [this, port](bool connected, const std::string& error) {
    onChange(port, connected, error);
  };
  handlers.onBytes = [this, port](const uint8_t* bytes, size_t n) { onBytes(port, bytes, n); };
  // The framed ports; the rover port answers it with status 1.
  if (port == CAMERA || port == ROVER) handlers.greeting = resyncMessage();
  return std::make_unique<PortLink>(host_, portBase_ + PORT_OFFSETS[port],
                                    bridgePortLabel(BRIDGE_PORTS[port]), std::move(handlers));
}

void BridgeSession::start() {
  started_ = true;
  rover_.start();
  for (auto& link : links_) link->start();
  frames_.start();
}

void BridgeSession::stop() {
  if (!started_) return;
  started_ = false;
  rover_.shutDown();
  camera_.stop();
  for (auto& link : links_) link->stop();
  frames_.stop();
}

// --- what comes from the bridge ----------------------------------------------

void BridgeSession::onBytes(Port port, const uint8_t* bytes, size_t n) {
  switch (port) {
    case DEBUG:
      // A page that is behind skips trace pieces: it is told how many lines.
      hub_.publishLine("trace", jsonText({{"text", traceText(bytes, n)}}),
                       static_cast<size_t>(std::count(bytes, bytes + n, '\n')));
      rover_.onTrace(bytes, n);
      break;
    case CAMERA:
      camera_.onBytes(bytes, n);
      break;
    case ROVER:
      // The rover's answers are not shown; they pace the next message.
      rover_.onRoverBytes(bytes, n);
      break;
    case DUMP:
      frames_.onBytes(bytes, n);
      break;
    case TRACK:
      tracking_.onBytes(bytes, n);
      break;
    default:
      break;
  }
}

void BridgeSession::onChange(Port port, bool connected, const std::string& error) {
  {
    platform::MutexLock hold(portsMutex_);
    connected_[port] = connected;
  }
  bool trackingEnded = false;
  std::string dumpLost;
  if (port == CAMERA) {
    camera_.linkChanged(connected);
    if (!connected) trackingEnded = tracking_.cameraLost();
  }
  if (port == DUMP && !connected) dumpLost = frames_.portLost();
  if (port == TRACK && connected) tracking_.linkUp();
  if (port == ROVER && connected) rover_.roverPortUp();
  if (port == DEBUG && connected) rover_.consoleUp();
  {
    // Published under the lock, so that the last snapshot sent is the last
    // change made whatever thread made it.
    platform::MutexLock hold(portsMutex_);
    hub_.publish("ports", jsonText(portsJson()));
  }
  if (port == ROVER || port == DEBUG) rover_.linkChanged(port == ROVER, connected);
  if (trackingEnded) tracking_.endedWithCamera();
  const std::string source = std::string("port:") + PORT_NAMES[port];
  if (!dumpLost.empty()) {
    frames_.publishIdle();
    notices_.failed(dumpLost, "frame");  // says more than that the port closed
  } else if (!error.empty()) {
    notices_.failed(error, source);
  }
  if (connected) notices_.resolved(source);
  if (port == DEBUG) rover_.publish();
}

// --- commands ------------------------------------------------------------------

CommandOutcome BridgeSession::sendFramedOn(Port port, const std::string& payload) {
  std::string error;
  if (!links_[port]->send(frameCommand(payload), &error)) {
    return CommandOutcome::failed(503, error);
  }
  return CommandOutcome();
}

bool BridgeSession::connectedTo(std::initializer_list<Port> ports, std::string* missing) {
  platform::MutexLock hold(portsMutex_);
  for (const Port port : ports) {
    if (!connected_[port]) {
      *missing = links_[port]->label();
      return false;
    }
  }
  return true;
}

CommandOutcome BridgeSession::takeFrame() {
  std::string missing;
  if (!connectedTo({DUMP, CAMERA}, &missing)) {
    return CommandOutcome::failed(503, "not connected to the bridge's " + missing);
  }
  if (tracking_.running()) {
    return CommandOutcome::failed(409, "tracking holds the camera; stop tracking to take a frame");
  }
  return frames_.take();
}

CommandOutcome BridgeSession::startTracking(const TrackRequest& request) {
  std::string missing;
  if (!connectedTo({CAMERA, TRACK}, &missing)) {
    return CommandOutcome::failed(503, "not connected to the bridge's " + missing);
  }
  if (frames_.busy()) {
    return CommandOutcome::failed(409, "a frame is being taken; track once it has come");
  }
  return tracking_.start(request);
}

CommandOutcome BridgeSession::stopTracking() { return tracking_.stop(); }

CommandOutcome BridgeSession::pointCamera(const std::string& payload, int pan, int tilt) {
  CommandOutcome outcome = rover_.send(payload, true);
  if (outcome.status == 200) {
    outcome.result = {{"sent", "servos"}};
    aim_.set(pan, tilt);
  }
  return outcome;
}

CommandOutcome BridgeSession::sendConsole(const std::string& line) {
  std::string error;
  if (!links_[DEBUG]->send(line, &error)) return CommandOutcome::failed(503, error);
  return CommandOutcome();
}

// --- what the page reads ---------------------------------------------------------

nlohmann::json BridgeSession::portsJson() {
  nlohmann::json ports = nlohmann::json::object();
  for (int i = 0; i < PORT_COUNT; ++i) {
    ports[PORT_NAMES[i]] = {{"connected", connected_[i]}, {"port", portBase_ + PORT_OFFSETS[i]}};
  }
  return ports;
}

nlohmann::json BridgeSession::state() {
  nlohmann::json ports;
  bool reachable = false;
  {
    platform::MutexLock hold(portsMutex_);
    for (bool c : connected_) reachable = reachable || c;
    ports = portsJson();
  }
  const FrameDumpFeed::Snapshot frame = frames_.snapshot();
  const TrackingRuns::Snapshot tracking = tracking_.snapshot();
  const PanTilt aim = aim_.get();
  return {{"bridge", {{"host", host_}, {"portBase", portBase_}, {"reachable", reachable}}},
          {"ports", ports},
          {"frame", frame.frame},
          {"progress", frame.progress},
          {"tracking", {{"running", tracking.running}, {"record", tracking.record}}},
          {"pan", aim.pan},
          {"tilt", aim.tilt},
          {"rover", rover_.json({tracking.running, frame.busy})},
          {"viewers", hub_.subscriberCount()},
          {"frameEncodings", frame.encodings},
          {"lastError", notices_.lastError()}};
}
