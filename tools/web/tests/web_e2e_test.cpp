// marlquin-web end to end: the real program against `marlquin --headless`
// on the simulated camera and rover, spoken to over HTTP on loopback.
#include "tools/web/tests/web_rig.h"

namespace {

using namespace web_rig;

TEST_F(WebEndToEnd, EveryRequestWithoutTheTokenIsRefused) {
  start();
  auto client = web.client();
  // As long as the real token, so its length alone does not show that it is wrong.
  const std::string wrong = "?token=" + std::string(web.token.size(), '0');
  struct Case {
    const char* method;
    std::string path;
    httplib::Headers headers;
  };
  // The unknown path is here because it must give 401 too: without the token, a caller does not
  // learn which paths exist.
  const Case refused[] = {
      {"GET", "/", {}},
      {"GET", "/" + wrong, {}},
      {"GET", "/app.js", {}},
      {"GET", "/api/state", {}},
      {"GET", "/api/frame.png", {{"X-Marlquin-Token", web.token + "x"}}},
      {"GET", "/api/events" + wrong, {}},
      {"GET", "/no/such/path", {}},
      {"POST", "/api/stop", {}},
      {"POST", "/api/stop" + web.q(), {}},  // a command takes the header only
      {"POST", "/api/drive", {{"X-Marlquin-Token", ""}}},
  };
  for (const auto& c : refused) {
    auto res = std::string(c.method) == "GET"
                   ? client.Get(c.path.c_str(), c.headers)
                   : client.Post(c.path.c_str(), c.headers, "{\"value\": 100}", "application/json");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 401) << c.method << " " << c.path;
    EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << res->body;
  }
  // None of them reached the rover; the same command with the token does.
  auto page = client.Get(("/" + web.q()).c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The page has to carry the token in its script link, since /app.js without one is refused, as
  // the table above shows.
  EXPECT_NE(page->body.find("app.js?token=" + web.token), std::string::npos);
  auto script = client.Get(("/app.js" + web.q()).c_str());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  // Hex 64 is 100, the value in the body of each refused POST. The counts are taken before any
  // permitted command, so a packet found here could only come from a refused one.
  EXPECT_EQ(sim.countOutput("rover packet FF 64"), 0u);
  EXPECT_EQ(sim.countOutput("rover packet FF 00 00 00 00 00 01 01 FF"), 0u);
  auto servos = web.post("/api/servos", R"({"pan": 150, "tilt": 90})");
  ASSERT_TRUE(servos);
  EXPECT_EQ(servos->status, 200) << servos->body;
  EXPECT_EQ(web.state()["pan"], 150);
  EXPECT_EQ(web.state()["tilt"], 90);
  EXPECT_TRUE(sim.waitForOutput("rover state drive=0 steer=0 pan=150 tilt=90\n"));
  auto drive = web.post("/api/drive", "{\"value\": 100}");
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->status, 200) << drive->body;
  // The byte before the closing FF is the sum of those after the opening one: 64 + 01 = 65 here,
  // and 00 + 01 = 01 in the stop packet.
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 64 00 00 00 00 01 65 FF\n"))
      << sim.stdoutText() << bridge.stderrText();
  auto stop = web.post("/api/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200) << stop->body;
  // The rover server's Stop: the stop packet, and the simulated rover halts.
  EXPECT_TRUE(sim.waitForOutput("rover packet FF 00 00 00 00 00 01 01 FF\n"));
  EXPECT_TRUE(sim.waitForOutput("rover state drive=0 "));
}

TEST_F(WebEndToEnd, BadCommandsGetA4xxWithAReasonAndSendNothing) {
  start();
  struct Case {
    std::string path, body;
    std::string inError;
  };
  // Each row fails for one reason of its own: cut-off JSON, an array for an object, a pan one
  // above its limit, a tolerance one below, and a line break inside a console line. That break is
  // escaped in the JSON and becomes a real CR LF when parsed, which would make two console lines
  // out of one.
  const Case cases[] = {
      {"/api/drive", "{\"value\": ", "not JSON"},
      {"/api/drive", "[100]", "JSON object"},
      {"/api/servos", "{\"pan\": 241, \"tilt\": 90}", "\"pan\" must be from 25 to 240"},
      {"/api/track",
       "{\"r\": 240, \"g\": 16, \"b\": 16, \"tolerance\": -1, \"pan\": 145, \"tilt\": 115}",
       "\"tolerance\" must be from 0 to 255"},
      {"/api/console", "{\"line\": \"EXIT\\r\\nStop\"}", "printable ASCII"},
  };
  // A body far beyond any command's is refused before it is read.
  auto huge = web.post("/api/console", "{\"line\": \"" + std::string(100000, 'x') + "\"}");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  EXPECT_NE(huge->body.find("larger than any command"), std::string::npos) << huge->body;
  for (const auto& c : cases) {
    auto res = web.post(c.path, c.body);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 400) << c.path << " " << c.body;
    const json body = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.contains("error")) << res->body;
    EXPECT_NE(body["error"].get<std::string>().find(c.inError), std::string::npos) << res->body;
  }
  auto unknown = web.client().Post("/api/launch", web.withToken(), "{}", "application/json");
  ASSERT_TRUE(unknown);
  // With the right token an unknown path gives 404; without it the same kind of request gives 401.
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(json::parse(unknown->body, nullptr, false).contains("error"));
  // Nothing was sent to the rover, and the camera got no tracking command.
  sim.waitForOutput("never", 300ms);
  // The wait above is for text that is not expected, so it serves as a pause of 300 ms in which a
  // stray packet could still reach the simulator's output. Counting at once could miss it.
  EXPECT_EQ(sim.countOutput("rover packet"), 0u) << sim.stdoutText();
  EXPECT_EQ(sim.countOutput("camera command TC"), 0u);
}

// Takes a frame and checks /api/frame.png pixel by pixel against the
// simulator's picture of that size.
void expectFramePng(WebProcess& web, int columns, int rows) {
  // Listening starts before the frame is asked for, so that its event is not missed.
  EventStream events(web);
  auto take = web.post("/api/frame");
  ASSERT_TRUE(take);
  ASSERT_EQ(take->status, 200) << take->body;
  // The POST is answered when the frame has been asked for, not when it is there, so the state is
  // polled until it holds one.
  ASSERT_TRUE(waitUntil([&] { return web.state()["frame"].is_object(); }, FRAME_BOUND))
      << web.state().dump();
  const json frame = web.state()["frame"];
  EXPECT_EQ(frame["width"], columns);
  EXPECT_EQ(frame["height"], rows);
  // With the camera's "ACK\r" before it and its ':' prompt after it.
  EXPECT_EQ(frame["bytes"], sim::syntheticFrameSize(columns, rows) + 5);
  EXPECT_TRUE(events.waitFor([](const std::string& name, const json&) { return name == "frame"; }));

  auto res = web.client().Get(("/api/frame.png" + web.q()).c_str());
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/png");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&png, res->body.data(), res->body.size()), 0);
  // The first read fills in the picture's size and own format. Asking for RGB has to come between
  // the two reads: PNG_IMAGE_SIZE and the conversion in the second one both go by this field.
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means rows packed without gaps, which the index in the loop below counts on.
  ASSERT_NE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr), 0);
  // Both sizes are asserted before the loop, because it indexes the buffer by the expected size
  // and would run past the end of a smaller picture.
  ASSERT_EQ(png.width, static_cast<unsigned>(columns));
  ASSERT_EQ(png.height, static_cast<unsigned>(rows));
  int wrong = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const sim::Rgb want = sim::syntheticPixel(x, y);
      // Three bytes a pixel, row by row: with 40 columns, pixel (2, 1) starts at (1 * 40 + 2) * 3
      // = 126.
      const uint8_t* got = &rgb[(static_cast<size_t>(y) * columns + x) * 3];
      // Counted and checked once at the end, so a bad picture gives one failure and not one for
      // each pixel.
      if (got[0] != want.r || got[1] != want.g || got[2] != want.b) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(WebEndToEnd, TheFramePngHoldsTheSimulatorsPicture) {
  start();
  expectFramePng(web, CAMERA_COLUMNS, CAMERA_ROWS);
}

TEST_F(WebEndToEnd, AFrameOfAnotherSizeKeepsItsSize) {
  // A size other than the camera's usual one shows that width and height come from the frame
  // itself.
  start({"--unpaced", "--frame-size", "40x30"});
  expectFramePng(web, 40, 30);
}

TEST_F(WebEndToEnd, TheEventStreamCarriesTrackingRecordsWhileTrackingRuns) {
  start();
  EventStream events(web);
  // The simulated target is red (240, 16, 16).
  auto track = web.post(
      "/api/track", R"({"r": 240, "g": 16, "b": 16, "tolerance": 30, "pan": 145, "tilt": 115})");
  ASSERT_TRUE(track);
  ASSERT_EQ(track->status, 200) << track->body;
  // Each channel becomes a range of plus and minus the tolerance, kept within 0 to 255: red 240
  // gives 210 and 270, cut to 255; green and blue 16 give -14, raised to 0, and 46.
  EXPECT_EQ(json::parse(track->body)["command"], "TC 210 255 0 46 0 46");
  EXPECT_TRUE(sim.waitForOutput("camera command TC 210 255 0 46 0 46\n"));
  int seen = 0;
  EXPECT_TRUE(events.waitFor([&](const std::string& name, const json& data) {
    if (name == "track" && data["pixels"].get<int>() > 0 && data["mx"].get<int>() > 0) ++seen;
    return seen >= 3;
  })) << sim.stdoutText();
  EXPECT_TRUE(web.state()["tracking"]["running"].get<bool>());
  EXPECT_TRUE(web.state()["tracking"]["record"].is_object());

  // Tracking holds the camera: a frame waits until it is stopped.
  auto frame = web.post("/api/frame");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->status, 409) << frame->body;
  auto stop = web.post("/api/track/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200);
  EXPECT_TRUE(sim.waitForOutput("camera stream stopped\n"));
  EXPECT_FALSE(web.state()["tracking"]["running"].get<bool>());
}

TEST_F(WebEndToEnd, ConnectsAgainAfterTheConsolesExit) {
  start();
  // Opened before EXIT is sent: the ports are down only for a moment, which polling the state
  // could miss but the stream records.
  EventStream events(web);
  auto exit = web.post("/api/console", R"({"line": "EXIT"})");
  ASSERT_TRUE(exit);
  ASSERT_EQ(exit->status, 200) << exit->body;
  // The restart closes every port; the page is told, then the ports come back.
  ASSERT_TRUE(events.waitFor([](const std::string& name, const json& data) {
    return name == "ports" && !data["camera"]["connected"].get<bool>();
  })) << web.state().dump();
  // A link waits a second between tries, so coming back takes at least about that long.
  ASSERT_TRUE(waitUntil([&] { return web.allConnected(); }, 20s)) << web.state().dump();
  // And the new bridge takes commands from it.
  const std::string stopPacket = "rover packet FF 00 00 00 00 00 01 01 FF\n";
  // Counted before the command, so that a stop packet printed earlier does not pass for the new
  // one.
  const size_t stops = sim.countOutput(stopPacket);
  auto stop = web.post("/api/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200) << stop->body;
  EXPECT_TRUE(waitUntil([&] { return sim.countOutput(stopPacket) > stops; }));
}

TEST_F(WebEndToEnd, StartsBeforeTheBridgeAndSaysItIsNotReachable) {
  ASSERT_TRUE(sim.startSim({"--unpaced"}));
  // The fixture's bridge is not started here. The port base is kept, as the late bridge must come
  // up on the same ports.
  const int base = testing_support::freePortBase();
  ASSERT_TRUE(web.startWeb(base));
  ASSERT_TRUE(waitUntil([&] { return web.state().contains("bridge"); }));
  EXPECT_FALSE(web.state()["bridge"]["reachable"].get<bool>());
  EXPECT_NE(web.state()["lastError"]["text"].get<std::string>().find("cannot connect"),
            std::string::npos);
  auto stop = web.post("/api/stop");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 503) << stop->body;
  EXPECT_NE(stop->body.find("cannot reach the rover"), std::string::npos) << stop->body;

  // The bridge comes up on the ports marlquin-web has been trying.
  CollectedProcess late;
  // The fixture's helper is passed by, so the simulator's two paths are given by hand: the camera
  // as COM4 and the rover as COM1.
  ASSERT_TRUE(late.start({testing_support::binDir() + "/marlquin", "--headless", "--port-base",
                          std::to_string(base), "--device", "COM4:=" + sim.cameraPath(), "--device",
                          "COM1:=" + sim.roverPath()}));
  EXPECT_TRUE(waitUntil([&] { return web.allConnected(); }, 20s)) << web.state().dump();
  EXPECT_TRUE(web.state()["bridge"]["reachable"].get<bool>());
  // This bridge is local to the test and ends before TearDown() stops the web program, which by
  // then has lost its bridge again.
  EXPECT_EQ(late.terminate(), 0) << late.stderrText();
}

// Five listening ports that stand for a bridge; only the frame-dump port's
// connection is taken, so the test can send it what a dying bridge would.
class FakeBridgePorts {
 public:
  bool listen() {
    base = testing_support::freePortBase();
    for (int i = 0; i < 5; ++i) {
      int error = 0;
      listeners_[i] = platform::createTcpSocket(&error);
      // The system completes connections to a listening port by itself, up to the backlog, so the
      // web program can connect to the four ports that are never accepted from.
      if (!listeners_[i] || !platform::bindToPort(*listeners_[i], base + i).ok ||
          !platform::listenOn(*listeners_[i], 4).ok) {
        return false;
      }
    }
    return true;
  }
  // The listener does not block: the next connection, waited for.
  std::shared_ptr<platform::Socket> acceptDump() {
    std::shared_ptr<platform::Socket> taken;
    // An accept with nobody waiting gives null at once, hence the polling. Null is also what the
    // caller gets when the wait runs out.
    waitUntil([&] {
      int error = 0;
      taken = platform::acceptConnection(*listeners_[3], &error);
      return taken != nullptr;
    });
    return taken;
  }
  int base = 0;

 private:
  std::shared_ptr<platform::Socket> listeners_[5];
};

// One send, and a partial one counts as failure, so a test knows that all its bytes were handed
// over.
bool sendText(platform::Socket& socket, const std::string& bytes) {
  return platform::sendOnce(socket, bytes.data(), bytes.size()) == static_cast<long>(bytes.size());
}

// Without the fixture, as no simulator or real bridge is wanted; the test therefore has to call
// stopAndCheck() itself at the end.
TEST(WebBridgeLoss, AFrameCutByAClosedPortIsNeverShown) {
  FakeBridgePorts ports;
  ASSERT_TRUE(ports.listen());
  WebProcess web;
  ASSERT_TRUE(web.startWeb(ports.base));
  auto first = ports.acceptDump();
  ASSERT_TRUE(first);
  const std::string whole = "ACK\r" + sim::syntheticFrame(CAMERA_COLUMNS, CAMERA_ROWS) + ":";
  // The cut falls in the middle of the frame, so the closing prompt has not been sent when the
  // connection ends.
  ASSERT_TRUE(sendText(*first, whole.substr(0, whole.size() / 2)));
  first->shutdownBoth();
  ASSERT_TRUE(waitUntil([&] {
    const json error = web.state()["lastError"];
    return error.is_object() &&
           error["text"].get<std::string>().find("dropped") != std::string::npos;
  })) << web.state().dump();
  EXPECT_TRUE(web.state()["frame"].is_null());
  auto none = web.client().Get(("/api/frame.png" + web.q()).c_str());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);

  // Connected again, a whole frame is shown, and only it.
  auto second = ports.acceptDump();
  ASSERT_TRUE(second);
  ASSERT_TRUE(sendText(*second, whole));
  ASSERT_TRUE(waitUntil([&] { return web.state()["frame"].is_object(); })) << web.state().dump();
  // The cut frame used up no id, and the size is that of one whole dump: the half from the old
  // connection was not put in front of the new bytes.
  EXPECT_EQ(web.state()["frame"]["id"], 1);
  EXPECT_EQ(web.state()["frame"]["bytes"], whole.size());
  web.stopAndCheck();
}

TEST_F(WebEndToEnd, ManyBrowsersAndBrowsersThatLeaveMidStream) {
  webArgs = {"--max-viewers", "32"};
  start();
  const std::string request = "GET /api/events" + web.q() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<testing_support::LoopbackClient>> browsers;
  int streaming = 0, refused = 0;
  for (int i = 0; i < 40; ++i) {
    auto browser = std::make_unique<testing_support::LoopbackClient>(web.port);
    ASSERT_TRUE(browser->connected());
    ASSERT_TRUE(browser->send(request));
    ASSERT_TRUE(browser->readUntil([](const std::string& got) {
      return got.find("event: state") != std::string::npos ||
             got.find("32 pages are watching") != std::string::npos;
    }));
    if (browser->received().find("event: state") != std::string::npos) ++streaming;
    if (browser->received().find("32 pages are watching") != std::string::npos) ++refused;
    browsers.push_back(std::move(browser));
  }
  EXPECT_EQ(streaming, 32);
  EXPECT_EQ(refused, 8);
  // Half of them go away without a word, while the others are sent events.
  for (size_t i = 0; i < browsers.size(); i += 2) browsers[i]->close();
  for (int i = 0; i < 5; ++i) {
    auto res = web.post("/api/console", R"({"line": "FC"})");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  EXPECT_TRUE(browsers[1]->waitFor("Flushing Camera"));
  // Their places are free again, and the program still serves.
  browsers.clear();
  EXPECT_TRUE(waitUntil([&] {
    testing_support::LoopbackClient browser(web.port);
    browser.send(request);
    return browser.readUntil(
        [](const std::string& got) { return got.find("event: state") != std::string::npos; }, 2s);
  }));
  EXPECT_TRUE(web.allConnected());
}

// marlquin-web started for a test that expects it to refuse: its exit code
// and what it wrote on standard error.
struct Refusal {
  int code = -1;
  std::string error;
};
Refusal refusedStart(const std::vector<std::string>& args) {
  CollectedProcess web;
  std::vector<std::string> argv = {testing_support::binDir() + "/marlquin-web"};
  argv.insert(argv.end(), args.begin(), args.end());
  Refusal refusal;
  if (!web.start(argv)) return refusal;
  if (!web.child().waitExit(static_cast<int>(testing_support::scaled(20s).count()),
                            &refusal.code)) {
    web.terminate();
  }
  web.waitForEndOfOutput();
  refusal.error = web.stderrText();
  return refusal;
}

TEST(WebListening, ASecondProgramOnTheSameAddressIsRefusedAndTheFirstKeepsEveryRequest) {
  const int base = testing_support::freePortBase();
  WebProcess first;
  ASSERT_TRUE(first.startWeb(base)) << first.stderrText();
  const std::string address = "127.0.0.1:" + std::to_string(first.port);
  const Refusal second = refusedStart({"--port-base", std::to_string(base), "--listen", address});
  EXPECT_EQ(second.code, 2) << second.error;
  EXPECT_NE(second.error.find("cannot listen on " + address + ": address in use"),
            std::string::npos)
      << second.error;
  // Every request reaches the first, whose token opens every one.
  for (int i = 0; i < 20; ++i) {
    auto res = first.client().Get(("/api/state" + first.q()).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  first.stopAndCheck();
}

TEST(WebListening, ATokenFileMadeOnFirstStartKeepsItsTokenAndABadOneIsRefused) {
  testing_support::TempFolder dir;
  const std::string tokenFile = dir.file("token");
  const std::vector<std::string> keep = {"--token-file", tokenFile, "--create-token-file"};
  std::string firstToken;
  for (int start = 0; start < 2; ++start) {
    WebProcess web;
    ASSERT_TRUE(web.startWeb(testing_support::freePortBase(), keep)) << web.stderrText();
    EXPECT_EQ(std::filesystem::status(tokenFile).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ifstream file(tokenFile);
    std::string stored;
    std::getline(file, stored);
    EXPECT_EQ(web.token, stored);
    if (start == 0) firstToken = web.token;
    EXPECT_EQ(web.token, firstToken);  // the second start kept it
    web.stopAndCheck();
  }

  struct Case {
    std::string content;
    std::filesystem::perms mode;
    std::string inError;
  };
  const auto ownerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  const Case cases[] = {
      {"", ownerOnly, "is empty"},
      {"short\n", ownerOnly, "16 to 256 characters"},
      {"0123456789abcdef0123\n", ownerOnly | std::filesystem::perms::others_read, "every user"},
  };
  for (const auto& c : cases) {
    const std::string bad = dir.file("bad");
    std::filesystem::remove(bad);
    std::ofstream(bad) << c.content;
    std::filesystem::permissions(bad, c.mode);
    // --create-token-file leaves a file that is there as it is, bad or not.
    const Refusal refusal = refusedStart({"--token-file", bad, "--create-token-file"});
    EXPECT_EQ(refusal.code, 2) << refusal.error;
    EXPECT_NE(refusal.error.find(bad), std::string::npos) << refusal.error;
    EXPECT_NE(refusal.error.find(c.inError), std::string::npos) << refusal.error;
  }
  const Refusal missing = refusedStart({"--token-file", dir.file("missing")});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.error.find(dir.file("missing") + ": No such file"), std::string::npos)
      << missing.error;
}

// Requests whose head or length cannot be right: each is answered at once,
// with a reason, and the program serves on.
TEST(WebListening, MalformedRequestHeadsGetTheirReasonAtOnce) {
  WebProcess web;
  ASSERT_TRUE(web.startWeb(testing_support::freePortBase())) << web.stderrText();
  const std::string command =
      "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Marlquin-Token: " + web.token + "\r\n";
  struct Case {
    std::string request, status, inError;  // status: a pattern of the status line's start
  };
  const Case cases[] = {
      // 431 or 400, as long as the answer says what was too long.
      {"GET /api/state" + web.q() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 4(00|31) ", "8192 bytes"},
      // A sign, or a length beyond 64 bits, is no length: the body is not
      // waited for.
      {command + "Content-Length: -1\r\n\r\n", "HTTP/1.1 400 ", "not \\\"-1\\\""},
      {command + "Content-Length: 18446744073709551616\r\n\r\n", "HTTP/1.1 400 ",
       "beyond any length"},
      {command + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "HTTP/1.1 400 ", "disagree"},
  };
  for (const auto& c : cases) {
    testing_support::LoopbackClient client(web.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.request));
    // The whole answer: the library's read time-out would give a 413 late.
    EXPECT_TRUE(client.readUntil([](const std::string& got) {
      const auto head = got.find("\r\n\r\n");
      return head != std::string::npos && got.find('}', head) != std::string::npos;
    })) << c.request.substr(0, 80);
    EXPECT_TRUE(std::regex_search(client.received(), std::regex("^" + c.status)))
        << client.received();
    EXPECT_NE(client.received().find(c.inError), std::string::npos) << client.received();
  }
  EXPECT_FALSE(web.state().is_null());
  web.stopAndCheck();
}

// A chunked body far over the limit is refused with 413 once the limit is
// read, not taken into memory.
TEST_F(WebEndToEnd, AHugeChunkedBodyGets413AndMemoryStaysSmall) {
  start();
  testing_support::LoopbackClient client(web.port);
  ASSERT_TRUE(
      client.send("POST /api/drive HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Marlquin-Token: " + web.token +
                  "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  long peakKb = 0;
  const auto answered = [](const std::string& got) {
    return got.find("HTTP/1.1 ") != std::string::npos;
  };
  for (int i = 0; i < 800 && client.send(chunk); ++i) {  // 50 MB at most
    peakKb = std::max(peakKb, testing_support::residentKilobytes(web.pid()));
    if (client.readUntil(answered, 0ms)) break;
  }
  ASSERT_TRUE(client.readUntil(answered, 10s)) << client.received();
  EXPECT_EQ(client.received().rfind("HTTP/1.1 413", 0), 0u) << client.received();
  EXPECT_NE(client.received().find("larger than any command"), std::string::npos);
  peakKb = std::max(peakKb, testing_support::residentKilobytes(web.pid()));
  if (!testing_support::SANITIZER_BUILD) {
    EXPECT_LT(peakKb, 20 * 1024);
  }
  EXPECT_TRUE(web.allConnected());
}

// Connections that send one header line every so often, more than the
// serving threads, from one peer address: each is cut when its header's
// time is up, the peer's oldest gives way to its newest, and a STOP is
// answered and reaches the rover all the while.
TEST_F(WebEndToEnd, SlowHeadersStarveNothingAndEveryStopGetsThrough) {
  start({});
  std::vector<std::unique_ptr<testing_support::LoopbackClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<testing_support::LoopbackClient>(web.port));
    ASSERT_TRUE(slow.back()->send("GET /api/state HTTP/1.1\r\n"));
  }
  int stopsAnswered = 0;
  for (int round = 0; round < 5; ++round) {
    for (auto& client : slow) client->send("X-Slow: " + std::to_string(round) + "\r\n");
    const size_t before = sim.stdoutText().size();
    auto res = web.post("/api/stop");
    ASSERT_TRUE(res) << "round " << round;
    EXPECT_EQ(res->status, 200) << res->body;
    if (res && res->status == 200) ++stopsAnswered;
    EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, before)) << "round " << round;
    EXPECT_EQ(web.post("/api/release")->status, 200);
    // Each round's lines are sent a second apart: past the header's time
    // the slow ones are cut (408), and new ones take their places.
    std::this_thread::sleep_for(1s);
  }
  EXPECT_EQ(stopsAnswered, 5);
  size_t cut = 0;
  for (auto& client : slow) {
    if (client->waitClosed(5s)) ++cut;
  }
  EXPECT_EQ(cut, slow.size());
}

TEST_F(WebEndToEnd, DriveFloodsKeepMemoryFlatAndStopStillStops) {
  start();
  const long before = testing_support::residentKilobytes(web.pid());
  std::atomic<bool> flooding{true};
  std::vector<std::thread> flooders;
  std::atomic<int> sent{0};
  for (int t = 0; t < 4; ++t) {
    flooders.emplace_back([&] {
      httplib::Client c = web.client();
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      for (int i = 0; i < 5000 && flooding; ++i) {
        c.Post("/api/drive", web.withToken(), R"({"value": 40})", "application/json");
        ++sent;
      }
    });
  }
  ASSERT_TRUE(waitUntil([&] { return sent.load() > 2000; }, 60s));
  const size_t from = sim.stdoutText().size();
  auto res = web.post("/api/stop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from));
  // Latched: the flood is refused from now on.
  auto refused = web.post("/api/drive", R"({"value": 40})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  flooding = false;
  for (auto& t : flooders) t.join();
  const long after = testing_support::residentKilobytes(web.pid());
  if (!testing_support::SANITIZER_BUILD) {
    EXPECT_LT(after - before, 4 * 1024) << before << " kB before, " << after << " kB after";
  }
  EXPECT_EQ(web.post("/api/release")->status, 200);
}

// The drive of a page ends with its event stream: drives repeated well
// within the dead-man's time keep it from firing, so only the stream's end
// can stop the rover here.
TEST_F(WebEndToEnd, TheDriveOfAPageStopsWhenItsEventStreamEnds) {
  start();
  auto stream = std::make_unique<testing_support::LoopbackClient>(web.port);
  ASSERT_TRUE(stream->send("GET /api/events" + web.q() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  std::smatch viewer;
  ASSERT_TRUE(stream->readUntil([&](const std::string& got) {
    return std::regex_search(got, viewer, std::regex(R"("viewer":(\d+))"));
  }));
  const std::string drive = R"({"value": 60, "viewer": )" + viewer[1].str() + "}";
  std::atomic<bool> driving{true};
  std::thread driver([&] {
    httplib::Client c = web.client();
    c.set_tcp_nodelay(true);
    while (driving) {
      c.Post("/api/drive", web.withToken(), drive, "application/json");
      std::this_thread::sleep_for(100ms);  // the page's pace, well within 500 ms
    }
  });
  ASSERT_TRUE(sim.waitForOutput("rover packet FF 3C 00 00 00 00 01 3D FF\n"));
  const size_t from = sim.stdoutText().size();
  stream->close();
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE, 10s, from)) << sim.stdoutText().substr(from);
  EXPECT_TRUE(waitUntil([&] {
    return web.state()["rover"]["notice"] == "Drive stopped: the page that drove has closed";
  }));
  driving = false;
  driver.join();
}

// A request refused before its body was read (a wrong token) must not leave
// that body where the connection's next request is read.
TEST_F(WebEndToEnd, ARefusedRequestsBodyIsNeverReadAsTheNextRequest) {
  start();
  testing_support::LoopbackClient client(web.port);
  const std::string body = R"({"value": 60})";
  ASSERT_TRUE(client.send("POST /api/drive HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Marlquin-Token: " +
                          std::string(web.token.size(), '0') +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body));
  ASSERT_TRUE(client.waitFor("HTTP/1.1 401"));
  client.send("GET /api/state" + web.q() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  client.waitClosed(5s);
  EXPECT_EQ(client.received().find("HTTP/1.1 400"), std::string::npos) << client.received();
}

// Without a bridge a STOP cannot be written: the state keeps that (and the
// latch) until a STOP is written.
TEST_F(WebEndToEnd, AStopThatCannotBeWrittenIsKeptUntilOneIs) {
  ASSERT_TRUE(sim.startSim({}));
  const int base = testing_support::freePortBase();
  ASSERT_TRUE(web.startWeb(base));
  auto res = web.post("/api/stop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);
  json state = web.state();
  EXPECT_TRUE(state["rover"]["latched"].get<bool>()) << state.dump();
  EXPECT_NE(state["rover"]["stopFailure"]["text"].get<std::string>().find("cannot reach the rover"),
            std::string::npos)
      << state.dump();

  CollectedProcess late;
  ASSERT_TRUE(late.start({testing_support::binDir() + "/marlquin", "--headless", "--port-base",
                          std::to_string(base), "--device", "COM4:=" + sim.cameraPath(), "--device",
                          "COM1:=" + sim.roverPath()}));
  ASSERT_TRUE(waitUntil([&] { return web.allConnected(); }, 20s)) << web.state().dump();
  EXPECT_TRUE(web.state()["rover"]["stopFailure"].is_object());
  res = web.post("/api/stop");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(web.state()["rover"]["stopFailure"].is_null());
  EXPECT_TRUE(sim.waitForOutput(STOP_PACKET_LINE));
  EXPECT_EQ(late.terminate(), 0) << late.stderrText();
}

}  // namespace
