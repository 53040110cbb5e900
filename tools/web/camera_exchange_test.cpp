#include "tools/web/camera_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> framedReply(const std::string& payload) {
  FramedReply reply;
  beginReply(reply);
  for (const char c : payload) appendReplyByte(reply, static_cast<uint8_t>(c));
  endReply(reply);
  return std::vector<uint8_t>(reply.bytes, reply.bytes + reply.length);
}

std::vector<uint8_t> statusReply(uint8_t code) {
  const auto message = statusMessage(code);
  return std::vector<uint8_t>(message.begin(), message.end());
}

// What the bridge does once the command has been written: the camera
// port's bytes, and whether the port then goes.
struct Case {
  const char* name;
  std::vector<uint8_t> before;  // already on the port when the command goes
  std::vector<uint8_t> after;   // what comes once it has gone
  bool portGoes;
  int status;
  const char* errorHas;  // "" for none
};

TEST(CameraExchange, AnAnswerIsTheNextReplyAfterTheCommandAndALostPortEndsTheWait) {
  const std::string lineFollowingText = "12 34\r\n";
  const Case cases[] = {
      {"answered", {}, framedReply("ACK\r"), false, 200, ""},
      {"the camera timed out", {}, statusReply(STATUS_DEVICE_TIMEOUT), false, 503, "in time"},
      // Someone else's answer, or line following's text, is no answer; the
      // port's loss then ends the wait long before the time-out.
      {"another's answer", framedReply("ACK\r"), {}, true, 503, "did not answer \"RM 1\" within"},
      {"text outside frames",
       {},
       std::vector<uint8_t>(lineFollowingText.begin(), lineFollowingText.end()),
       true,
       503,
       "did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    CameraExchange* self = nullptr;
    CameraExchange exchange([&](const std::string& payload) {
      sent.push_back(payload);
      self->onBytes(c.after.data(), c.after.size());
      if (c.portGoes) self->linkChanged(false);
      return CommandOutcome();
    });
    self = &exchange;
    exchange.linkChanged(true);
    exchange.onBytes(c.before.data(), c.before.size());
    const auto began = std::chrono::steady_clock::now();
    CommandOutcome outcome;
    {
      CameraExchange::Turn turn(exchange);
      outcome = exchange.ask("RM 1");
    }
    EXPECT_EQ(sent, std::vector<std::string>{"RC RM 1\r"});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_NE(outcome.error.find(c.errorHas), std::string::npos) << outcome.error;
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::milliseconds(CameraExchange::ANSWER_TIMEOUT_MS - 1000));
  }
}

TEST(CameraExchange, AFailedSendIsTheAnswerAndAStoppedExchangeWaitsForNothing) {
  CameraExchange unreachable(
      [](const std::string&) { return CommandOutcome::failed(503, "not connected"); });
  unreachable.linkChanged(true);
  {
    CameraExchange::Turn turn(unreachable);
    const CommandOutcome outcome = unreachable.ask("RM 1");
    EXPECT_EQ(outcome.status, 503);
    EXPECT_EQ(outcome.error, "not connected");
  }

  CameraExchange stopped([](const std::string&) { return CommandOutcome(); });
  stopped.linkChanged(true);
  stopped.stop();
  const auto began = std::chrono::steady_clock::now();
  CameraExchange::Turn turn(stopped);
  EXPECT_EQ(stopped.ask("RM 1").status, 503);
  EXPECT_LT(std::chrono::steady_clock::now() - began,
            std::chrono::milliseconds(CameraExchange::ANSWER_TIMEOUT_MS - 1000));
}

}  // namespace
