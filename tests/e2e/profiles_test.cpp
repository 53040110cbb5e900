// The five builds against the behaviours in which they differ: one table of
// builds, one test per behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/processes.h"
#include "tests/support/wait_until.h"

namespace {

using testing_support::BridgeOptions;
using testing_support::BridgeProcess;
using testing_support::waitUntil;

enum class FirstDispatcher { Com1, Com2 };

struct Build {
  const char* executable;
  const char* name;
  FirstDispatcher firstDispatcher;
};

const Build BUILDS[] = {
    {"marlquin", "22 July", FirstDispatcher::Com1},
    {"marlquin-0714", "14 July", FirstDispatcher::Com2},
    {"marlquin-0706", "6 July", FirstDispatcher::Com1},
    {"marlquin-0704", "4 July", FirstDispatcher::Com1},
    {"marlquin-0702", "2 July", FirstDispatcher::Com1},
};

bool hasThread(pid_t pid, const std::string& name) {
  const auto names = platform::threadNamesInCreationOrder(pid);
  return std::find(names.begin(), names.end(), name) != names.end();
}

BridgeOptions bridgeOf(const Build& build) {
  BridgeOptions options;
  options.executable = build.executable;
  return options;
}

class BuildProfiles : public ::testing::TestWithParam<Build> {};

TEST_P(BuildProfiles, VersionNamesTheBuild) {
  testing_support::CollectedProcess version;
  ASSERT_TRUE(version.start({testing_support::binDir() + "/" + GetParam().executable, "--version"}));
  EXPECT_TRUE(version.waitForOutput(std::string("Marlquin 1.0 (") + GetParam().name + " build)"))
      << version.stdoutText();
}

TEST_P(BuildProfiles, DispatchersStartInTheBuildsOrder) {
  BridgeProcess bridge;
  ASSERT_TRUE(bridge.startBridge(bridgeOf(GetParam())));
  ASSERT_TRUE(waitUntil([&] { return hasThread(bridge.pid(), "tcpip5003"); }));

  const auto names = platform::threadNamesInCreationOrder(bridge.pid());
  const auto com1 = std::find(names.begin(), names.end(), "com1");
  const auto com2 = std::find(names.begin(), names.end(), "com2");
  ASSERT_NE(com1, names.end());
  ASSERT_NE(com2, names.end());
  EXPECT_EQ(com1 < com2, GetParam().firstDispatcher == FirstDispatcher::Com1);
  EXPECT_EQ(bridge.terminate(), 0);
}

std::string buildName(const ::testing::TestParamInfo<Build>& info) {
  std::string name = info.param.executable;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildProfiles, ::testing::ValuesIn(BUILDS), buildName);

}  // namespace
