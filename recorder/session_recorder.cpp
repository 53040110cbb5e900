#include "recorder/session_recorder.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "net/trace.h"
#include "platform/error_box.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "protocol/recording_channels.h"
#include "recorder/recording_tap.h"

namespace {

using recording::Channel;

// How often the writer looks at the clock when nothing comes: chunks end a
// second after their first message, give or take this.
constexpr auto WRITER_WAKE_INTERVAL = std::chrono::milliseconds(100);

struct Session {
  std::string basePath;
  uint64_t sizeLimit = 0;
  mcap::Metadata description;
  std::unique_ptr<mcap::McapWriter> writer;
  uint16_t channelIds[recording::CHANNEL_COUNT] = {};
  int fileNumber = 0;
  recording::RoverPacketScanner roverPackets;
  uint64_t droppedWritten = 0;
  bool dropTraced = false;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{false};
  platform::Event done{"recorder done"};
  // Read by recordingPath from other threads.
  platform::Mutex pathLock;
  std::string currentPath GUARDED_BY(pathLock);
};

struct Control {
  platform::Mutex lock;
  mcap::Metadata description GUARDED_BY(lock);
  uint64_t sizeLimit GUARDED_BY(lock) = 0;
  Session* session GUARDED_BY(lock) = nullptr;
};

// Never destroyed: the writer thread may still end while the program exits.
Control& control() {
  static Control* const instance = new Control;
  return *instance;
}

std::string fileOf(const Session& session, int number) {
  return number == 0 ? session.basePath : session.basePath + "." + std::to_string(number);
}

std::string wallClockText() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A new file of the session: its channels and the session's description.
// False with *error set when it cannot be created.
bool beginFile(Session& session, int number, std::string* error) {
  auto writer = std::make_unique<mcap::McapWriter>();
  mcap::WriterOptions options;
  options.library = "marlquin recorder";
  // With a small limit, chunks stay well under it so that files come out
  // near their limit.
  if (session.sizeLimit > 0 && options.chunkBytes > session.sizeLimit / 4) {
    options.chunkBytes = std::max<size_t>(4096, session.sizeLimit / 4);
  }
  const std::string path = fileOf(session, number);
  if (!writer->open(path, options)) {
    *error = writer->error();
    return false;
  }
  std::vector<uint16_t> schemaOf;
  for (const recording::ChannelInfo& info : recording::channels()) {
    uint16_t schema = 0;
    // Channels of one schema share it.
    for (const recording::ChannelInfo& earlier : recording::channels()) {
      if (&earlier == &info) break;
      if (std::string(earlier.schemaName) == info.schemaName) {
        schema = schemaOf[static_cast<size_t>(earlier.channel)];
        break;
      }
    }
    if (schema == 0) schema = writer->addSchema(info.schemaName, "jsonschema", info.schema);
    schemaOf.push_back(schema);
    session.channelIds[static_cast<size_t>(info.channel)] =
        writer->addChannel(schema, info.topic, "json");
  }
  mcap::Metadata values = session.description;
  values.emplace_back("started", wallClockText());
  values.emplace_back("monotonic_ns_at_start", std::to_string(recordingClockNs()));
  values.emplace_back("file_number", std::to_string(number));
  writer->addMetadata(recording::SESSION_METADATA, values);
  if (writer->failed()) {
    *error = writer->error();
    return false;
  }
  session.writer = std::move(writer);
  session.fileNumber = number;
  platform::MutexLock hold(session.pathLock);
  session.currentPath = path;
  return true;
}

void finishFile(Session& session) {
  if (!session.writer) return;
  session.writer->addMetadata(recording::END_METADATA,
                              {{"dropped", std::to_string(tapDropped())},
                               {"messages", std::to_string(session.writer->messageCount())}});
  session.writer->close();
}

void add(Session& session, Channel channel, uint64_t timeNs, const std::string& json) {
  session.writer->addMessage(session.channelIds[static_cast<size_t>(channel)], timeNs,
                             reinterpret_cast<const uint8_t*>(json.data()), json.size());
}

void write(Session& session, const TapEntry& entry) {
  const uint8_t* bytes = entry.bytes.data();
  const size_t length = entry.bytes.size();
  switch (entry.channel) {
    case Channel::ToCamera:
    case Channel::FromCamera:
    case Channel::FromRover:
      add(session, entry.channel, entry.timeNs, recording::serialJson(bytes, length));
      break;
    case Channel::ToRover: {
      add(session, entry.channel, entry.timeNs, recording::serialJson(bytes, length));
      std::vector<std::vector<uint8_t>> packets;
      session.roverPackets.feed(bytes, length, &packets);
      for (const auto& packet : packets) {
        add(session, Channel::RoverPacket, entry.timeNs, recording::roverPacketJson(packet.data()));
      }
      break;
    }
    case Channel::Clients:
      add(session, entry.channel, entry.timeNs,
          recording::clientEventJson(static_cast<recording::ClientEventKind>(entry.values[0]),
                                     entry.values[1], entry.peer, entry.reason));
      break;
    case Channel::Tracking:
      if (length >= 10) add(session, entry.channel, entry.timeNs, recording::trackingJson(bytes));
      break;
    case Channel::Frame:
      add(session, entry.channel, entry.timeNs,
          recording::frameImageJson(bytes, length, entry.timeNs));
      break;
    case Channel::Steering:
      add(session, entry.channel, entry.timeNs,
          recording::steeringJson(entry.values[0], entry.values[1], entry.values[2]));
      break;
    case Channel::Trace:
      add(session, entry.channel, entry.timeNs,
          recording::traceJson(reinterpret_cast<const char*>(bytes), length));
      break;
    case Channel::RoverPacket:
    case Channel::Recorder:
      break;  // made here, never tapped
  }
}

void noteDrops(Session& session) {
  const uint64_t dropped = tapDropped();
  if (dropped == session.droppedWritten) return;
  session.droppedWritten = dropped;
  add(session, Channel::Recorder, recordingClockNs(), recording::droppedJson(dropped));
  if (!session.dropTraced) {
    session.dropTraced = true;
    traceString("Recording: the disk is too slow, records dropped\r\n");
  }
}

// Ends the recording on a failed write (the trace says so; the error line
// follows once the session is let go of) and returns the reason.
std::string endOnFailure(Session& session, std::string reason) {
  closeTap();
  session.writer->close();
  traceString(("Recording ended: " + reason + "\r\n").c_str());
  return reason;
}

// A file grown to the limit is finished and the next one begun; false with
// *failure set when that fails (the recording has then ended).
bool rotateIfFull(Session& session, std::string* failure) {
  if (session.sizeLimit == 0 || session.writer->fileSize() < session.sizeLimit) return true;
  finishFile(session);
  std::string error;
  if (session.writer->failed() || !beginFile(session, session.fileNumber + 1, &error)) {
    *failure = endOnFailure(session, error.empty() ? session.writer->error() : error);
    return false;
  }
  traceString(("Recording to " + fileOf(session, session.fileNumber) + "\r\n").c_str());
  return true;
}

void writerThread(void* arg) {
  Session& session = *static_cast<Session*>(arg);
  std::vector<TapEntry> entries;
  std::string failure;
  for (;;) {
    const bool stopping = session.stopRequested.load();
    takeTapped(&entries, std::chrono::steady_clock::now() + WRITER_WAKE_INTERVAL);
    bool going = true;
    for (size_t i = 0; i < entries.size() && going; ++i) {
      write(session, entries[i]);
      going = !session.writer->failed() && rotateIfFull(session, &failure);
    }
    if (!going && !failure.empty()) break;
    noteDrops(session);
    session.writer->endChunkIfOld(recordingClockNs());
    if (session.writer->failed()) {
      failure = endOnFailure(session, session.writer->error());
      break;
    }
    if (stopping && entries.empty()) {
      // The tap was closed before the stop was asked for: nothing more comes.
      finishFile(session);
      if (session.writer->failed()) failure = session.writer->error();
      traceString(("Recording ended: " + fileOf(session, session.fileNumber) + "\r\n").c_str());
      break;
    }
    if (!rotateIfFull(session, &failure)) break;
  }
  session.ended = true;
  session.done.set();
  // From here on the session may be gone. The error box waits for the
  // window, which may itself be waiting in stopRecording for the line above.
  if (!failure.empty()) platform::reportError("Recording ended: " + failure);
}

// Waits for a session's writer thread and frees it.
void release(Session* session) {
  if (session == nullptr) return;
  session->done.wait();
  delete session;
}

}  // namespace

void setSessionDescription(const mcap::Metadata& values) {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  c.description = values;
}

void setRecordingSizeLimit(uint64_t bytes) {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  c.sizeLimit = bytes;
}

bool startRecording(const std::string& path, std::string* error) {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  if (c.session != nullptr && c.session->ended.load()) {
    release(c.session);  // one that ended on a failure
    c.session = nullptr;
  }
  if (c.session != nullptr) {
    platform::MutexLock holdPath(c.session->pathLock);
    *error = path + ": a recording runs already (" + c.session->currentPath + ")";
    return false;
  }
  auto session = std::make_unique<Session>();
  session->basePath = path;
  session->sizeLimit = c.sizeLimit;
  session->description = c.description;
  if (!beginFile(*session, 0, error)) return false;
  openTap();
  if (!platform::startThread("recorder", writerThread, session.get())) {
    closeTap();
    session->writer->close();
    *error = path + ": unable to create the recorder thread";
    return false;
  }
  c.session = session.release();
  traceString(("Recording to " + path + "\r\n").c_str());
  return true;
}

void stopRecording() {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  Session* session = c.session;
  if (session == nullptr) return;
  c.session = nullptr;
  // The hooks are off before the stop is asked for, so that the writer's
  // last empty take means that nothing more comes.
  closeTap();
  session->stopRequested = true;
  wakeTapReader();
  release(session);
}

bool recordingRuns() {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  return c.session != nullptr && !c.session->ended.load();
}

std::string recordingPath() {
  Control& c = control();
  platform::MutexLock hold(c.lock);
  if (c.session == nullptr || c.session->ended.load()) return "";
  platform::MutexLock holdPath(c.session->pathLock);
  return c.session->currentPath;
}

std::string defaultRecordingPath() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char text[64];
  std::strftime(text, sizeof text, "marlquin-%Y%m%d-%H%M%S.mcap", &parts);
  return text;
}
