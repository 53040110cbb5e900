#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/blocking_call.h"
#include "platform/time_left.h"
#include "platform/wakeup.h"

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

int descriptorOf(const Wakeup& wakeup) { return static_cast<int>(wakeup.handle()); }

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

struct SerialDevice::Line {
  explicit Line(int descriptor) : fd(descriptor) {}
  ~Line() {
    // A pseudo-terminal keeps its exclusive mark while its other side lives,
    // so it is lifted for the next opener (a restart of the bridge).
    if (exclusiveAsked) ioctl(fd, TIOCNXCL);
    if (epollFd >= 0) ::close(epollFd);
    ::close(fd);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const int fd;
  // Signalled by wake() and never reset, so every later poll on it returns
  // at once.
  Wakeup closing;
  // Signalled by callReadingThread, reset by the wait that it ends.
  Wakeup call;
  // The reading thread's wait: fd (input paused or not), closing and call.
  int epollFd = -1;
  bool exclusiveAsked = false;
  std::atomic<bool> woken{false};
  std::atomic<bool> inputPaused{false};
  uint8_t input[INPUT_BUFFER_SIZE] = {};
  int inputNext = 0;  // next byte to hand out
  int inputEnd = 0;   // end of what the last read() took
  // errno that showed the loss; 0 for a plain hang-up.
  std::atomic<int> lostError{0};

  int buffered() const { return inputEnd - inputNext; }

  enum class Refill : uint8_t { Filled, Nothing, Lost };
  // One read() into the empty input buffer, after poll said the line was
  // readable. hungUp: poll reported a hang-up or an error, so a read that
  // brings nothing means the line is gone.
  Refill refill(bool hungUp);
};

SerialDevice::SerialDevice(std::unique_ptr<Line> line) : line_(std::move(line)) {}

SerialDevice::~SerialDevice() = default;

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, int* error) {
  // Non-blocking so that no call can hang on the device: every wait is a
  // poll that also watches the wake-up.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  auto line = std::make_unique<Line>(fd);  // closes fd from here on
  if (line->closing.error() != 0 || line->call.error() != 0) {
    *error = line->closing.error() != 0 ? line->closing.error() : line->call.error();
    return nullptr;
  }
  line->epollFd = makeInputWait(fd, descriptorOf(line->closing), descriptorOf(line->call));
  if (line->epollFd < 0) {
    *error = errno;
    return nullptr;
  }
  // Nobody else may open the device while the bridge has it (the device is
  // opened without sharing). Best effort: something that is no terminal
  // answers ENOTTY here and fails in configureLine instead, and root may
  // still open the device (tests read the settings through the pty master).
  ioctl(fd, TIOCEXCL);
  line->exclusiveAsked = true;
  *error = 0;
  return std::unique_ptr<SerialDevice>(new SerialDevice(std::move(line)));
}

SysResult SerialDevice::configureLine() {
  const int fd = line_->fd;
  termios t{};
  if (tcgetattr(fd, &t) != 0) return sysFailure();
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
  if (tcsetattr(fd, TCSANOW, &t) != 0) return sysFailure();

  termios applied{};
  if (tcgetattr(fd, &applied) != 0) return sysFailure();
  if (!isRaw115200(applied)) return {false, EINVAL};
  return sysOk();
}

SysResult SerialDevice::lowerModemLines() {
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(line_->fd, TIOCMBIC, &lines) == 0) return sysOk();
  // A pseudo-terminal has no modem lines and answers ENOTTY (some drivers
  // EINVAL); there is nothing to lower.
  if (errno == ENOTTY || errno == EINVAL) return sysOk();
  return sysFailure();
}

SerialDevice::LineWait SerialDevice::waitForInput(Deadline deadline) {
  Line& line = *line_;
  if (line.woken.load()) return LineWait::Woken;
  if (line.buffered() > 0) return LineWait::Input;
  const int wakeFd = descriptorOf(line.closing);
  const int callFd = descriptorOf(line.call);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    epoll_event events[3];
    const int ready = epoll_wait(line.epollFd, events, 3, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;  // the deadline stays
    if (ready < 0) {
      line.lostError = errno;
      return LineWait::Lost;
    }
    if (ready == 0) return LineWait::TimedOut;
    uint32_t lineEvents = 0;
    bool called = false;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeFd) return LineWait::Woken;  // the port is closing
      if (events[i].data.fd == callFd) {
        called = true;
        continue;
      }
      lineEvents |= events[i].events;
    }
    if (called) {
      line.call.reset();
      if (lineEvents == 0) return LineWait::Called;
    }
    if ((lineEvents & (EPOLLHUP | EPOLLERR)) != 0) {
      // A line that has hung up may still hold bytes: the read takes them
      // (and the next wait tells), or learns why the line has gone.
      return line.refill(true) == Line::Refill::Filled ? LineWait::Input : LineWait::Lost;
    }
    if ((lineEvents & EPOLLIN) != 0) return LineWait::Input;
  }
}

void SerialDevice::pauseInputWaits() {
  epoll_event input{};
  input.events = 0;  // a hang-up and an error are reported all the same
  input.data.fd = line_->fd;
  epoll_ctl(line_->epollFd, EPOLL_CTL_MOD, line_->fd, &input);
  line_->inputPaused = true;
}

void SerialDevice::resumeInputWaits() {
  epoll_event input{};
  input.events = EPOLLIN;
  input.data.fd = line_->fd;
  epoll_ctl(line_->epollFd, EPOLL_CTL_MOD, line_->fd, &input);
  line_->inputPaused = false;
}

bool SerialDevice::inputWaitsPaused() const { return line_->inputPaused.load(); }

void SerialDevice::callReadingThread() { line_->call.signal(); }

int SerialDevice::readReady(uint8_t* into, int size) {
  Line& line = *line_;
  if (line.inputNext == line.inputEnd) {
    switch (line.refill(false)) {
      case Line::Refill::Filled:
        break;
      case Line::Refill::Nothing:
        return 0;
      case Line::Refill::Lost:
        return -1;
    }
  }
  const int count = std::min(size, line.buffered());
  std::memcpy(into, line.input + line.inputNext, static_cast<size_t>(count));
  line.inputNext += count;
  return count;
}

SerialDevice::LineWait SerialDevice::waitInTurn(Wakeup& call, Deadline deadline, Watch watch) {
  Line& line = *line_;
  // Without POLLIN the line still reports POLLHUP and POLLERR.
  const short lineEvents = watch == Watch::Input ? POLLIN : 0;
  pollfd fds[3] = {{line.fd, lineEvents, 0},
                   {descriptorOf(line.closing), POLLIN, 0},
                   {descriptorOf(call), POLLIN, 0}};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    if (line.woken.load()) return LineWait::Woken;
    const timespec timeout = remainingTimespec(deadline);
    if (timeout.tv_sec == 0 && timeout.tv_nsec == 0) return LineWait::TimedOut;
    const int ready = ppoll(fds, 3, &timeout, nullptr);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return LineWait::Lost;
    if (ready == 0) return LineWait::TimedOut;
    if (fds[1].revents != 0) return LineWait::Woken;
    if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return LineWait::Lost;
    if ((fds[0].revents & POLLIN) != 0) return LineWait::Input;
    if (fds[2].revents != 0) {
      call.reset();
      return LineWait::Called;
    }
  }
}

int SerialDevice::readInTurn(uint8_t* into, int size) {
  const ssize_t n = ::read(line_->fd, into, static_cast<size_t>(size));
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // 0 after poll said readable, or an error: the line has gone.
  return -1;
}

SerialDevice::Line::Refill SerialDevice::Line::refill(bool hungUp) {
  const ssize_t n = ::read(fd, input, sizeof input);
  if (n > 0) {
    inputNext = 0;
    inputEnd = static_cast<int>(n);
    return Refill::Filled;
  }
  if (n < 0 && errno != EAGAIN && errno != EINTR) {
    lostError = errno;
    return Refill::Lost;
  }
  // Only a line that has hung up answers 0 after poll said it was readable
  // (VMIN = VTIME = 0 gives 0 for "nothing yet", but poll does not report
  // that as readable); taking it for a hang-up costs at worst a reopen,
  // where asking again would spin. EAGAIN is a wake-up without data.
  if (n < 0 && !hungUp) return Refill::Nothing;
  lostError = 0;
  return Refill::Lost;
}

int SerialDevice::readByte(uint8_t* out, int timeoutMs) {
  Line& line = *line_;
  // A woken device reads nothing more, not even what is buffered: a close
  // is for good.
  if (line.woken.load()) return 0;
  if (line.inputNext < line.inputEnd) {
    *out = line.input[line.inputNext++];
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd fds[2] = {{line.fd, POLLIN, 0}, {descriptorOf(line.closing), POLLIN, 0}};
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const int ready = poll(fds, 2, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;  // the deadline stays
    if (ready < 0) {
      line.lostError = errno;
      return -1;
    }
    if (ready == 0) return 0;           // the empty read
    if (fds[1].revents != 0) return 0;  // woken: the port is closing
    if ((fds[0].revents & POLLNVAL) != 0) {
      line.lostError = EBADF;
      return -1;
    }
    switch (line.refill((fds[0].revents & (POLLHUP | POLLERR)) != 0)) {
      case Line::Refill::Filled:
        *out = line.input[line.inputNext++];
        return 1;
      case Line::Refill::Nothing:
        continue;
      case Line::Refill::Lost:
        return -1;
    }
  }
}

int SerialDevice::bufferedInput() const { return line_->buffered(); }

std::string SerialDevice::lostReason() const {
  const int error = line_->lostError.load();
  return error != 0 ? errorReason(error) : "the line hung up";
}

std::string SerialDevice::goneReason() { return errorReason(ENOENT); }

bool SerialDevice::pathIsGone(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) return false;
  // Only a missing name counts: a search permission taken away, say, is no
  // unplugged device.
  return errno == ENOENT || errno == ENOTDIR;
}

int SerialDevice::fdForTest() const { return line_->fd; }

bool SerialDevice::writeByte(uint8_t byte, int timeoutMs) {
  return writeBytes(&byte, 1, timeoutMs);
}

bool SerialDevice::writeBytes(const uint8_t* bytes, int length, int timeoutMs) {
  pollfd fds[2] = {{line_->fd, POLLOUT, 0}, {descriptorOf(line_->closing), POLLIN, 0}};
  while (length > 0) {
    const ssize_t n = ::write(line_->fd, bytes, static_cast<size_t>(length));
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
  // The closing wake-up is never reset, so it stays readable and every
  // later wait on it returns at once.
  line_->woken = true;
  line_->closing.signal();
}

std::string serialErrorHint(int error) {
  // Serial devices belong to the dialout group; a user outside it may not
  // open them.
  if (error == EACCES || error == EPERM) return "(is the user in the dialout group?)";
  return {};
}

}  // namespace platform
