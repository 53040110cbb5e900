// The program: options, single instance, then headless or the window.
#include "app/bridge_main.h"

#include <cstdio>

#include "app/bridge.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/startup_line.h"
#include "platform/device_map.h"
#include "platform/signals.h"
#include "platform/single_instance.h"
#include "platform/socket.h"
#include "platform/standard_streams.h"
#include "recorder/session_recorder.h"
#include "rover/drive_timeout.h"
#include "state/build_profile.h"

namespace {

constexpr int EXIT_USAGE = 2;
// Something that is not a bridge holds the port base's single-instance name.
constexpr int EXIT_NOT_STARTED = 1;

// Headless: Start at launch; SIGINT, SIGTERM or SIGHUP carry out Exit. The journal
// gets one line first that says what is bridged.
int runHeadless(const Options& options) {
  std::fprintf(stderr, "%s\n", startupLine(options).c_str());
  std::fflush(stderr);
  startBridge();
  platform::waitForTerminationSignal();
  shutdownBridge(false);
  return 0;
}

// What every recording's metadata says about this run.
void describeSession(const Options& options, int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) commandLine += (i > 1 ? " " : "") + std::string(argv[i]);
  setSessionDescription({
      {"version", "1.0"},
      {"build_profile", buildProfile().buildName},
      {"camera_device", std::string(CAMERA_DEVICE) + " " + platform::devicePath(CAMERA_DEVICE)},
      {"rover_device", std::string(ROVER_DEVICE) + " " + platform::devicePath(ROVER_DEVICE)},
      {"port_base", std::to_string(options.portBase)},
      {"bind", options.bindAddress.empty() ? "every local IPv4 address" : options.bindAddress},
      {"options", commandLine},
  });
  if (options.recordMaxMb > 0) {
    setRecordingSizeLimit(static_cast<uint64_t>(options.recordMaxMb) << 20);
  }
}

}  // namespace

int bridgeMain(int argc, char** argv) {
  Options options;
  const ParseResult parsed = parseOptions(argc, argv, &options);
  if (!parsed.ok) {
    std::fprintf(stderr, "marlquin: %s\n%s", parsed.error.c_str(), usageText("marlquin").c_str());
    return EXIT_USAGE;
  }
  if (options.help) {
    std::fputs(usageText("marlquin").c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("Marlquin 1.0 (%s build)\n", buildProfile().buildName);
    return 0;
  }
  for (const auto& [name, path] : options.devices) platform::mapDevice(name, path);
  setPortBase(options.portBase);
  platform::setListenAddress(options.bindAddress);
  setDriveTimeout(options.driveTimeoutMs);

  // Before any thread starts, so that every thread inherits the mask.
  platform::blockTerminationSignals();

  const platform::InstanceClaimResult instance = platform::claimSingleInstance(options.portBase);
  switch (instance.claim) {
    case platform::InstanceClaim::AlreadyRunning:
      std::printf("Marlquin is already running on port base %d\n", options.portBase);
      return 0;
    case platform::InstanceClaim::HeldByStranger:
      std::fprintf(stderr, "marlquin: not started on port base %d: %s\n", options.portBase,
                   instance.detail.c_str());
      return EXIT_NOT_STARTED;
    case platform::InstanceClaim::Failed:
      // Nobody else can keep the bridge from starting: it starts unchecked.
      std::fprintf(stderr,
                   "marlquin: starting without the check for another copy on port base %d: %s\n",
                   options.portBase, instance.detail.c_str());
      break;
    case platform::InstanceClaim::Claimed:
      break;
  }
  // After the claim, so that a second start ends with 0 also without a
  // terminal.
  if (!options.headless && !platform::standardInputAndOutputAreTerminals()) {
    std::fprintf(stderr,
                 "marlquin: the window needs a terminal on standard input and output; "
                 "use --headless to run without it\n");
    return EXIT_USAGE;
  }
  describeSession(options, argc, argv);
  if (!options.recordPath.empty()) {
    std::string error;
    if (!startRecording(options.recordPath, &error)) {
      std::fprintf(stderr, "marlquin: cannot record: %s\n", error.c_str());
      return EXIT_USAGE;
    }
  }
  const int code = options.headless ? runHeadless(options) : winMain();
  // The file gets its summary; a recording ended by Ctrl+Q in the window
  // stays readable up to its last chunk.
  stopRecording();
  return code;
}
