#include "tools/web/web_routes.h"

#include <httplib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/web/access_token.h"
#include "tools/web/event_stream.h"
#include "tools/web/gated_server.h"
#include "tools/web/page_files.h"
#include "tools/web/request_checks.h"
#include "tools/web/web_commands.h"
#include "tools/web/web_json.h"
#include "tools/web/web_responses.h"
#include "tools/web/web_session.h"

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr const char* TOKEN_MARK = "__TOKEN__";

const PageFile* pageFile(const std::string& path) {
  for (size_t i = 0; i < PAGE_FILE_COUNT; ++i) {
    if (path == PAGE_FILES[i].path) return &PAGE_FILES[i];
  }
  return nullptr;
}

// A browser that opens an address asks for HTML; a script, or the page's
// own requests, ask for anything (*/*) or for JSON.
bool wantsPage(const Request& req) {
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

std::vector<std::string> headerValues(const Request& req, const char* name) {
  std::vector<std::string> values;
  const auto [first, last] = req.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

// --- in front of every route -----------------------------------------------------

// The token, before any route: without it there is nothing here, not even
// which paths exist.
httplib::Server::HandlerResponse checkToken(RouteContext& context, const Request& req,
                                            Response& res) {
  // Before the body is read: a length that cannot be one is answered at once.
  const CommandCheck framing = checkContentLength(headerValues(req, "Content-Length"));
  if (!framing.ok) {
    refuse(res, 400, framing.error);
    return httplib::Server::HandlerResponse::Handled;
  }
  const bool command = req.method != "GET" && req.method != "HEAD";
  std::string offered = req.get_header_value(TOKEN_HEADER);
  if (offered.empty() && !command) offered = req.get_param_value("token");
  if (tokensMatch(context.token, offered) && requestSession(req).empty()) {
    // A browser keeps this and sends it back: its page is one sender.
    std::string error;
    const std::string session = newSession(context.nextSession++, &error);
    if (!session.empty()) res.set_header("Set-Cookie", sessionCookie(session));
  }
  if (!tokensMatch(context.token, offered)) {
    if (!command && wantsPage(req)) {
      // A person at a browser: a page that says what to do.
      const PageFile* page = pageFile("/no_token.html");
      res.status = 401;
      res.set_content(reinterpret_cast<const char*>(page->data), page->size, page->contentType);
    } else {
      refuse(res, 401,
             command ? std::string("a command needs the access token in the ") + TOKEN_HEADER +
                           " header"
                     : "open the address that marlquin-web printed: it holds the access token");
    }
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// --- what is read ------------------------------------------------------------------

void servePage(RouteContext& context, const Request&, const json&, Response& res) {
  const PageFile* file = pageFile("/index.html");
  std::string page(reinterpret_cast<const char*>(file->data), file->size);
  // The page loads its own files with the token; it is URL-safe.
  for (auto at = page.find(TOKEN_MARK); at != std::string::npos; at = page.find(TOKEN_MARK, at)) {
    page.replace(at, std::strlen(TOKEN_MARK), context.token);
    at += context.token.size();
  }
  res.set_content(page, file->contentType);
}

void servePageFile(RouteContext&, const Request& req, const json&, Response& res) {
  const PageFile* file = pageFile(req.path);
  if (file == nullptr) return refuse(res, 404, "no such file: " + req.path);
  res.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
}

void serveState(RouteContext& context, const Request&, const json&, Response& res) {
  res.set_content(jsonText(context.session.state()), JSON_TYPE);
}

// ?id=N asks for that frame: the page loads the one its event named, and is
// told when a newer one has taken its place.
void serveFrame(RouteContext& context, const Request& req, const json&, Response& res) {
  FrameDumpFeed::Picture picture;
  const int64_t latest = context.session.frames().latestPicture(&picture) ? picture.id : 0;
  std::string error;
  if (const int status = frameRefusal(req.get_param_value("id"), latest, &error)) {
    return refuse(res, status, error);
  }
  res.set_header("X-Frame-Id", std::to_string(picture.id));
  // Every viewer gets the same encoding; one that has it is not sent it
  // again.
  const std::string tag = "\"frame-" + std::to_string(picture.id) + "\"";
  res.set_header("ETag", tag);
  if (req.get_header_value("If-None-Match") == tag) {
    res.status = 304;
    return;
  }
  res.set_content(std::string(picture.png.begin(), picture.png.end()), "image/png");
}

void serveEvents(RouteContext& context, const Request& req, const json&, Response& res) {
  serveEventStream(context, req, res);
}

// --- the commands: a JSON body where they take values, an answer in JSON ------------

// Who sent a drive: a page gives the number that its event stream was given
// ("viewer"), so that the drive stops when that stream ends.
void drive(RouteContext& context, const Request& req, const json& body, Response& res) {
  std::string payload;
  const CommandCheck checked = drivePayload(body, &payload);
  if (!checked.ok) return refuse(res, 400, checked.error);
  answer(res,
         context.session.rover().drive(payload, body["value"].get<int>(), senderOf(req, body)));
}

void steer(RouteContext& context, const Request& req, const json& body, Response& res) {
  std::string payload;
  const CommandCheck checked = steerPayload(body, &payload);
  if (!checked.ok) return refuse(res, 400, checked.error);
  answer(res, context.session.rover().steer(payload, senderOf(req, body)));
}

void pointServos(RouteContext& context, const Request&, const json& body, Response& res) {
  std::string payload;
  const CommandCheck checked = servoPayload(body, &payload);
  if (!checked.ok) return refuse(res, 400, checked.error);
  answer(res,
         context.session.pointCamera(payload, body["pan"].get<int>(), body["tilt"].get<int>()));
}

void takeFrame(RouteContext& context, const Request&, const json&, Response& res) {
  answer(res, context.session.takeFrame());
}

void startTracking(RouteContext& context, const Request&, const json& body, Response& res) {
  TrackRequest request;
  const CommandCheck checked = trackRequest(body, &request);
  if (!checked.ok) return refuse(res, 400, checked.error);
  answer(res, context.session.startTracking(request));
}

void stopTracking(RouteContext& context, const Request&, const json&, Response& res) {
  answer(res, context.session.stopTracking());
}

void stopRover(RouteContext& context, const Request&, const json&, Response& res) {
  answer(res, context.session.rover().stopRover());
}

void releaseStop(RouteContext& context, const Request&, const json&, Response& res) {
  answer(res, context.session.rover().release());
}

void follow(RouteContext& context, const Request& req, const json& body, Response& res) {
  answer(res, context.session.rover().follow(senderOf(req, body)));
}

// One driver at a time: a page's "Drive" switch takes control and, while on,
// takes it again every second so that it does not lapse.
void takeControl(RouteContext& context, const Request& req, const json& body, Response& res) {
  answer(res, context.session.rover().takeControl(senderOf(req, body)));
}

void releaseControl(RouteContext& context, const Request& req, const json& body, Response& res) {
  answer(res, context.session.rover().releaseControl(senderOf(req, body)));
}

void sendConsole(RouteContext& context, const Request&, const json& body, Response& res) {
  std::string line;
  const CommandCheck checked = consoleLine(body, &line);
  if (!checked.ok) return refuse(res, 400, checked.error);
  answer(res, context.session.sendConsole(line));
}

// --- the table ------------------------------------------------------------------------

enum class Method { Get, Post };
// A handler's body: a command's JSON object ({} when it sent none); {} for
// what is read.
using Handler = void (*)(RouteContext&, const Request&, const json& body, Response&);
struct Route {
  Method method;
  const char* path;  // a regular expression, whole
  Handler handle;
};

const Route ROUTES[] = {
    {Method::Get, "/", servePage},
    {Method::Get, R"(/[a-z_]+\.(css|js))", servePageFile},
    {Method::Get, "/api/state", serveState},
    {Method::Get, "/api/frame.png", serveFrame},
    {Method::Get, "/api/events", serveEvents},
    {Method::Post, "/api/drive", drive},
    {Method::Post, "/api/steer", steer},
    {Method::Post, "/api/servos", pointServos},
    {Method::Post, "/api/frame", takeFrame},
    {Method::Post, "/api/track", startTracking},
    {Method::Post, "/api/track/stop", stopTracking},
    {Method::Post, "/api/stop", stopRover},
    {Method::Post, "/api/release", releaseStop},
    {Method::Post, "/api/follow", follow},
    {Method::Post, "/api/control/take", takeControl},
    {Method::Post, "/api/control/release", releaseControl},
    {Method::Post, "/api/console", sendConsole},
};

// --- what no route serves ----------------------------------------------------------------

// Anything else, with the token: a JSON reason too.
void explainError(const Request& req, Response& res) {
  // The library gives up on a request whose head it cannot read before it
  // knows the peer's address, which every request that was read has.
  if (res.status == 400 && res.body.empty() && req.remote_addr.empty()) {
    refuse(res, 400, unreadableHeadText(!req.version.empty()));
  }
  if (res.status == 414 && res.body.empty()) {
    refuse(res, 414, "the request's target is longer than any this program serves");
  }
  if (res.status == 404 && res.body.empty()) refuse(res, 404, "no such path: " + req.path);
  if (GatedServer::bodyTooLarge()) res.status = 413;  // a chunked body cut off
  if (res.status == 413 && res.body.empty()) {
    refuse(res, 413,
           "the request body is larger than any command's (" + std::to_string(MAX_BODY_BYTES) +
               " bytes at most)");
  } else if (res.status == 400 && res.body.empty()) {
    refuse(res, 400, "the request is malformed (a POST needs a Content-Length, 0 for no body)");
  } else if (res.status >= 400 && res.body.empty()) {
    refuse(res, res.status, "this request is not understood here");
  }
}

}  // namespace

void addRoutes(httplib::Server& server, RouteContext& context) {
  server.set_pre_routing_handler(
      [&context](const Request& req, Response& res) { return checkToken(context, req, res); });
  for (const Route& route : ROUTES) {
    const Handler handle = route.handle;
    if (route.method == Method::Get) {
      server.Get(route.path, [&context, handle](const Request& req, Response& res) {
        handle(context, req, json::object(), res);
      });
      continue;
    }
    server.Post(route.path, [&context, handle](const Request& req, Response& res) {
      json body = json::object();
      if (!req.body.empty()) {
        const CommandCheck parsed = parseBody(req.body, &body);
        if (!parsed.ok) return refuse(res, 400, parsed.error);
      }
      handle(context, req, body, res);
    });
  }
  server.set_error_handler(explainError);
}
