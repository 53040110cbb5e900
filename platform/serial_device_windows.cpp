#include "platform/serial_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/blocking_call.h"
#include "platform/mutex.h"
#include "platform/time_left.h"
#include "platform/winsock_windows.h"

namespace platform {

// The line is waited on with one overlapped read of a single byte, kept
// pending from one wait to the next; once it has its byte, what the port
// holds beyond it is read at once (ClearCommError tells how much). The
// other ways to wait fail under Wine: WaitCommEvent returns an error within
// milliseconds, and a read that should return at its first byte waits its
// whole time-out instead.
//
// The reading thread's wait and a turn's wait both look at that one read,
// from two threads: the read's state is kept under a lock of its own, taken
// for every look and every change and never across a wait. Two reads in
// flight at once would put two of the line's bytes into the one byte.
struct SerialDevice::Line {
  Line() = default;
  ~Line();
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  HANDLE port = INVALID_HANDLE_VALUE;
  // Set by wake() and never reset, so every later wait ends at once.
  HANDLE closing = nullptr;
  // Set by callReadingThread, taken by the wait that it ends.
  HANDLE call = nullptr;
  // Held for every look at the one-byte read and every change of it.
  Mutex readLock;
  // The pending one-byte read. Its event is manual-reset, so that both
  // threads may wait on it; only the lock's holder starts or collects it.
  OVERLAPPED read GUARDED_BY(readLock){};
  uint8_t byte GUARDED_BY(readLock) = 0;      // where it puts its byte
  bool pending GUARDED_BY(readLock) = false;  // a read is in flight
  bool carried GUARDED_BY(readLock) = false;  // it has completed with `byte`, not yet handed out
  // The read's event, for the waits (set once, at the open).
  HANDLE readEvent = nullptr;
  std::atomic<bool> woken{false};
  // Changed under readLock, so that once pauseInputWaits returns the
  // reading thread starts no read.
  std::atomic<bool> inputPaused{false};
  uint8_t input[INPUT_BUFFER_SIZE] = {};
  int inputNext = 0;  // next byte to hand out
  int inputEnd = 0;   // end of what the last read took
  // The system's error number that showed the loss; 0 for a plain hang-up.
  std::atomic<int> lostError{0};

  int buffered() const { return inputEnd - inputNext; }

  enum class ReadState { Pending, Carried, Lost };
  // Starts the one-byte read unless one is in flight or its byte waits; a
  // read that completes at once carries its byte.
  ReadState startRead() REQUIRES(readLock);
  // Looks whether the read in flight has completed; never waits.
  ReadState collectRead() REQUIRES(readLock);
  // The carried byte, then what the port holds behind it, into `into`; the
  // count (0 while the read is still in flight), -1 when the line is lost.
  // Takes the lock.
  int takeInput(uint8_t* into, int size) EXCLUDES(readLock);
  // The same two under the lock, for the waits.
  ReadState startReadLocked() EXCLUDES(readLock) {
    MutexLock hold(readLock);
    return startRead();
  }
  ReadState collectReadLocked() EXCLUDES(readLock) {
    MutexLock hold(readLock);
    return collectRead();
  }
};

SerialDevice::Line::~Line() {
  // A read still in flight is cancelled and waited for: it writes into
  // this object. Nobody else uses the line any more.
  MutexLock hold(readLock);
  if (pending) {
    CancelIoEx(port, &read);
    DWORD ignored = 0;
    GetOverlappedResult(port, &read, &ignored, TRUE);
  }
  for (HANDLE handle : {readEvent, closing, call}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
}

namespace {

DWORD waitMs(SerialDevice::Deadline deadline) {
  const int left = remainingMs(deadline);
  return left == INT_MAX ? INFINITE : static_cast<DWORD>(left);
}

}  // namespace

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, int* error) {
  // path is a device path (\\.\COM7, from platform::devicePath) or, under
  // Wine, a terminal of the host by its own path. Without sharing: nobody
  // else may open the port while the bridge has it.
  auto line = std::make_unique<Line>();
  line->port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (line->port == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  line->closing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  line->call = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  line->readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    MutexLock hold(line->readLock);
    line->read.hEvent = line->readEvent;
  }
  if (line->closing == nullptr || line->call == nullptr || line->readEvent == nullptr) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<SerialDevice>(new SerialDevice(std::move(line)));
}

SerialDevice::SerialDevice(std::unique_ptr<Line> line) : line_(std::move(line)) {}

SerialDevice::~SerialDevice() = default;

SysResult SerialDevice::configureLine() {
  const HANDLE port = line_->port;
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(port, &settings)) return sysFailure();
  settings.BaudRate = CBR_115200;
  settings.ByteSize = 8;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDsrSensitivity = FALSE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fNull = FALSE;
  settings.fErrorChar = FALSE;
  settings.fAbortOnError = FALSE;
  settings.fDtrControl = DTR_CONTROL_DISABLE;
  settings.fRtsControl = RTS_CONTROL_DISABLE;
  if (!SetCommState(port, &settings)) return sysFailure();
  // No read time-outs: the one-byte read waits until its byte comes (the
  // waits have deadlines of their own), and a read of what the port holds
  // completes at once.
  COMMTIMEOUTS timeouts{};
  if (!SetCommTimeouts(port, &timeouts)) return sysFailure();

  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!GetCommState(port, &applied)) return sysFailure();
  if (applied.BaudRate != CBR_115200 || applied.ByteSize != 8 || applied.Parity != NOPARITY ||
      applied.StopBits != ONESTOPBIT || applied.fOutxCtsFlow || applied.fOutX || applied.fInX) {
    return {false, ERROR_INVALID_PARAMETER};
  }
  return sysOk();
}

SysResult SerialDevice::lowerModemLines() {
  if (EscapeCommFunction(line_->port, CLRDTR) && EscapeCommFunction(line_->port, CLRRTS)) {
    return sysOk();
  }
  // A port without modem lines (a pseudo-terminal under Wine) has nothing
  // to lower.
  const DWORD error = GetLastError();
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_PARAMETER || error == ERROR_GEN_FAILURE) {
    return sysOk();
  }
  return {false, static_cast<int>(error)};
}

// --- the one-byte read -------------------------------------------------------

SerialDevice::Line::ReadState SerialDevice::Line::startRead() {
  if (carried) return Line::ReadState::Carried;
  if (pending) return Line::ReadState::Pending;
  ResetEvent(read.hEvent);
  DWORD got = 0;
  if (ReadFile(port, &byte, 1, &got, &read)) {
    carried = got == 1;
    return carried ? Line::ReadState::Carried : Line::ReadState::Pending;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    pending = true;
    return Line::ReadState::Pending;
  }
  lostError = static_cast<int>(error);
  return Line::ReadState::Lost;
}

SerialDevice::Line::ReadState SerialDevice::Line::collectRead() {
  if (carried) return Line::ReadState::Carried;
  if (!pending) return Line::ReadState::Pending;
  DWORD got = 0;
  if (GetOverlappedResult(port, &read, &got, FALSE)) {
    pending = false;
    carried = got == 1;
    return carried ? Line::ReadState::Carried : startRead();
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return Line::ReadState::Pending;
  pending = false;
  lostError = static_cast<int>(error);
  return Line::ReadState::Lost;
}

int SerialDevice::Line::takeInput(uint8_t* into, int size) {
  // Held to the end: the rest is read behind the carried byte before any
  // new one-byte read may start.
  MutexLock hold(readLock);
  const Line::ReadState state = collectRead();
  if (state == Line::ReadState::Lost) return -1;
  if (state == Line::ReadState::Pending || size <= 0) return 0;
  into[0] = byte;
  carried = false;
  int count = 1;
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) {
    lostError = static_cast<int>(GetLastError());
    return count;  // the next wait finds the line lost
  }
  const DWORD more = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(size - count));
  if (more > 0) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    if (ReadFile(port, into + count, more, &got, &overlapped) ||
        (GetLastError() == ERROR_IO_PENDING &&
         GetOverlappedResult(port, &overlapped, &got, TRUE))) {
      count += static_cast<int>(got);
    }
    CloseHandle(overlapped.hEvent);
  }
  return count;
}

// --- the reading thread's waits ----------------------------------------------

SerialDevice::LineWait SerialDevice::waitForInput(Deadline deadline) {
  Line& line = *line_;
  if (line.woken.load()) return LineWait::Woken;
  if (line.buffered() > 0) return LineWait::Input;
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    HANDLE handles[3] = {line.closing, line.call, nullptr};
    DWORD count = 2;
    {
      // Paused: the line is another reader's, whose read this must not
      // take, nor a byte it has carried (a hang-up then shows in that
      // reader's wait).
      MutexLock hold(line.readLock);
      if (!line.inputPaused.load()) {
        const Line::ReadState state = line.startRead();
        if (state == Line::ReadState::Lost) return LineWait::Lost;
        if (state == Line::ReadState::Carried) return LineWait::Input;
        handles[count++] = line.readEvent;
      }
    }
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, waitMs(deadline));
    if (result == WAIT_OBJECT_0) return LineWait::Woken;  // the port is closing
    if (result == WAIT_OBJECT_0 + 1) return LineWait::Called;
    if (result == WAIT_TIMEOUT) return LineWait::TimedOut;
    if (result != WAIT_OBJECT_0 + 2) {
      line.lostError = static_cast<int>(GetLastError());
      return LineWait::Lost;
    }
    // A turn may have taken the byte meanwhile: the receive side then
    // reads nothing (serial/line_turns.cpp looks for that).
    switch (line.collectReadLocked()) {
      case Line::ReadState::Carried:
        return LineWait::Input;
      case Line::ReadState::Lost:
        return LineWait::Lost;
      case Line::ReadState::Pending:
        continue;
    }
  }
}

void SerialDevice::pauseInputWaits() {
  {
    MutexLock hold(line_->readLock);
    line_->inputPaused = true;
  }
  // The reading thread looks at its waits again and leaves the line alone.
  SetEvent(line_->call);
}

void SerialDevice::resumeInputWaits() {
  MutexLock hold(line_->readLock);
  line_->inputPaused = false;
}

bool SerialDevice::inputWaitsPaused() const { return line_->inputPaused.load(); }

void SerialDevice::callReadingThread() { SetEvent(line_->call); }

int SerialDevice::readReady(uint8_t* into, int size) {
  Line& line = *line_;
  if (line.inputNext == line.inputEnd) {
    const int got = line.takeInput(line.input, INPUT_BUFFER_SIZE);
    if (got <= 0) return got;
    line.inputNext = 0;
    line.inputEnd = got;
  }
  const int count = std::min(size, line.buffered());
  std::memcpy(into, line.input + line.inputNext, static_cast<size_t>(count));
  line.inputNext += count;
  return count;
}

// --- a turn's waits ----------------------------------------------------------

SerialDevice::LineWait SerialDevice::waitInTurn(Wakeup& call, Deadline deadline, Watch watch) {
  Line& line = *line_;
  // The turn's call is a platform::Wakeup, a socket whose datagram is its
  // signal: an event of its own stands for it in the wait.
  const SOCKET callSocket = socketOf(call);
  const WSAEVENT callEvent = WSACreateEvent();
  WSAEventSelect(callSocket, callEvent, FD_READ);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  LineWait outcome = LineWait::TimedOut;
  for (;;) {
    if (line.woken.load()) {
      outcome = LineWait::Woken;
      break;
    }
    HANDLE handles[3] = {line.closing, callEvent, nullptr};
    DWORD count = 2;
    {
      MutexLock hold(line.readLock);
      if (watch == Watch::Input) {
        const Line::ReadState state = line.startRead();
        if (state != Line::ReadState::Pending) {
          outcome = state == Line::ReadState::Carried ? LineWait::Input : LineWait::Lost;
          break;
        }
      } else if (line.pending && line.collectRead() == Line::ReadState::Lost) {
        outcome = LineWait::Lost;
        break;
      }
      // Watching for a hang-up only: the read in flight, if any, tells of
      // one; a byte it brings is kept for the next read.
      if (line.pending) handles[count++] = line.readEvent;
    }
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, waitMs(deadline));
    if (result == WAIT_TIMEOUT) {
      outcome = LineWait::TimedOut;
      break;
    }
    if (result == WAIT_OBJECT_0) {
      outcome = LineWait::Woken;
      break;
    }
    if (result == WAIT_OBJECT_0 + 1) {
      call.reset();
      outcome = LineWait::Called;
      break;
    }
    if (result != WAIT_OBJECT_0 + 2) {
      outcome = LineWait::Lost;
      break;
    }
    const Line::ReadState state = line.collectReadLocked();
    if (state == Line::ReadState::Lost) {
      outcome = LineWait::Lost;
      break;
    }
    if (state == Line::ReadState::Carried && watch == Watch::Input) {
      outcome = LineWait::Input;
      break;
    }
  }
  WSAEventSelect(callSocket, nullptr, 0);
  WSACloseEvent(callEvent);
  return outcome;
}

int SerialDevice::readInTurn(uint8_t* into, int size) {
  Line& line = *line_;
  // What the reading thread's buffer still holds comes first.
  if (line.buffered() > 0) {
    const int count = std::min(size, line.buffered());
    std::memcpy(into, line.input + line.inputNext, static_cast<size_t>(count));
    line.inputNext += count;
    return count;
  }
  return line.takeInput(into, size);
}

int SerialDevice::readByte(uint8_t* out, int timeoutMs) {
  Line& line = *line_;
  // A woken device reads nothing more, not even what is buffered: a close
  // is for good.
  if (line.woken.load()) return 0;
  if (line.buffered() > 0) {
    *out = line.input[line.inputNext++];
    return 1;
  }
  const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const Line::ReadState state = line.startReadLocked();
    if (state == Line::ReadState::Lost) return -1;
    if (state == Line::ReadState::Carried) {
      const int got = line.takeInput(line.input, INPUT_BUFFER_SIZE);
      if (got < 0) return -1;
      if (got > 0) {
        line.inputNext = 0;
        line.inputEnd = got;
        *out = line.input[line.inputNext++];
        return 1;
      }
      continue;
    }
    HANDLE handles[2] = {line.closing, line.readEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, waitMs(deadline));
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0) return 0;  // empty, or woken
    if (result != WAIT_OBJECT_0 + 1) return -1;
    if (line.collectReadLocked() == Line::ReadState::Lost) return -1;
  }
}

int SerialDevice::bufferedInput() const { return line_->buffered(); }

std::string SerialDevice::lostReason() const {
  const int error = line_->lostError.load();
  return error != 0 ? errorReason(error) : "the line hung up";
}

std::string SerialDevice::goneReason() { return errorReason(ERROR_FILE_NOT_FOUND); }

bool SerialDevice::pathIsGone(const std::string& path) {
  // A port cannot be looked at without opening it: one that is there but
  // held (by the bridge itself) refuses the open, one that has gone is not
  // found.
  const HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    return false;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int SerialDevice::fdForTest() const {
  // A kernel handle: its low 32 bits are all of it.
  return static_cast<int>(reinterpret_cast<std::intptr_t>(line_->port));
}

// --- writes ------------------------------------------------------------------

bool SerialDevice::writeByte(uint8_t byte, int timeoutMs) {
  return writeBytes(&byte, 1, timeoutMs);
}

bool SerialDevice::writeBytes(const uint8_t* bytes, int length, int timeoutMs) {
  Line& line = *line_;
  if (line.woken.load()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  bool written = false;
  DWORD done = 0;
  if (WriteFile(line.port, bytes, static_cast<DWORD>(length), &done, &overlapped)) {
    written = done == static_cast<DWORD>(length);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // The whole write gets the time-out (a line that has stopped draining
    // ends it), and a wake-up ends it at once.
    HANDLE handles[2] = {line.closing, overlapped.hEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE,
                                                static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    if (result != WAIT_OBJECT_0 + 1) CancelIoEx(line.port, &overlapped);
    written = GetOverlappedResult(line.port, &overlapped, &done, TRUE) &&
              done == static_cast<DWORD>(length) && result == WAIT_OBJECT_0 + 1;
  }
  CloseHandle(overlapped.hEvent);
  return written;
}

void SerialDevice::wake() {
  line_->woken = true;
  SetEvent(line_->closing);
}

std::string serialErrorHint(int error) {
  // A COM port opens for one program at a time: "access denied" is the
  // answer while another program (a terminal, a second bridge) holds it.
  if (error == ERROR_ACCESS_DENIED) return "(is another program using the port?)";
  return {};
}

}  // namespace platform
