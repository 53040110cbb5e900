#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/blocking_call.h"
#include "platform/time_left.h"

namespace platform {

namespace {

constexpr tcflag_t RAW_INPUT_CLEAR =
    IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
constexpr tcflag_t RAW_OUTPUT_CLEAR = OPOST;
constexpr tcflag_t RAW_LOCAL_CLEAR = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
constexpr tcflag_t RAW_CONTROL_CLEAR = CSIZE | PARENB | CSTOPB | CRTSCTS;
constexpr tcflag_t RAW_CONTROL_SET = CS8 | CREAD | CLOCAL;

// Whether every raw 115200 8N1 setting took. tcsetattr reports success when
// any one of the changes was made, so the applied settings are compared.
bool isRaw115200(const termios& t) {
  return (t.c_iflag & RAW_INPUT_CLEAR) == 0 && (t.c_oflag & RAW_OUTPUT_CLEAR) == 0 &&
         (t.c_lflag & RAW_LOCAL_CLEAR) == 0 && (t.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 &&
         (t.c_cflag & CSIZE) == CS8 && (t.c_cflag & (CREAD | CLOCAL)) == (CREAD | CLOCAL) &&
         t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0 && cfgetispeed(&t) == B115200 &&
         cfgetospeed(&t) == B115200;
}

bool watch(int epollFd, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}

// The reading thread's wait on the line, the wake-up and the call;
// -1 and errno on failure. Something that is no terminal may not be watched
// (a plain file answers EPERM): it is refused by configureLine and never
// read, so that is no failure here.
int makeInputWait(int fd, int wakeFd, int callFd) {
  const int epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) return -1;
  if ((!watch(epollFd, fd) && errno != EPERM) || !watch(epollFd, wakeFd) ||
      !watch(epollFd, callFd)) {
    const int error = errno;
    ::close(epollFd);
    errno = error;
    return -1;
  }
  return epollFd;
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, int* error) {
  // Non-blocking so that no call can hang on the device: every wait is a
  // poll that also watches the wake-up descriptor.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    *error = errno;
    ::close(fd);
    return nullptr;
  }
  const int callFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (callFd < 0) {
    *error = errno;
    ::close(wakeFd);
    ::close(fd);
    return nullptr;
  }
  const int epollFd = makeInputWait(fd, wakeFd, callFd);
  if (epollFd < 0) {
    *error = errno;
    ::close(callFd);
    ::close(wakeFd);
    ::close(fd);
    return nullptr;
  }
  // Nobody else may open the device while the bridge has it (the device is
  // opened without sharing). Best effort: something that is no terminal
  // answers ENOTTY here and fails in configureLine instead, and root may
  // still open the device (tests read the settings through the pty master).
  ioctl(fd, TIOCEXCL);
  *error = 0;
  return std::unique_ptr<SerialDevice>(new SerialDevice(fd, wakeFd, callFd, epollFd));
}

SerialDevice::~SerialDevice() {
  // A pseudo-terminal keeps its exclusive mark while its other side lives,
  // so it is lifted for the next opener (a restart of the bridge).
  ioctl(fd_, TIOCNXCL);
  ::close(epollFd_);
  ::close(fd_);
  ::close(wakeFd_);
  ::close(callFd_);
}

SysResult SerialDevice::configureLine() {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return sysFailure();
  t.c_iflag &= ~RAW_INPUT_CLEAR;
  t.c_oflag &= ~RAW_OUTPUT_CLEAR;
  t.c_lflag &= ~RAW_LOCAL_CLEAR;
  t.c_cflag &= ~RAW_CONTROL_CLEAR;
  t.c_cflag |= RAW_CONTROL_SET;
  // Reads never wait inside the driver: every wait for input is a poll,
  // whose time-out can be finer than VTIME's tenths of a second.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, B115200) != 0 || cfsetospeed(&t, B115200) != 0) return sysFailure();
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return sysFailure();

  termios applied{};
  if (tcgetattr(fd_, &applied) != 0) return sysFailure();
  if (!isRaw115200(applied)) return {false, EINVAL};
  return sysOk();
}

SysResult SerialDevice::lowerModemLines() {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd_, TIOCMBIC, &lines) == 0) return sysOk();
  // A pseudo-terminal has no modem lines and answers ENOTTY (some drivers
  // EINVAL); there is nothing to lower.
  if (errno == ENOTTY || errno == EINVAL) return sysOk();
  return sysFailure();
}

SerialDevice::Input SerialDevice::waitForInput(int timeoutMs) {
  if (woken_.load()) return Input::Woken;
  if (bufferedInput() > 0) return Input::Ready;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    epoll_event events[3];
    const int ready = epoll_wait(epollFd_, events, 3, timeoutMs < 0 ? -1 : remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;  // the deadline stays
    if (ready < 0) {
      lostError_ = errno;
      return Input::Lost;
    }
    if (ready == 0) return Input::TimedOut;
    uint32_t line = 0;
    bool called = false;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeFd_) return Input::Woken;  // the port is closing
      if (events[i].data.fd == callFd_) {
        called = true;
        continue;
      }
      line |= events[i].events;
    }
    if (called) {
      uint64_t count;
      ssize_t ignored = ::read(callFd_, &count, sizeof count);  // resets the eventfd
      (void)ignored;
      if (line == 0) return Input::Called;
    }
    if ((line & (EPOLLHUP | EPOLLERR)) != 0) {
      // A line that has hung up may still hold bytes: the read takes them
      // (and the next wait tells), or learns why the line has gone.
      return refill(true) == Refill::Filled ? Input::Ready : Input::Lost;
    }
    if ((line & EPOLLIN) != 0) return Input::Ready;
  }
}

void SerialDevice::pauseInputWaits() {
  epoll_event input{};
  input.events = 0;  // a hang-up and an error are reported all the same
  input.data.fd = fd_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &input);
  inputPaused_ = true;
}

void SerialDevice::resumeInputWaits() {
  epoll_event input{};
  input.events = EPOLLIN;
  input.data.fd = fd_;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd_, &input);
  inputPaused_ = false;
}

void SerialDevice::callReadingThread() {
  const uint64_t one = 1;
  ssize_t ignored = ::write(callFd_, &one, sizeof one);
  (void)ignored;
}

int SerialDevice::readReady(uint8_t* into, int size) {
  if (inputNext_ == inputEnd_) {
    switch (refill(false)) {
      case Refill::Filled:
        break;
      case Refill::Nothing:
        return 0;
      case Refill::Lost:
        return -1;
    }
  }
  const int count = std::min(size, inputEnd_ - inputNext_);
  std::memcpy(into, input_ + inputNext_, static_cast<size_t>(count));
  inputNext_ += count;
  return count;
}

SerialDevice::Readable SerialDevice::waitReadable(int extraFd,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  Watch watch) {
  // Without POLLIN the line still reports POLLHUP and POLLERR.
  const short lineEvents = watch == Watch::Input ? POLLIN : 0;
  pollfd fds[3] = {{fd_, lineEvents, 0}, {wakeFd_, POLLIN, 0}, {extraFd, POLLIN, 0}};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    if (woken_.load()) return Readable::Woken;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return Readable::TimedOut;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec timeout{static_cast<time_t>(seconds.count()),
                           static_cast<long>((left - seconds) / std::chrono::nanoseconds(1))};
    const int ready = ppoll(fds, 3, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Readable::HungUp;
    if (ready == 0) return Readable::TimedOut;
    if (fds[1].revents != 0) return Readable::Woken;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return Readable::HungUp;
    if ((fds[0].revents & POLLIN) != 0) return Readable::Input;
    if (fds[2].revents != 0) {
      uint64_t count;
      ssize_t ignored = ::read(extraFd, &count, sizeof count);  // resets the eventfd
      (void)ignored;
      return Readable::Signal;
    }
  }
}

int SerialDevice::readInto(uint8_t* into, int size) {
  const ssize_t n = ::read(fd_, into, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // 0 after poll said readable, or an error: the line has gone.
  return -1;
}

SerialDevice::Refill SerialDevice::refill(bool hungUp) {
  const ssize_t n = ::read(fd_, input_, sizeof input_);
  if (n > 0) {
    inputNext_ = 0;
    inputEnd_ = static_cast<int>(n);
    return Refill::Filled;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    lostError_ = errno;
    return Refill::Lost;
  }
  // Only a line that has hung up answers 0 after poll said it was readable
  // (VMIN = VTIME = 0 gives 0 for "nothing yet", but poll does not report
  // that as readable); taking it for a hang-up costs at worst a reopen,
  // where asking again would spin. EAGAIN is a wake-up without data.
  if (n < 0 && !hungUp) return Refill::Nothing;
  lostError_ = 0;
  return Refill::Lost;
}

int SerialDevice::readByte(uint8_t* out, int timeoutMs) {
  // A woken device reads nothing more, not even what is buffered: a close
  // is for good.
  if (woken_.load()) return 0;
  if (inputNext_ < inputEnd_) {
    *out = input_[inputNext_++];
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const int ready = poll(fds, 2, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;  // the deadline stays
    if (ready < 0) {
      lostError_ = errno;
      return -1;
    }
    if (ready == 0) return 0;           // the empty read
    if (fds[1].revents != 0) return 0;  // woken: the port is closing
    if ((fds[0].revents & POLLNVAL) != 0) {
      lostError_ = EBADF;
      return -1;
    }
    switch (refill((fds[0].revents & (POLLHUP | POLLERR)) != 0)) {
      case Refill::Filled:
        *out = input_[inputNext_++];
        return 1;
      case Refill::Nothing:
        continue;
      case Refill::Lost:
        return -1;
    }
  }
}

std::string SerialDevice::lostReason() const {
  return lostError_ != 0 ? errorReason(lostError_) : "the line hung up";
}

bool SerialDevice::pathIsGone(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return false;
  // Only a missing name counts: a search permission taken away, say, is no
  // unplugged device.
  return errno == ENOENT || errno == ENOTDIR;
}

bool SerialDevice::writeByte(uint8_t byte, int timeoutMs) {
  return writeBytes(&byte, 1, timeoutMs);
}

bool SerialDevice::writeBytes(const uint8_t* bytes, int length, int timeoutMs) {
  pollfd fds[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
  while (length > 0) {
    const ssize_t n = ::write(fd_, bytes, static_cast<size_t>(length));
    if (n > 0) {
      bytes += n;
      length -= static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno != EAGAIN)) return false;
    // The output queue is full; wait for room, for a wake-up or for the
    // write time-out, whichever comes first. Each wait has the whole
    // time-out: a line that drains slowly is waited for, one that has
    // stopped draining ends the write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int ready;
    const BlockingCallMark inPoll(BlockingCall::Poll);
    do {
      ready = poll(fds, 2, remainingMs(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || fds[1].revents != 0) return false;
    if ((fds[0].revents & POLLOUT) == 0) return false;
  }
  return true;
}

void SerialDevice::wake() {
  // The counter is never read back, so the eventfd stays readable and every
  // later poll on it returns at once.
  woken_ = true;
  const uint64_t one = 1;
  ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  (void)ignored;
}

}  // namespace platform
