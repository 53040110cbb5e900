#include "platform/serial_device.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/blocking_call.h"
#include "platform/time_left.h"
#include "platform/winsock_windows.h"

namespace platform {

// The line is waited on with one overlapped read of a single byte, kept
// pending from one wait to the next; once it has its byte, what the port
// holds beyond it is read at once (ClearCommError tells how much). The
// other ways to wait fail under Wine: WaitCommEvent returns an error within
// milliseconds, and a read that should return at its first byte waits its
// whole time-out instead.
struct SerialDevice::SystemWaits {
  OVERLAPPED read{};     // the pending one-byte read; its event is manual-reset
  uint8_t byte = 0;      // where it puts its byte
  bool pending = false;  // a read is in flight
  bool carried = false;  // it has completed with `byte`, not yet handed out
};

namespace {

HANDLE handleOf(int number) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(number)); }
int numberOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

DWORD waitMs(std::chrono::steady_clock::time_point deadline) {
  return static_cast<DWORD>(remainingMs(deadline));
}

}  // namespace

SerialDevice::SerialDevice(int fd, int wakeFd, int callFd, int epollFd,
                           std::unique_ptr<SystemWaits> waits)
    : waits_(std::move(waits)), fd_(fd), wakeFd_(wakeFd), callFd_(callFd), epollFd_(epollFd) {}

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string& path, int* error) {
  // path is a device path (\\.\COM7, from platform::devicePath) or, under
  // Wine, a terminal of the host by its own path. Without sharing: nobody
  // else may open the port while the bridge has it.
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    *error = static_cast<int>(GetLastError());
    return nullptr;
  }
  // The wake-up stays set once set; a call is taken by the wait it ends.
  const HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE call = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto waits = std::make_unique<SystemWaits>();
  waits->read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr || call == nullptr || waits->read.hEvent == nullptr) {
    *error = static_cast<int>(GetLastError());
    for (HANDLE handle : {wake, call, waits->read.hEvent}) {
      if (handle != nullptr) CloseHandle(handle);
    }
    CloseHandle(port);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<SerialDevice>(
      new SerialDevice(numberOf(port), numberOf(wake), numberOf(call), -1, std::move(waits)));
}

SerialDevice::~SerialDevice() {
  // A read still in flight is cancelled and waited for: it writes into
  // this object.
  if (waits_->pending) {
    CancelIoEx(handleOf(fd_), &waits_->read);
    DWORD ignored = 0;
    GetOverlappedResult(handleOf(fd_), &waits_->read, &ignored, TRUE);
  }
  CloseHandle(waits_->read.hEvent);
  CloseHandle(handleOf(fd_));
  CloseHandle(handleOf(wakeFd_));
  CloseHandle(handleOf(callFd_));
}

SysResult SerialDevice::configureLine() {
  DCB line{};
  line.DCBlength = sizeof line;
  if (!GetCommState(handleOf(fd_), &line)) return sysFailure();
  line.BaudRate = CBR_115200;
  line.ByteSize = 8;
  line.Parity = NOPARITY;
  line.StopBits = ONESTOPBIT;
  line.fBinary = TRUE;
  line.fParity = FALSE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fNull = FALSE;
  line.fErrorChar = FALSE;
  line.fAbortOnError = FALSE;
  line.fDtrControl = DTR_CONTROL_DISABLE;
  line.fRtsControl = RTS_CONTROL_DISABLE;
  if (!SetCommState(handleOf(fd_), &line)) return sysFailure();
  // No read time-outs: the one-byte read waits until its byte comes (the
  // waits have time-outs of their own); a read of what the port holds
  // completes at once.
  COMMTIMEOUTS timeouts{};
  if (!SetCommTimeouts(handleOf(fd_), &timeouts)) return sysFailure();

  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!GetCommState(handleOf(fd_), &applied)) return sysFailure();
  if (applied.BaudRate != CBR_115200 || applied.ByteSize != 8 || applied.Parity != NOPARITY ||
      applied.StopBits != ONESTOPBIT || applied.fOutxCtsFlow || applied.fOutX || applied.fInX) {
    return {false, ERROR_INVALID_PARAMETER};
  }
  return sysOk();
}

SysResult SerialDevice::lowerModemLines() {
  if (EscapeCommFunction(handleOf(fd_), CLRDTR) && EscapeCommFunction(handleOf(fd_), CLRRTS)) {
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

namespace {

enum class ReadState { Pending, Carried, Lost };

// Starts the one-byte read unless one is in flight or its byte waits; a
// read that completes at once carries its byte. Lost sets lostError_.
ReadState startRead(HANDLE port, SerialDevice::SystemWaits& waits, std::atomic<int>& lostError) {
  if (waits.carried) return ReadState::Carried;
  if (waits.pending) return ReadState::Pending;
  ResetEvent(waits.read.hEvent);
  DWORD got = 0;
  if (ReadFile(port, &waits.byte, 1, &got, &waits.read)) {
    waits.carried = got == 1;
    return waits.carried ? ReadState::Carried : ReadState::Pending;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    waits.pending = true;
    return ReadState::Pending;
  }
  lostError = static_cast<int>(error);
  return ReadState::Lost;
}

// Looks whether the read in flight has completed; never waits.
ReadState collectRead(HANDLE port, SerialDevice::SystemWaits& waits, std::atomic<int>& lostError) {
  if (waits.carried) return ReadState::Carried;
  if (!waits.pending) return ReadState::Pending;
  DWORD got = 0;
  if (GetOverlappedResult(port, &waits.read, &got, FALSE)) {
    waits.pending = false;
    waits.carried = got == 1;
    return waits.carried ? ReadState::Carried : startRead(port, waits, lostError);
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_INCOMPLETE) return ReadState::Pending;
  waits.pending = false;
  lostError = static_cast<int>(error);
  return ReadState::Lost;
}

// The carried byte, then what the port holds behind it, into `into`; the
// count (0 when the read is still in flight), -1 when the line is lost.
int takeInput(HANDLE port, SerialDevice::SystemWaits& waits, std::atomic<int>& lostError,
              uint8_t* into, int size) {
  const ReadState state = collectRead(port, waits, lostError);
  if (state == ReadState::Lost) return -1;
  if (state == ReadState::Pending || size <= 0) return 0;
  into[0] = waits.byte;
  waits.carried = false;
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

}  // namespace

// --- the reading thread's waits ----------------------------------------------

SerialDevice::Input SerialDevice::waitForInput(int timeoutMs) {
  if (woken_.load()) return Input::Woken;
  if (bufferedInput() > 0 || waits_->carried) return Input::Ready;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    HANDLE handles[3] = {handleOf(wakeFd_), handleOf(callFd_), nullptr};
    DWORD count = 2;
    // Paused: the line belongs to another reader, whose read this must not
    // take (a hang-up then shows in that reader's wait).
    if (!inputPaused_.load()) {
      const ReadState state = startRead(handleOf(fd_), *waits_, lostError_);
      if (state == ReadState::Lost) return Input::Lost;
      if (state == ReadState::Carried) return Input::Ready;
      handles[count++] = waits_->read.hEvent;
    }
    const DWORD result =
        WaitForMultipleObjects(count, handles, FALSE, timeoutMs < 0 ? INFINITE : waitMs(deadline));
    if (result == WAIT_OBJECT_0) return Input::Woken;  // the port is closing
    if (result == WAIT_OBJECT_0 + 1) return Input::Called;
    if (result == WAIT_TIMEOUT) return Input::TimedOut;
    if (result != WAIT_OBJECT_0 + 2) {
      lostError_ = static_cast<int>(GetLastError());
      return Input::Lost;
    }
    switch (collectRead(handleOf(fd_), *waits_, lostError_)) {
      case ReadState::Carried:
        return Input::Ready;
      case ReadState::Lost:
        return Input::Lost;
      case ReadState::Pending:
        continue;
    }
  }
}

void SerialDevice::pauseInputWaits() {
  inputPaused_ = true;
  // The reading thread looks at its waits again and leaves the line alone.
  SetEvent(handleOf(callFd_));
}

void SerialDevice::resumeInputWaits() { inputPaused_ = false; }

void SerialDevice::callReadingThread() { SetEvent(handleOf(callFd_)); }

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

SerialDevice::Refill SerialDevice::refill(bool) {
  const int got = takeInput(handleOf(fd_), *waits_, lostError_, input_, INPUT_BUFFER_SIZE);
  if (got < 0) return Refill::Lost;
  if (got == 0) return Refill::Nothing;
  inputNext_ = 0;
  inputEnd_ = got;
  return Refill::Filled;
}

// --- another thread's waits --------------------------------------------------

SerialDevice::Readable SerialDevice::waitReadable(int extraFd,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  Watch watch) {
  // extraFd is a platform::Wakeup: a socket whose datagram is its signal.
  const SOCKET extra = socketOf(extraFd);
  const WSAEVENT extraEvent = WSACreateEvent();
  WSAEventSelect(extra, extraEvent, FD_READ);
  const BlockingCallMark inPoll(BlockingCall::Poll);
  Readable outcome = Readable::TimedOut;
  for (;;) {
    if (woken_.load()) {
      outcome = Readable::Woken;
      break;
    }
    if (watch == Watch::Input) {
      const ReadState state = startRead(handleOf(fd_), *waits_, lostError_);
      if (state != ReadState::Pending) {
        outcome = state == ReadState::Carried ? Readable::Input : Readable::HungUp;
        break;
      }
    } else if (waits_->pending &&
               collectRead(handleOf(fd_), *waits_, lostError_) == ReadState::Lost) {
      outcome = Readable::HungUp;
      break;
    }
    HANDLE handles[3] = {handleOf(wakeFd_), extraEvent, nullptr};
    DWORD count = 2;
    // Only watching for a hang-up: the read in flight, if any, tells of
    // one; a byte it brings is kept for the next read.
    if (waits_->pending) handles[count++] = waits_->read.hEvent;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, waitMs(deadline));
    if (result == WAIT_TIMEOUT) {
      outcome = Readable::TimedOut;
      break;
    }
    if (result == WAIT_OBJECT_0) {
      outcome = Readable::Woken;
      break;
    }
    if (result == WAIT_OBJECT_0 + 1) {
      drainWakeup(extraFd);
      outcome = Readable::Signal;
      break;
    }
    if (result != WAIT_OBJECT_0 + 2) {
      outcome = Readable::HungUp;
      break;
    }
    const ReadState state = collectRead(handleOf(fd_), *waits_, lostError_);
    if (state == ReadState::Lost) {
      outcome = Readable::HungUp;
      break;
    }
    if (state == ReadState::Carried && watch == Watch::Input) {
      outcome = Readable::Input;
      break;
    }
  }
  WSAEventSelect(extra, nullptr, 0);
  WSACloseEvent(extraEvent);
  return outcome;
}

int SerialDevice::readInto(uint8_t* into, int size) {
  // What the reading thread's buffer still holds comes first.
  if (inputNext_ < inputEnd_) {
    const int count = std::min(size, inputEnd_ - inputNext_);
    std::memcpy(into, input_ + inputNext_, static_cast<size_t>(count));
    inputNext_ += count;
    return count;
  }
  return takeInput(handleOf(fd_), *waits_, lostError_, into, size);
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
  const BlockingCallMark inPoll(BlockingCall::Poll);
  for (;;) {
    const ReadState state = startRead(handleOf(fd_), *waits_, lostError_);
    if (state == ReadState::Lost) return -1;
    if (state == ReadState::Carried) {
      switch (refill(false)) {
        case Refill::Filled:
          *out = input_[inputNext_++];
          return 1;
        case Refill::Lost:
          return -1;
        case Refill::Nothing:
          continue;
      }
    }
    HANDLE handles[2] = {handleOf(wakeFd_), waits_->read.hEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, waitMs(deadline));
    if (result == WAIT_TIMEOUT || result == WAIT_OBJECT_0) return 0;  // empty, or woken
    if (result != WAIT_OBJECT_0 + 1) return -1;
    if (collectRead(handleOf(fd_), *waits_, lostError_) == ReadState::Lost) return -1;
  }
}

std::string SerialDevice::lostReason() const {
  return lostError_ != 0 ? errorReason(lostError_) : "the line hung up";
}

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

// --- writes ------------------------------------------------------------------

bool SerialDevice::writeByte(uint8_t byte, int timeoutMs) {
  return writeBytes(&byte, 1, timeoutMs);
}

bool SerialDevice::writeBytes(const uint8_t* bytes, int length, int timeoutMs) {
  if (woken_.load()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (overlapped.hEvent == nullptr) return false;
  bool written = false;
  DWORD done = 0;
  if (WriteFile(handleOf(fd_), bytes, static_cast<DWORD>(length), &done, &overlapped)) {
    written = done == static_cast<DWORD>(length);
  } else if (GetLastError() == ERROR_IO_PENDING) {
    // The whole write gets the time-out (a line that has stopped draining
    // ends it), and a wake-up ends it at once.
    HANDLE handles[2] = {handleOf(wakeFd_), overlapped.hEvent};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE,
                                                static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
    if (result != WAIT_OBJECT_0 + 1) CancelIoEx(handleOf(fd_), &overlapped);
    written = GetOverlappedResult(handleOf(fd_), &overlapped, &done, TRUE) &&
              done == static_cast<DWORD>(length) && result == WAIT_OBJECT_0 + 1;
  }
  CloseHandle(overlapped.hEvent);
  return written;
}

void SerialDevice::wake() {
  woken_ = true;
  SetEvent(handleOf(wakeFd_));
}

}  // namespace platform
