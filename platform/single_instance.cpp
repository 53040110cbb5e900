#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/instance_exchange.h"
#include "platform/thread.h"
#include "platform/time_left.h"

namespace platform {

namespace {

using instance::withReason;

// Closes its descriptor at the end of the scope unless it is let go.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A folder of this user that nobody else may write to: nobody else can then
// put a name of their own in it, nor swap one of ours for a link.
bool isPrivateFolder(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> instanceFolder(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime == '/' && isPrivateFolder(runtime)) return runtime;
  if (geteuid() == 0 && isPrivateFolder("/run")) return "/run";
  const char* tmp = std::getenv("TMPDIR");
  const std::string own = std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/marlquin-" +
                          std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = withReason("cannot make " + own, errno);
    return std::nullopt;
  }
  if (!isPrivateFolder(own)) {
    *why = own + " is not a folder of this user's own";
    return std::nullopt;
  }
  return own;
}

// A POSIX lock, not flock: another copy can then learn the holder's pid.
// It is never released: it ends with the process.
bool lockWholeFile(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fcntl(fd, F_SETLK, &whole) == 0;
}

pid_t lockHolder(int fd) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &whole) != 0 || whole.l_type == F_UNLCK) return 0;
  return whole.l_pid;
}

// The process at the other end of a connection; 0 when unknown.
pid_t peerPid(int fd, uid_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return 0;
  *uid = credentials.uid;
  return credentials.pid;
}

bool socketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// One read of what has come on the connection, waiting at most timeoutMs.
instance::ReadSome readerOf(int fd) {
  return [fd](char* into, size_t n, int timeoutMs) -> long {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) <= 0) return -1;
    return read(fd, into, n);
  };
}

instance::SendAll senderOf(int fd) {
  return [fd](std::string_view text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  };
}

// Answers requests of this user's later copies only; anybody else is hung
// up on without a word.
void serveFrontRequests(void* arg) {
  const int listener = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  for (;;) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const Descriptor connection(client);
    uid_t uid = static_cast<uid_t>(-1);
    if (peerPid(client, &uid) == 0 || uid != geteuid()) continue;
    (void)instance::answerFrontRequest(readerOf(client), senderOf(client));
  }
}

// A connection to whatever listens at the address; -1 with errno set when
// nothing does (or its backlog is full: it is not answering either).
int connectTo(const sockaddr_un& address) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::string processText(pid_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : "a process whose pid cannot be known";
}

// This copy holds the lock. What listens at the socket's path now is not a
// bridge (a bridge holds the lock first); a path left by a copy that ended is
// taken over.
InstanceClaimResult listenAsTheRunningCopy(const std::string& path, const sockaddr_un& address) {
  const int squatter = connectTo(address);
  if (squatter >= 0) {
    const Descriptor connection(squatter);
    uid_t uid;
    return {InstanceClaim::HeldByStranger,
            instance::listensWithoutBeingABridge(processText(peerPid(squatter, &uid)), path) +
                ", or remove the file"};
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return {InstanceClaim::Failed, withReason("cannot remove " + path, errno)};
  }
  Descriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return {InstanceClaim::Failed, withReason("no local socket", errno)};
  // Only this user may connect (the folder may be readable to others).
  if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      chmod(path.c_str(), 0600) != 0 || listen(listener.get(), 4) != 0) {
    return {InstanceClaim::Failed, withReason("cannot listen on " + path, errno)};
  }
  if (!startThread("instance", serveFrontRequests,
                   reinterpret_cast<void*>(static_cast<intptr_t>(listener.get())))) {
    return instance::noRequestThread();
  }
  listener.release();  // open until exit
  return {InstanceClaim::Claimed, ""};
}

// Another process holds the lock: a bridge of this user answers at the
// socket. One that has only just taken the lock may not listen yet.
InstanceClaimResult askTheRunningCopy(const std::string& lockPath, const std::string& path,
                                      const sockaddr_un& address, pid_t holder) {
  return instance::askUntilReached(
      [&](SteadyTime deadline) -> std::optional<InstanceClaimResult> {
        const int fd = connectTo(address);
        if (fd < 0) return std::nullopt;
        const Descriptor connection(fd);
        uid_t uid = static_cast<uid_t>(-1);
        const pid_t pid = peerPid(fd, &uid);
        if (uid == geteuid() && instance::answersAsABridge(readerOf(fd), senderOf(fd), deadline)) {
          return InstanceClaimResult{InstanceClaim::AlreadyRunning, ""};
        }
        return InstanceClaimResult{
            InstanceClaim::HeldByStranger,
            instance::listensWithoutAnswering(processText(pid > 0 ? pid : holder), path)};
      },
      [&] {
        return InstanceClaimResult{
            InstanceClaim::HeldByStranger,
            instance::holdsWithoutBeingABridge(processText(holder), lockPath)};
      });
}

}  // namespace

InstanceClaimResult claimSingleInstance(int portBase) {
  std::string why;
  const std::optional<std::string> folder = instanceFolder(&why);
  if (!folder) return {InstanceClaim::Failed, why};
  const std::string name = *folder + "/marlquin-" + std::to_string(portBase);
  const std::string lockPath = name + ".lock";
  const std::string socketPath = name + ".socket";
  sockaddr_un address;
  if (!socketAddress(socketPath, &address)) {
    return {InstanceClaim::Failed, socketPath + " is too long a name for a socket"};
  }
  Descriptor lock(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return {InstanceClaim::Failed, withReason("cannot open " + lockPath, errno)};
  if (lockWholeFile(lock.get())) {
    const InstanceClaimResult claim = listenAsTheRunningCopy(socketPath, address);
    // Closing the file would end the lock: it is kept while this copy runs
    // unless something else holds the socket's name.
    if (claim.claim != InstanceClaim::HeldByStranger) lock.release();
    return claim;
  }
  if (errno != EACCES && errno != EAGAIN) {
    return {InstanceClaim::Failed, withReason("cannot lock " + lockPath, errno)};
  }
  return askTheRunningCopy(lockPath, socketPath, address, lockHolder(lock.get()));
}

}  // namespace platform
