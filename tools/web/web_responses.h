// How every request handler answers, and who sent a request: shared by the
// routes and the event stream.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/web/command_outcome.h"
#include "tools/web/drive_guard.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

constexpr const char* JSON_TYPE = "application/json";

// status and {"error": text}.
void refuse(httplib::Response& res, int status, const std::string& text);
// {"ok": true} with the outcome's result; a refusal carries the result too
// ({"latched": true}) beside its error.
void answer(httplib::Response& res, const CommandOutcome& outcome);

// The page session in the request's cookie; "" for none.
std::string requestSession(const httplib::Request& req);
// Who sent a motion: its session; a page without one gives the number that
// its event stream was given ("viewer"), so that its drive stops when that
// stream ends.
DriveGuard::Sender senderOf(const httplib::Request& req, const nlohmann::json& body);
