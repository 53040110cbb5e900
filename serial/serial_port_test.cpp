// SerialPort on real pseudo-terminals: the test holds the master and plays
// the device; the port opens the slave through the device map.
#include "serial/serial_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_map.h"
#include "platform/pty.h"
#include "platform/thread.h"
#include "platform/thread_refusal.h"
#include "serial/bridge_devices.h"
#include "serial/device_wait.h"
#include "testbed/debug_trace.h"
#include "testbed/error_recorder.h"
#include "testbed/port_on_pty.h"
#include "testbed/temp_folder.h"
#include "testbed/turn_taking_stream.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::ErrorRecorder;
using testing_support::waitUntil;

std::vector<uint8_t> readAll(SerialPort* port) {
  std::vector<uint8_t> got;
  uint8_t byte;
  while (readByte(port, &byte)) got.push_back(byte);
  return got;
}

// Lets go of the port and waits until it has gone: its receive thread held
// the last other reference, so this shows that the thread has ended.
bool destroyed(std::shared_ptr<SerialPort>& port) {
  std::weak_ptr<SerialPort> watch = port;
  port.reset();
  return waitUntil([&] { return watch.expired(); });
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ErrorRecorder::install();
    ASSERT_TRUE(pty.open().ok);
    platform::mapDevice(DEVICE, pty.slavePath());
  }
  void TearDown() override {
    if (port) closePort(port.get());
    ErrorRecorder::remove();
    platform::failThreadStartForTest("");
  }

  static bool portDestroyed(std::shared_ptr<SerialPort>& port) { return destroyed(port); }

  static constexpr const char* DEVICE = "COM7:";
  platform::Pty pty;
  std::shared_ptr<SerialPort> port;
};

TEST_F(SerialPortTest, OpenOnAPtySetsRaw115200AndStartsReceiving) {
  ASSERT_TRUE(platform::setCookedLineForTest(pty.master()).ok);
  port = openPort(DEVICE);
  EXPECT_TRUE(port->isOpen);
  EXPECT_EQ(port->handle.load(), PortHandle::Open);
  EXPECT_EQ(port->deviceName, DEVICE);
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{});

  const platform::LineSettings line = platform::readLineSettings(pty.master());
  ASSERT_TRUE(line.ok);
  EXPECT_EQ(line.baudIn, 115200u);
  EXPECT_EQ(line.baudOut, 115200u);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_FALSE(line.parity || line.twoStopBits || line.hardwareFlow || line.softwareFlow);
  EXPECT_FALSE(line.canonical || line.echo || line.inputTranslation || line.outputProcessing ||
               line.signals);
  EXPECT_TRUE(line.modemIgnored && line.receiverOn);
}

TEST_F(SerialPortTest, BytesFromTheDeviceLandInTheRingInOrder) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  // Several bursts with gaps, every byte value, more than one burst's worth.
  std::vector<uint8_t> sent;
  for (int i = 0; i < 5000; ++i) sent.push_back(static_cast<uint8_t>(i * 31 + i / 256));
  ASSERT_TRUE(platform::writeAll(pty.master(), sent.data(), 2000));
  ASSERT_TRUE(waitUntil([&] { return port->ring.unread() >= 2000; }));
  ASSERT_TRUE(platform::writeAll(pty.master(), sent.data() + 2000, sent.size() - 2000));
  ASSERT_TRUE(waitUntil([&] { return port->ring.unread() >= static_cast<int>(sent.size()); }));
  EXPECT_EQ(readAll(port.get()), sent);

  uint8_t byte = 0;
  EXPECT_FALSE(readByte(port.get(), &byte));
  EXPECT_EQ(byte, '*') << "an empty read leaves '*' in the out byte";
}

// A reader that waits for bytes reads the line itself, and the receive
// thread reads it whenever that reader is busy elsewhere; the two take turns
// many times over a long stream. Every byte lands in the ring once, in the
// order it was sent, and the receive thread never takes a turn that the
// reader used up for a hang-up (the device would then be let go of and
// opened again).
TEST_F(SerialPortTest, AReaderThatReadsTheLineItselfAndTheReceiveThreadKeepTheBytesInOrder) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  const auto device = port->device.load();
  const std::vector<uint8_t> sent = testing_support::numberedStream(60'000);
  const std::vector<uint8_t> got = testing_support::readStreamTakingTurns(
      port.get(), sent, [&](uint8_t byte) { return platform::writeAll(pty.master(), &byte, 1); });
  EXPECT_EQ(got, sent);
  EXPECT_GT(port->turns.turnsBegun(), 0u);
  EXPECT_EQ(port->device.load(), device) << "the device was never taken for lost";
}

// A reader that has read the line itself leaves the receive thread aside
// for a while, for the next reader. Bytes that come meanwhile are not lost:
// the receive thread takes the line back and stores them, and a flush drops
// them wherever they wait (in the ring, or still in the kernel).
TEST_F(SerialPortTest, BytesThatComeAfterAReadersTurnLandInTheRingOrAreFlushed) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  const auto device = port->device.load();
  const auto readerTakesOne = [&](uint8_t expected) {
    const uint8_t byte = expected;
    ASSERT_TRUE(platform::writeAll(pty.master(), &byte, 1));
    DeviceWait wait(port.get(), StopCondition(), std::chrono::seconds(5));
    ASSERT_TRUE(wait.forBytes());
    uint8_t got = 0;
    ASSERT_TRUE(readByte(port.get(), &got));
    EXPECT_EQ(got, expected);
  };

  // Left alone after a reader's turn: the receive thread gets them.
  readerTakesOne(0x41);
  const uint8_t later[3] = {4, 5, 6};
  ASSERT_TRUE(platform::writeAll(pty.master(), later, sizeof later));
  ASSERT_TRUE(waitUntil([&] { return port->ring.unread() == 3; }));
  EXPECT_EQ(readAll(port.get()), std::vector<uint8_t>(later, later + 3));
  EXPECT_FALSE(device->inputWaitsPaused());

  enum class Where { InTheRing, InTheKernel };
  for (const Where where : {Where::InTheRing, Where::InTheKernel}) {
    SCOPED_TRACE(where == Where::InTheRing ? "stale bytes in the ring"
                                           : "stale bytes in the kernel");
    if (where == Where::InTheKernel) readerTakesOne(0x42);  // the line stays paused a while
    const uint8_t stale[3] = {1, 2, 3};
    ASSERT_TRUE(platform::writeAll(pty.master(), stale, sizeof stale));
    if (where == Where::InTheRing) {
      ASSERT_TRUE(waitUntil([&] { return port->ring.unread() == 3; }));
    } else {
      // Through the pseudo-terminal to the line (or on into the ring, if
      // the receive thread has taken the line back meanwhile).
      ASSERT_TRUE(waitUntil([&] {
        int queued = 0;
        return port->ring.unread() == 3 ||
               (ioctl(device->fdForTest(), FIONREAD, &queued) == 0 && queued == 3);
      }));
    }
    flush(port.get());
    uint8_t byte;
    EXPECT_FALSE(readByte(port.get(), &byte));
    const uint8_t fresh = 9;
    ASSERT_TRUE(platform::writeAll(pty.master(), &fresh, 1));
    DeviceWait wait(port.get(), StopCondition(), std::chrono::seconds(5));
    ASSERT_TRUE(wait.forBytes());
    EXPECT_EQ(readAll(port.get()), std::vector<uint8_t>{9}) << "the stale bytes were dropped";
  }
}

// A pause of a reader that has the line to itself lasts its whole time
// whatever comes meanwhile, and what comes is neither lost nor reordered,
// also when the pause is longer than one stretch of holding the line: the
// reader gets it all, in order, after the pause. A stop ends such a pause.
TEST_F(SerialPortTest, APauseHoldingTheLineKeepsWhatComesAndEndsAtItsTimeOrItsStop) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  constexpr int PIECES = 3;
  constexpr int PIECE = 40;
  std::atomic<bool> paused{false};
  std::atomic<bool> pauseRanItsTime{false};
  std::vector<uint8_t> got;
  const auto length = std::chrono::milliseconds(450);
  std::thread reader([&] {
    DeviceWait wait(port.get(), StopCondition(), std::chrono::seconds(5));
    const auto start = std::chrono::steady_clock::now();
    pauseRanItsTime = wait.pauseFor(length) && std::chrono::steady_clock::now() - start >= length;
    paused = true;
    uint8_t byte;
    while (got.size() < PIECES * PIECE && wait.forBytes()) {
      while (readByte(port.get(), &byte)) got.push_back(byte);
    }
  });
  std::vector<uint8_t> sent;
  for (int piece = 0; piece < PIECES && !paused.load(); ++piece) {
    ASSERT_TRUE(waitUntil([&] { return readersAsleepForTest(port.get()) == 1 || paused.load(); }));
    std::vector<uint8_t> bytes(PIECE);
    for (int i = 0; i < PIECE; ++i) bytes[i] = static_cast<uint8_t>(piece * PIECE + i);
    ASSERT_TRUE(platform::writeAll(pty.master(), bytes.data(), bytes.size()));
    sent.insert(sent.end(), bytes.begin(), bytes.end());
  }
  reader.join();
  EXPECT_TRUE(pauseRanItsTime.load()) << "bytes do not end a pause";
  EXPECT_EQ(got, sent);

  std::atomic<bool> stop{false};
  std::atomic<bool> result{true};
  std::thread pauser([&] {
    DeviceWait wait(port.get(), StopCondition().orFlag(stop));
    result = wait.pauseFor(std::chrono::hours(1));
  });
  ASSERT_TRUE(waitUntil([&] { return port->turns.readersAsleepOnLine() == 1; }));
  stop = true;
  wakeReaders(port.get());
  pauser.join();
  EXPECT_FALSE(result.load());
}

TEST_F(SerialPortTest, WriteBufferSendsEachByteInOrderAndNothingForLengthZero) {
  port = openPort(DEVICE);
  const uint8_t bytes[5] = {0xFF, 0x0D, 0x00, 0x0A, 0x37};
  writeBuffer(port.get(), bytes, 0);
  writeBuffer(port.get(), bytes, -3);
  writeBuffer(port.get(), bytes, 5);
  EXPECT_EQ(testing_support::readFromMaster(pty.master(), 5),
            std::vector<uint8_t>(bytes, bytes + 5));
  uint8_t more[8];
  EXPECT_EQ(platform::readSome(pty.master(), more, sizeof more, 50), 0);
  EXPECT_TRUE(writeByte(port.get(), 0x42));
  EXPECT_EQ(testing_support::readFromMaster(pty.master(), 1), std::vector<uint8_t>{0x42});
}

TEST_F(SerialPortTest, ClosePortEndsTheReceiveThreadAndASecondCloseIsHarmless) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  closePort(port.get());
  EXPECT_EQ(port->handle.load(), PortHandle::Invalid);
  EXPECT_TRUE(port->isOpen) << "closing does not change isOpen";
  closePort(port.get());
  EXPECT_FALSE(writeByte(port.get(), 0x01)) << "a closed port writes nothing";
  uint8_t echoed[4];
  EXPECT_EQ(platform::readSome(pty.master(), echoed, sizeof echoed, 50), 0);
  EXPECT_TRUE(portDestroyed(port)) << "the receive thread still holds the port";
}

TEST_F(SerialPortTest, CloseAfterTheLineHungUpStillEndsTheReceiveThread) {
  port = openPort(DEVICE);
  ASSERT_TRUE(port->isOpen);
  pty.closeSlave();
  pty.closeMaster();
  closePort(port.get());
  EXPECT_TRUE(portDestroyed(port));
}

TEST_F(SerialPortTest, MissingDeviceIsReportedOnceAndTheCloseEndsTheSearch) {
  platform::mapDevice("COM8:", "/dev/marlquin-no-such-device");
  port = openPort("COM8:");
  EXPECT_EQ(
      ErrorRecorder::texts(),
      std::vector<std::string>{"Unable to open the port COM8: (/dev/marlquin-no-such-device): "
                               "No such file or directory"});
  EXPECT_FALSE(port->isOpen);
  EXPECT_EQ(port->handle.load(), PortHandle::Open) << "the port looks for its device";
  EXPECT_FALSE(devicePresent(port.get()));
  EXPECT_FALSE(writeByte(port.get(), 0x41));
  uint8_t byte = 0;
  EXPECT_FALSE(readByte(port.get(), &byte));
  EXPECT_EQ(byte, '*');
  closePort(port.get());
  closePort(port.get());
  EXPECT_EQ(port->handle.load(), PortHandle::Invalid);
  EXPECT_TRUE(portDestroyed(port)) << "the search for the device goes on after the close";
  EXPECT_EQ(ErrorRecorder::texts().size(), 1u) << "the search itself is quiet";
}

TEST_F(SerialPortTest, DeviceThatIsNoTerminalIsOpenButNotSetUp) {
  platform::mapDevice("COM8:", "/dev/null");
  port = openPort("COM8:");
  EXPECT_EQ(ErrorRecorder::texts(),
            std::vector<std::string>{"Unable to configure the serial port COM8: (/dev/null): "
                                     "Inappropriate ioctl for device"});
  EXPECT_FALSE(port->isOpen);
  EXPECT_EQ(port->handle.load(), PortHandle::Open);
  EXPECT_TRUE(writeByte(port.get(), 0x41)) << "writes still reach a device that is open";
  closePort(port.get());
  EXPECT_EQ(port->handle.load(), PortHandle::Invalid);
}

TEST_F(SerialPortTest, ReceiveThreadThatCannotStartLeavesThePortOpenWithoutReceiver) {
  platform::failThreadStartForTest("read");
  port = openPort(DEVICE);
  EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{"Unable to create the read thread"});
  EXPECT_TRUE(port->isOpen);
  EXPECT_EQ(port->handle.load(), PortHandle::Open);
  EXPECT_TRUE(writeByte(port.get(), 0x41));
  EXPECT_EQ(testing_support::readFromMaster(pty.master(), 1), std::vector<uint8_t>{0x41});
  // Nobody moves received bytes into the ring. The bytes wait in the line
  // itself, so the ring staying empty for a while is all there is to see.
  const uint8_t sent = 0x42;
  ASSERT_TRUE(platform::writeAll(pty.master(), &sent, 1));
  EXPECT_FALSE(waitForByte(port.get(), 50'000));
  EXPECT_EQ(port->ring.unread(), 0);
}

TEST(SerialPortFailure, TextNamesTheDeviceItsPathAndTheReasonWithAHintForARefusal) {
  struct Case {
    int error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {ENOENT, "COM4: (/dev/ttyS3): No such file or directory"},
      {EACCES, "COM4: (/dev/ttyS3): Permission denied (is the user in the dialout group?)"},
      {EPERM, "COM4: (/dev/ttyS3): Operation not permitted (is the user in the dialout group?)"},
      {EBUSY, "COM4: (/dev/ttyS3): Device or resource busy"},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceFailure("COM4:", "/dev/ttyS3", c.error), c.text);
}

// The camera behind a link, as under /dev/serial/by-id/: the test points the
// link at a pseudo-terminal of its own, takes the device away and brings a
// new one under the same path. The port's traces reach the test.
class SerialPortReplug : public testing_support::TracedTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TracedTest::SetUp());
    ErrorRecorder::install();
    previousPath_ = platform::devicePath(CAMERA_DEVICE);
    platform::mapDevice(CAMERA_DEVICE, link);
  }
  void TearDown() override {
    if (port) closePort(port.get());
    if (port) {
      EXPECT_TRUE(waitUntil([&] { return port.use_count() == 1; }));
    }
    platform::mapDevice(CAMERA_DEVICE, previousPath_);
    ErrorRecorder::remove();
  }

  // A new pseudo-terminal, left cooked, with the link pointed at it.
  std::unique_ptr<platform::Pty> plugIn() {
    auto pty = std::make_unique<platform::Pty>();
    EXPECT_TRUE(pty->open().ok);
    EXPECT_TRUE(platform::setCookedLineForTest(pty->master()).ok);
    folder.pointLink("camera", pty->slavePath());
    return pty;
  }

  // What is traced until the device is back: the receive thread traces its
  // return just after it hands the device out again.
  std::string traceUntilBack() {
    std::string traced;
    waitUntil([&] {
      traced += trace->take();
      return traced.find("Camera device back: ") != std::string::npos;
    });
    return traced;
  }

  // Bytes go both ways between the port and the device on pty.
  void expectServedBy(platform::Pty& pty) {
    const uint8_t sent[3] = {0x3A, 0x0D, 0xFF};
    ASSERT_TRUE(platform::writeAll(pty.master(), sent, sizeof sent));
    ASSERT_TRUE(waitUntil([&] { return port->ring.unread() >= 3; }));
    EXPECT_EQ(readAll(port.get()), std::vector<uint8_t>(sent, sent + 3));
    EXPECT_TRUE(writeByte(port.get(), 0x47));
    EXPECT_EQ(testing_support::readFromMaster(pty.master(), 1), std::vector<uint8_t>{0x47});
  }

  testing_support::TempFolder folder;
  const std::string link = folder.file("camera");
  std::shared_ptr<SerialPort> port;

 private:
  std::string previousPath_;
};

TEST_F(SerialPortReplug, LostDeviceIsTracedOnceAndUsedAgainWhenItsPathIsBack) {
  struct Case {
    const char* how;
    void (*takeAway)(platform::Pty&, const std::string& link);
    // A pty whose other side closes hangs up, or fails the read that was
    // under way with an I/O error, depending on where the receive thread is.
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"unplugged",
       [](platform::Pty& pty, const std::string&) {
         pty.closeSlave();
         pty.closeMaster();
       },
       {"the line hung up", "Input/output error"}},
      {"its link removed",
       [](platform::Pty&, const std::string& link) { std::filesystem::remove(link); },
       {"No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<platform::Pty> first = plugIn();
    port = openPort(CAMERA_DEVICE);
    ASSERT_TRUE(port->isOpen);
    ASSERT_NO_FATAL_FAILURE(expectServedBy(*first));
    trace->take();

    c.takeAway(*first, link);
    ASSERT_TRUE(waitUntil([&] { return !devicePresent(port.get()); }));
    EXPECT_FALSE(writeByte(port.get(), 0x41)) << "writes to a missing device are dropped";
    EXPECT_FALSE(waitForByte(port.get(), 50'000)) << "reads find nothing, as from a silent device";

    std::unique_ptr<platform::Pty> second = plugIn();
    const std::string traced = traceUntilBack();
    ASSERT_TRUE(devicePresent(port.get()));
    std::vector<std::string> expected;
    for (const std::string& reason : c.reasons) {
      expected.push_back("\r\nCamera device lost: " + link + ": " + reason +
                         "\r\n\r\nCamera device back: " + link + "\r\n");
    }
    EXPECT_THAT(expected, testing::Contains(traced));
    const platform::LineSettings line = platform::readLineSettings(second->master());
    ASSERT_TRUE(line.ok);
    EXPECT_TRUE(line.baudIn == 115200u && line.dataBits == 8 && !line.canonical && !line.echo)
        << "the new device is set up as the first was";
    ASSERT_NO_FATAL_FAILURE(expectServedBy(*second));
    EXPECT_EQ(ErrorRecorder::texts(), std::vector<std::string>{}) << "a loss is no error box";

    closePort(port.get());
    ASSERT_TRUE(destroyed(port));
  }
}

// An unplug while a reader waits on the line itself, or pauses holding it:
// the receive thread finds the loss and opens the device again, and the
// reader, left to sleep on the ring meanwhile, gets the new device's bytes
// (or, pausing, goes on pausing until its stop while they land in the ring).
TEST_F(SerialPortReplug, AReaderOnTheLineWhenItIsUnpluggedGetsTheNextDevicesBytes) {
  for (const bool pausing : {false, true}) {
    SCOPED_TRACE(pausing ? "a reader that pauses" : "a reader that waits for bytes");
    std::unique_ptr<platform::Pty> first = plugIn();
    port = openPort(CAMERA_DEVICE);
    ASSERT_TRUE(port->isOpen);
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread reader([&] {
      DeviceWait wait(port.get(), StopCondition().orFlag(stop));
      result = pausing ? wait.pauseFor(std::chrono::hours(1)) : wait.forBytes();
      done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return port->turns.readersAsleepOnLine() == 1; }));
    first->closeSlave();
    first->closeMaster();
    ASSERT_TRUE(waitUntil([&] { return !devicePresent(port.get()); }));
    EXPECT_TRUE(waitUntil([&] { return port->ring.waitersForTest() == 1; }))
        << "the reader sleeps on the ring, not on the dead line";
    EXPECT_FALSE(done.load());

    std::unique_ptr<platform::Pty> second = plugIn();
    traceUntilBack();
    const uint8_t byte = 0x3A;
    ASSERT_TRUE(platform::writeAll(second->master(), &byte, 1));
    if (pausing) {
      EXPECT_TRUE(waitUntil([&] { return port->ring.unread() == 1; }));
      EXPECT_FALSE(done.load()) << "a byte does not end a pause";
    } else {
      EXPECT_TRUE(waitUntil([&] { return done.load(); }));
    }
    stop = true;
    wakeReaders(port.get());
    reader.join();
    EXPECT_EQ(result.load(), !pausing) << "bytes for the waiting reader, the stop for the pause";

    closePort(port.get());
    ASSERT_TRUE(destroyed(port));
  }
}

TEST_F(SerialPortReplug, DeviceMissingAtOpenIsReportedOnceAndUsedWhenItAppears) {
  port = openPort(CAMERA_DEVICE);
  EXPECT_EQ(ErrorRecorder::texts(),
            std::vector<std::string>{"Unable to open the port COM4: (" + link +
                                     "): No such file or directory"});
  EXPECT_FALSE(devicePresent(port.get()));
  std::unique_ptr<platform::Pty> pty = plugIn();
  const std::string traced = traceUntilBack();
  ASSERT_TRUE(devicePresent(port.get()));
  EXPECT_EQ(traced, "\r\nCamera device back: " + link + "\r\n");
  ASSERT_NO_FATAL_FAILURE(expectServedBy(*pty));
  EXPECT_EQ(ErrorRecorder::texts().size(), 1u);
}

// A writer on another thread keeps writing (the line fills, so it also sits
// in waits for room) while the device goes and comes back and the port is
// closed: each device is closed once, under nobody (the sanitizer builds
// watch), the writer never hangs, and the port still ends.
TEST_F(SerialPortReplug, AWriterOnAnotherThreadMeetsTheDeviceComingAndGoingAndTheClose) {
  std::unique_ptr<platform::Pty> pty = plugIn();
  port = openPort(CAMERA_DEVICE);
  ASSERT_TRUE(port->isOpen);
  std::atomic<bool> stop{false};
  std::atomic<bool> writerDone{false};
  std::atomic<long> written{0};
  std::thread writer([held = port, &stop, &writerDone, &written] {
    while (!stop.load()) {
      if (writeByte(held.get(), 0x55)) ++written;
    }
    writerDone = true;
  });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const long before = written.load();
    EXPECT_TRUE(waitUntil([&] { return written.load() > before; }))
        << "the writer reaches the device";
    pty.reset();  // both ends: the line hangs up
    EXPECT_TRUE(waitUntil([&] { return !devicePresent(port.get()); }));
    pty = plugIn();
    EXPECT_TRUE(waitUntil([&] { return devicePresent(port.get()); }));
  }
  closePort(port.get());
  stop = true;
  EXPECT_TRUE(waitUntil([&] { return writerDone.load(); })) << "a write outlived the close";
  writer.join();
  EXPECT_TRUE(destroyed(port));
}

TEST(SerialPortMissing, NullPortIsAPortThatIsNotOpen) {
  uint8_t byte = 0;
  EXPECT_FALSE(readByte(nullptr, &byte));
  EXPECT_EQ(byte, '*');
  EXPECT_FALSE(writeByte(nullptr, 1));
  writeBuffer(nullptr, &byte, 1);
  flush(nullptr);
  closePort(nullptr);
  EXPECT_FALSE(waitForByte(nullptr, 1000));
  wakeReaders(nullptr);
}

}  // namespace
