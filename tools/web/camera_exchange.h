// The camera's commands that wait for an answer ("RC RM 1"), one at a time
// on the bridge's camera port.
//
// A command goes out as a framed message and its answer is the next framed
// reply on that port; text outside frames (line following's lines) is no
// answer. A run of commands that nobody else's may come between (the
// tracking set-up) holds one Turn for all of them, and every ask() needs
// the turn, so two runs never interleave.
//
// Threads: the camera link's thread calls linkUp, linkDown and onBytes; the
// HTTP handlers take turns and ask. Lock order: turn_, then mutex_; the send
// is made with mutex_ let go.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "protocol/framing.h"
#include "tools/web/command_outcome.h"

class CameraExchange {
 public:
  static constexpr int ANSWER_TIMEOUT_MS = 5000;
  // Answers kept for a command not yet asked about: the rest are old.
  static constexpr size_t MAX_REPLIES = 16;

  // Sends one framed message's payload on the camera port.
  using SendFramed = std::function<CommandOutcome(const std::string& payload)>;

  explicit CameraExchange(SendFramed send) : send_(std::move(send)) {}
  CameraExchange(const CameraExchange&) = delete;
  CameraExchange& operator=(const CameraExchange&) = delete;

  // The camera to one caller for as long as it lives.
  class SCOPED_CAPABILITY Turn {
   public:
    explicit Turn(CameraExchange& exchange) ACQUIRE(exchange.turn_) : exchange_(exchange) {
      exchange_.turn_.lock();
    }
    ~Turn() RELEASE() { exchange_.turn_.unlock(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    CameraExchange& exchange_;
  };

  // Sends command and waits for its answer; 503 and why when none came
  // within ANSWER_TIMEOUT_MS, or the camera answered that it timed out.
  CommandOutcome ask(const std::string& command) REQUIRES(turn_);

  // The camera port has connected (true) or gone (false): a wait for an
  // answer that cannot come ends.
  void linkChanged(bool connected);
  void onBytes(const uint8_t* bytes, size_t n);
  // Ends every wait; nothing is awaited from now on.
  void stop();

 private:
  const SendFramed send_;
  platform::Mutex turn_;  // one command and its answer, or a run of them
  platform::Mutex mutex_;
  platform::CondVar replied_;  // an answer came, the port went, or stopping
  ReplyDecoder decoder_ GUARDED_BY(mutex_);
  std::deque<std::vector<uint8_t>> replies_ GUARDED_BY(mutex_);
  bool connected_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
};
