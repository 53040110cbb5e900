// Who sends a request to the web view: a page or an API client, told apart
// by a session cookie that the web view hands out, so that control of the
// rover (drive_guard.h) belongs to one of them.
//
// The cookie's value is "N.SECRET": N is the page's number, which may be
// shown to every page ("page 3 drives"), and SECRET 32 random hex digits,
// which only that browser has (the cookie is HttpOnly). Nothing is kept per
// session here: a value of the right form is taken as it comes, so a flood
// of new sessions costs nothing.
#pragma once

#include <cstdint>
#include <string>

#include "tools/web/drive_guard.h"

constexpr const char* SESSION_COOKIE = "marlquin_session";

// The session in a Cookie header's value; "" when there is none of the
// right form.
std::string sessionFromCookies(const std::string& cookieHeader);

// A new session numbered number; "" and *error when the kernel's random
// source failed.
std::string newSession(int64_t number, std::string* error);

// The Set-Cookie header's value that gives a browser session.
std::string sessionCookie(const std::string& session);

// The sender of a request from address with session ("" for none) and,
// without a session, the event stream's number that a page's body names
// (0 for none): a session, else that page, else whoever sends from that
// address.
DriveGuard::Sender requestSender(const std::string& session, uint64_t viewer,
                                 const std::string& address);

// The sender that an event stream's end takes away, for each of the two
// ways a page is known.
std::string sessionSenderKey(const std::string& session);
std::string viewerSenderKey(uint64_t viewer);
