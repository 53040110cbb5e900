// The serial device on real pseudo-terminals: the test holds the master, the
// device under test opens the slave by its path.
#include "platform/serial_device.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/pty.h"
#include "platform/thread.h"
#include "platform/thread_probe.h"
#include "platform/wakeup.h"
#include "testbed/port_on_pty.h"
#include "testbed/temp_folder.h"
#include "testbed/thread_end_guard.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::ThreadEndGuard;
using testing_support::waitUntil;
using LineWait = platform::SerialDevice::LineWait;

// A deadline ms milliseconds from now.
platform::SerialDevice::Deadline after(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

std::vector<uint8_t> everyByteValue() {
  std::vector<uint8_t> bytes;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
  return bytes;
}

// Gives each test a fresh pair and a device opened on its slave but not yet configured; a test
// that needs the raw line calls configureLine itself. Members are destroyed in reverse order, so
// the device lifts its exclusive mark before the pair's destructor runs.
class SerialDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.open().ok);
    int error = -1;
    device = platform::SerialDevice::open(pty.slavePath(), &error);
    ASSERT_NE(device, nullptr) << "errno " << error;
  }

  platform::Pty pty;
  std::unique_ptr<platform::SerialDevice> device;
};

TEST_F(SerialDeviceTest, ConfigureLineClearsEveryCookedSettingAndReadsBackRaw115200) {
  // The pair starts raw, so without this step many of the checks below could pass even if
  // configureLine changed nothing.
  ASSERT_TRUE(platform::setCookedLineForTest(pty.master()).ok);
  ASSERT_TRUE(device->configureLine().ok);

  // Read back through the other end: what the line really has now.
  const platform::LineSettings line = platform::readLineSettings(pty.master());
  ASSERT_TRUE(line.ok);
  EXPECT_EQ(line.baudIn, 115200u);
  EXPECT_EQ(line.baudOut, 115200u);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_FALSE(line.parity);
  EXPECT_FALSE(line.twoStopBits);
  EXPECT_FALSE(line.hardwareFlow);
  EXPECT_FALSE(line.softwareFlow);
  EXPECT_FALSE(line.canonical);
  EXPECT_FALSE(line.echo);
  EXPECT_FALSE(line.inputTranslation);
  EXPECT_FALSE(line.outputProcessing);
  EXPECT_FALSE(line.signals);
  EXPECT_TRUE(line.modemIgnored);
  EXPECT_TRUE(line.receiverOn);
  // The cooked setup asks for VMIN 1, so 0 here is the work of configureLine.
  EXPECT_EQ(line.minChars, 0);
  EXPECT_EQ(line.timeTenths, 0);
}

TEST_F(SerialDeviceTest, LoweringModemLinesOnAPtyIsNoFailure) {
  // A pseudo-terminal has no DTR or RTS; the bridge must still come up.
  const platform::SysResult lowered = device->lowerModemLines();
  EXPECT_TRUE(lowered.ok) << "errno " << lowered.error;
}

TEST_F(SerialDeviceTest, EveryByteValuePassesUnchangedBothWays) {
  // Cooked first, so that any setting the configuration forgets to clear
  // (CR/LF translation, XON/XOFF, signal characters, echo, 7 bits) would
  // change, eat or add bytes.
  ASSERT_TRUE(platform::setCookedLineForTest(pty.master()).ok);
  ASSERT_TRUE(device->configureLine().ok);
  const std::vector<uint8_t> all = everyByteValue();

  // Nothing reads the master during this loop, so all 256 bytes have to fit in the line's queue; a
  // write that finds no room for 1 s fails the test.
  for (uint8_t byte : all) ASSERT_TRUE(device->writeByte(byte, 1000));
  EXPECT_EQ(testing_support::readFromMaster(pty.master(), all.size()), all) << "device to master";

  ASSERT_TRUE(platform::writeAll(pty.master(), all.data(), all.size()));
  std::vector<uint8_t> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A readByte that times out is simply tried again; the 10 s limit turns missing bytes into a
  // failed comparison instead of an endless loop.
  while (received.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t byte;
    if (device->readByte(&byte, 100) == 1) received.push_back(byte);
  }
  EXPECT_EQ(received, all) << "master to device";
  uint8_t extra;
  // The loop above stops at 256 bytes, so a byte added by the line would still be waiting and
  // would show up here.
  EXPECT_EQ(device->readByte(&extra, 20), 0) << "nothing added (no echo, no translation)";
  uint8_t echoed[16];
  EXPECT_EQ(platform::readSome(pty.master(), echoed, sizeof echoed, 50), 0)
      << "nothing echoed back";
}

TEST_F(SerialDeviceTest, EmptyReadGivesUpAfterItsTimeOut) {
  ASSERT_TRUE(device->configureLine().ok);
  // A value other than 0, so that a readByte that cleared the out byte on a time-out would be
  // noticed.
  uint8_t byte = 0x55;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device->readByte(&byte, 12), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  // Only the lower bound: a loaded machine may take longer, never shorter.
  EXPECT_GE(waited, std::chrono::milliseconds(11));
  EXPECT_EQ(byte, 0x55) << "an empty read leaves the out byte alone";
}

TEST_F(SerialDeviceTest, InputEndsTheWaitAndIsReadOneByteAtATime) {
  ASSERT_TRUE(device->configureLine().ok);
  const uint8_t sent[3] = {0x10, 0x20, 0x30};
  ASSERT_TRUE(platform::writeAll(pty.master(), sent, sizeof sent));
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Input);
  for (uint8_t expected : sent) {
    uint8_t byte = 0;
    ASSERT_EQ(device->readByte(&byte, 1000), 1);
    EXPECT_EQ(byte, expected);
  }
  uint8_t byte;
  EXPECT_EQ(device->readByte(&byte, 12), 0);
}

// Waits until the kernel holds n unread bytes for the device, so that one
// read() takes them all.
bool kernelHolds(platform::SerialDevice& device, int n) {
  return waitUntil([&] {
    int queued = 0;
    // A failed ioctl counts as not there yet and is tried again. The count must match exactly, so
    // n = 0 can show that a read has emptied the kernel's queue.
    return ioctl(device.fdForTest(), FIONREAD, &queued) == 0 && queued == n;
  });
}

TEST_F(SerialDeviceTest, ABlockReadAtOnceIsHandedOutByteByByteWithoutTheKernel) {
  ASSERT_TRUE(device->configureLine().ok);
  const uint8_t sent[6] = {0x01, 0xFF, 0x00, 0x37, 0x0D, 0x0A};
  ASSERT_TRUE(platform::writeAll(pty.master(), sent, sizeof sent));
  ASSERT_TRUE(kernelHolds(*device, 6));
  uint8_t byte = 0;
  ASSERT_EQ(device->readByte(&byte, 1000), 1);
  EXPECT_EQ(byte, sent[0]);
  EXPECT_EQ(device->bufferedInput(), 5) << "one read() took the whole block";
  ASSERT_TRUE(kernelHolds(*device, 0));
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Input)
      << "buffered bytes are input that is ready";
  for (int i = 1; i < 6; ++i) {
    ASSERT_EQ(device->readByte(&byte, 0), 1) << "byte " << i << " comes from the buffer";
    EXPECT_EQ(byte, sent[i]);
  }
  EXPECT_EQ(device->bufferedInput(), 0);
  EXPECT_EQ(device->readByte(&byte, 12), 0) << "the block is over: the next read is empty";

  // A wake is for good even with bytes still buffered.
  ASSERT_TRUE(platform::writeAll(pty.master(), sent, sizeof sent));
  ASSERT_TRUE(kernelHolds(*device, 6));
  ASSERT_EQ(device->readByte(&byte, 1000), 1);
  ASSERT_GT(device->bufferedInput(), 0);
  device->wake();
  EXPECT_EQ(device->readByte(&byte, 60'000), 0);
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Woken);
}

TEST_F(SerialDeviceTest, BufferedBytesStillComeOutAfterTheLineHungUp) {
  ASSERT_TRUE(device->configureLine().ok);
  const uint8_t sent[4] = {0x11, 0x22, 0x33, 0x44};
  ASSERT_TRUE(platform::writeAll(pty.master(), sent, sizeof sent));
  ASSERT_TRUE(kernelHolds(*device, 4));
  uint8_t byte = 0;
  ASSERT_EQ(device->readByte(&byte, 1000), 1);
  pty.closeMaster();  // the other side has gone
  for (int i = 1; i < 4; ++i) {
    ASSERT_EQ(device->readByte(&byte, 60'000), 1);
    EXPECT_EQ(byte, sent[i]);
  }
  EXPECT_EQ(device->readByte(&byte, 60'000), -1);
  EXPECT_EQ(device->waitForInput(after(60'000)), LineWait::Lost);
}

struct BlockedWait {
  platform::SerialDevice* device;
  std::atomic<bool> done{false};
  std::atomic<bool> result{true};
  std::atomic<LineWait> input{LineWait::Input};
};

TEST_F(SerialDeviceTest, WakeEndsABlockedWaitAndEveryLaterWaitAndRead) {
  ASSERT_TRUE(device->configureLine().ok);
  BlockedWait wait{device.get()};
  const ThreadEndGuard ends([&] { device->wake(); }, [&] { return wait.done.load(); });
  ASSERT_TRUE(platform::startThread(
      "serial wait",
      [](void* arg) {
        auto* w = static_cast<BlockedWait*>(arg);
        w->input = w->device->waitForInput(after(600'000));
        w->done = true;
      },
      &wait));
  // Only a wait that really sits in poll shows that wake() reaches it.
  ASSERT_TRUE(waitUntil([] {
    return platform::threadBlockedInForTest("serial wait", platform::BlockingCall::Poll);
  }));
  device->wake();
  ASSERT_TRUE(waitUntil([&] { return wait.done.load(); }));
  EXPECT_EQ(wait.input.load(), LineWait::Woken) << "a woken wait is no input";

  // The wake-up is not used up: a close is for good.
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Woken);
  const uint8_t sent = 0x42;
  ASSERT_TRUE(platform::writeAll(pty.master(), &sent, 1));
  uint8_t byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(device->readByte(&byte, 60'000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "a woken read returns at once, not after its time-out";
  device->wake();  // idempotent
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Woken);
}

TEST_F(SerialDeviceTest, WakeEndsAWriteThatWaitsForRoom) {
  ASSERT_TRUE(device->configureLine().ok);
  // Nobody reads the master: fill the line until a write finds no room.
  int written = 0;
  while (written < 1'000'000 && device->writeByte(0x61, 20)) ++written;
  // Stopping below the cap means that a write found no room for 20 ms, so the next one has to wait
  // too.
  ASSERT_LT(written, 1'000'000) << "the line never filled";

  BlockedWait write{device.get()};
  const ThreadEndGuard ends([&] { device->wake(); }, [&] { return write.done.load(); });
  ASSERT_TRUE(platform::startThread(
      "serial write",
      [](void* arg) {
        auto* w = static_cast<BlockedWait*>(arg);
        // Ten minutes, so that a false that comes soon is due to wake() and not to the time-out.
        w->result = w->device->writeByte(0x62, 600'000);
        w->done = true;
      },
      &write));
  ASSERT_TRUE(waitUntil([] {
    return platform::threadBlockedInForTest("serial write", platform::BlockingCall::Poll);
  }));
  // writeBytes does not look at the woken flag; it is the wake-up descriptor in its poll that ends
  // the wait.
  device->wake();
  ASSERT_TRUE(waitUntil([&] { return write.done.load(); }));
  EXPECT_FALSE(write.result.load());
}

TEST_F(SerialDeviceTest, HungUpLineIsLostWithItsReasonInsteadOfBlocking) {
  ASSERT_TRUE(device->configureLine().ok);
  pty.closeSlave();
  pty.closeMaster();  // the other side has gone
  EXPECT_EQ(device->waitForInput(after(60'000)), LineWait::Lost);
  EXPECT_EQ(device->lostReason(), "the line hung up");
  EXPECT_EQ(device->waitForInput(after(600'000)), LineWait::Lost) << "a lost line stays lost";
  uint8_t byte;
  EXPECT_EQ(device->readByte(&byte, 60'000), -1);
  EXPECT_FALSE(device->writeByte(0x01, 60'000));
}

TEST_F(SerialDeviceTest, QuietLineTimesOutItsWait) {
  ASSERT_TRUE(device->configureLine().ok);
  EXPECT_EQ(device->waitForInput(after(20)), LineWait::TimedOut);
  const uint8_t sent = 0x42;
  ASSERT_TRUE(platform::writeAll(pty.master(), &sent, 1));
  EXPECT_EQ(device->waitForInput(after(60'000)), LineWait::Input);
}

// What ends a wait on the line, for the reading thread's wait and a turn's
// alike: each case provokes one thing before the wait and names the end it
// must bring. A wait that must time out gets a short deadline and must not
// end before it; the others get a long one.
struct LineWaitCase {
  const char* what;
  bool turn;  // waitInTurn, else waitForInput
  platform::SerialDevice::Watch watch;
  void (*provoke)(platform::Pty& pty, platform::SerialDevice& device, platform::Wakeup& call);
  LineWait expected;
};

void sendByte(platform::Pty& pty, platform::SerialDevice&, platform::Wakeup&) {
  const uint8_t byte = 0x42;
  ASSERT_TRUE(platform::writeAll(pty.master(), &byte, 1));
}

void nothing(platform::Pty&, platform::SerialDevice&, platform::Wakeup&) {}

const LineWaitCase LINE_WAIT_CASES[] = {
    {"bytes", false, {}, sendByte, LineWait::Input},
    {"nothing", false, {}, nothing, LineWait::TimedOut},
    {"bytes while input waits are paused",
     false,
     {},
     [](platform::Pty& pty, platform::SerialDevice& device, platform::Wakeup& call) {
       device.pauseInputWaits();
       sendByte(pty, device, call);
     },
     LineWait::TimedOut},
    {"the reading thread called",
     false,
     {},
     [](platform::Pty&, platform::SerialDevice& device, platform::Wakeup&) {
       device.callReadingThread();
     },
     LineWait::Called},
    {"woken",
     false,
     {},
     [](platform::Pty&, platform::SerialDevice& device, platform::Wakeup&) { device.wake(); },
     LineWait::Woken},
    {"hung up",
     false,
     {},
     [](platform::Pty& pty, platform::SerialDevice&, platform::Wakeup&) { pty.closeMaster(); },
     LineWait::Lost},
    {"a turn: bytes", true, platform::SerialDevice::Watch::Input, sendByte, LineWait::Input},
    {"a turn: nothing", true, platform::SerialDevice::Watch::Input, nothing, LineWait::TimedOut},
    {"a turn that holds the line: bytes", true, platform::SerialDevice::Watch::HangUpOnly, sendByte,
     LineWait::TimedOut},
    {"a turn: its call", true, platform::SerialDevice::Watch::Input,
     [](platform::Pty&, platform::SerialDevice&, platform::Wakeup& call) { call.signal(); },
     LineWait::Called},
    {"a turn: the reading thread's call is not its own", true, platform::SerialDevice::Watch::Input,
     [](platform::Pty&, platform::SerialDevice& device, platform::Wakeup&) {
       device.callReadingThread();
     },
     LineWait::TimedOut},
    {"a turn: woken", true, platform::SerialDevice::Watch::Input,
     [](platform::Pty&, platform::SerialDevice& device, platform::Wakeup&) { device.wake(); },
     LineWait::Woken},
    {"a turn: hung up", true, platform::SerialDevice::Watch::Input,
     [](platform::Pty& pty, platform::SerialDevice&, platform::Wakeup&) { pty.closeMaster(); },
     LineWait::Lost},
    {"a turn that holds the line: hung up", true, platform::SerialDevice::Watch::HangUpOnly,
     [](platform::Pty& pty, platform::SerialDevice&, platform::Wakeup&) { pty.closeMaster(); },
     LineWait::Lost},
};

TEST_F(SerialDeviceTest, EachWaitOnTheLineEndsForWhatCameAndNothingElse) {
  for (const LineWaitCase& c : LINE_WAIT_CASES) {
    SCOPED_TRACE(c.what);
    platform::Pty line;
    ASSERT_TRUE(line.open().ok);
    int error = -1;
    auto dev = platform::SerialDevice::open(line.slavePath(), &error);
    ASSERT_NE(dev, nullptr) << "errno " << error;
    ASSERT_TRUE(dev->configureLine().ok);
    platform::Wakeup call;
    c.provoke(line, *dev, call);

    const bool timesOut = c.expected == LineWait::TimedOut;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timesOut ? 50 : 60'000);
    const LineWait end =
        c.turn ? dev->waitInTurn(call, deadline, c.watch) : dev->waitForInput(deadline);
    EXPECT_EQ(end, c.expected);
    if (timesOut) {
      EXPECT_GE(std::chrono::steady_clock::now(), deadline) << "ended before its deadline";
    }
    if (end == LineWait::Called) {
      // The call is taken back by the wait that it ended.
      const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      EXPECT_EQ(c.turn ? dev->waitInTurn(call, soon, c.watch) : dev->waitForInput(soon),
                LineWait::TimedOut);
    }
  }
}

TEST(SerialDevicePath, GoneOnlyWhenTheNameOrTheLinksTargetNoLongerExists) {
  platform::Pty pty;
  ASSERT_TRUE(pty.open().ok);
  testing_support::TempFolder folder;
  // stat follows links, so pathIsGone(link) tells about the node the link points to as well as
  // about the link itself.
  folder.pointLink("camera", pty.slavePath());
  const std::string link = folder.file("camera");

  EXPECT_FALSE(platform::SerialDevice::pathIsGone(pty.slavePath()));
  EXPECT_FALSE(platform::SerialDevice::pathIsGone(link));
  pty.closeSlave();
  pty.closeMaster();  // the pseudo-terminal's node goes with its master
  EXPECT_TRUE(waitUntil([&] { return platform::SerialDevice::pathIsGone(link); }))
      << "a link to a node that has gone";
  // Removes the link itself, not its target. Before this the name existed but led nowhere; now the
  // name is missing too, and stat answers ENOENT in both cases.
  std::filesystem::remove(link);
  EXPECT_TRUE(platform::SerialDevice::pathIsGone(link));
  // A path below a name that does not exist counts as gone as well.
  EXPECT_TRUE(platform::SerialDevice::pathIsGone(link + "/below"));
}

TEST(SerialDeviceOpen, MissingPathOrNoTerminalFails) {
  int error = 0;
  EXPECT_EQ(platform::SerialDevice::open("/dev/marlquin-no-such-device", &error), nullptr);
  EXPECT_EQ(error, ENOENT);

  // Something that opens but is no terminal fails at the configuration.
  auto notATerminal = platform::SerialDevice::open("/dev/null", &error);
  // open() succeeds because makeInputWait accepts the EPERM that epoll gives for /dev/null, and
  // the result of the TIOCEXCL request is not checked.
  ASSERT_NE(notATerminal, nullptr);
  const platform::SysResult configured = notATerminal->configureLine();
  EXPECT_FALSE(configured.ok);
  // The first tcgetattr in configureLine fails, and its errno is passed on in the result.
  EXPECT_EQ(configured.error, ENOTTY);
}

}  // namespace
