#include "tools/web/web_responses.h"

#include <httplib.h>

#include "tools/web/web_json.h"
#include "tools/web/web_session.h"

void refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(errorBody(text), JSON_TYPE);
}

void answer(httplib::Response& res, const CommandOutcome& outcome) {
  nlohmann::json body = outcome.result;
  if (outcome.status != 200) {
    res.status = outcome.status;
    body["error"] = outcome.error;
  } else {
    body["ok"] = true;
  }
  res.set_content(body.dump(), JSON_TYPE);
}

std::string requestSession(const httplib::Request& req) {
  return sessionFromCookies(req.get_header_value("Cookie"));
}

DriveGuard::Sender senderOf(const httplib::Request& req, const nlohmann::json& body) {
  const auto viewer = body.find("viewer");
  const uint64_t number =
      viewer != body.end() && viewer->is_number_unsigned() ? viewer->get<uint64_t>() : 0;
  return requestSender(requestSession(req), number, req.remote_addr);
}
