#include "tools/web/rover_link.h"

#include "tools/web/web_json.h"

RoverLink::RoverLink(PortLink& rover, PortLink& console, EventHub& hub, PageNotices& notices,
                     std::function<CameraUse()> cameraUse)
    : rover_(rover),
      console_(console),
      hub_(hub),
      notices_(notices),
      cameraUse_(std::move(cameraUse)),
      outbox_([this](const std::string& payload, std::string* error) {
        return rover_.send(frameCommand(payload), error);
      }),
      guard_([this](bool operatorStop) { return writeStop(operatorStop); }, [this] { publish(); }) {
}

void RoverLink::start() {
  outbox_.start();
  guard_.start();
}

void RoverLink::shutDown() {
  if (guard_.snapshot().driving) writeStop(false);
  guard_.stop();
  outbox_.stop();
}

// --- commands --------------------------------------------------------------------

CommandOutcome RoverLink::notConnected() {
  return CommandOutcome::failed(503, "not connected to the bridge's rover port");
}

CommandOutcome RoverLink::refused(const DriveGuard::Refusal& refusal) {
  CommandOutcome outcome = CommandOutcome::failed(409, refusal.text);
  outcome.result = {{refusal.latched ? "latched" : "controlHeld", true}};
  return outcome;
}

CommandOutcome RoverLink::send(const std::string& payload, bool expectsAnswer) {
  if (!rover_.connected()) return notConnected();
  const RoverOutbox::Result result =
      outbox_.wait(outbox_.queue(payload, expectsAnswer), ROVER_WAIT_MS);
  if (!result.ok) return CommandOutcome::failed(503, result.error);
  return CommandOutcome();
}

DriveGuard::StopOutcome RoverLink::writeStop(bool operatorStop) {
  // The rover server's "Stop" sends the stop packet and ends line
  // following; the stop packet alone is an "RM " message. Without the rover
  // port, the console's "Stop" does both.
  std::string roverError = "not connected to the bridge's rover port";
  if (rover_.connected()) {
    const RoverOutbox::Result result =
        outbox_.stop(operatorStop ? RoverOutbox::StopKind::Operator : RoverOutbox::StopKind::Packet,
                     STOP_WAIT_MS);
    if (result.ok) return {true, "", "rover port"};
    roverError = result.error;
  }
  std::string error;
  if (console_.send(std::string("Stop\r\n"), &error)) return {true, "", "debug console"};
  return {false,
          "cannot reach the rover: " + roverError +
              ", and not connected to the bridge's debug "
              "console",
          ""};
}

CommandOutcome RoverLink::stopRover() {
  const DriveGuard::StopOutcome stop = guard_.operatorStop();
  if (!stop.ok) return CommandOutcome::failed(503, stop.error);
  return CommandOutcome::done({{"via", stop.via}, {"latched", true}});
}

CommandOutcome RoverLink::release() {
  return CommandOutcome::done({{"released", guard_.release()}});
}

CommandOutcome RoverLink::follow(const DriveGuard::Sender& sender) {
  if (!rover_.connected()) return notConnected();
  RoverOutbox::Ticket ticket;
  DriveGuard::Refusal refusal;
  if (!guard_.admitFollow(
          sender, [&] { ticket = outbox_.queue("Follow", false); }, &refusal)) {
    return refused(refusal);
  }
  const RoverOutbox::Result result = outbox_.wait(ticket, ROVER_WAIT_MS);
  if (!result.ok) return CommandOutcome::failed(503, result.error);
  return CommandOutcome();
}

CommandOutcome RoverLink::drive(const std::string& payload, int value,
                                const DriveGuard::Sender& sender) {
  if (!rover_.connected()) return notConnected();
  DriveGuard::Refusal refusal;
  if (!guard_.admitDrive(
          value, sender, [&] { outbox_.setDrive(payload); }, &refusal)) {
    return refused(refusal);
  }
  return CommandOutcome::done(
      {{"sent", "drive"}, {"holdsForMs", value != 0 ? DriveGuard::DEAD_MAN_MS : 0}});
}

CommandOutcome RoverLink::steer(const std::string& payload, const DriveGuard::Sender& sender) {
  if (!rover_.connected()) return notConnected();
  DriveGuard::Refusal refusal;
  if (!guard_.admitMotion(
          sender, [&] { outbox_.setSteer(payload); }, &refusal)) {
    return refused(refusal);
  }
  return CommandOutcome::done({{"sent", "steer"}});
}

CommandOutcome RoverLink::takeControl(const DriveGuard::Sender& sender) {
  DriveGuard::Refusal refusal;
  if (!guard_.takeControl(sender, &refusal)) return refused(refusal);
  return CommandOutcome::done({{"control", true}, {"idleMs", DriveGuard::CONTROL_IDLE_MS}});
}

CommandOutcome RoverLink::releaseControl(const DriveGuard::Sender& sender) {
  DriveGuard::Refusal refusal;
  if (!guard_.releaseControl(sender, &refusal)) return refused(refusal);
  return CommandOutcome::done({{"control", false}});
}

void RoverLink::senderLeft(const std::string& sender) { guard_.senderLeft(sender); }

// --- what comes from the bridge ----------------------------------------------------

void RoverLink::roverPortUp() {
  {
    platform::MutexLock hold(mutex_);
    roverDecoder_ = ReplyDecoder();
  }
  outbox_.linkUp();
}

void RoverLink::consoleUp() {
  platform::MutexLock hold(mutex_);
  activity_.reset();
}

void RoverLink::linkChanged(bool roverPort, bool connected) {
  if (!connected && roverPort) guard_.roverLinkLost();
  if (connected) guard_.roverLinkBack();
}

void RoverLink::onRoverBytes(const uint8_t* bytes, size_t n) {
  bool answered = false;
  {
    platform::MutexLock hold(mutex_);
    for (size_t i = 0; i < n; ++i) {
      if (roverDecoder_.feed(bytes[i]) == ReplyDecoder::Event::Reply) answered = true;
    }
  }
  if (answered) outbox_.answered();
}

void RoverLink::onTrace(const uint8_t* bytes, size_t n) {
  bool changed = false;
  std::string refusal;
  bool following = false;
  {
    platform::MutexLock hold(mutex_);
    const std::string before = activity_.activity().refusal;
    changed = activity_.feed(bytes, n);
    if (activity_.activity().refusal != before) refusal = activity_.activity().refusal;
    following = activity_.activity().following;
  }
  if (!changed) return;
  publish();
  // The bridge's word on why line following did not start or has ended
  // goes to the top of the page, until it runs again.
  if (!refusal.empty()) notices_.failed(refusal, "follow");
  if (following) notices_.resolved("follow");
}

// --- what the page reads -------------------------------------------------------------

nlohmann::json RoverLink::json(const CameraUse& use) {
  platform::MutexLock hold(mutex_);
  const RoverActivity& activity = activity_.activity();
  const DriveGuard::Snapshot guard = guard_.snapshot();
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
          {"strip", activityStrip(activity, guard.latched, use.tracking, use.dumping)},
          {"following", activity.following},
          {"drive", activity.drive},
          {"steer", activity.steer},
          {"tracking", activity.tracking || use.tracking},
          {"dumping", activity.dumping || use.dumping},
          {"latched", guard.latched},
          {"held", guard.driving},
          {"stopFailure", stopFailure},
          {"notice", guard.lastTimeout.empty() ? activity.refusal : guard.lastTimeout}};
}

void RoverLink::publish() {
  platform::MutexLock hold(publishMutex_);
  hub_.publish("rover", jsonText(json(cameraUse_())));
}
