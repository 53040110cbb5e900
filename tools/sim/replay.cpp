#include "tools/sim/replay.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/record_file.h"
#include "platform/sys_error.h"
#include "protocol/recording_channels.h"
#include "record/mcap_reader.h"
#include "tools/sim/event_log.h"
#include "tools/sim/paced_writer.h"

namespace sim {

namespace {

using recording::Channel;

constexpr int POLL_MS = 5;

// Builds one device's steps from its two channels, in file order.
class StepBuilder {
 public:
  void sent(uint64_t timeNs, size_t length) {
    sentTotal_ += length;
    anchor_ = std::max(anchor_.value_or(0), timeNs);
  }
  void answered(uint64_t timeNs, std::vector<uint8_t> bytes, std::vector<ReplayStep>* steps) {
    const uint64_t anchor = anchor_.value_or(timeNs);
    steps->push_back({sentTotal_, timeNs > anchor ? timeNs - anchor : 0, std::move(bytes)});
    anchor_ = std::max(anchor, timeNs);
  }

 private:
  uint64_t sentTotal_ = 0;
  std::optional<uint64_t> anchor_;
};

}  // namespace

bool loadReplay(const std::string& path, ReplayScript* out, std::string* error) {
  std::vector<uint8_t> bytes;
  int readError = 0;
  if (!platform::readWholeFile(path, &bytes, &readError)) {
    *error = path + ": " + platform::errorReason(readError);
    return false;
  }
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &recording);
  if (!outcome.ok) {
    *error = path + ": " + outcome.text();
    return false;
  }
  StepBuilder camera, rover;
  for (const mcap::ReadMessage& message : recording.messages) {
    const auto channel = recording::channelOfTopic(mcap::topicOf(recording, message));
    if (!channel || !recording::isSerialChannel(*channel)) continue;
    const std::string json(message.data.begin(), message.data.end());
    const auto data = recording::jsonField(json, "data");
    std::vector<uint8_t> serial;
    if (!data || !recording::fromBase64(*data, &serial)) {
      *error = path + ": a message on " + mcap::topicOf(recording, message) +
               " holds no bytes (sequence " + std::to_string(message.sequence) + ")";
      return false;
    }
    switch (*channel) {
      case Channel::ToCamera:
        camera.sent(message.logTime, serial.size());
        break;
      case Channel::FromCamera:
        camera.answered(message.logTime, std::move(serial), &out->camera);
        break;
      case Channel::ToRover:
        rover.sent(message.logTime, serial.size());
        break;
      default:
        rover.answered(message.logTime, std::move(serial), &out->rover);
        break;
    }
  }
  return true;
}

void runReplayDevice(DeviceLine& line, const char* name, const std::vector<ReplayStep>& steps,
                     const WireTap& wire,
                     const std::function<void(const uint8_t*, size_t)>& onInput,
                     const std::atomic<bool>& stop) {
  using Clock = std::chrono::steady_clock;
  PacedWriter writer(line, false, stop);  // the recorded reads carry the line's pace
  writer.tapTo(wire);
  uint64_t received = 0;
  size_t next = 0;
  Clock::time_point lastAnswer = Clock::now();
  Clock::time_point sentAt = lastAnswer;  // when `received` last grew
  std::optional<Clock::time_point> due;
  bool announced = false;
  while (!stop.load()) {
    if (next < steps.size() && !due && received >= steps[next].sentBefore) {
      const Clock::time_point anchor = std::max(lastAnswer, sentAt);
      due = anchor + std::chrono::nanoseconds(steps[next].pauseNs);
    }
    if (due && Clock::now() >= *due) {
      const ReplayStep& step = steps[next];
      writer.write(
          std::string_view(reinterpret_cast<const char*>(step.bytes.data()), step.bytes.size()));
      lastAnswer = *due;
      due.reset();
      ++next;
      continue;
    }
    if (next == steps.size() && !announced) {
      printEvent(std::string("replay ") + name + " done");
      announced = true;
    }
    int waitMs = POLL_MS;
    if (due) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
      waitMs = static_cast<int>(std::clamp<long long>(left, 0, POLL_MS));
    }
    uint8_t input[512];
    const long got = line.readSome(input, sizeof input, waitMs);
    if (got > 0) {
      wire.read(input, static_cast<size_t>(got));
      // Bytes that complete what an answer waits for count from when they came.
      if (next < steps.size() && received < steps[next].sentBefore &&
          received + static_cast<uint64_t>(got) >= steps[next].sentBefore) {
        sentAt = Clock::now();
      }
      received += static_cast<uint64_t>(got);
      onInput(input, static_cast<size_t>(got));
    } else if (got < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(POLL_MS));
    }
  }
}

}  // namespace sim
