#include "platform/thread_probe.h"

#include <sys/syscall.h>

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

bool isCall(long number, BlockingCall call) {
  switch (call) {
    case BlockingCall::Accept:
#ifdef SYS_accept
      if (number == SYS_accept) return true;
#endif
      return number == SYS_accept4;
    case BlockingCall::Receive:
      return number == SYS_recvfrom || number == SYS_recvmsg;
    case BlockingCall::Send:
      return number == SYS_sendto || number == SYS_sendmsg;
    case BlockingCall::Poll:
#ifdef SYS_poll
      if (number == SYS_poll) return true;
#endif
      return number == SYS_ppoll;
  }
  return false;
}

}  // namespace

bool threadBlockedInForTest(const std::string& name, BlockingCall call) {
  for (const auto& task : threadsNamed(name)) {
    // The first field is the number of the call the thread is blocked in,
    // or "running".
    std::ifstream syscall(task / "syscall");
    long number = -1;
    if (syscall >> number && isCall(number, call)) return true;
  }
  return false;
}

bool threadExistsForTest(const std::string& name) { return !threadsNamed(name).empty(); }

}  // namespace platform
