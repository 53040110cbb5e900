#include "tools/web/frame_dump_feed.h"

#include "protocol/frame_format.h"
#include "tools/client/frame_image.h"
#include "tools/client/image_file.h"
#include "tools/web/web_json.h"

namespace {

double millisecondsBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

const nlohmann::json IDLE = {{"active", false}};

}  // namespace

FrameDumpFeed::FrameDumpFeed(CameraExchange::SendFramed send, CameraAim& aim, EventHub& hub,
                             PageNotices& notices)
    : send_(std::move(send)), aim_(aim), hub_(hub), notices_(notices) {}

FrameDumpFeed::~FrameDumpFeed() { stop(); }

void FrameDumpFeed::start() {
  ticker_ = std::thread([this] { runTicker(); });
}

void FrameDumpFeed::stop() {
  {
    platform::MutexLock hold(tickerMutex_);
    stopping_ = true;
  }
  tickerWake_.notifyAll();
  if (ticker_.joinable()) ticker_.join();
}

void FrameDumpFeed::publishIdle() { hub_.publish("progress", jsonText(IDLE)); }

void FrameDumpFeed::dropped(const std::string& why) {
  notices_.failed(why, "frame");
  publishIdle();
}

// --- asking -------------------------------------------------------------------

CommandOutcome FrameDumpFeed::take() {
  {
    platform::MutexLock hold(mutex_);
    if (busyLocked()) return CommandOutcome::done({{"pending", true}});
    requested_ = true;
    requestedAt_ = Clock::now();
    requestedWallMs_ = wallClockMs();
    requestedAim_ = aim_.get();
  }
  CommandOutcome outcome = send_("DF");
  if (outcome.status != 200) {
    platform::MutexLock hold(mutex_);
    requested_ = false;
  }
  return outcome;
}

bool FrameDumpFeed::busy() {
  platform::MutexLock hold(mutex_);
  return busyLocked();
}

FrameDumpFeed::Snapshot FrameDumpFeed::snapshot() {
  platform::MutexLock hold(mutex_);
  const bool underWay = busyLocked();
  return Snapshot{underWay, frameInfo_, underWay ? progressJson(Clock::now()) : IDLE, encodings_};
}

bool FrameDumpFeed::latestPicture(Picture* picture) {
  platform::MutexLock hold(mutex_);
  if (!picture_) return false;
  *picture = *picture_;
  return true;
}

// --- what comes from the bridge -------------------------------------------------

std::string FrameDumpFeed::portLost() {
  std::string lost;
  platform::MutexLock hold(mutex_);
  if (!dump_.bytes().empty()) {
    lost = "the bridge closed its frame-dump port after " + std::to_string(dump_.bytes().size()) +
           " bytes of a frame; that frame is dropped";
    dump_.reset();
  }
  if (requested_) {
    requested_ = false;
    // The frame will not come; published under the lock, before the port's
    // change, as the request's end.
    if (lost.empty()) publishIdle();
  }
  return lost;
}

void FrameDumpFeed::onBytes(const uint8_t* bytes, size_t n) {
  while (n > 0) {
    std::vector<uint8_t> whole;
    {
      platform::MutexLock hold(mutex_);
      const size_t taken = dump_.feed(bytes, n);
      bytes += taken;
      n -= taken;
      lastByteAt_ = Clock::now();
      if (!dump_.complete()) return;
      whole = dump_.bytes();
      dump_.reset();
    }
    finish(std::move(whole), wallClockMs());
  }
}

void FrameDumpFeed::finish(std::vector<uint8_t> bytes, double arrivedMs) {
  const FrameDecode decode = decodeFrame(bytes.data(), bytes.size());
  if (decode.image.width == 0 || frameCutShort(decode)) {
    // Never shown as a frame: the page keeps the last whole one.
    {
      platform::MutexLock hold(mutex_);
      requested_ = false;
    }
    publishIdle();
    notices_.failed(
        decode.image.width == 0
            ? "the frame dump held no picture (" + std::to_string(bytes.size()) + " bytes)"
            : "a frame was cut short (" + describeFrameProblems(decode) + "); it is dropped",
        "frame");
    return;
  }
  Picture picture;
  std::string error;
  if (!encodePng(decode.image, &picture.png, &error)) {
    notices_.failed(error, "frame");
    return;
  }
  // A frame nobody here asked for is of where the camera points now.
  const PanTilt aimNow = aim_.get();
  nlohmann::json info;
  {
    platform::MutexLock hold(mutex_);
    picture.id = nextFrameId_++;
    const double wireMs = wireTimeMs(bytes.size());
    // The camera starts a dump with its next frame, right after "DF": the
    // picture is of that moment, and of where the servos pointed it then.
    const double takenAt = requested_ ? requestedWallMs_ : arrivedMs - wireMs;
    const PanTilt aim = requested_ ? requestedAim_ : aimNow;
    info = {{"id", picture.id},
            {"width", decode.image.width},
            {"height", decode.image.height},
            {"bytes", bytes.size()},
            {"takenAt", takenAt},
            {"pan", aim.pan},
            {"tilt", aim.tilt},
            {"receivedAt", arrivedMs},
            {"irregular", frameIrregular(decode) ? describeFrameProblems(decode) : ""}};
    expectedBytes_ = bytes.size();
    requested_ = false;
    ++encodings_;
    picture_ = std::move(picture);
    frameInfo_ = info;
  }
  publishIdle();
  hub_.publish("frame", jsonText(info));
  notices_.resolved("frame");
}

// --- the ticker: the dump's progress and time limits ----------------------------

void FrameDumpFeed::runTicker() {
  for (;;) {
    {
      platform::MutexLock hold(tickerMutex_);
      const auto due = Clock::now() + std::chrono::milliseconds(PROGRESS_INTERVAL_MS);
      while (!stopping_ && tickerWake_.waitUntil(tickerMutex_, due)) {
      }
      if (stopping_) return;
    }
    tick();
  }
}

void FrameDumpFeed::tick() {
  const auto now = Clock::now();
  nlohmann::json progress;
  std::string failure;
  bool abandon = false;
  {
    platform::MutexLock hold(mutex_);
    const bool receiving = !dump_.bytes().empty();
    if (!requested_ && !receiving) return;
    if (receiving && millisecondsBetween(lastByteAt_, now) >= GAP_TIMEOUT_MS) {
      failure = "a frame stopped after " + std::to_string(dump_.bytes().size()) +
                " bytes; that part is dropped";
      dump_.reset();
      requested_ = false;
    } else if (!receiving && millisecondsBetween(requestedAt_, now) >= FIRST_BYTE_TIMEOUT_MS) {
      failure = "no frame came within " + std::to_string(FIRST_BYTE_TIMEOUT_MS / 1000) +
                " s (the camera did not answer, or something else holds the camera)";
      requested_ = false;
      abandon = true;
    } else {
      progress = progressJson(now);
    }
  }
  if (!failure.empty()) {
    // The bridge is told to give up a dump we no longer wait for.
    if (abandon) send_("STOPDF");
    dropped(failure);
    return;
  }
  hub_.publish("progress", jsonText(progress));
}

nlohmann::json FrameDumpFeed::progressJson(Clock::time_point now) {
  const size_t expected = expectedBytes_ > 0 ? expectedBytes_ : FRAME_BYTES;
  const double expectedMs = wireTimeMs(expected);
  const double elapsedMs = requested_ ? millisecondsBetween(requestedAt_, now) : 0.0;
  const size_t received = dump_.bytes().size();
  return {{"active", true},
          {"elapsedMs", static_cast<int64_t>(elapsedMs)},
          {"expectedMs", static_cast<int64_t>(expectedMs)},
          {"received", received},
          {"expected", expected},
          {"fraction", frameProgress(elapsedMs, expectedMs, received, expected)}};
}
