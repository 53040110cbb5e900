// One driver at a time, end to end: senders told apart by the session
// cookie that marlquin-web hands out, against the simulated rover.
#include "tools/web/tests/web_rig.h"

namespace {

using namespace web_rig;

constexpr char DRIVE_60_LINE[] = "rover packet FF 3C 00 00 00 00 01 3D FF\n";

TEST_F(WebEndToEnd, OneSenderDrivesAtATimeAndControlPassesByTheRules) {
  start();
  Browser a(web), b(web);
  ASSERT_NE(a.cookie, b.cookie);

  // A takes control; every motion of B's is refused with A named, and
  // nothing of B's reaches the rover.
  ASSERT_EQ(a.status("/api/control/take"), 200);
  EXPECT_EQ(control(web)["page"], a.number);
  EXPECT_EQ(control(web)["address"], "127.0.0.1");
  for (const char* path :
       {"/api/drive", "/api/steer", "/api/follow", "/api/control/take", "/api/control/release"}) {
    SCOPED_TRACE(path);
    auto refused = b.post(path, R"({"value": 40})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(refused->body.find("page " + std::to_string(a.number) + " at 127.0.0.1, since "),
              std::string::npos)
        << refused->body;
  }
  EXPECT_EQ(sim.countOutput("rover packet FF 28 "), 0u);  // B's drive 40

  // STOP is B's too: it stops A's drive and ends A's control.
  ASSERT_EQ(a.status("/api/drive", R"({"value": 60})"), 200);
  ASSERT_TRUE(sim.waitForOutput(DRIVE_60_LINE));
  size_t from = sim.stdoutText().size();
  ASSERT_EQ(b.status("/api/stop"), 200);
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from));
  EXPECT_TRUE(control(web).is_null());
  ASSERT_EQ(b.status("/api/release"), 200);

  // A drive while nobody holds control takes it; the holder's release
  // stops its drive and frees control for the other.
  ASSERT_EQ(b.status("/api/drive", R"({"value": 60})"), 200);
  EXPECT_EQ(control(web)["page"], b.number);
  EXPECT_EQ(a.status("/api/drive", R"({"value": 60})"), 409);
  from = sim.stdoutText().size();
  ASSERT_EQ(b.status("/api/control/release"), 200);
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from));
  EXPECT_TRUE(control(web).is_null());

  // The holder's page closes its event stream: control is free.
  auto stream = std::make_unique<testing_support::LoopbackClient>(web.port);
  ASSERT_TRUE(stream->send("GET /api/events" + web.q() +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + a.cookie + "\r\n\r\n"));
  ASSERT_TRUE(stream->waitFor("\"page\":" + std::to_string(a.number)));
  ASSERT_EQ(a.status("/api/control/take"), 200);
  EXPECT_EQ(web.state()["viewers"], 1);
  stream->close();
  EXPECT_TRUE(waitUntil([&] { return control(web).is_null(); }));
  EXPECT_TRUE(waitUntil([&] { return web.state()["viewers"] == 0; }));
}

// Without a session (a script that keeps no cookies) the sender is its
// address: one client drives as before, its repeats holding control.
TEST_F(WebEndToEnd, AClientWithoutACookieDrivesAsBefore) {
  start();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(web.post("/api/drive", R"({"value": 60})")->status, 200);
  EXPECT_TRUE(sim.waitForOutput(DRIVE_60_LINE));
  EXPECT_EQ(control(web)["address"], "127.0.0.1");
  EXPECT_EQ(control(web)["page"], 0);
  EXPECT_EQ(web.post("/api/control/release")->status, 200);
}

// Takes and releases from many senders at once: memory stays flat, the
// holder is always one of them, and a STOP in the midst gets through.
TEST_F(WebEndToEnd, AFloodOfTakesAndReleasesKeepsMemoryFlatAndStopGetsThrough) {
  start();
  std::vector<std::unique_ptr<Browser>> browsers;
  for (int i = 0; i < 4; ++i) browsers.push_back(std::make_unique<Browser>(web));
  const long before = testing_support::residentKilobytes(web.pid());
  std::atomic<bool> flooding{true};
  std::atomic<int> sent{0};
  std::vector<std::thread> flooders;
  for (auto& browser : browsers) {
    flooders.emplace_back([&, b = browser.get()] {
      httplib::Client c = web.client();
      c.set_keep_alive(true);
      httplib::Headers headers = web.withToken();
      headers.emplace("Cookie", b->cookie);
      for (int i = 0; i < 2000 && flooding; ++i) {
        c.Post(i % 2 ? "/api/control/release" : "/api/control/take", headers, "{}",
               "application/json");
        ++sent;
      }
    });
  }
  EXPECT_TRUE(waitUntil([&] { return sent.load() > 1000; }, 60s));
  const int drive = browsers[0]->status("/api/drive", R"({"value": 60})");
  EXPECT_TRUE(drive == 200 || drive == 409) << drive;
  const size_t from = sim.stdoutText().size();
  auto stop = web.post("/api/stop");
  EXPECT_TRUE(stop && stop->status == 200) << (stop ? stop->body : "no answer");
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from));
  flooding = false;
  for (auto& t : flooders) t.join();
  const long after = testing_support::residentKilobytes(web.pid());
  if (!testing_support::SANITIZER_BUILD) {
    EXPECT_LT(after - before, 4 * 1024) << before << " kB before, " << after << " kB after";
  }
  const json holder = control(web);
  if (!holder.is_null()) {
    bool known = false;
    for (auto& b : browsers) known = known || holder["page"] == b->number;
    EXPECT_TRUE(known) << holder.dump();
  }
  EXPECT_EQ(web.post("/api/release")->status, 200);
}

}  // namespace
