#include "servers/record_command.h"

#include "net/trace.h"
#include "recorder/session_recorder.h"

namespace {

constexpr std::string_view RECORD = "record";

void start(const std::string& path) {
  std::string error;
  if (!startRecording(path, &error)) {
    traceString(("Recording not started: " + error + "\r\n").c_str());
  }
}

}  // namespace

bool runRecordCommand(std::string_view line) {
  if (line == RECORD) {
    if (recordingRuns()) {
      stopRecording();
    } else {
      traceString("No recording runs\r\n");
    }
    return true;
  }
  if (line.size() <= RECORD.size() + 1 || line.substr(0, RECORD.size() + 1) != "record ") {
    return false;
  }
  start(std::string(line.substr(RECORD.size() + 1)));
  return true;
}

bool toggleRecording(std::string* error) {
  if (recordingRuns()) {
    stopRecording();
    return true;
  }
  return startRecording(defaultRecordingPath(), error);
}
