#include "app/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// parseOptions starts at index 1, so without the inserted name the first word under test would be
// skipped. The vector is taken by value, which leaves the caller's row unchanged.
ParseResult parse(std::vector<const char*> args, Options* options) {
  args.insert(args.begin(), "marlquin");
  return parseOptions(static_cast<int>(args.size()), args.data(), options);
}

TEST(Options, AcceptsEveryOptionInBothForms) {
  Options options;
  ASSERT_TRUE(parse({"--headless", "--device", "COM4:=/dev/pts/3", "--device=COM1:=/dev/ttyUSB0",
                     "--port-base", "6000", "--bind=127.0.0.1", "--drive-timeout", "500",
                     "--record", "a.mcap", "--record-max-mb=1048576"},
                    &options)
                  .ok);
  EXPECT_EQ(options.recordPath, "a.mcap");
  EXPECT_EQ(options.recordMaxMb, 1048576);
  EXPECT_TRUE(options.headless);
  EXPECT_EQ(options.driveTimeoutMs, 500);
  EXPECT_EQ(options.portBase, 6000);
  EXPECT_EQ(options.bindAddress, "127.0.0.1");
  ASSERT_EQ(options.devices.size(), 2u);
  EXPECT_EQ(options.devices[0], (std::pair<std::string, std::string>{"COM4:", "/dev/pts/3"}));
  EXPECT_EQ(options.devices[1], (std::pair<std::string, std::string>{"COM1:", "/dev/ttyUSB0"}));
}

TEST(Options, BindTakesIpv4AndIpv6Addresses) {
  // Each pair is the address as typed and as stored; only the bracketed form differs between the
  // two.
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "0.0.0.0"}, {"::1", "::1"},         {"[::1]", "::1"},
      {"::", "::"},           {"fe80::1", "fe80::1"},
  };
  for (const auto& [given, kept] : cases) {
    Options options;
    ASSERT_TRUE(parse({"--bind", given}, &options).ok) << given;
    EXPECT_EQ(options.bindAddress, kept);
  }
}

TEST(Options, DefaultsWithoutArguments) {
  Options options;
  ASSERT_TRUE(parse({}, &options).ok);
  EXPECT_FALSE(options.headless);
  EXPECT_EQ(options.portBase, 4999);
  EXPECT_TRUE(options.bindAddress.empty());
  EXPECT_TRUE(options.devices.empty());
  EXPECT_EQ(options.driveTimeoutMs, 0) << "the drive time-out is off unless given";
}

// Both ends of the range are taken (the values past them are in the table
// of bad input).
TEST(Options, DriveTimeoutTakesItsWholeRange) {
  Options lowest, highest;
  ASSERT_TRUE(parse({"--drive-timeout", "100"}, &lowest).ok);
  ASSERT_TRUE(parse({"--drive-timeout=60000"}, &highest).ok);
  EXPECT_EQ(lowest.driveTimeoutMs, 100);
  EXPECT_EQ(highest.driveTimeoutMs, 60000);
}

TEST(Options, BadInputIsNamedInTheError) {
  struct Case {
    std::vector<const char*> args;
    const char* named;  // the error must mention this
  };
  const std::vector<Case> cases = {
      {{"--port-base", "abc"}, "--port-base"},
      {{"--port-base", "0"}, "--port-base"},
      {{"--port-base", "65532"}, "--port-base"},
      {{"--port-base", "50x"}, "50x"},
      {{"--port-base"}, "--port-base"},
      {{"--bind", "localhost"}, "--bind"},
      {{"--bind", "1.2.3.256"}, "--bind"},
      {{"--bind", "1.2.3"}, "--bind"},
      {{"--bind", "::g"}, "'::g' (a local IPv4 or IPv6 address"},
      {{"--bind", "[::1"}, "--bind: '[::1'"},
      {{"--bind"}, "--bind needs a value: a local IPv4 or IPv6 address"},
      {{"--port-base"}, "--port-base needs a value: a number from 1 to 65531"},
      {{"--device", "COM4:"}, "--device"},
      {{"--device", "=/dev/x"}, "--device"},
      {{"--device", "COM4:="}, "--device"},
      {{"--device"}, "--device"},
      // Only the bridge's two device names are taken, and the error lists them.
      {{"--device", "COM3:=/dev/ttyUSB0"}, "'COM3:' (the bridge uses COM4: and COM1:)"},
      {{"--device=com4:=/dev/ttyUSB0"}, "--device: 'com4:'"},
      {{"--device", "COM4=/dev/ttyUSB0"}, "--device: 'COM4'"},
      {{"--frobnicate"}, "--frobnicate"},
      {{"--frobnicate=1"}, "unknown option: '--frobnicate=1'"},
      {{"extra"}, "extra"},
      {{"--headless=yes"}, "option --headless takes no value: '--headless=yes'"},
      {{"--version=2"}, "option --version takes no value"},
      {{"--drive-timeout", "99"},
       "bad value for --drive-timeout: '99' (milliseconds, 100 to 60000)"},
      {{"--drive-timeout", "60001"}, "--drive-timeout: '60001'"},
      {{"--drive-timeout", "0"}, "--drive-timeout: '0'"},
      {{"--drive-timeout", "-500"}, "--drive-timeout: '-500'"},
      {{"--drive-timeout", "500ms"}, "--drive-timeout: '500ms'"},
      {{"--drive-timeout="}, "--drive-timeout: ''"},
      {{"--drive-timeout"}, "--drive-timeout needs a value: milliseconds, 100 to 60000"},
      {{"--record"}, "--record needs a value"},
      {{"--record="}, "--record needs a value"},
      {{"--record-max-mb", "0"}, "--record-max-mb: '0' (a number of megabytes from 1 to 1048576)"},
      {{"--record-max-mb", "1048577"}, "--record-max-mb: '1048577'"},
      {{"--record-max-mb", "5MB"}, "--record-max-mb: '5MB'"},
      {{"--record-max-mb"}, "--record-max-mb needs a value"},
  };
  for (const Case& c : cases) {
    Options options;
    const ParseResult result = parse(c.args, &options);
    EXPECT_FALSE(result.ok) << c.named;
    EXPECT_NE(result.error.find(c.named), std::string::npos) << result.error;
  }
}

}  // namespace
