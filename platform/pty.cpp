/*
 * Opens pseudo-terminal pairs in raw mode and moves bytes over descriptors with bounded waits. The
 * master is non-blocking, so the read and write helpers try the call and use poll when nothing can
 * move. Line settings can be read back as plain values, and a test helper sets a line to the
 * opposite of raw so that a change can be seen.
 */
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/time_left.h"

namespace platform {

namespace {

// Limits each single wait in writeAll, not the whole call: progress of even one byte starts a new
// limit.
constexpr int WRITE_STALL_MS = 10000;

void setCloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// A speed missing from the table gives 0, the same answer as B0.
unsigned baudOf(speed_t speed) {
  struct Entry {
    speed_t code;
    unsigned baud;
  };
  static constexpr Entry TABLE[] = {
      {B0, 0},          {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},
      {B1800, 1800},    {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400},  {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
      {B921600, 921600}};
  for (const Entry& entry : TABLE) {
    if (entry.code == speed) return entry.baud;
  }
  return 0;
}

}  // namespace

Pty::~Pty() {
  closeSlave();
  closeMaster();
}

// The members are assigned only after the last step that can fail, so a failed open leaves the
// object as it was.
SysResult Pty::open(bool keepSlaveOpen) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return sysFailure();
  char name[128];
  if (ptsname_r(master, name, sizeof name) != 0) {
    // Captured before the closes, which could change errno.
    const SysResult failure = sysFailure();
    ::close(master);
    ::close(slave);
    return failure;
  }
  setCloseOnExec(master);
  setCloseOnExec(slave);
  // Without O_NONBLOCK a write to a full line would block inside write, and the time limits of the
  // helpers would not hold.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // The settings live with the slave; set through the master they apply to
  // the line as a whole.
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  master_ = master;
  slave_ = slave;
  slavePath_ = name;
  if (!keepSlaveOpen) closeSlave();
  return sysOk();
}

void Pty::closeSlave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void Pty::closeMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

// Gives the byte count, 0 when time runs out and -1 on failure or end. The deadline is fixed at
// entry, so retries do not extend the wait.
long readSome(int fd, void* buffer, unsigned long n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd pfd = {fd, POLLIN, 0};
  for (;;) {
    const int ready = poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    // Only a hang-up without POLLIN ends here; bytes still waiting when the other side closes are
    // read first.
    if ((pfd.revents & POLLIN) == 0) return -1;  // hang-up or error
    const ssize_t got = ::read(fd, buffer, n);
    if (got > 0) return got;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return -1;  // end of file, or EIO from a pty whose other side has gone
  }
}

bool writeAll(int fd, const void* buffer, unsigned long n) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  while (n > 0) {
    const ssize_t written = ::write(fd, bytes, n);
    if (written > 0) {
      bytes += written;
      n -= static_cast<unsigned long>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    // errno means something only after a negative result, so a zero count is tested first.
    if (written == 0 || errno != EAGAIN) return false;
    pollfd pfd = {fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&pfd, 1, WRITE_STALL_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (pfd.revents & POLLOUT) == 0) return false;
  }
  return true;
}

// Writes before it waits, so a time-out of 0 still sends what fits. The count may be less than n,
// and 0 means that time ran out or n was 0.
long writeSome(int fd, const void* buffer, unsigned long n, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const ssize_t written = ::write(fd, buffer, n);
    if (written >= 0) return written;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return -1;
    pollfd pfd = {fd, POLLOUT, 0};
    const int ready = poll(&pfd, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    if ((pfd.revents & POLLOUT) == 0) return -1;  // hang-up or error
  }
}

// On failure ok stays false and the other fields are zero, so callers check ok first.
LineSettings readLineSettings(int fd) {
  LineSettings s{};
  termios t{};
  if (tcgetattr(fd, &t) != 0) return s;
  s.ok = true;
  s.baudIn = baudOf(cfgetispeed(&t));
  s.baudOut = baudOf(cfgetospeed(&t));
  // CSIZE masks a field of several bits, so the whole value is compared rather than single bits
  // tested.
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.dataBits = 5;
      break;
    case CS6:
      s.dataBits = 6;
      break;
    case CS7:
      s.dataBits = 7;
      break;
    default:
      s.dataBits = 8;
      break;
  }
  s.parity = (t.c_cflag & PARENB) != 0;
  s.twoStopBits = (t.c_cflag & CSTOPB) != 0;
  s.hardwareFlow = (t.c_cflag & CRTSCTS) != 0;
  s.softwareFlow = (t.c_iflag & (IXON | IXOFF | IXANY)) != 0;
  s.canonical = (t.c_lflag & ICANON) != 0;
  s.echo = (t.c_lflag & (ECHO | ECHONL)) != 0;
  s.inputTranslation =
      (t.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL)) != 0;
  s.outputProcessing = (t.c_oflag & OPOST) != 0;
  s.signals = (t.c_lflag & (ISIG | IEXTEN)) != 0;
  s.modemIgnored = (t.c_cflag & CLOCAL) != 0;
  s.receiverOn = (t.c_cflag & CREAD) != 0;
  s.minChars = t.c_cc[VMIN];
  s.timeTenths = t.c_cc[VTIME];
  return s;
}

SysResult setCookedLineForTest(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return sysFailure();
  t.c_iflag |= BRKINT | ICRNL | INLCR | ISTRIP | IXON | IXOFF | IXANY;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
  // The size field is cleared first: CS7 merged into the bits of CS8 would still read as CS8.
  t.c_cflag &= ~(CSIZE | CLOCAL);
  t.c_cflag |= CS7 | PARENB | CSTOPB | CRTSCTS;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  if (tcsetattr(fd, TCSANOW, &t) != 0) return sysFailure();
  return sysOk();
}

}  // namespace platform
