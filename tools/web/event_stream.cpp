#include "tools/web/event_stream.h"

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/web/gated_server.h"
#include "tools/web/viewer_streams.h"
#include "tools/web/web_json.h"
#include "tools/web/web_responses.h"
#include "tools/web/web_session.h"

namespace {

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
    session.rover().senderLeft(viewerSenderKey(viewer));
    if (!pageSession.empty()) session.rover().senderLeft(sessionSenderKey(pageSession));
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

void serveEventStream(RouteContext& context, const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<EventHub::Subscription> subscription = context.hub.subscribe();
  if (!subscription) {
    const size_t watching = context.hub.subscriberCount();
    refuse(res, 503,
           std::to_string(watching) + (watching == 1 ? " page is" : " pages are") +
               " watching, the most that this marlquin-web serves (--max-viewers " +
               std::to_string(context.hub.maxSubscribers()) + "); try again later");
    return;
  }
  auto stream = std::make_shared<EventStream>(context.session, context.hub, std::move(subscription),
                                              context.nextViewer++, requestSession(req));
  publishViewers(context.hub);
  res.set_chunked_content_provider("text/event-stream", [&context, stream](
                                                            size_t, httplib::DataSink& sink) {
    // The whole state first, so the page needs no second request and
    // misses nothing between the two; with it, the number that the page's
    // drive requests carry.
    nlohmann::json state = context.session.state();
    state["viewer"] = stream->viewer;
    // The page's own number, to tell its own control from another's.
    state["page"] = stream->pageSession.empty() ? 0 : requestSender(stream->pageSession, 0, "").id;
    const std::string hello = "retry: 1000\n\n" + sseBlock("state", jsonText(state));
    if (!sink.write(hello.data(), hello.size())) return false;
    // From here on the stream is written with every other one, by the
    // viewers' writer; its end is its page's departure.
    GatedServer::handOff([&context, stream](std::shared_ptr<platform::Socket> socket) {
      context.viewers.add({std::move(socket), stream->subscription, stream});
    });
    return false;
  });
}
