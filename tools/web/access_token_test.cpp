/*
 * Checks token making, comparing and file loading through the public functions alone. The file
 * cases are written one after another to the same path in a temporary directory with a random
 * name, so that parallel runs do not meet, and the directory is removed at the end.
 */
#include "tools/web/access_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

TEST(AccessToken, RandomTokensAreLongHexAndDiffer) {
  std::string first, second, error;
  ASSERT_TRUE(makeRandomToken(&first, &error)) << error;
  ASSERT_TRUE(makeRandomToken(&second, &error)) << error;
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
  EXPECT_NE(first, second);
}

TEST(AccessToken, MatchOnlyWhenEqual) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(tokensMatch(token, token));
  EXPECT_FALSE(tokensMatch(token, ""));
  EXPECT_FALSE(tokensMatch(token, token.substr(0, 31)));
  // The extra "0" equals the token's first character, which the wrapped index compares it with, so
  // the length difference alone must refuse this one.
  EXPECT_FALSE(tokensMatch(token, token + "0"));
  EXPECT_FALSE(tokensMatch(token, "1" + token.substr(1)));
  EXPECT_FALSE(tokensMatch(token, token.substr(0, 31) + "0"));
  // A prefix repeated to the right length is no match either.
  EXPECT_FALSE(tokensMatch(token, "0123456789abcdef0123456789abcdex"));
  EXPECT_FALSE(tokensMatch("", ""));
}

TEST(AccessToken, TokenFileChecks) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("marlquin-token-test-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string content;
    bool ok;
    std::string token;
  };
  // The second token is exactly 16 characters once its CR is dropped, the shortest allowed. The
  // one with blanks inside is 26 long, so it passes the length check and fails on its characters.
  const Case cases[] = {
      {"  s3cret-token_for.the~robot  \nsecond line\n", true, "s3cret-token_for.the~robot"},
      {"0123456789abcdef\r\n", true, "0123456789abcdef"},
      {"too-short\n", false, ""},
      {"has a blank in the middle!\n", false, ""},
      {"\n", false, ""},
  };
  for (const auto& c : cases) {
    const auto path = (dir / "token").string();
    std::ofstream(path) << c.content;
    std::string token, error;
    EXPECT_EQ(readTokenFile(path, &token, &error), c.ok) << c.content << error;
    if (c.ok) {
      EXPECT_EQ(token, c.token);
    } else {
      // A refusal must name the file.
      EXPECT_NE(error.find(path), std::string::npos) << error;
    }
  }
  std::string token, error;
  EXPECT_FALSE(readTokenFile((dir / "missing").string(), &token, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  std::filesystem::remove_all(dir);
}

}  // namespace
