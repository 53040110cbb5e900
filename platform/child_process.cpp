/*
 * Runs a child program with its output on pipes, and reads facts about processes from /proc. start
 * forks and keeps the parent's pipe ends; waitExit polls for the end and remembers the exit code;
 * the destructor kills and reaps a child that still runs, then closes the descriptors left.
 * readAvailable takes one chunk at a time from a descriptor. The functions after it need only a
 * pid, so they also work for processes not started here.
 */
#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace platform {

ChildProcess::~ChildProcess() {
  // SIGKILL cannot be caught or ignored, so the wait without a time limit ends, and it leaves no
  // zombie.
  if (running()) {
    ::kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  for (int fd : {stdin_, stdout_, stderr_}) {
    if (fd >= 0) ::close(fd);
  }
}

// True means that the fork worked, not that the program runs: a failed exec shows up later as exit
// code 127. argv[0] must be a path, since execve does not search PATH. extraEnv is added after the
// inherited variables and replaces none of them.
bool ChildProcess::start(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv, bool keepStdinPipe) {
  int out[2], err[2], in[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the new program; the dup2 copies do not
  // inherit the flag and stay open as its standard streams.
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  if (pipe2(err, O_CLOEXEC) != 0) return false;
  if (keepStdinPipe && pipe2(in, O_CLOEXEC) != 0) return false;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const auto& e : extraEnv) env.push_back(e);
  // Built before the fork, because allocating is not async-signal-safe. The pointers lead into env
  // and argvCopy, which must not change from here on.
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& a : argvCopy) args.push_back(a.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    sigset_t none;
    // A blocked-signal mask survives fork and exec, so without this the program would start with
    // the caller's blocked signals.
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (keepStdinPipe) {
      dup2(in[0], STDIN_FILENO);
    } else {
      const int devnull = ::open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
    }
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    execve(args[0], args.data(), envp.data());
    // Unlike exit, this neither runs the parent's atexit handlers nor flushes its copied stdio
    // buffers a second time.
    _exit(127);
  }
  // The parent gives up its write ends next: while it held one, reading the pipe would never reach
  // the end.
  pid_ = pid;
  ::close(out[1]);
  ::close(err[1]);
  stdout_ = out[0];
  stderr_ = err[0];
  if (keepStdinPipe) {
    ::close(in[0]);
    stdin_ = in[1];
  }
  return true;
}

void ChildProcess::closeStdin() {
  if (stdin_ >= 0) {
    ::close(stdin_);
    // Keeps the destructor from closing the same number again, which could belong to another
    // descriptor by then.
    stdin_ = -1;
  }
}

void ChildProcess::signal(int sig) {
  if (running()) ::kill(pid_, sig);
}

// False when nothing was started or the time runs out; a timeout of 0 still checks once.
bool ChildProcess::waitExit(int timeoutMs, int* exitCode) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // A child can be reaped only once, so later calls answer from the kept exit code.
    const pid_t r = reaped_ ? pid_ : waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      if (!reaped_) {
        reaped_ = true;
        // Death by a signal is reported the shell's way: SIGKILL, number 9, gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      *exitCode = exitCode_;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Appends at most 4096 bytes. False means end of file or an error; a time-out returns true with
// out unchanged.
bool readAvailable(int fd, std::string* out, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return r == 0;  // time-out: nothing yet, not the end
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  out->append(buffer, static_cast<size_t>(n));
  return true;
}

// Gives -1 when the directory cannot be opened. For the calling process itself the count includes
// the descriptor that opendir holds.
int openDescriptorCount(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

int threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

std::vector<std::string> threadNamesInCreationOrder(pid_t pid) {
  std::vector<std::pair<long, std::string>> threads;
  std::error_code ignored;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name)) continue;  // the thread has just ended
    threads.emplace_back(std::stol(task.path().filename().string()), name);
  }
  // Sorts by thread id as a number, so 999 comes before 1000; ids rise with creation until the
  // kernel's numbering wraps.
  std::sort(threads.begin(), threads.end());
  std::vector<std::string> names;
  for (auto& thread : threads) names.push_back(std::move(thread.second));
  return names;
}

double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in parentheses may itself hold blanks or parentheses, so fields are counted
  // only from behind the last one.
  const size_t close = content.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(content.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  // Both times are in clock ticks: 150 user and 50 system ticks at 100 a second give 2.0.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Sums over the threads alive now, so the total can fall when one ends. -1 tells that no count
// could be read, as opposed to a true 0.
long contextSwitches(pid_t pid) {
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  long total = 0;
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // "voluntary_ctxt_switches:" and "nonvoluntary_ctxt_switches:"
      const size_t colon = line.find("ctxt_switches:");
      if (colon == std::string::npos) continue;
      total += std::stol(line.substr(colon + std::strlen("ctxt_switches:")));
      any = true;
    }
  }
  return any ? total : -1;
}

}  // namespace platform
