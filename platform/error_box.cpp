/*
 * Sends errors to the installed sink or, without one, to standard error, where notices also go
 * while no sink is set.
 */
#include "platform/error_box.h"

#include <atomic>
#include <cstdio>

#include "platform/mutex.h"

namespace platform {

namespace {

std::atomic<ErrorSink> installedSink{nullptr};
Mutex standardErrorLock;  // one whole line at a time

void standardErrorLine(const std::string& line) {
  MutexLock lock(standardErrorLock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void reportError(const std::string& text) {
  // Loaded once, so the pointer tested is the pointer called; no lock is held while the sink runs.
  const ErrorSink sink = installedSink.load();
  if (sink != nullptr) {
    sink(text);
  } else {
    standardErrorLine("Error: " + text + "\n");
  }
}

void reportNotice(const std::string& text) {
  if (installedSink.load() == nullptr) standardErrorLine(text + "\n");
}

void setErrorSink(ErrorSink sink) { installedSink.store(sink); }

}  // namespace platform
