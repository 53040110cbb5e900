// One frame for everyone, end to end: many viewers asking for a frame at
// once cause one dump and one encoding, and all get the same PNG.
#include "tools/web/tests/web_rig.h"

namespace {

using namespace web_rig;

constexpr int VIEWERS = 200;

// Runs ask on VIEWERS threads at once, each with a client of its own. The
// web view lets only so many connections of one address wait to be served
// and cuts the oldest: a viewer cut so is asked again, for up to a minute.
template <typename Ask>
void allAtOnce(WebProcess& web, Ask ask) {
  std::atomic<int> ready{0};
  std::vector<std::thread> viewers;
  for (int i = 0; i < VIEWERS; ++i) {
    viewers.emplace_back([&, i] {
      httplib::Client client = web.client();
      ++ready;
      while (ready < VIEWERS) std::this_thread::yield();
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (std::chrono::steady_clock::now() < until) {
        if (ask(client, i)) return;
        std::this_thread::sleep_for(20ms);  // not at once again
      }
      ADD_FAILURE() << "viewer " << i << " was never answered";
    });
  }
  for (auto& viewer : viewers) viewer.join();
}

// A request that joins the frame under way is answered "pending"; only
// one that found none starts a dump. A viewer cut by the gate and asked
// again after the frame came starts the next frame, so the dumps are
// counted against the requests that started one.
TEST_F(WebEndToEnd, ManyViewersAskingForAFrameAtOnceCauseOneDumpAndOneEncoding) {
  // At the wire's pace, so that the frame is still coming while they ask.
  start({});
  std::atomic<int> starters{0};
  allAtOnce(web, [&](httplib::Client& client, int) {
    auto res = client.Post("/api/frame", web.withToken(), "{}", "application/json");
    if (!res) return false;
    EXPECT_EQ(res->status, 200) << res->body;
    if (!json::parse(res->body).contains("pending")) ++starters;
    return true;
  });
  ASSERT_TRUE(waitUntil(
      [&] {
        return web.state()["frameEncodings"] == starters.load() &&
               !web.state()["progress"]["active"];
      },
      FRAME_BOUND));
  EXPECT_EQ(sim.countOutput("camera dump started"), static_cast<size_t>(starters.load()));
  EXPECT_LE(starters, 2) << "simultaneous requests each took a frame of their own";

  std::mutex mutex;
  std::vector<std::string> bodies(VIEWERS), tags(VIEWERS);
  allAtOnce(web, [&](httplib::Client& client, int i) {
    auto res = client.Get(("/api/frame.png" + web.q()).c_str());
    if (!res) return false;
    EXPECT_EQ(res->status, 200);
    std::lock_guard<std::mutex> lock(mutex);
    bodies[i] = res->body;
    tags[i] = res->get_header_value("ETag");
    return true;
  });
  ASSERT_FALSE(tags[0].empty());
  for (int i = 1; i < VIEWERS; ++i) {
    EXPECT_EQ(tags[i], tags[0]);
    EXPECT_TRUE(bodies[i] == bodies[0]) << "viewer " << i << " got another picture";
  }
  EXPECT_EQ(web.state()["frameEncodings"], starters.load());

  // A viewer that has the frame is not sent it again; the next frame is
  // another picture's tag.
  httplib::Headers has = web.withToken();
  has.emplace("If-None-Match", tags[0]);
  auto again = web.client().Get(("/api/frame.png" + web.q()).c_str(), has);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  ASSERT_EQ(web.post("/api/frame")->status, 200);
  ASSERT_TRUE(
      waitUntil([&] { return web.state()["frameEncodings"] == starters.load() + 1; }, FRAME_BOUND));
  auto next = web.client().Get(("/api/frame.png" + web.q()).c_str(), has);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_NE(next->get_header_value("ETag"), tags[0]);
}

}  // namespace
