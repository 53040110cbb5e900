// The rig of marlquin-web's end-to-end tests: the simulator, the bridge
// and marlquin-web as children, and clients of its HTTP side.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocol/frame_format.h"
#include "testbed/loopback_client.h"
#include "testbed/processes.h"
#include "testbed/resident_memory.h"
#include "testbed/sanitizer_build.h"
#include "testbed/temp_folder.h"
#include "testbed/wait_until.h"
#include "tools/sim/synthetic_scene.h"

namespace web_rig {

using nlohmann::json;
using testing_support::BridgeProcess;
using testing_support::CollectedProcess;
using testing_support::SimProcess;
using testing_support::waitUntil;
using namespace std::chrono_literals;

constexpr auto FRAME_BOUND = 30s;

// marlquin-web as a child, with the address and token from its start line.
class WebProcess : public CollectedProcess {
 public:
  bool startWeb(int portBase, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testing_support::binDir() + "/marlquin-web", "--port-base",
                                     std::to_string(portBase), "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!start(argv) || !waitForOutput("/?token=")) return false;
    if (!waitForOutput("\n", 10s, stdoutText().find("/?token="))) return false;
    std::smatch match;
    const std::string out = stdoutText();
    if (!std::regex_search(out, match,
                           std::regex(R"(open http://127\.0\.0\.1:(\d+)/\?token=(\S+))"))) {
      return false;
    }
    port = std::stoi(match[1]);
    token = match[2];
    return true;
  }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers withToken() const { return {{"X-Marlquin-Token", token}}; }
  std::string q() const { return "?token=" + token; }

  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    return client().Post(path.c_str(), withToken(), body, "application/json");
  }
  // SIGTERM: the program ends with 0, and a sanitizer build found nothing.
  void stopAndCheck() {
    if (pid() <= 0) return;
    EXPECT_EQ(terminate(), 0) << stderrText();
    EXPECT_EQ(stderrText().find("Sanitizer"), std::string::npos) << stderrText();
  }
  json state() {
    auto res = client().Get(("/api/state" + q()).c_str());
    return res && res->status == 200 ? json::parse(res->body) : json();
  }
  bool allConnected() {
    const json s = state();
    if (!s.contains("ports")) return false;
    for (const auto& [name, port] : s["ports"].items()) {
      if (!port["connected"].get<bool>()) return false;
    }
    return true;
  }

  int port = 0;
  std::string token;
};

// A listener on /api/events: the events as they come, read on a thread.
class EventStream {
 public:
  EventStream(const WebProcess& web) : client_(web.client()) {
    const std::string path = "/api/events" + web.q();
    thread_ = std::thread([this, path] {
      client_.Get(path.c_str(), [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, n);
        return !stopping_.load();
      });
    });
  }
  ~EventStream() {
    stopping_ = true;
    client_.stop();
    thread_.join();
  }
  // The events so far, as (name, data) pairs.
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, json>> found;
    size_t at = 0;
    for (size_t end; (end = text_.find("\n\n", at)) != std::string::npos; at = end + 2) {
      const std::string block = text_.substr(at, end - at);
      const auto name = block.find("event: "), data = block.find("data: ");
      if (name == std::string::npos || data == std::string::npos) continue;
      found.emplace_back(block.substr(name + 7, block.find('\n', name) - name - 7),
                         json::parse(block.substr(data + 6), nullptr, false));
    }
    return found;
  }
  template <typename Match>
  bool waitFor(Match match, std::chrono::milliseconds bound = 20s) {
    return waitUntil(
        [&] {
          for (const auto& [name, data] : events()) {
            if (match(name, data)) return true;
          }
          return false;
        },
        bound);
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::string text_;
  std::atomic<bool> stopping_{false};
};

// A browser as marlquin-web sees it: the cookie from its first page load.
struct Browser {
  Browser(WebProcess& web) : web(web) {
    auto page = web.client().Get(("/" + web.q()).c_str());
    EXPECT_TRUE(page && page->status == 200);
    const std::string set = page ? page->get_header_value("Set-Cookie") : "";
    EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
    EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
    cookie = set.substr(0, set.find(';'));
    number = std::stoi(cookie.substr(cookie.find('=') + 1));
  }
  httplib::Result post(const std::string& path, const std::string& body = "{}") {
    httplib::Headers headers = web.withToken();
    headers.emplace("Cookie", cookie);
    return web.client().Post(path.c_str(), headers, body, "application/json");
  }
  int status(const std::string& path, const std::string& body = "{}") {
    auto res = post(path, body);
    return res ? res->status : -1;
  }
  WebProcess& web;
  std::string cookie;  // "marlquin_session=N.SECRET"
  int number = 0;
};

// Who holds control, as the state says: null for nobody.
inline json control(WebProcess& web) { return web.state()["rover"]["control"]; }

class WebEndToEnd : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& simArgs = {"--unpaced"}) {
    ASSERT_TRUE(sim.startSim(simArgs)) << sim.stderrText();
    ASSERT_TRUE(bridge.startBridge(sim));
    ASSERT_TRUE(web.startWeb(bridge.portBase(), webArgs)) << web.stderrText();
    ASSERT_TRUE(waitUntil([&] { return web.allConnected(); })) << web.state().dump();
  }
  void TearDown() override { web.stopAndCheck(); }
  std::vector<std::string> webArgs;  // marlquin-web's options beside the ports'
  SimProcess sim;
  BridgeProcess bridge;
  WebProcess web;
};

constexpr char STOP_PACKET_LINE[] = "rover packet FF 00 00 00 00 00 01 01 FF\n";

}  // namespace web_rig
