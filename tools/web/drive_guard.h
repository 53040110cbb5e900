// The browser view's two safeties around the rover's motion.
//
// The dead-man: a drive request with a non-zero drive holds for DEAD_MAN_MS
// only. When no drive request has come for that long, when the sender that
// drove goes away (its page closes its event stream) or when the link to the
// rover port breaks, the guard writes the stop packet. A page that holds a
// key repeats its request well within that time; a single request from a
// script therefore drives for about half a second.
//
// The latch: the operator's STOP writes the stop packet and latches; while
// latched, every motion (drive, steering, Follow) is refused with a text
// that says why, until release(), which itself moves nothing. A STOP that
// could not be written is kept (stopFailure) until a later STOP is written.
//
// Control: one sender drives at a time. A sender takes control on purpose
// (takeControl) or with its first drive, steering or Follow while nobody
// holds it; while it holds control, every other sender's motion is refused
// with a text that names the holder. Control ends with the holder's
// releaseControl, its departure, the operator's STOP, or CONTROL_IDLE_MS
// without a word from the holder (a page that holds control repeats its
// take well within that time).
//
// A sender is whoever the page or a script is to the web server (its
// session, or its address); "" is a sender that cannot go away, so only the
// time-out stops what it started.
//
// Threads: any thread may call; admit* run their queueing callback under the
// guard's lock, so that a motion admitted before a STOP latches is queued
// before that STOP's packet (and dropped by it), and none is admitted after.
// The guard's own thread writes the dead-man's stops. writeStop and changed
// are called without the lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/cond_var.h"
#include "platform/mutex.h"

class DriveGuard {
 public:
  static constexpr int DEAD_MAN_MS = 500;
  static constexpr int CONTROL_IDLE_MS = 3000;

  struct Sender {
    Sender() = default;
    Sender(std::string key) : key(std::move(key)) {}  // NOLINT: a key alone is a sender
    Sender(std::string key, std::string address, int64_t id)
        : key(std::move(key)), address(std::move(address)), id(id) {}
    std::string key;      // who it is; "" for one that cannot go away
    std::string address;  // where it sends from, to be shown
    int64_t id = 0;       // the number a page knows itself by; 0 for none
  };
  struct Controller {
    std::string address;
    int64_t id = 0;
    double since = 0;  // wallClockMs
  };
  struct Refusal {
    std::string text;
    bool latched = false;  // otherwise another sender holds control
  };

  struct StopOutcome {
    bool ok = false;
    std::string error;  // when !ok
    std::string via;    // the path it took, when ok: "rover port", "debug console"
  };
  // operatorStop: the operator's STOP, which also ends line following;
  // otherwise the stop packet alone.
  using WriteStop = std::function<StopOutcome(bool operatorStop)>;

  struct Snapshot {
    bool latched = false;
    bool driving = false;                  // a drive is held by the dead-man
    std::string stopFailure;               // the last STOP could not be written: why
    double stopFailureTime = 0;            // wallClockMs
    std::string lastTimeout;               // why the dead-man last stopped the rover
    std::optional<Controller> controller;  // who holds control
  };
  // writeStop: how a stop reaches the rover; changed: the snapshot changed.
  DriveGuard(WriteStop writeStop, std::function<void()> changed, int deadManMs = DEAD_MAN_MS);
  ~DriveGuard();  // stop()
  DriveGuard(const DriveGuard&) = delete;
  DriveGuard& operator=(const DriveGuard&) = delete;

  void start();
  void stop();

  // The refusal's text while latched.
  static const char* const LATCHED_TEXT;

  // A drive of value from sender: unless latched or another sender holds
  // control, gives sender control, runs queueIt (which must not block) and
  // holds the drive (value != 0) or lets it go (0). False and *refusal
  // otherwise.
  bool admitDrive(int value, const Sender& sender, const std::function<void()>& queueIt,
                  Refusal* refusal);
  // Steering, or anything else that moves: as admitDrive, without the
  // dead-man.
  bool admitMotion(const Sender& sender, const std::function<void()>& queueIt, Refusal* refusal);
  // Line following: as admitMotion; the camera steers from then on, so a
  // drive held before is let go without a stop.
  bool admitFollow(const Sender& sender, const std::function<void()>& queueIt, Refusal* refusal);

  // Gives sender control, or keeps it; false and *refusal while latched or
  // when another sender holds it. Moves nothing.
  bool takeControl(const Sender& sender, Refusal* refusal);
  // Lets control go and stops a drive that the holder holds; false and
  // *refusal when sender does not hold control.
  bool releaseControl(const Sender& sender, Refusal* refusal);

  // The operator's STOP: latches at once, then writes the stop packet.
  StopOutcome operatorStop();
  // False when nothing was latched. Moves nothing.
  bool release();

  void senderLeft(const std::string& sender);
  void roverLinkLost();
  // The link to the rover port is back: a dead-man's stop that could not be
  // written (no link to the rover port nor the console) is written now.
  void roverLinkBack();

  Snapshot snapshot();

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  // False and *refusal unless sender may move the rover; gives sender
  // control when nobody holds it (*took).
  bool mayMove(const Sender& sender, Refusal* refusal, bool* took) REQUIRES(mutex_);
  std::string heldByText() const REQUIRES(mutex_);  // while there is a holder
  // True when a drive was held, which the guard's thread is to stop for why.
  bool dropControl(const std::string& why) REQUIRES(mutex_);

  const WriteStop writeStop_;
  const std::function<void()> changed_;
  const std::chrono::milliseconds deadMan_;
  static constexpr std::chrono::milliseconds CONTROL_IDLE{CONTROL_IDLE_MS};

  platform::Mutex mutex_;
  platform::CondVar wake_;
  Snapshot state_ GUARDED_BY(mutex_);
  std::string driver_ GUARDED_BY(mutex_);
  // The key of who holds control, when state_.controller.
  std::string holder_ GUARDED_BY(mutex_);
  Clock::time_point controlDeadline_ GUARDED_BY(mutex_){};
  Clock::time_point deadline_ GUARDED_BY(mutex_){};
  // Why the guard's thread is to stop the rover now; "" for none.
  std::string pendingStop_ GUARDED_BY(mutex_);
  // A dead-man's stop that could not be written: why.
  std::string owedStop_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::thread thread_;
};
