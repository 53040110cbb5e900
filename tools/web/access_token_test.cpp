#include "tools/web/access_token.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testbed/temp_folder.h"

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

using std::filesystem::perms;

void writeFile(const std::string& path, const std::string& content, perms mode) {
  std::ofstream(path) << content;
  std::filesystem::permissions(path, mode);
}

TEST(AccessToken, TokenFileChecks) {
  testing_support::TempFolder dir;
  const perms ownerOnly = perms::owner_read | perms::owner_write;
  struct Case {
    std::string content;
    perms mode;
    std::string token;    // empty: refused
    std::string inError;  // for a refusal, besides the file's name
  };
  const Case cases[] = {
      {"  s3cret-token_for.the~robot  \nsecond line\n", ownerOnly, "s3cret-token_for.the~robot",
       ""},
      {"0123456789abcdef\r\n", ownerOnly | perms::group_read, "0123456789abcdef", ""},
      {"too-short\n", ownerOnly, "", "16 to 256 characters"},
      {"has a blank in the middle!\n", ownerOnly, "", "may hold only"},
      {"", ownerOnly, "", "is empty"},
      {"\n\n", ownerOnly, "", "is empty"},
      {"0123456789abcdef\n", ownerOnly | perms::others_read, "", "read by every user (mode 0604)"},
      {"0123456789abcdef\n", ownerOnly | perms::others_write, "", "written by every user"},
  };
  for (const auto& c : cases) {
    const auto path = dir.file("token");
    std::filesystem::remove(path);
    writeFile(path, c.content, c.mode);
    std::string token, error;
    EXPECT_EQ(readTokenFile(path, &token, &error), !c.token.empty()) << c.content << error;
    EXPECT_EQ(token, c.token) << c.content;
    if (c.token.empty()) {
      EXPECT_NE(error.find(path), std::string::npos) << error;
      EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    }
  }
  struct Unreadable {
    std::string path, inError;
  };
  const Unreadable unreadable[] = {
      {dir.file("missing"), "No such file"},
      {dir.file(""), "Is a directory"},
      {"/dev/null", "not a plain file"},
  };
  for (const auto& c : unreadable) {
    std::string token, error;
    EXPECT_FALSE(readTokenFile(c.path, &token, &error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.inError), std::string::npos) << error;
  }
}

TEST(AccessToken, AMissingTokenFileIsMadeOnceForItsOwnerAlone) {
  testing_support::TempFolder dir;
  const auto path = dir.file("token");
  std::string error;
  ASSERT_TRUE(createTokenFileIfMissing(path, &error)) << error;
  EXPECT_EQ(std::filesystem::status(path).permissions(), perms::owner_read | perms::owner_write);
  std::string first;
  ASSERT_TRUE(readTokenFile(path, &first, &error)) << error;
  EXPECT_EQ(first.size(), 32u);
  // The next start keeps it: the bookmarked address goes on working.
  ASSERT_TRUE(createTokenFileIfMissing(path, &error)) << error;
  std::string second;
  ASSERT_TRUE(readTokenFile(path, &second, &error)) << error;
  EXPECT_EQ(second, first);
  // A folder that is not there is named in the refusal.
  EXPECT_FALSE(createTokenFileIfMissing(dir.file("no/such/folder/token"), &error));
  EXPECT_NE(error.find(dir.file("no/such/folder/token")), std::string::npos) << error;
}

}  // namespace
