#include "tools/web/web_server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>

#include "platform/listen_alone.h"
#include "tools/web/access_token.h"
#include "tools/web/gated_server.h"
#include "tools/web/page_files.h"
#include "tools/web/request_checks.h"
#include "tools/web/viewer_streams.h"
#include "tools/web/web_commands.h"
#include "tools/web/web_json.h"
#include "tools/web/web_session.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";
constexpr const char* TOKEN_MARK = "__TOKEN__";

void refuse(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(errorBody(text), JSON_TYPE);
}

// A refusal carries the outcome's result too ({"latched": true}).
void answer(httplib::Response& res, const BridgeSession::Outcome& outcome) {
  nlohmann::json body = outcome.result;
  if (outcome.status != 200) {
    res.status = outcome.status;
    body["error"] = outcome.error;
  } else {
    body["ok"] = true;
  }
  res.set_content(body.dump(), JSON_TYPE);
}

const PageFile* pageFile(const std::string& path) {
  for (size_t i = 0; i < PAGE_FILE_COUNT; ++i) {
    if (path == PAGE_FILES[i].path) return &PAGE_FILES[i];
  }
  return nullptr;
}

// A browser that opens an address asks for HTML; a script, or the page's
// own requests, ask for anything (*/*) or for JSON.
bool wantsPage(const httplib::Request& req) {
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

std::vector<std::string> headerValues(const httplib::Request& req, const char* name) {
  std::vector<std::string> values;
  const auto [first, last] = req.headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

std::string requestSession(const httplib::Request& req) {
  return sessionFromCookies(req.get_header_value("Cookie"));
}

// Who sent a motion: its session; a page without one gives the number that
// its event stream was given ("viewer"), so that its drive stops when that
// stream ends.
DriveGuard::Sender senderOf(const httplib::Request& req, const nlohmann::json& body) {
  const auto viewer = body.find("viewer");
  const uint64_t number =
      viewer != body.end() && viewer->is_number_unsigned() ? viewer->get<uint64_t>() : 0;
  return requestSender(requestSession(req), number, req.remote_addr);
}

// How many watch, for every page.
void publishViewers(EventHub& hub) {
  hub.publish("viewers", "{\"count\":" + std::to_string(hub.subscriberCount()) + "}");
}

// One page's event stream; its end is that page's departure.
struct EventStream {
  EventStream(BridgeSession& session, EventHub& hub,
              std::shared_ptr<EventHub::Subscription> subscription, uint64_t viewer,
              std::string pageSession)
      : session(session),
        hub(hub),
        subscription(std::move(subscription)),
        viewer(viewer),
        pageSession(std::move(pageSession)) {}
  ~EventStream() {
    session.senderLeft(viewerSenderKey(viewer));
    if (!pageSession.empty()) session.senderLeft(sessionSenderKey(pageSession));
    subscription.reset();  // no longer counted
    publishViewers(hub);
  }
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  BridgeSession& session;
  EventHub& hub;
  std::shared_ptr<EventHub::Subscription> subscription;
  const uint64_t viewer;
  const std::string pageSession;
};

}  // namespace

WebServer::WebServer(BridgeSession& session, EventHub& hub, std::string token)
    : session_(session),
      hub_(hub),
      token_(std::move(token)),
      server_(std::make_unique<GatedServer>(MAX_CHUNKED_BYTES)),
      viewers_(std::make_unique<ViewerStreams>(hub)) {
  viewers_->start();
  // The address is this program's alone: a second one is refused its bind
  // instead of sharing the connections.
  server_->set_socket_options([this](socket_t fd) {
    platform::setListenAloneOptions(fd);
    listenFd_ = fd;
  });
  // A command's body is a few dozen bytes of JSON.
  server_->set_payload_max_length(MAX_BODY_BYTES);
  // The page holds the token: it must not go to other sites as a referrer,
  // be kept in a cache, or be framed by another page.
  server_->set_default_headers({{"Cache-Control", "no-store"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"}});
  addRoutes();
}

WebServer::~WebServer() { viewers_->stop(); }

bool WebServer::bind(const std::string& host, int port, std::string* error) {
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else if (server_->bind_to_port(host, port)) {
    port_ = port;
  }
  if (port_ > 0) {
    // The library listens with a queue of 5: a room of pages connecting at
    // once would wait seconds for their connections.
    platform::widenListenBacklog(listenFd_, LISTEN_BACKLOG);
    return true;
  }
  const int reason = errno;
  *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " +
           (reason == EADDRINUSE ? std::string("address in use (another program listens there)")
                                 : std::strerror(reason));
  return false;
}

void WebServer::serve() {
  if (!stopping_) server_->listen_after_bind();
  std::lock_guard<std::mutex> lock(servedMutex_);
  served_ = true;
  servedChanged_.notify_all();
}

void WebServer::stop() {
  stopping_ = true;
  // The library's stop ends only a listen that is running already: one that
  // was about to start when it came would run on. It is told again until
  // serve() has returned.
  {
    std::unique_lock<std::mutex> lock(servedMutex_);
    while (!served_) {
      server_->stop();
      servedChanged_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
  // The streams end with the server, and their pages' drives with them.
  viewers_->stop();
}

void WebServer::addRoutes() {
  httplib::Server& server = *server_;

  // The token, before any route: without it there is nothing here, not
  // even which paths exist.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Before the body is read: a length that cannot be one is answered at once.
    const CommandCheck framing = checkContentLength(headerValues(req, "Content-Length"));
    if (!framing.ok) {
      refuse(res, 400, framing.error);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool command = req.method != "GET" && req.method != "HEAD";
    std::string offered = req.get_header_value(TOKEN_HEADER);
    if (offered.empty() && !command) offered = req.get_param_value("token");
    if (tokensMatch(token_, offered) && requestSession(req).empty()) {
      // A browser keeps this and sends it back: its page is one sender.
      std::string error;
      const std::string session = newSession(nextSession_++, &error);
      if (!session.empty()) res.set_header("Set-Cookie", sessionCookie(session));
    }
    if (!tokensMatch(token_, offered)) {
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
  });

  server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
    const PageFile* file = pageFile("/index.html");
    std::string page(reinterpret_cast<const char*>(file->data), file->size);
    // The page loads its own files with the token; it is URL-safe.
    for (auto at = page.find(TOKEN_MARK); at != std::string::npos; at = page.find(TOKEN_MARK, at)) {
      page.replace(at, std::strlen(TOKEN_MARK), token_);
      at += token_.size();
    }
    res.set_content(page, file->contentType);
  });
  server.Get(R"(/[a-z_]+\.(css|js))", [](const httplib::Request& req, httplib::Response& res) {
    const PageFile* file = pageFile(req.path);
    if (file == nullptr) {
      refuse(res, 404, "no such file: " + req.path);
      return;
    }
    res.set_content(reinterpret_cast<const char*>(file->data), file->size, file->contentType);
  });

  server.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(session_.state().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    JSON_TYPE);
  });
  // ?id=N asks for that frame: the page loads the one its event named, and
  // is told when a newer one has taken its place.
  server.Get("/api/frame.png", [this](const httplib::Request& req, httplib::Response& res) {
    BridgeSession::Picture picture;
    const int64_t latest = session_.latestPicture(&picture) ? picture.id : 0;
    std::string error;
    if (const int status = frameRefusal(req.get_param_value("id"), latest, &error)) {
      refuse(res, status, error);
      return;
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
  });
  server.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    std::shared_ptr<EventHub::Subscription> subscription = hub_.subscribe();
    if (!subscription) {
      const size_t watching = hub_.subscriberCount();
      refuse(res, 503,
             std::to_string(watching) + (watching == 1 ? " page is" : " pages are") +
                 " watching, the most that this marlquin-web serves (--max-viewers " +
                 std::to_string(hub_.maxSubscribers()) + "); try again later");
      return;
    }
    auto stream = std::make_shared<EventStream>(session_, hub_, std::move(subscription),
                                                nextViewer_++, requestSession(req));
    publishViewers(hub_);
    res.set_chunked_content_provider("text/event-stream", [this, stream](size_t,
                                                                         httplib::DataSink& sink) {
      // The whole state first, so the page needs no second request and
      // misses nothing between the two; with it, the number that the
      // page's drive requests carry.
      nlohmann::json state = session_.state();
      state["viewer"] = stream->viewer;
      // The page's own number, to tell its own control from another's.
      state["page"] =
          stream->pageSession.empty() ? 0 : requestSender(stream->pageSession, 0, "").id;
      const std::string hello =
          "retry: 1000\n\n" +
          sseBlock("state", state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      if (!sink.write(hello.data(), hello.size())) return false;
      // From here on the stream is written with every other one, by the
      // viewers' writer; its end is its page's departure.
      GatedServer::handOff([this, stream](std::shared_ptr<platform::Socket> socket) {
        viewers_->add({std::move(socket), stream->subscription, stream});
      });
      return false;
    });
  });

  // Commands: a JSON body where they take values, an answer in JSON.
  auto command = [this](const char* path, auto run) {
    server_->Post(path, [run](const httplib::Request& req, httplib::Response& res) {
      nlohmann::json body = nlohmann::json::object();
      if (!req.body.empty()) {
        const CommandCheck parsed = parseBody(req.body, &body);
        if (!parsed.ok) {
          refuse(res, 400, parsed.error);
          return;
        }
      }
      run(req, body, res);
    });
  };
  // Who sent a drive: a page gives the number that its event stream was
  // given ("viewer"), so that the drive stops when that stream ends.
  command("/api/drive",
          [this](const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
            std::string payload;
            const CommandCheck checked = drivePayload(body, &payload);
            if (!checked.ok) return refuse(res, 400, checked.error);
            answer(res, session_.drive(payload, body["value"].get<int>(), senderOf(req, body)));
          });
  command("/api/steer",
          [this](const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
            std::string payload;
            const CommandCheck checked = steerPayload(body, &payload);
            if (!checked.ok) return refuse(res, 400, checked.error);
            answer(res, session_.steer(payload, senderOf(req, body)));
          });
  command("/api/servos", [this](const httplib::Request&, const nlohmann::json& body,
                                httplib::Response& res) {
    std::string payload;
    const CommandCheck checked = servoPayload(body, &payload);
    if (!checked.ok) return refuse(res, 400, checked.error);
    answer(res, session_.pointCamera(payload, body["pan"].get<int>(), body["tilt"].get<int>()));
  });

  command("/api/frame", [this](const httplib::Request&, const nlohmann::json&,
                               httplib::Response& res) { answer(res, session_.takeFrame()); });
  command("/api/track",
          [this](const httplib::Request&, const nlohmann::json& body, httplib::Response& res) {
            TrackRequest request;
            const CommandCheck checked = trackRequest(body, &request);
            if (!checked.ok) return refuse(res, 400, checked.error);
            answer(res, session_.startTracking(request));
          });
  command("/api/track/stop",
          [this](const httplib::Request&, const nlohmann::json&, httplib::Response& res) {
            answer(res, session_.stopTracking());
          });
  command("/api/stop", [this](const httplib::Request&, const nlohmann::json&,
                              httplib::Response& res) { answer(res, session_.stopRover()); });
  command("/api/release", [this](const httplib::Request&, const nlohmann::json&,
                                 httplib::Response& res) { answer(res, session_.release()); });
  command("/api/follow",
          [this](const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
            answer(res, session_.follow(senderOf(req, body)));
          });
  // One driver at a time: a page's "Drive" switch takes control and, while
  // on, takes it again every second so that it does not lapse.
  command("/api/control/take",
          [this](const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
            answer(res, session_.takeControl(senderOf(req, body)));
          });
  command("/api/control/release",
          [this](const httplib::Request& req, const nlohmann::json& body, httplib::Response& res) {
            answer(res, session_.releaseControl(senderOf(req, body)));
          });
  command("/api/console",
          [this](const httplib::Request&, const nlohmann::json& body, httplib::Response& res) {
            std::string line;
            const CommandCheck checked = consoleLine(body, &line);
            if (!checked.ok) return refuse(res, 400, checked.error);
            answer(res, session_.sendConsole(line));
          });

  // Anything else, with the token: a JSON reason too.
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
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
  });
}
