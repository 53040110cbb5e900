// Child processes for the tests and the demo: start a program with its
// standard output and error on pipes, read its output line by line, signal
// it, and wait for its end. Only the process started here is ever signalled,
// by its own pid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills (SIGKILL) and reaps a child that is still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with argv; extraEnv entries ("NAME=value") are
  // added to the environment. Standard input is /dev/null unless
  // keepStdinPipe, in which case closeStdin() ends it.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
             bool keepStdinPipe = false);

  pid_t pid() const { return pid_; }
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }
  void closeStdin();

  // Sends sig to the child (only while it has not been reaped).
  void signal(int sig);
  // Waits at most timeoutMs for the child to end. True with *exitCode set
  // (the exit status, or 128 + signal number) once it has ended.
  bool waitExit(int timeoutMs, int* exitCode);
  bool running() const { return pid_ > 0 && !reaped_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int exitCode_ = -1;
  int stdin_ = -1, stdout_ = -1, stderr_ = -1;
};

// Reads what is available from fd into *out, waiting at most timeoutMs for
// the first byte. False on end of file or error.
bool readAvailable(int fd, std::string* out, int timeoutMs);

// The number of open descriptors and of threads of process pid (from /proc);
// -1 when they cannot be read.
int openDescriptorCount(pid_t pid);
int threadCount(pid_t pid);
// The names of the threads of process pid, in the order they were created
// (thread ids grow with creation on Linux); empty when they cannot be read.
std::vector<std::string> threadNamesInCreationOrder(pid_t pid);
// The CPU time (user + system) that process pid has used, in seconds.
double cpuSeconds(pid_t pid);
// How often the threads of process pid have been put to sleep and woken
// (voluntary and involuntary context switches, summed over the threads that
// are alive now); -1 when it cannot be read.
long contextSwitches(pid_t pid);

}  // namespace platform
