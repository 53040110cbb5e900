// The bridge's window in a real terminal (tmux): what it shows and keeps
// showing through resizes, its menus, keys and mouse, the About box, the
// error boxes that hold the reporting thread, its three ways to end, and one
// copy per port base. The devices are pseudo-terminals of the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/pty.h"
#include "platform/socket.h"
#include "testbed/loopback_client.h"
#include "testbed/port_on_pty.h"
#include "testbed/processes.h"
#include "testbed/served_console.h"
#include "testbed/terminal_session.h"
#include "testbed/wait_until.h"

namespace {

using testing_support::binDir;
using testing_support::hex;
using testing_support::LoopbackClient;
using testing_support::processAlive;
using testing_support::SimProcess;
using testing_support::TerminalSession;
using testing_support::waitUntil;

constexpr const char* TEXT = "Osterlane Version 1.0";
constexpr const char* MENU_BAR = " File  Help";
const std::string FOLLOW_START_PACKET("\xFF\x64\x00\x00\x96\x5A\x19\x6D\xFF", 9);
const std::string FOLLOW_END_PACKET("\xFF\x00\x00\x00\x96\x78\x18\x26\xFF", 9);
const std::string STOP_PACKET = std::string("\xFF\x00\x00\x00\x00\x00\x01\x01\xFF", 9);

// The status line's row holds whatever the bridge's state is; screenIs
// takes any status line there (the status line's tests read it).
constexpr const char* ANY_STATUS = "\x01any status line";

// What the window shows with no menu or box open: the title, the text
// centred in the rows between title and menu bar, the status line on the
// last of those rows (when there are two or more), the menu bar.
std::vector<std::string> idleScreen(int width, int height) {
  std::vector<std::string> rows(static_cast<size_t>(height));
  rows[0] = " Marlquin";
  const int textRow = 1 + (height - 3) / 2;
  const int column = (width - static_cast<int>(std::string(TEXT).size())) / 2;
  rows[static_cast<size_t>(textRow)] = std::string(static_cast<size_t>(column), ' ') + TEXT;
  if (height - 2 > 1) rows[static_cast<size_t>(height - 2)] = ANY_STATUS;
  rows[static_cast<size_t>(height - 1)] = MENU_BAR;
  return rows;
}

bool sameScreen(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  if (actual.size() != expected.size()) return false;
  for (size_t i = 0; i < actual.size(); ++i) {
    const bool matches =
        expected[i] == ANY_STATUS ? actual[i].rfind(" Bridge ", 0) == 0 : actual[i] == expected[i];
    if (!matches) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "[" + row + "]\n";
  return text;
}

// The row and column at which text stands on the screen; row -1 if absent.
std::pair<int, int> find(const std::vector<std::string>& screen, const std::string& text) {
  for (size_t row = 0; row < screen.size(); ++row) {
    const size_t column = screen[row].find(text);
    if (column != std::string::npos) return {static_cast<int>(row), static_cast<int>(column)};
  }
  return {-1, -1};
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(camera.open().ok && rover.open().ok);
    base = testing_support::freePortBase();
  }

  std::vector<std::string> bridgeCommand(const std::string& cameraPath = "") {
    return {binDir() + "/marlquin",
            "--port-base",
            std::to_string(base),
            "--device",
            "COM4:=" + (cameraPath.empty() ? camera.slavePath() : cameraPath),
            "--device",
            "COM1:=" + rover.slavePath()};
  }

  // The window is up once its text is on the screen.
  void startWindow(const std::string& cameraPath = "", int width = 80, int height = 24) {
    ASSERT_TRUE(terminal.start(bridgeCommand(cameraPath), width, height));
    ASSERT_TRUE(terminal.waitForText(TEXT)) << terminal.screenText();
    pid = terminal.panePid();
  }

  bool screenIs(const std::vector<std::string>& expected) {
    return waitUntil([&] { return sameScreen(terminal.screen(), expected); });
  }

  // The status line as the screen shows it now, without its leading blank.
  std::string statusLine() {
    const std::vector<std::string> screen = terminal.screen();
    return screen.size() < 2 || screen[screen.size() - 2].empty()
               ? ""
               : screen[screen.size() - 2].substr(1);
  }
  bool statusShows(const std::string& part) {
    return waitUntil([&] { return statusLine().find(part) != std::string::npos; });
  }

  // Waits until the rover has been sent bytes that contain packet.
  bool roverReceives(const std::string& packet,
                     std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return waitUntil(
        [&] {
          char buffer[256];
          const long n = platform::readSome(rover.master(), buffer, sizeof buffer, 20);
          if (n > 0) roverBytes.append(buffer, static_cast<size_t>(n));
          return roverBytes.find(packet) != std::string::npos;
        },
        bound);
  }

  void expectEndsWithZero() {
    int code = -1;
    ASSERT_TRUE(terminal.waitForExit(&code)) << terminal.screenText();
    EXPECT_EQ(code, 0) << terminal.textWithHistory();
    // The terminal is given back: normal screen, no mouse reports.
    EXPECT_EQ(terminal.paneFormat("#{alternate_on}"), "0");
    EXPECT_EQ(terminal.paneFormat("#{mouse_any_flag}"), "0");
    EXPECT_EQ(terminal.screenText().find(TEXT), std::string::npos) << terminal.screenText();
  }

  // The devices outlive the window's bridge: a pseudo-terminal that went
  // away under a running bridge would leave it opening the next one made
  // on this machine under the same number, another test's.
  platform::Pty camera, rover;
  TerminalSession terminal;
  int base = 0;
  pid_t pid = 0;
  std::string roverBytes;
};

TEST_F(WindowTest, TextStaysCentredThroughResizesAndUnknownKeysChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());

  // Keys and clicks without a command; the menu that follows proves they
  // have all been read.
  ASSERT_TRUE(terminal.sendKeys(
      {"a", "Z", "F5", "Up", "NPage", "C-a", "C-z", "Tab", "BSpace", "Escape", "Enter", "F12"}));
  ASSERT_TRUE(terminal.click(40, 11));
  ASSERT_TRUE(terminal.click(79, 23));
  ASSERT_TRUE(terminal.sendKeys({"F10"}));
  ASSERT_TRUE(terminal.waitForText("| Follow")) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Escape"}));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());

  // Tiny: the text is cut on both sides, nothing wraps, nothing is left over.
  ASSERT_TRUE(terminal.resize(10, 3));
  EXPECT_TRUE(screenIs({" Marlquin", "lane Versi", " File  Hel"})) << joined(terminal.screen());
  ASSERT_TRUE(terminal.sendKeys({"F10", "Right", "Up"}));
  ASSERT_TRUE(terminal.sendKeys({"Escape"}));
  EXPECT_TRUE(screenIs({" Marlquin", "lane Versi", " File  Hel"})) << joined(terminal.screen());
  ASSERT_TRUE(terminal.resize(1, 1));
  ASSERT_TRUE(terminal.resize(100, 30));
  EXPECT_TRUE(screenIs(idleScreen(100, 30))) << joined(terminal.screen());
  ASSERT_TRUE(terminal.resize(41, 7));
  EXPECT_TRUE(screenIs(idleScreen(41, 7))) << joined(terminal.screen());

  EXPECT_TRUE(processAlive(pid));
  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, CtrlSBringsThePortsUpAndTheFileMenuFollowsAndStops) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  EXPECT_FALSE(LoopbackClient(base, std::chrono::milliseconds(0)).connected())
      << "nothing is bridged before Start";

  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int port = base; port < base + 5; ++port) {
    clients.push_back(std::make_unique<LoopbackClient>(port));
    EXPECT_TRUE(clients.back()->connected()) << "port " << port;
  }

  // F10, File, Follow: the rover drives off with the camera looking down.
  ASSERT_TRUE(terminal.sendKeys({"F10", "Down", "Enter"}));
  EXPECT_TRUE(roverReceives(FOLLOW_START_PACKET)) << hex(roverBytes);
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << "the menu closes once an item is chosen";

  // With the mouse: File, then STOP.
  ASSERT_TRUE(terminal.click(1, 23));
  ASSERT_TRUE(terminal.waitForText("| STOP")) << terminal.screenText();
  const auto [row, column] = find(terminal.screen(), "| STOP");
  ASSERT_TRUE(terminal.click(column + 3, row));
  EXPECT_TRUE(roverReceives(STOP_PACKET)) << hex(roverBytes);
  EXPECT_TRUE(screenIs(idleScreen(80, 24)));

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, AboutBoxOpensFromHelpAndClosesWithItsOk) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"F10", "Right", "Enter"}));
  ASSERT_TRUE(terminal.waitForText("About Marlquin")) << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("Marlquin Version 1.0"), std::string::npos);

  // The box is modal: Ctrl+S, the menu and other keys are dead until OK
  // (only Ctrl+X and Ctrl+Q, which end the program, still work).
  ASSERT_TRUE(terminal.sendKeys({"C-s", "F10", "a"}));
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  EXPECT_TRUE(processAlive(pid));

  // With the mouse: Help, About, then the OK in the caption.
  ASSERT_TRUE(terminal.click(7, 23));
  ASSERT_TRUE(terminal.waitForText("| About")) << terminal.screenText();
  const auto [row, column] = find(terminal.screen(), "| About");
  ASSERT_TRUE(terminal.click(column + 3, row));
  ASSERT_TRUE(terminal.waitForText("About Marlquin")) << terminal.screenText();
  const auto [okRow, okColumn] = find(terminal.screen(), "[OK]");
  ASSERT_GE(okRow, 0) << terminal.screenText();
  ASSERT_TRUE(terminal.click(okColumn + 1, okRow));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, ErrorBoxOfAMissingDeviceHoldsTheBridgeUntilOk) {
  ASSERT_NO_FATAL_FAILURE(startWindow("/nonexistent/camera"));
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(terminal.waitForText("Unable to open the port")) << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("Error"), std::string::npos);

  // The bridge main thread waits in the box: the TCP ports, made after the
  // devices, are not there yet, and keys other than OK (and the two that end
  // the program) do nothing.
  ASSERT_TRUE(terminal.sendKeys({"C-s", "x", "F10"}));
  EXPECT_FALSE(LoopbackClient(base, std::chrono::milliseconds(0)).connected());
  EXPECT_TRUE(terminal.waitForText("Unable to open the port"));

  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  LoopbackClient console(base);
  EXPECT_TRUE(console.connected()) << "the rest of the bridge comes up after OK";
  EXPECT_TRUE(processAlive(pid));

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// An error longer than the terminal is wide is broken into rows at its
// blanks, so that the reason at its end is still seen.
TEST_F(WindowTest, ErrorTextWiderThanTheTerminalIsWrappedNotCut) {
  ASSERT_NO_FATAL_FAILURE(startWindow("/nonexistent/camera", 50, 20));
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(terminal.waitForText("| directory ")) << terminal.screenText();
  const std::string screen = terminal.screenText();
  EXPECT_NE(screen.find("| Unable to open the port COM4: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("| (/nonexistent/camera): No such file or |"), std::string::npos) << screen;
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  ASSERT_TRUE(terminal.waitForText("directory", false)) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// A port that another program holds: its error box names the port, and
// Ctrl+X still ends the program while the box holds the bridge's start.
TEST_F(WindowTest, ATakenPortsBoxDoesNotLockTheWindow) {
  int error = 0;
  auto holder = platform::createTcpSocket(&error);
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(platform::bindToPort(*holder, base + 2).ok);
  ASSERT_TRUE(platform::listenOn(*holder, 4).ok);
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(
      terminal.waitForText("(port " + std::to_string(base + 2) + ": Address already in use)"))
      << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"C-x"}));
  expectEndsWithZero();
}

// The same error raised again while its box is open counts in that box
// instead of queuing a second one, and its reporter goes on at once. Here
// the camera server cannot start: a restart (console "EXIT") raises the
// error again while the first box still holds the first start.
TEST_F(WindowTest, AnErrorRaisedAgainWhileItsBoxIsOpenIsCountedNotQueued) {
  std::vector<std::string> command = bridgeCommand();
  command[0] += "-with-test-hooks";
  ASSERT_TRUE(terminal.start(command, 80, 24, {"MARLQUIN_FAIL_THREAD_FOR_TEST=camera server"}));
  ASSERT_TRUE(terminal.waitForText(TEXT)) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(terminal.waitForText("Unable to create the camera server thread"))
      << terminal.screenText();

  LoopbackClient console(base);  // started before the camera server
  ASSERT_TRUE(console.connected());
  ASSERT_TRUE(console.send(std::string("EXIT\r\n")));
  ASSERT_TRUE(terminal.waitForText("Raised 1 more time")) << terminal.screenText();
  // One box, not two: OK closes it and the window is idle again.
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, ErrorBoxOfAnotherThreadOpensOverTheAboutBox) {
  ASSERT_NO_FATAL_FAILURE(startWindow("/nonexistent/camera"));
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(terminal.waitForText("Unable to open the port")) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  LoopbackClient console(base);
  ASSERT_TRUE(console.connected());

  ASSERT_TRUE(terminal.sendKeys({"F10", "Right", "Enter"}));
  ASSERT_TRUE(terminal.waitForText("About Marlquin")) << terminal.screenText();
  // The console's restart meets the missing camera again, on a bridge thread.
  ASSERT_TRUE(console.send("EXIT\r\n"));
  ASSERT_TRUE(terminal.waitForText("Unable to open the port")) << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("About Marlquin"), std::string::npos)
      << terminal.screenText();

  ASSERT_TRUE(terminal.sendKeys({"Enter"}));  // the error box, on top
  ASSERT_TRUE(terminal.waitForText("Unable to open the port", false)) << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("About Marlquin"), std::string::npos)
      << terminal.screenText();
  LoopbackClient restarted(base);
  EXPECT_TRUE(restarted.connected()) << "the restart goes on after OK";
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));  // then the About box
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());

  ASSERT_TRUE(terminal.sendKeys({"C-x"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, CtrlXShutsTheBridgeDownBeforeTheProgramEnds) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  LoopbackClient console(base);
  ASSERT_TRUE(console.connected());

  ASSERT_TRUE(terminal.sendKeys({"C-x"}));
  ASSERT_TRUE(console.waitClosed());
  // The shutdown closed the port and now waits out its last 500 ms.
  EXPECT_TRUE(processAlive(pid)) << "the port closed only with the program's end";
  expectEndsWithZero();
}

// The status line above the menu bar follows the bridge: stopped before
// Start, then running; clients as they come and go; the last error
// reported.
TEST_F(WindowTest, StatusLineShowsTheBridgeItsClientsAndTheLastError) {
  // A camera that is not there gives an error at Start.
  ASSERT_NO_FATAL_FAILURE(startWindow("/dev/marlquin-test-no-camera", 200, 24));
  EXPECT_TRUE(
      statusShows("Bridge stopped | Idle | Drive 0, steer 0 | Clients 0 of 5 | Last error: none"))
      << joined(terminal.screen());

  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  ASSERT_TRUE(terminal.waitForText("Unable to open the port")) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Enter"}));
  EXPECT_TRUE(
      statusShows("Bridge running | Idle | Drive 0, steer 0 | Clients 0 of 5 | Last "
                  "error: Unable to open the port"))
      << statusLine();
  {
    LoopbackClient console(base);
    LoopbackClient rover(base + 2);
    ASSERT_TRUE(console.connected() && rover.connected());
    EXPECT_TRUE(statusShows("| Clients 2 of 5 |")) << statusLine();
  }
  EXPECT_TRUE(statusShows("| Clients 0 of 5 |")) << statusLine();

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// What holds the camera and what the rover was last told, on a simulated
// camera that sees its line at column 50 (steering 4): line following, then
// tracking, during which the window's Follow is refused, says why in the
// status line and sends the rover nothing.
TEST_F(WindowTest, StatusLineShowsWhatRunsAndTheRoversDriveAndARefusedFollow) {
  SimProcess sim;
  ASSERT_TRUE(sim.startSim({"--camera-only", "--line", "50"})) << sim.stderrText();
  ASSERT_NO_FATAL_FAILURE(startWindow(sim.cameraPath(), 200, 24));
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  const auto console = testing_support::connectServedConsole(base);
  ASSERT_NE(console, nullptr);

  ASSERT_TRUE(console->send("Follow\r\n"));
  EXPECT_TRUE(statusShows("Bridge running | Following | Drive 100, steer 4 |")) << statusLine();
  ASSERT_TRUE(console->send("Stop\r\n"));
  EXPECT_TRUE(statusShows("Bridge running | Idle | Drive 0, steer 4 |")) << statusLine();
  ASSERT_TRUE(console->waitFor("Line following off\r\n")) << console->received();
  ASSERT_TRUE(roverReceives(FOLLOW_END_PACKET)) << hex(roverBytes);

  ASSERT_TRUE(console->send("TR TC 0 255 150 255 0 255\r\r\n"));
  EXPECT_TRUE(statusShows("| Tracking |")) << statusLine();
  roverBytes.clear();
  ASSERT_TRUE(terminal.sendKeys({"F10", "Down", "Enter"}));  // File, Follow
  EXPECT_TRUE(statusShows(
      "| Tracking | Drive 0, steer 4 | Clients 1 of 5 | Last error: Line following refused: the "
      "camera is busy with tracking"))
      << statusLine();
  ASSERT_TRUE(console->waitFor("Line following refused: the camera is busy with tracking\r\n"))
      << console->received();
  ASSERT_TRUE(console->send("STOPTRACK\r\n"));
  EXPECT_TRUE(statusShows("| Idle |")) << statusLine();
  // Whatever the tracking run's servo steps sent, no drive reached the
  // rover.
  EXPECT_FALSE(roverReceives(FOLLOW_START_PACKET, std::chrono::milliseconds(500)))
      << hex(roverBytes);
  EXPECT_EQ(sim.countOutput("camera command tc 0 255 150 255 0 255\n"), 1u) << sim.stdoutText();

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// Space is STOP, also with a box open; F1 and '?' list the keys and the
// console's commands.
TEST_F(WindowTest, SpaceStopsTheRoverAndF1ListsTheKeys) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  LoopbackClient console(base);
  ASSERT_TRUE(console.connected());

  ASSERT_TRUE(terminal.sendKeys({"Space"}));
  EXPECT_TRUE(roverReceives(STOP_PACKET)) << hex(roverBytes);

  for (const char* key : {"F1", "?"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(terminal.sendKeys({key}));
    ASSERT_TRUE(terminal.waitForText("Keys")) << terminal.screenText();
    const std::string shown = terminal.screenText();
    for (const char* entry :
         {"Space", "STOP", "F1, ?", "Ctrl+S", "Ctrl+X, Ctrl+C", "Ctrl+Q", "F10", "Mouse",
          "debug console, port ", "RC command", "TR command", "DF", "STOPDF", "STOPTRACK", "FC, FM",
          "RM text", "Follow", "Stop", "EXIT"}) {
      EXPECT_NE(shown.find(entry), std::string::npos) << entry << "\n" << shown;
    }
    EXPECT_NE(shown.find("port " + std::to_string(base)), std::string::npos) << shown;
    // The box does not hold the STOP key.
    roverBytes.clear();
    ASSERT_TRUE(terminal.sendKeys({"Space"}));
    EXPECT_TRUE(roverReceives(STOP_PACKET)) << hex(roverBytes);
    ASSERT_TRUE(terminal.sendKeys({"Enter"}));
    EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  }
  // The Help menu has it too, with its key.
  ASSERT_TRUE(terminal.sendKeys({"F10", "Right"}));
  ASSERT_TRUE(terminal.waitForText("| Keys  F1 |")) << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Escape"}));

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// The File menu names the keys of its items.
TEST_F(WindowTest, MenuItemsShowTheirKeys) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"F10"}));
  ASSERT_TRUE(terminal.waitForText("| Start  Ctrl+S |")) << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("| Follow        |"), std::string::npos)
      << terminal.screenText();
  EXPECT_NE(terminal.screenText().find("| Exit   Ctrl+X |"), std::string::npos)
      << terminal.screenText();
  ASSERT_TRUE(terminal.sendKeys({"Escape"}));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

// Ctrl+C is Exit, as SIGINT is: the shutdown closes the ports before the
// program ends, also with the menu or a box open.
TEST_F(WindowTest, CtrlCShutsTheBridgeDownLikeExit) {
  for (const std::vector<std::string>& open :
       {std::vector<std::string>{}, {"F10"}, {"F10", "Left", "Enter"}}) {
    SCOPED_TRACE(open.empty() ? "nothing open" : open.back());
    TerminalSession session;
    ASSERT_TRUE(session.start(bridgeCommand(), 80, 24));
    ASSERT_TRUE(session.waitForText(TEXT)) << session.screenText();
    const pid_t program = session.panePid();
    ASSERT_TRUE(session.sendKeys({"C-s"}));
    LoopbackClient console(base);
    ASSERT_TRUE(console.connected());
    if (!open.empty()) {
      ASSERT_TRUE(session.sendKeys(open));
      ASSERT_TRUE(session.waitForText(open.size() == 1 ? "| Follow" : "About Marlquin"))
          << session.screenText();
    }
    ASSERT_TRUE(session.sendKeys({"C-c"}));
    ASSERT_TRUE(console.waitClosed());
    EXPECT_TRUE(processAlive(program)) << "the port closed only with the program's end";
    int code = -1;
    ASSERT_TRUE(session.waitForExit(&code)) << session.screenText();
    EXPECT_EQ(code, 0);
  }
}

TEST_F(WindowTest, CtrlQEndsTheProgramWithoutTheShutdownButStopsTheRoverFirst) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  LoopbackClient console(base);
  ASSERT_TRUE(console.connected());

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  ASSERT_TRUE(console.waitClosed());
  // The port goes with the program, not before it: a shutdown would keep
  // the program running 500 ms after closing the port.
  EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, std::chrono::milliseconds(400)));
  expectEndsWithZero();
  // The rover is not left driving: the stop packet went out first.
  const std::vector<uint8_t> stop = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0xFF};
  EXPECT_EQ(testing_support::readFromMaster(rover.master(), stop.size()), stop);
}

TEST_F(WindowTest, SigtermEndsTheWindowWithTheShutdownEvenWithABoxOpen) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  ASSERT_TRUE(terminal.sendKeys({"C-s"}));
  LoopbackClient console(base);
  ASSERT_TRUE(console.connected());
  ASSERT_TRUE(terminal.sendKeys({"F10", "Left", "Enter"}));
  ASSERT_TRUE(terminal.waitForText("About Marlquin")) << terminal.screenText();

  ASSERT_EQ(kill(pid, SIGTERM), 0);  // the program this test started, by its pid
  expectEndsWithZero();
  EXPECT_TRUE(console.waitClosed());
}

TEST_F(WindowTest, SecondStartBringsTheFirstToTheFrontAndEndsWithZero) {
  ASSERT_NO_FATAL_FAILURE(startWindow());
  // Through a shell that stays, so that tmux reads all the second copy's
  // output before the pane could end.
  std::vector<std::string> second = {"/bin/sh", "-c",
                                     "\"$0\" \"$@\"; echo \"second copy ended $?\"; read x"};
  for (const std::string& arg : bridgeCommand()) second.push_back(arg);
  ASSERT_TRUE(terminal.startInNewWindow(second));
  ASSERT_TRUE(waitUntil([&] {
    return terminal.textWithHistory(1).find("second copy ended") != std::string::npos;
  })) << terminal.textWithHistory(1);
  const std::string output = terminal.textWithHistory(1);
  EXPECT_NE(output.find("Marlquin is already running on port base " + std::to_string(base) +
                        "\nsecond copy ended 0\n"),
            std::string::npos)
      << output;

  // The first copy rang for its user and drew itself again.
  EXPECT_TRUE(waitUntil([&] { return terminal.paneFormat("#{window_bell_flag}", 0) == "1"; }));
  EXPECT_TRUE(screenIs(idleScreen(80, 24))) << joined(terminal.screen());
  EXPECT_TRUE(processAlive(pid));

  ASSERT_TRUE(terminal.sendKeys({"C-q"}));
  expectEndsWithZero();
}

TEST_F(WindowTest, TerminalThatCannotPlaceTheCursorIsRefusedWithTwo) {
  std::vector<std::string> command = {"/bin/sh", "-c",
                                      "TERM=dumb \"$0\" \"$@\"; echo \"ended $?\"; read x"};
  for (const std::string& arg : bridgeCommand()) command.push_back(arg);
  ASSERT_TRUE(terminal.start(command));
  ASSERT_TRUE(waitUntil([&] {
    return terminal.textWithHistory().find("ended") != std::string::npos;
  })) << terminal.textWithHistory();
  const std::string output = terminal.textWithHistory();
  EXPECT_NE(
      output.find("marlquin: this terminal cannot show the window; use --headless\nended 2\n"),
      std::string::npos)
      << output;
  EXPECT_EQ(output.find("File"), std::string::npos) << "nothing of the window is drawn";
}

}  // namespace
