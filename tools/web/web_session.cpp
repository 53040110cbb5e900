#include "tools/web/web_session.h"

#include "tools/web/access_token.h"

namespace {

constexpr size_t SECRET_DIGITS = 32;
constexpr size_t MAX_NUMBER_DIGITS = 15;

bool allDigits(const std::string& text, bool hex) {
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit && !(hex && c >= 'a' && c <= 'f')) return false;
  }
  return !text.empty();
}

bool wellFormed(const std::string& session) {
  const size_t dot = session.find('.');
  if (dot == std::string::npos || dot == 0 || dot > MAX_NUMBER_DIGITS) return false;
  const std::string number = session.substr(0, dot);
  const std::string secret = session.substr(dot + 1);
  return allDigits(number, false) && number[0] != '0' && secret.size() == SECRET_DIGITS &&
         allDigits(secret, true);
}

int64_t pageNumber(const std::string& session) {
  return std::stoll(session.substr(0, session.find('.')));
}

}  // namespace

std::string sessionFromCookies(const std::string& cookieHeader) {
  const std::string name = std::string(SESSION_COOKIE) + "=";
  size_t at = 0;
  while (at < cookieHeader.size()) {
    while (at < cookieHeader.size() && (cookieHeader[at] == ' ' || cookieHeader[at] == ';')) ++at;
    size_t end = cookieHeader.find(';', at);
    if (end == std::string::npos) end = cookieHeader.size();
    if (cookieHeader.compare(at, name.size(), name) == 0) {
      const std::string value = cookieHeader.substr(at + name.size(), end - at - name.size());
      if (wellFormed(value)) return value;
    }
    at = end;
  }
  return "";
}

std::string newSession(int64_t number, std::string* error) {
  std::string secret;
  if (!makeRandomToken(&secret, error)) return "";
  return std::to_string(number) + "." + secret;
}

std::string sessionCookie(const std::string& session) {
  return std::string(SESSION_COOKIE) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string sessionSenderKey(const std::string& session) { return "session " + session; }
std::string viewerSenderKey(uint64_t viewer) { return "viewer " + std::to_string(viewer); }

DriveGuard::Sender requestSender(const std::string& session, uint64_t viewer,
                                 const std::string& address) {
  if (!session.empty()) return {sessionSenderKey(session), address, pageNumber(session)};
  if (viewer > 0) return {viewerSenderKey(viewer), address, 0};
  return {"client " + address, address, 0};
}
