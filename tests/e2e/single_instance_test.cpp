// Who can keep a bridge from starting on a port base. A copy of the same
// user: the new one says "already running" and ends with 0
// (bridge_lifecycle_test.cpp, window_test.cpp). A process of the same user
// that holds the names without being a bridge: the new one names it and ends
// with 1. Another user: never; the bridge starts and serves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/temp_folder.h"
#include "testbed/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testing_support::binDir;
using testing_support::CollectedProcess;
using testing_support::LoopbackClient;
using testing_support::scaled;
using testing_support::TempFolder;

// argv run as another user, with no groups of ours.
std::vector<std::string> asUser(const std::string& user, const std::string& group,
                                const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + group,
                                   "--clear-groups", "--"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Holds the names its arguments give until the test ends.
class NameHolder : public CollectedProcess {
 public:
  bool hold(const std::vector<std::string>& args, const std::string& user = "",
            const std::string& group = "") {
    std::vector<std::string> argv = {binDir() + "/marlquin-test-name-holder"};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(user.empty() ? argv : asUser(user, group, argv), {}, true) &&
           waitForOutput("holding\n");
  }
  bool end() {
    child().closeStdin();
    int code = -1;
    return child().waitExit(static_cast<int>(scaled(10s).count()), &code) && code == 0;
  }
};

// A headless bridge on base whose devices are missing (it serves its ports
// all the same), with the environment given.
std::vector<std::string> bridgeCommand(int base, const TempFolder& folder) {
  return {binDir() + "/marlquin",
          "--headless",
          "--port-base",
          std::to_string(base),
          "--device",
          "COM4:=" + folder.file("no-camera"),
          "--device",
          "COM1:=" + folder.file("no-rover")};
}

// The debug console takes a client and echoes its bytes.
bool serves(int base) {
  LoopbackClient console(base);
  return console.connected() && console.send("echo\r\n") && console.waitFor("echo");
}

struct StrangerCase {
  const char* bridgeUser;  // "" for the test's own (root)
  const char* bridgeGroup;
  const char* folderUid;  // the folder of that user's own under TMPDIR
  const char* warning;    // on standard error before it starts; "" for none
};

// Another user takes first every name it can: an abstract socket named after
// the port base, and the folder under TMPDIR that the bridge's user would
// make for itself. Root's bridge keeps its names in /run, which nobody else
// can write to; another user's falls back on starting unchecked.
TEST(SingleInstance, AnotherUsersNamesNeverKeepTheBridgeFromStarting) {
  const StrangerCase cases[] = {
      {"", "", "0", ""},
      {"daemon", "daemon", "1", "is not a folder of this user's own\n"},
  };
  for (const StrangerCase& c : cases) {
    SCOPED_TRACE(std::string("bridge of user '") + c.bridgeUser + "'");
    TempFolder folder;
    const std::filesystem::path tmp = folder.file("tmp");
    std::filesystem::create_directory(tmp);
    std::filesystem::permissions(tmp,
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const int base = testing_support::freePortBase();
    NameHolder stranger;
    ASSERT_TRUE(stranger.hold({"--listen", "@marlquin-instance-" + std::to_string(base), "--folder",
                               (tmp / ("marlquin-" + std::string(c.folderUid))).string()},
                              "nobody", "nogroup"))
        << stranger.stderrText();

    const std::vector<std::string> command = bridgeCommand(base, folder);
    CollectedProcess bridge;
    ASSERT_TRUE(bridge.start(*c.bridgeUser ? asUser(c.bridgeUser, c.bridgeGroup, command) : command,
                             {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp.string()}));
    EXPECT_TRUE(serves(base)) << bridge.stdoutText() << bridge.stderrText();
    EXPECT_EQ(bridge.stdoutText(), "");
    if (*c.warning) {
      EXPECT_TRUE(bridge.waitForError(c.warning)) << bridge.stderrText();
    } else {
      EXPECT_EQ(bridge.stderrText().find("marlquin: "), std::string::npos) << bridge.stderrText();
    }
    EXPECT_EQ(bridge.terminate(), 0) << bridge.stderrText();
    EXPECT_EQ(bridge.stderrText().find("Sanitizer"), std::string::npos) << bridge.stderrText();
  }
}

struct SameUserCase {
  const char* what;
  bool holdsLock, listens;
  const char* reason;  // after "process <pid> "; NAME is the socket's path, LOCK the lock's
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A process of the bridge's own user that holds the lock, listens on the
// socket, or both, and does not answer as a bridge: the bridge names it and
// its reason, ends with 1 and listens on nothing. Once it has gone, what it
// left behind does not stop the next start.
TEST(SingleInstance, AProcessOfTheSameUserThatIsNotABridgeIsNamedAndEndsTheStart) {
  const SameUserCase cases[] = {
      {"listens", false, true,
       "listens on NAME without being a bridge; end it, or remove the file"},
      {"holds the lock", true, false, "holds LOCK and is not a bridge; end it"},
      {"holds the lock and listens", true, true,
       "listens on NAME and does not answer as a bridge; end it"},
  };
  for (const SameUserCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::string runtime = folder.file("runtime");
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const int base = testing_support::freePortBase();
    const std::string name = runtime + "/marlquin-" + std::to_string(base);
    std::vector<std::string> args;
    if (c.holdsLock) args.insert(args.end(), {"--lock", name + ".lock"});
    if (c.listens) args.insert(args.end(), {"--listen", name + ".socket"});
    NameHolder holder;
    ASSERT_TRUE(holder.hold(args)) << holder.stderrText();

    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime};
    CollectedProcess bridge;
    ASSERT_TRUE(bridge.start(bridgeCommand(base, folder), env));
    int code = -1;
    ASSERT_TRUE(bridge.child().waitExit(static_cast<int>(scaled(10s).count()), &code));
    EXPECT_EQ(code, 1);
    const std::string reason =
        replaced(replaced(c.reason, "NAME", name + ".socket"), "LOCK", name + ".lock");
    const std::string named = "marlquin: not started on port base " + std::to_string(base) +
                              ": process " + std::to_string(holder.pid()) + " " + reason + "\n";
    // The line may still be on its way through the pipe after the exit.
    EXPECT_TRUE(bridge.waitForError(named)) << bridge.stderrText();
    EXPECT_EQ(bridge.stderrText(), named);
    EXPECT_FALSE(LoopbackClient(base, 0ms).connected());

    ASSERT_TRUE(holder.end());
    CollectedProcess next;
    ASSERT_TRUE(next.start(bridgeCommand(base, folder), env));
    EXPECT_TRUE(serves(base)) << next.stderrText();
    EXPECT_EQ(next.terminate(), 0) << next.stderrText();
    EXPECT_EQ(next.stderrText().find("Sanitizer"), std::string::npos) << next.stderrText();
  }
}

}  // namespace
