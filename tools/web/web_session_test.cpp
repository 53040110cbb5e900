#include "tools/web/web_session.h"

#include <gtest/gtest.h>

namespace {

const std::string SECRET = "0123456789abcdef0123456789abcdef";

TEST(WebSession, OnlyTheSessionCookieOfTheRightFormIsTaken) {
  struct Case {
    std::string header;
    std::string session;  // "" for none
  };
  const Case cases[] = {
      {"marlquin_session=7." + SECRET, "7." + SECRET},
      {"a=1; marlquin_session=12." + SECRET + "; b=2", "12." + SECRET},
      {"xmarlquin_session=7." + SECRET, ""},       // another cookie's name
      {"marlquin_session=7." + SECRET + "0", ""},  // a secret too long
      {"marlquin_session=07." + SECRET, ""},       // no page 07
      {"marlquin_session=7." + SECRET.substr(1) + "G", ""},
      {"marlquin_session=." + SECRET, ""},
      {"marlquin_session=bad; marlquin_session=3." + SECRET, "3." + SECRET},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sessionFromCookies(c.header), c.session) << c.header;
  }
}

TEST(WebSession, ANewSessionIsTakenBackAndNamesItsPage) {
  std::string error;
  const std::string a = newSession(41, &error);
  const std::string b = newSession(41, &error);
  ASSERT_FALSE(a.empty()) << error;
  EXPECT_NE(a, b);  // the secret tells them apart
  const std::string cookie = sessionCookie(a);
  EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(sessionFromCookies(cookie.substr(0, cookie.find(';'))), a);
  const DriveGuard::Sender page = requestSender(a, 5, "10.0.0.5");
  EXPECT_EQ(page.id, 41);
  EXPECT_EQ(page.address, "10.0.0.5");
  // Without a session: the page's stream number, else the address.
  EXPECT_EQ(requestSender("", 5, "10.0.0.5").key, viewerSenderKey(5));
  EXPECT_NE(requestSender("", 0, "10.0.0.5").key, requestSender("", 0, "10.0.0.6").key);
}

}  // namespace
