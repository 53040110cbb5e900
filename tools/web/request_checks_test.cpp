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

}  // namespace
