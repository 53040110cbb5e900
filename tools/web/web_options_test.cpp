#include "tools/web/web_options.h"

#include <gtest/gtest.h>

namespace {

TEST(WebOptions, DefaultsAndEachOption) {
  const WebParse none = parseWebArgs({});
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.options.bridgeHost, "127.0.0.1");
  EXPECT_EQ(none.options.portBase, 4999);
  EXPECT_EQ(none.options.listenHost, "127.0.0.1");
  EXPECT_EQ(none.options.listenPort, 8080);
  EXPECT_TRUE(none.options.tokenFile.empty());
  EXPECT_EQ(none.options.maxViewers, 256);

  const WebParse all =
      parseWebArgs({"--bridge", "robot.local", "--port-base=6000", "--listen", "[::1]:0",
                    "--token-file", "/run/token", "--create-token-file", "--max-viewers=400"});
  ASSERT_TRUE(all.ok) << all.error;
  EXPECT_EQ(all.options.bridgeHost, "robot.local");
  EXPECT_EQ(all.options.portBase, 6000);
  EXPECT_EQ(all.options.listenHost, "::1");
  EXPECT_EQ(all.options.listenPort, 0);
  EXPECT_EQ(all.options.tokenFile, "/run/token");
  EXPECT_TRUE(all.options.createTokenFile);
  EXPECT_EQ(all.options.maxViewers, 400);
}

TEST(WebOptions, BadValuesNameWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string inError;
  };
  const Case cases[] = {
      {{"--port-base", "65532"}, "--port-base"},
      {{"--port-base", "12x"}, "--port-base"},
      {{"--listen", "8080"}, "--listen"},
      {{"--listen", "::1:8080"}, "--listen"},
      {{"--listen", "127.0.0.1:70000"}, "--listen"},
      {{"--listen", ":8080"}, "--listen"},
      {{"--bridge"}, "--bridge needs a value"},
      {{"--token-file="}, "--token-file"},
      {{"--max-viewers", "0"}, "--max-viewers wants a number from 1 to 400"},
      {{"--max-viewers", "401"}, "--max-viewers"},
      {{"--max-viewers", "many"}, "--max-viewers"},
      {{"--max-viewers"}, "--max-viewers needs a value"},
      {{"--frobnicate"}, "unknown option"},
      // A switch given a value is no option this program knows.
      {{"--help=1"}, "unknown option \"--help=1\""},
      {{"--bridge=h", "--frob=1"}, "unknown option \"--frob=1\""},
      {{"--create-token-file"}, "needs --token-file"},
  };
  for (const auto& c : cases) {
    const WebParse parse = parseWebArgs(c.args);
    EXPECT_FALSE(parse.ok) << c.args[0];
    EXPECT_NE(parse.error.find(c.inError), std::string::npos) << parse.error;
  }
}

TEST(WebOptions, LoopbackAndUrlHosts) {
  EXPECT_TRUE(isLoopbackHost("127.0.0.1"));
  EXPECT_TRUE(isLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(isLoopbackHost("::1"));
  EXPECT_TRUE(isLoopbackHost("localhost"));
  EXPECT_FALSE(isLoopbackHost("0.0.0.0"));
  EXPECT_FALSE(isLoopbackHost("192.168.1.5"));
  EXPECT_EQ(urlHost("::1"), "[::1]");
  EXPECT_EQ(urlHost("127.0.0.1"), "127.0.0.1");
}

}  // namespace
