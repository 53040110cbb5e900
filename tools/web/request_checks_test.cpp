#include "tools/web/request_checks.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestChecks, ContentLengthIsAPlainNumberOfBytesThatFitsAndAgrees) {
  struct Case {
    std::vector<std::string> values;
    std::string inError;  // empty: accepted
  };
  const Case cases[] = {
      {{}, ""},
      {{"0"}, ""},
      {{"42"}, ""},
      {{"18446744073709551615"}, ""},  // the library refuses it as too large (413)
      {{"42", "042"}, ""},
      {{"-1"}, "a number of bytes, not \"-1\""},
      {{"+5"}, "not \"+5\""},
      {{"5 5"}, "not \"5 5\""},
      {{""}, "not \"\""},
      {{"0x10"}, "not \"0x10\""},
      {{"18446744073709551616"}, "18446744073709551616 is beyond any length"},
      {{"99999999999999999999999999"}, "beyond any length"},
      {{"5", "6"}, "disagree"},
  };
  for (const auto& c : cases) {
    const CommandCheck check = checkContentLength(c.values);
    EXPECT_EQ(check.ok, c.inError.empty()) << (c.values.empty() ? "none" : c.values[0]);
    EXPECT_NE(check.error.find(c.inError), std::string::npos) << check.error;
  }
}

TEST(RequestChecks, OnlyTheLatestFrameIsKept) {
  struct Case {
    std::string wanted;
    int64_t latest;
    int status;
    std::string inError;
  };
  const Case cases[] = {
      {"", 0, 404, "no frame has been taken yet"},
      {"", 7, 0, ""},
      {"7", 7, 0, ""},
      {"1", 0, 404, "no frame has been taken yet"},
      {"6", 7, 404, "frame 6 is no longer kept: only the latest is, frame 7"},
      {"8", 7, 404, "there is no frame 8 yet"},
      {"x7", 7, 400, "\"id\" must be a frame number, not \"x7\""},
      {"-7", 7, 400, "frame number"},
      {"99999999999999999999999", 7, 400, "frame number"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(frameRefusal(c.wanted, c.latest, &error), c.status) << c.wanted;
    EXPECT_NE(error.find(c.inError), std::string::npos) << error;
  }
}

}  // namespace
