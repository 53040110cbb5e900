#include "tools/web/bridge_session.h"

#include <algorithm>

#include "protocol/frame_format.h"
#include "tools/client/bridge_link.h"
#include "tools/client/camera_runs.h"
#include "tools/client/client_options.h"
#include "tools/client/image_file.h"
#include "tools/web/web_json.h"

namespace {

const char* const PORT_NAMES[BridgeSession::PORT_COUNT] = {"debug", "camera", "rover", "dump",
                                                           "track"};
const BridgePort BRIDGE_PORTS[BridgeSession::PORT_COUNT] = {
    BridgePort::Debug, BridgePort::Camera, BridgePort::Rover, BridgePort::Dump, BridgePort::Track};
const int PORT_OFFSETS[BridgeSession::PORT_COUNT] = {
    DEBUG_PORT_OFFSET, CAMERA_PORT_OFFSET, ROVER_PORT_OFFSET, DUMP_PORT_OFFSET, TRACK_PORT_OFFSET};
constexpr size_t MAX_CAMERA_REPLIES = 16;

// An empty message: the framed servers' assembly then starts at a message
// boundary, whatever a client before us left half-sent.
std::vector<uint8_t> resyncMessage() { return frameCommand(nullptr, 0); }

double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

BridgeSession::BridgeSession(const std::string& host, int portBase, EventHub& hub)
    : hub_(hub),
      host_(host),
      portBase_(portBase),
      outbox_([this](const std::string& payload, std::string* error) {
        return links_[ROVER]->send(frameCommand(payload), error);
      }),
      guard_([this](bool operatorStop) { return writeStop(operatorStop); },
             [this] { publishRover(); }) {
  for (int i = 0; i < PORT_COUNT; ++i) {
    const Port port = static_cast<Port>(i);
    PortLinkHandlers handlers;
    handlers.onChange = [this, port](bool connected, const std::string& error) {
      onChange(port, connected, error);
    };
    switch (port) {
      case DEBUG:
        handlers.onBytes = [this](const uint8_t* b, size_t n) { onTraceBytes(b, n); };
        break;
      case CAMERA:
        handlers.onBytes = [this](const uint8_t* b, size_t n) { onCameraBytes(b, n); };
        handlers.greeting = resyncMessage();
        break;
      case ROVER:
        // The rover's answers are not shown; they pace the next message.
        handlers.onBytes = [this](const uint8_t* b, size_t n) { onRoverBytes(b, n); };
        handlers.greeting = resyncMessage();  // answered with status 1
        break;
      case DUMP:
        handlers.onBytes = [this](const uint8_t* b, size_t n) { onDumpBytes(b, n); };
        break;
      case TRACK:
        handlers.onBytes = [this](const uint8_t* b, size_t n) { onTrackBytes(b, n); };
        break;
      default:
        break;
    }
    links_[i] = std::make_unique<PortLink>(host, portBase + PORT_OFFSETS[i],
                                           bridgePortLabel(BRIDGE_PORTS[i]), std::move(handlers));
  }
}

BridgeSession::~BridgeSession() { stop(); }

void BridgeSession::start() {
  started_ = true;
  outbox_.start();
  guard_.start();
  for (auto& link : links_) link->start();
  ticker_ = std::thread([this] { runTicker(); });
}

void BridgeSession::stop() {
  if (!started_) return;
  started_ = false;
  // A drive that a page holds ends with us.
  if (guard_.snapshot().driving) writeStop(false);
  guard_.stop();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  tickerWake_.notify_all();
  cameraReplied_.notify_all();
  outbox_.stop();
  for (auto& link : links_) link->stop();
  if (ticker_.joinable()) ticker_.join();
}

// --- what comes from the bridge ----------------------------------------------

void BridgeSession::onChange(Port port, bool connected, const std::string& error) {
  bool trackingEnded = false;
  std::string dumpLost;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_[port] = connected;
    if (!connected && port == CAMERA && trackingRequested_) {
      // The bridge ends a tracking run when its camera client goes.
      trackingRequested_ = false;
      trackingEnded = true;
    }
    if (!connected && port == DUMP && !dump_.bytes().empty()) {
      dumpLost = "the bridge closed its frame-dump port after " +
                 std::to_string(dump_.bytes().size()) + " bytes of a frame; that frame is dropped";
      dump_.reset();
    }
    if (!connected && port == DUMP && dumpRequested_) {
      dumpRequested_ = false;
      if (dumpLost.empty()) publish("progress", {{"active", false}});  // the frame will not come
    }
    if (connected && port == CAMERA) cameraDecoder_ = ReplyDecoder();
    if (connected && port == ROVER) {
      roverDecoder_ = ReplyDecoder();
      outbox_.linkUp();
    }
    if (connected && port == TRACK) records_ = TrackingRecordReader();
    if (connected && port == DEBUG) activity_.reset();  // a new start of the bridge
    // Published under the lock, so that the last snapshot sent is the last
    // change made whatever thread made it.
    publish("ports", portsJson());
  }
  if (!connected && port == ROVER) guard_.roverLinkLost();
  if (connected && (port == ROVER || port == DEBUG)) guard_.roverLinkBack();
  if (trackingEnded) publish("tracking", {{"running", false}});
  const std::string source = std::string("port:") + PORT_NAMES[port];
  if (!dumpLost.empty()) {
    publish("progress", {{"active", false}});
    noteError(dumpLost, "frame");  // says more than that the port closed
  } else if (!error.empty()) {
    noteError(error, source);
  }
  if (connected) resolved(source);
  if (port == DEBUG) publishRover();
}

void BridgeSession::onCameraBytes(const uint8_t* bytes, size_t n) {
  bool replied = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n; ++i) {
      // Text outside frames (line following's lines) is not an answer.
      if (cameraDecoder_.feed(bytes[i]) == ReplyDecoder::Event::Reply) {
        if (cameraReplies_.size() >= MAX_CAMERA_REPLIES) cameraReplies_.pop_front();
        cameraReplies_.push_back(cameraDecoder_.reply());
        replied = true;
      }
    }
  }
  if (replied) cameraReplied_.notify_all();
}

void BridgeSession::onRoverBytes(const uint8_t* bytes, size_t n) {
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < n; ++i) {
      if (roverDecoder_.feed(bytes[i]) == ReplyDecoder::Event::Reply) answered = true;
    }
  }
  if (answered) outbox_.answered();
}

void BridgeSession::onDumpBytes(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    std::vector<uint8_t> whole;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const size_t taken = dump_.feed(bytes, n);
      bytes += taken;
      n -= taken;
      lastDumpByteAt_ = Clock::now();
      if (!dump_.complete()) return;
      whole = dump_.bytes();
      dump_.reset();
    }
    finishDump(std::move(whole), wallClockMs());
  }
}

void BridgeSession::finishDump(std::vector<uint8_t> bytes, double arrivedMs) {
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  if (decode.image.width == 0 || frameCutShort(decode)) {
    // Never shown as a frame: the page keeps the last whole one.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dumpRequested_ = false;
    }
    publish("progress", {{"active", false}});
    noteError(decode.image.width == 0
                  ? "the frame dump held no picture (" + std::to_string(bytes.size()) + " bytes)"
                  : "a frame was cut short (" + describeFrameProblems(decode) + "); it is dropped",
              "frame");
    return;
  }
  Picture picture;
  std::string error;
  if (!encodePng(decode.image, &picture.png, &error)) {
    noteError(error, "frame");
    return;
  }
  nlohmann::json info;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    picture.id = nextFrameId_++;
    const double wireMs = wireTimeMs(bytes.size());
    // The camera starts a dump with its next frame, right after "DF": the
    // picture is of that moment, and of where the servos pointed it then.
    const double takenAt = dumpRequested_ ? dumpRequestedWallMs_ : arrivedMs - wireMs;
    info = {{"id", picture.id},
            {"width", decode.image.width},
            {"height", decode.image.height},
            {"bytes", bytes.size()},
            {"takenAt", takenAt},
            {"pan", dumpRequested_ ? dumpRequestedPan_ : pan_},
            {"tilt", dumpRequested_ ? dumpRequestedTilt_ : tilt_},
            {"receivedAt", arrivedMs},
            {"irregular", frameIrregular(decode) ? describeFrameProblems(decode) : ""}};
    expectedDumpBytes_ = bytes.size();
    dumpRequested_ = false;
    ++frameEncodings_;
    picture_ = std::move(picture);
    frameInfo_ = info;
  }
  publish("progress", {{"active", false}});
  publish("frame", info);
  resolved("frame");
}

void BridgeSession::dropPartialDump(const std::string& why) {
  noteError(why, "frame");
  publish("progress", {{"active", false}});
}

void BridgeSession::onTrackBytes(const uint8_t* bytes, size_t n) {
  std::vector<nlohmann::json> records;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const double now = wallClockMs();
    for (size_t i = 0; i < n; ++i) {
      if (records_.feed(bytes[i])) {
        lastRecord_ = recordJson(records_.fields(), now);
        pan_ = records_.fields().pan;
        tilt_ = records_.fields().tilt;
        records.push_back(lastRecord_);
      }
    }
  }
  for (const auto& record : records) publish("track", record);
}

void BridgeSession::onTraceBytes(const uint8_t* bytes, size_t n) {
  // A page that is behind skips trace pieces: it is told how many lines.
  hub_.publishLine("trace", nlohmann::json{{"text", traceText(bytes, n)}}.dump(),
                   static_cast<size_t>(std::count(bytes, bytes + n, '\n')));
  bool changed = false;
  std::string refusal;
  bool following = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string before = activity_.activity().refusal;
    changed = activity_.feed(bytes, n);
    if (activity_.activity().refusal != before) refusal = activity_.activity().refusal;
    following = activity_.activity().following;
  }
  if (!changed) return;
  publishRover();
  // The bridge's word on why line following did not start or has ended
  // goes to the top of the page, until it runs again.
  if (!refusal.empty()) noteError(refusal, "follow");
  if (following) resolved("follow");
}

// --- the ticker: frame progress and the dump's time limits ---------------------

void BridgeSession::runTicker() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    tickerWake_.wait_for(lock, std::chrono::milliseconds(PROGRESS_INTERVAL_MS));
    if (stopping_) break;
    lock.unlock();
    tick();
    lock.lock();
  }
}

void BridgeSession::tick() {
  const auto now = Clock::now();
  nlohmann::json progress;
  std::string failure;
  bool abandon = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool receiving = !dump_.bytes().empty();
    if (!dumpRequested_ && !receiving) return;
    if (receiving && millisecondsBetween(lastDumpByteAt_, now) >= GAP_TIMEOUT_MS) {
      failure = "a frame stopped after " + std::to_string(dump_.bytes().size()) +
                " bytes; that part is dropped";
      dump_.reset();
      dumpRequested_ = false;
    } else if (!receiving && millisecondsBetween(dumpRequestedAt_, now) >= FIRST_BYTE_TIMEOUT_MS) {
      failure = "no frame came within " + std::to_string(FIRST_BYTE_TIMEOUT_MS / 1000) +
                " s (the camera did not answer, or something else holds the camera)";
      dumpRequested_ = false;
      abandon = true;
    } else {
      progress = progressJson(now);
    }
  }
  if (!failure.empty()) {
    // The bridge is told to give up a dump we no longer wait for.
    if (abandon) sendFramedOn(CAMERA, "STOPDF");
    dropPartialDump(failure);
    return;
  }
  publish("progress", progress);
}

nlohmann::json BridgeSession::progressJson(Clock::time_point now) {
  const size_t expected = expectedDumpBytes_ > 0 ? expectedDumpBytes_ : FRAME_BYTES;
  const double expectedMs = wireTimeMs(expected);
  const double elapsedMs = dumpRequested_ ? millisecondsBetween(dumpRequestedAt_, now) : 0.0;
  const size_t received = dump_.bytes().size();
  return {{"active", true},
          {"elapsedMs", static_cast<int64_t>(elapsedMs)},
          {"expectedMs", static_cast<int64_t>(expectedMs)},
          {"received", received},
          {"expected", expected},
          {"fraction", frameProgress(elapsedMs, expectedMs, received, expected)}};
}

// --- commands ------------------------------------------------------------------

BridgeSession::Outcome BridgeSession::sendFramedOn(Port port, const std::string& payload) {
  Outcome outcome;
  std::string error;
  if (!links_[port]->send(frameCommand(payload), &error)) {
    outcome.status = 503;
    outcome.error = error;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::notConnectedToRover() {
  Outcome outcome;
  outcome.status = 503;
  outcome.error = "not connected to the bridge's rover port";
  return outcome;
}

BridgeSession::Outcome BridgeSession::sendToRover(const std::string& payload, bool expectsAnswer) {
  if (!links_[ROVER]->connected()) return notConnectedToRover();
  const RoverOutbox::Result result =
      outbox_.wait(outbox_.queue(payload, expectsAnswer), ROVER_WAIT_MS);
  Outcome outcome;
  if (!result.ok) {
    outcome.status = 503;
    outcome.error = result.error;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::takeFrame() {
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_[DUMP] || !connected_[CAMERA]) {
      outcome.status = 503;
      outcome.error = std::string("not connected to the bridge's ") +
                      (connected_[DUMP] ? "camera port" : "frame-dump port");
      return outcome;
    }
    if (trackingRequested_) {
      outcome.status = 409;
      outcome.error = "tracking holds the camera; stop tracking to take a frame";
      return outcome;
    }
    if (dumpRequested_ || !dump_.bytes().empty()) {
      outcome.result = {{"pending", true}};
      return outcome;  // the frame under way answers this request too
    }
    dumpRequested_ = true;
    dumpRequestedAt_ = Clock::now();
    dumpRequestedWallMs_ = wallClockMs();
    dumpRequestedPan_ = pan_;
    dumpRequestedTilt_ = tilt_;
  }
  outcome = sendFramedOn(CAMERA, "DF");
  if (outcome.status != 200) {
    std::lock_guard<std::mutex> lock(mutex_);
    dumpRequested_ = false;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::askCamera(const std::string& command) {
  Outcome outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cameraReplies_.clear();  // answers to someone else's commands
  }
  outcome = sendFramedOn(CAMERA, "RC " + command + "\r");
  if (outcome.status != 200) return outcome;
  std::unique_lock<std::mutex> lock(mutex_);
  const bool answered = cameraReplied_.wait_for(
      lock, std::chrono::milliseconds(CAMERA_ANSWER_TIMEOUT_MS),
      [this] { return stopping_ || !cameraReplies_.empty() || !connected_[CAMERA]; });
  if (!answered || cameraReplies_.empty()) {
    outcome.status = 503;
    outcome.error = "the camera did not answer \"" + command + "\" within " +
                    std::to_string(CAMERA_ANSWER_TIMEOUT_MS / 1000) +
                    " s (is something else using the camera?)";
    return outcome;
  }
  const std::vector<uint8_t> reply = cameraReplies_.front();
  cameraReplies_.pop_front();
  if (isStatus(reply, STATUS_DEVICE_TIMEOUT)) {
    outcome.status = 503;
    outcome.error = "the camera did not answer \"" + command + "\" in time";
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::startTracking(const TrackRequest& request) {
  Outcome outcome;
  bool wasTracking = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_[CAMERA] || !connected_[TRACK]) {
      outcome.status = 503;
      outcome.error = std::string("not connected to the bridge's ") +
                      (connected_[CAMERA] ? "tracking port" : "camera port");
      return outcome;
    }
    if (dumpRequested_ || !dump_.bytes().empty()) {
      outcome.status = 409;
      outcome.error = "a frame is being taken; track once it has come";
      return outcome;
    }
    wasTracking = trackingRequested_;
  }
  std::lock_guard<std::mutex> exchange(cameraExchange_);
  // A run under way holds the camera: it ends first, then the camera is
  // set up for the new one.
  if (wasTracking) {
    outcome = sendFramedOn(CAMERA, "STOPTRACK");
    if (outcome.status != 200) return outcome;
  }
  for (const char* command : TRACKING_SETUP_COMMANDS) {
    outcome = askCamera(command);
    if (outcome.status != 200) {
      noteError(outcome.error, "camera");
      return outcome;
    }
  }
  outcome = sendFramedOn(CAMERA, request.payload);
  if (outcome.status != 200) return outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trackingRequested_ = true;
    pan_ = request.pan;
    tilt_ = request.tilt;
  }
  publish("tracking", {{"running", true}, {"command", request.cameraCommand}});
  publishRover();
  resolved("camera");
  outcome.result = {{"command", request.cameraCommand}, {"bounds", request.bounds}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::stopTracking() {
  Outcome outcome = sendFramedOn(CAMERA, "STOPTRACK");
  if (outcome.status == 200) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trackingRequested_ = false;
    }
    publish("tracking", {{"running", false}});
    publishRover();
  }
  return outcome;
}

DriveGuard::StopOutcome BridgeSession::writeStop(bool operatorStop) {
  // The rover server's "Stop" sends the stop packet and ends line
  // following; the stop packet alone is an "RM " message. Without the rover
  // port, the console's "Stop" does both.
  std::string roverError = "not connected to the bridge's rover port";
  if (links_[ROVER]->connected()) {
    const RoverOutbox::Result result =
        outbox_.stop(operatorStop ? RoverOutbox::StopKind::Operator : RoverOutbox::StopKind::Packet,
                     STOP_WAIT_MS);
    if (result.ok) return {true, "", "rover port"};
    roverError = result.error;
  }
  std::string error;
  if (links_[DEBUG]->send(std::string("Stop\r\n"), &error)) return {true, "", "debug console"};
  return {false,
          "cannot reach the rover: " + roverError +
              ", and not connected to the bridge's debug "
              "console",
          ""};
}

BridgeSession::Outcome BridgeSession::stopRover() {
  const DriveGuard::StopOutcome stop = guard_.operatorStop();
  Outcome outcome;
  if (stop.ok) {
    outcome.result = {{"via", stop.via}, {"latched", true}};
  } else {
    outcome.status = 503;
    outcome.error = stop.error;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::release() {
  Outcome outcome;
  outcome.result = {{"released", guard_.release()}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::refused(const DriveGuard::Refusal& refusal) {
  Outcome outcome;
  outcome.status = 409;
  outcome.error = refusal.text;
  outcome.result = {{refusal.latched ? "latched" : "controlHeld", true}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::follow(const DriveGuard::Sender& sender) {
  if (!links_[ROVER]->connected()) return notConnectedToRover();
  RoverOutbox::Ticket ticket;
  DriveGuard::Refusal refusal;
  if (!guard_.admitFollow(
          sender, [&] { ticket = outbox_.queue("Follow", false); }, &refusal)) {
    return refused(refusal);
  }
  Outcome outcome;
  const RoverOutbox::Result result = outbox_.wait(ticket, ROVER_WAIT_MS);
  if (!result.ok) {
    outcome.status = 503;
    outcome.error = result.error;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::drive(const std::string& payload, int value,
                                            const DriveGuard::Sender& sender) {
  if (!links_[ROVER]->connected()) return notConnectedToRover();
  DriveGuard::Refusal refusal;
  if (!guard_.admitDrive(
          value, sender, [&] { outbox_.setDrive(payload); }, &refusal)) {
    return refused(refusal);
  }
  Outcome outcome;
  outcome.result = {{"sent", "drive"}, {"holdsForMs", value != 0 ? DriveGuard::DEAD_MAN_MS : 0}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::steer(const std::string& payload,
                                            const DriveGuard::Sender& sender) {
  if (!links_[ROVER]->connected()) return notConnectedToRover();
  DriveGuard::Refusal refusal;
  if (!guard_.admitMotion(
          sender, [&] { outbox_.setSteer(payload); }, &refusal)) {
    return refused(refusal);
  }
  Outcome outcome;
  outcome.result = {{"sent", "steer"}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::takeControl(const DriveGuard::Sender& sender) {
  DriveGuard::Refusal refusal;
  if (!guard_.takeControl(sender, &refusal)) return refused(refusal);
  Outcome outcome;
  outcome.result = {{"control", true}, {"idleMs", DriveGuard::CONTROL_IDLE_MS}};
  return outcome;
}

BridgeSession::Outcome BridgeSession::releaseControl(const DriveGuard::Sender& sender) {
  DriveGuard::Refusal refusal;
  if (!guard_.releaseControl(sender, &refusal)) return refused(refusal);
  Outcome outcome;
  outcome.result = {{"control", false}};
  return outcome;
}

void BridgeSession::senderLeft(const std::string& sender) { guard_.senderLeft(sender); }

BridgeSession::Outcome BridgeSession::pointCamera(const std::string& payload, int pan, int tilt) {
  Outcome outcome = sendToRover(payload, true);
  if (outcome.status == 200) {
    outcome.result = {{"sent", "servos"}};
    std::lock_guard<std::mutex> lock(mutex_);
    pan_ = pan;
    tilt_ = tilt;
  }
  return outcome;
}

BridgeSession::Outcome BridgeSession::sendConsole(const std::string& line) {
  Outcome outcome;
  std::string error;
  if (!links_[DEBUG]->send(line, &error)) {
    outcome.status = 503;
    outcome.error = error;
  }
  return outcome;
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
  std::lock_guard<std::mutex> lock(mutex_);
  bool reachable = false;
  for (bool c : connected_) reachable = reachable || c;
  nlohmann::json error = nullptr;
  if (!lastError_.empty()) error = {{"text", lastError_}, {"time", lastErrorTime_}};
  const nlohmann::json rover = roverJson();
  return {
      {"bridge", {{"host", host_}, {"portBase", portBase_}, {"reachable", reachable}}},
      {"ports", portsJson()},
      {"frame", frameInfo_},
      {"progress", dumpRequested_ || !dump_.bytes().empty() ? progressJson(Clock::now())
                                                            : nlohmann::json{{"active", false}}},
      {"tracking", {{"running", trackingRequested_}, {"record", lastRecord_}}},
      {"pan", pan_},
      {"tilt", tilt_},
      {"rover", rover},
      {"viewers", hub_.subscriberCount()},
      {"frameEncodings", frameEncodings_},
      {"lastError", error}};
}

bool BridgeSession::latestPicture(Picture* picture) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!picture_) return false;
  *picture = *picture_;
  return true;
}

nlohmann::json BridgeSession::roverJson() {
  const RoverActivity& activity = activity_.activity();
  const DriveGuard::Snapshot guard = guard_.snapshot();
  const bool dumping = dumpRequested_ || !dump_.bytes().empty();
  nlohmann::json stopFailure = nullptr;
  if (!guard.stopFailure.empty()) {
    stopFailure = {{"text", guard.stopFailure}, {"time", guard.stopFailureTime}};
  }
  nlohmann::json control = nullptr;
  if (guard.controller) {
    control = {{"address", guard.controller->address},
               {"page", guard.controller->id},
               {"since", guard.controller->since}};
  }
  return {{"control", control},
          {"strip", activityStrip(activity, guard.latched, trackingRequested_, dumping)},
          {"following", activity.following},
          {"drive", activity.drive},
          {"steer", activity.steer},
          {"tracking", activity.tracking || trackingRequested_},
          {"dumping", activity.dumping || dumping},
          {"latched", guard.latched},
          {"held", guard.driving},
          {"stopFailure", stopFailure},
          {"notice", guard.lastTimeout.empty() ? activity.refusal : guard.lastTimeout}};
}

void BridgeSession::publishRover() {
  nlohmann::json rover;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rover = roverJson();
    // Published under the lock, so that the last snapshot sent is the last
    // one made whatever thread made it.
    publish("rover", rover);
  }
}

void BridgeSession::noteError(const std::string& text, const std::string& source) {
  const double time = wallClockMs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastError_ = text;
    lastErrorSource_ = source;
    lastErrorTime_ = time;
  }
  publish("failure " + source, "failure", {{"text", text}, {"time", time}, {"source", source}});
}

void BridgeSession::resolved(const std::string& source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lastError_.empty() || lastErrorSource_ != source) return;
    lastError_.clear();
    lastErrorSource_.clear();
  }
  publish("failure " + source, "failure", {{"text", ""}, {"source", source}});
}

void BridgeSession::publish(const std::string& name, const nlohmann::json& data) {
  publish(name, name, data);
}

void BridgeSession::publish(const std::string& key, const std::string& name,
                            const nlohmann::json& data) {
  hub_.publishState(key, name, data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
