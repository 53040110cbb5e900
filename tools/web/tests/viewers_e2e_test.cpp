// Many pages watching at once, and pages that do not keep up: every stream
// is written without a thread of its own, and a page that stops reading
// delays nobody else.
#include "platform/child_process.h"
#include "tools/web/tests/web_rig.h"

namespace {

using namespace web_rig;
using testing_support::LoopbackClient;

std::string eventsRequest(const WebProcess& web) {
  return "GET /api/events" + web.q() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

TEST_F(WebEndToEnd, TwoHundredAndFiftySixPagesWatchAndOneMoreIsToldHowManyDo) {
  start();
  const int threadsBefore = platform::threadCount(web.pid());
  // A room of pages behind one address: every connection is open before
  // any of them has sent its header, far more than the 16 of one address
  // that may wait at once.
  std::vector<std::unique_ptr<LoopbackClient>> pages;
  for (int i = 0; i < 256; ++i) {
    pages.push_back(std::make_unique<LoopbackClient>(web.port));
    ASSERT_TRUE(pages.back()->connected()) << i;
  }
  for (size_t i = 0; i < pages.size(); ++i) ASSERT_TRUE(pages[i]->send(eventsRequest(web))) << i;
  for (size_t i = 0; i < pages.size(); ++i) {
    ASSERT_TRUE(pages[i]->waitFor("event: state", 30s))
        << i << ": " << pages[i]->received() << web.stderrText();
  }
  LoopbackClient oneMore(web.port);
  ASSERT_TRUE(oneMore.send(eventsRequest(web)));
  ASSERT_TRUE(oneMore.waitFor("watching")) << oneMore.received();
  EXPECT_EQ(oneMore.received().rfind("HTTP/1.1 503", 0), 0u) << oneMore.received();
  EXPECT_NE(oneMore.received().find("256 pages are watching"), std::string::npos)
      << oneMore.received();
  EXPECT_EQ(web.state()["viewers"], 256);
  // No thread waits for a stream.
  EXPECT_LE(platform::threadCount(web.pid()), threadsBefore + 2) << threadsBefore;

  // What happens next reaches every one of them.
  auto res = web.post("/api/console", R"({"line": "FC"})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  for (size_t i = 0; i < pages.size(); ++i) {
    EXPECT_TRUE(pages[i]->waitFor("Flushing Camera", 30s)) << i;
  }
  // A page that leaves makes room for the next.
  pages.front()->close();
  EXPECT_TRUE(waitUntil([&] {
    LoopbackClient next(web.port);
    next.send(eventsRequest(web));
    return next.waitFor("event: state", 2s);
  }));
}

// One reader of a stream on a thread of its own, noting when each tracking
// record came.
class TimedReader {
 public:
  explicit TimedReader(const WebProcess& web) : client_(web.port) {
    client_.send(eventsRequest(web));
    thread_ = std::thread([this] {
      while (!stopping_) {
        client_.drainFor(50ms);
        // Whole events only: the rest waits for the next read.
        std::string text = tail_ + client_.received();
        client_.clear();
        const size_t end = text.rfind("\n\n");
        tail_ = end == std::string::npos ? text : text.substr(end + 2);
        text.resize(end == std::string::npos ? 0 : end + 2);
        const size_t records = countOf(text, "event: track\n");
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = 0; i < records; ++i)
            arrivals_.push_back(std::chrono::steady_clock::now());
          lastViewers_ = lastCount(text, lastViewers_);
        }
      }
    });
  }
  ~TimedReader() {
    stopping_ = true;
    thread_.join();
  }
  size_t records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_.size();
  }
  // The longest time between two records that came from `from` on.
  std::chrono::milliseconds longestGapSince(std::chrono::steady_clock::time_point from) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::chrono::milliseconds longest{0};
    for (size_t i = 1; i < arrivals_.size(); ++i) {
      if (arrivals_[i - 1] < from) continue;
      longest = std::max(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      arrivals_[i] - arrivals_[i - 1]));
    }
    return longest;
  }
  int viewers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastViewers_;
  }

 private:
  // The count of the last "viewers" event in text, or before when it has none.
  static int lastCount(const std::string& text, int before) {
    const size_t at = text.rfind("event: viewers\ndata: ");
    if (at == std::string::npos) return before;
    const json data =
        json::parse(text.substr(at + 21, text.find('\n', at + 21) - at - 21), nullptr, false);
    return data.is_object() ? data.value("count", before) : before;
  }

  LoopbackClient client_;
  std::string tail_;  // the reader thread's own
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  int lastViewers_ = 0;
};

// A page that never reads, beside three that do, while tracking runs as
// fast as the camera gives it: the readers' records keep coming while the
// idle page's socket is full, a STOP goes through, and the idle page is
// dropped once it has taken nothing for ten seconds.
TEST_F(WebEndToEnd, APageThatNeverReadsDelaysNobodyAndIsDroppedAfterTenSeconds) {
  start();
  std::vector<std::unique_ptr<TimedReader>> readers;
  for (int i = 0; i < 3; ++i) readers.push_back(std::make_unique<TimedReader>(web));
  // A small window, so that its socket is full soon.
  LoopbackClient idle(web.port, 10s, 4096);
  ASSERT_TRUE(idle.send(eventsRequest(web)));
  const auto idleSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return readers[0]->viewers() == 4; }));
  auto track = web.post(
      "/api/track", R"({"r": 240, "g": 16, "b": 16, "tolerance": 30, "pan": 145, "tilt": 115})");
  ASSERT_TRUE(track);
  ASSERT_EQ(track->status, 200) << track->body;
  // Trace lines beside the records, many a second, for a minute at most.
  std::atomic<bool> tracing{true};
  std::thread console([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < 20000 && tracing && std::chrono::steady_clock::now() < end; ++i) {
      web.post("/api/console", R"({"line": "FC"})");
    }
  });

  // The idle page's stream ends: the readers are told that three watch.
  ASSERT_TRUE(waitUntil([&] { return readers[0]->viewers() == 3; }, 90s))
      << readers[0]->viewers() << " watch; records: " << readers[0]->records();
  const auto dropped = std::chrono::steady_clock::now();
  tracing = false;
  console.join();
  EXPECT_GE(dropped - idleSince, std::chrono::milliseconds(10000));
  const size_t stopFrom = sim.stdoutText().size();
  auto stop = web.post("/api/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200) << stop->body;
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, stopFrom));
  for (auto& reader : readers) {
    EXPECT_GT(reader->records(), 20u);
    // Generous: a record every few milliseconds comes, and a page that
    // waited for the idle one would wait seconds.
    EXPECT_LT(reader->longestGapSince(idleSince + 1s), testing_support::scaled(2000ms));
  }
  // What it was sent is there to read, then the end.
  EXPECT_TRUE(idle.waitClosed(30s));
  EXPECT_NE(idle.received().find("event: track"), std::string::npos);
  EXPECT_EQ(web.post("/api/release")->status, 200);
  EXPECT_EQ(web.post("/api/track/stop")->status, 200);
}

// A page that falls behind, beside one that keeps up, while the console
// is flooded: the one behind is told how many trace lines it skipped and
// carries on with the newest, and the one that keeps up gets every line.
TEST_F(WebEndToEnd, APageThatFallsBehindIsToldHowManyLinesItSkippedAndCarriesOn) {
  start();
  LoopbackClient behind(web.port, 10s, 4096);
  ASSERT_TRUE(behind.send(eventsRequest(web)));
  ASSERT_TRUE(behind.waitFor("event: state"));
  EventStream keepingUp(web);
  ASSERT_TRUE(
      keepingUp.waitFor([](const std::string& name, const json&) { return name == "state"; }));
  constexpr int COMMANDS = 1000;
  int answered = 0;
  for (int i = 0; i < COMMANDS; ++i) {
    auto res = web.post("/api/console", R"({"line": "FC"})");
    if (res && res->status == 200) ++answered;
  }
  EXPECT_EQ(answered, COMMANDS);
  auto flushes = [](const std::vector<std::pair<std::string, json>>& events) {
    size_t count = 0;
    for (const auto& [name, data] : events) {
      if (name == "trace") count += countOf(data["text"].get<std::string>(), "Flushing Camera");
    }
    return count;
  };
  EXPECT_TRUE(waitUntil([&] { return flushes(keepingUp.events()) == COMMANDS; }, 60s))
      << flushes(keepingUp.events());
  for (const auto& [name, data] : keepingUp.events()) EXPECT_NE(name, "skipped");

  // One more line after the flood: the page behind gets to it.
  ASSERT_EQ(web.post("/api/console", R"({"line": "FC"})")->status, 200);
  ASSERT_TRUE(keepingUp.waitFor([&](const std::string&, const json&) {
    return flushes(keepingUp.events()) == COMMANDS + 1;
  }));
  ASSERT_TRUE(behind.readUntil(
      [](const std::string& got) {
        const size_t skipped = got.find("event: skipped\ndata: {\"lines\":");
        return skipped != std::string::npos &&
               got.find("Flushing Camera", skipped) != std::string::npos;
      },
      30s))
      << behind.received().size() << " bytes";
  const std::string& got = behind.received();
  const std::string notice = "event: skipped\ndata: {\"lines\":";
  size_t lines = 0;
  for (size_t at = got.find(notice); at != std::string::npos; at = got.find(notice, at + 1)) {
    lines += std::stoul(got.substr(at + notice.size()));
  }
  EXPECT_GT(lines, 0u);
  // Nothing went without a word: what it got and what it was told it
  // skipped cover every command's lines.
  EXPECT_GE(countOf(got, "Flushing Camera") + lines, size_t{COMMANDS});
}

// Bad input from two sides at once, each bounded: a thousand connections
// that open together and say nothing, and a page that opens its stream and
// closes it again and again; meanwhile a page holds control, taking it
// again every second as the Drive switch does. Memory stays bounded, the
// driver keeps control until a STOP, and the STOP gets through.
TEST_F(WebEndToEnd, AThousandConnectionsAndAPageReconnectingInALoopLeaveControlAndStopAlone) {
  start();
  Browser driver(web);
  ASSERT_EQ(driver.status("/api/control/take"), 200);
  const long before = testing_support::residentKilobytes(web.pid());
  std::atomic<bool> running{true};
  std::thread holding([&] {
    for (int i = 0; i < 120 && running; ++i) {
      driver.post("/api/control/take");
      waitUntil([&] { return !running; }, 1s);
    }
  });
  std::atomic<int> reconnects{0};
  std::thread reconnecting([&] {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; i < 300 && running && std::chrono::steady_clock::now() < end; ++i) {
      LoopbackClient page(web.port);
      page.send(eventsRequest(web));
      if (page.waitFor("event: state", 5s)) ++reconnects;
    }
  });
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (int i = 0; i < 1000; ++i) silent.push_back(std::make_unique<LoopbackClient>(web.port, 30s));
  for (auto& client : silent) EXPECT_TRUE(client->connected());

  ASSERT_TRUE(waitUntil([&] { return reconnects.load() >= 50; }, 60s)) << reconnects.load();
  EXPECT_EQ(control(web)["page"], driver.number) << control(web).dump();
  const size_t from = sim.stdoutText().size();
  auto stop = web.post("/api/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200) << stop->body;
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from));
  running = false;
  holding.join();
  reconnecting.join();
  // Every silent one is cut in its header's time, and the streams are gone.
  size_t cut = 0;
  for (auto& client : silent) cut += client->waitClosed(30s) ? 1 : 0;
  EXPECT_EQ(cut, silent.size());
  EXPECT_TRUE(waitUntil([&] { return web.state()["viewers"] == 0; }));
  const long after = testing_support::residentKilobytes(web.pid());
  if (!testing_support::SANITIZER_BUILD) {
    EXPECT_LT(after - before, 8 * 1024) << before << " kB before, " << after << " kB after";
  }
  EXPECT_TRUE(control(web).is_null()) << control(web).dump();  // STOP ended it
  EXPECT_EQ(web.post("/api/release")->status, 200);
}

}  // namespace
