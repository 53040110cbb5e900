#include "platform/thread_probe.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace platform {

namespace {

constexpr size_t THREAD_NAME_MAX = 15;

// The task directories of the threads named name.
std::vector<std::filesystem::path> threadsNamed(const std::string& name) {
  const std::string shortName = name.substr(0, THREAD_NAME_MAX);
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    if (std::getline(comm, taskName) && taskName == shortName) found.push_back(task.path());
  }
  return found;
}

// The state letter of a task ("S" asleep, "R" running, ...), read after the
// name in parentheses, which may itself hold spaces and parentheses.
char stateOf(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string line;
  if (!std::getline(stat, line)) return '?';
  const size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos || nameEnd + 2 >= line.size()) return '?';
  return line[nameEnd + 2];
}

}  // namespace

bool threadBlockedInForTest(const std::string& name, BlockingCall call) {
  for (const auto& task : threadsNamed(name)) {
    int tid = 0;
    try {
      tid = std::stoi(task.filename().string());
    } catch (const std::exception&) {
      continue;
    }
    // The mark is set just before the call; asleep as well means the thread
    // has gone on into the call and waits there.
    if (markedBlockingCall(tid) == call && stateOf(task) == 'S') return true;
  }
  return false;
}

bool threadExistsForTest(const std::string& name) { return !threadsNamed(name).empty(); }

}  // namespace platform
