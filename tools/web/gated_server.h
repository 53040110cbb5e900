// cpp-httplib's server with a front of our own: the library accepts and
// parses, but a request reaches its handler only through the request gate
// (request_gate.h), and a connection's reads and writes are bounded in time:
//   - the library gives every accepted connection a thread of its pool for
//     as long as it lasts, and bounds each read, not the whole header, so
//     slow clients took every thread; here the gate holds connections until
//     their header is whole, and only then does a thread serve them;
//   - a request's body must come within BODY_MS, and no more than
//     maxBodyBytes of it (framing included) is read, chunked or not; past
//     that the request is refused with 413 (bodyTooLarge) and the
//     connection closed;
//   - STOP and its release are served by threads of their own;
//   - a request's answer may go on elsewhere (an event stream): its
//     connection is then handed off, and no longer served here.
// It overrides the library's per-connection entry point, which the library
// calls on its accept thread through a task queue that runs each task at
// once, and serves the requests with the library's own request processing.
#pragma once

#include <httplib.h>

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tools/web/request_gate.h"

class GatedServer : public httplib::Server {
 public:
  static constexpr int GENERAL_THREADS = 64;
  static constexpr int STOP_THREADS = 2;
  static constexpr size_t MAX_QUEUED_REQUESTS = 256;  // a lane's, beyond its threads' own
  static constexpr int BODY_MS = 5000;
  static constexpr int WRITE_MS = 5000;

  // maxBodyBytes: the most of a body read (a chunked body's framing counts).
  explicit GatedServer(size_t maxBodyBytes);
  ~GatedServer() override;  // shutDown()
  GatedServer(const GatedServer&) = delete;
  GatedServer& operator=(const GatedServer&) = delete;

  // After stop() and the end of listen_after_bind(): the waiting connections
  // close, and the serving threads end once their requests are done.
  void shutDown();

  // Whether the request being served on this thread was refused for its
  // body's size (for the error handler, which then answers 413).
  static bool bodyTooLarge();

  // For a handler's content provider, on the serving thread: once the
  // provider has returned false, the connection goes to taker instead of
  // being kept or closed, and the library writes nothing more on it.
  using Taker = std::function<void(std::shared_ptr<platform::Socket>)>;
  static void handOff(Taker taker);

 private:
  class Lane;
  bool process_and_close_socket(socket_t sock) override;
  void serve(RequestGate::Request request);

  const size_t maxBodyBytes_;
  RequestGate gate_;
  std::unique_ptr<Lane> general_, stops_;
};
