// marlquin-client replay FILE: a recording printed as text.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <vector>

#include "platform/record_file.h"
#include "platform/sys_error.h"
#include "record/mcap_reader.h"
#include "tools/client/client_options.h"
#include "tools/client/recording_text.h"

int runReplay(const ClientOptions& options) {
  std::vector<uint8_t> bytes;
  int error = 0;
  if (!platform::readWholeFile(options.replayPath, &bytes, &error)) {
    complain(options.replayPath + ": " + platform::errorReason(error));
    return EXIT_NO_ANSWER;
  }
  mcap::Recording recording;
  const mcap::ReadOutcome outcome = mcap::readRecording(bytes.data(), bytes.size(), &recording);
  uint64_t first = UINT64_MAX;
  for (const mcap::ReadMessage& message : recording.messages) {
    first = std::min(first, message.logTime);
  }
  for (const mcap::ReadMessage& message : recording.messages) {
    std::cout << messageLine(recording, message, first) << '\n';
  }
  std::cout.flush();
  if (!outcome.ok) {
    complain(options.replayPath + ": " + outcome.text());
    return EXIT_NO_ANSWER;
  }
  return EXIT_DONE;
}
