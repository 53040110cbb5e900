// One of the bridge's five ports, held for as long as marlquin-web runs:
// a thread connects, reads what comes and, when the connection fails or
// ends (the bridge is not up yet, or restarted), connects again about once a
// second.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/cond_var.h"
#include "platform/mutex.h"
#include "platform/socket.h"

struct PortLinkHandlers {
  // The connection was made (true) or has ended (false); error says why a
  // connection ended or could not be made ("" when it was made). Called on
  // the link's thread, once for each change.
  std::function<void(bool connected, const std::string& error)> onChange;
  // Bytes from the bridge, on the link's thread.
  std::function<void(const uint8_t* bytes, size_t n)> onBytes;
  // Right after a connection is made, before its first read: bytes to send
  // first (the resynchronising empty message of the framed ports).
  std::vector<uint8_t> greeting;
};

class PortLink {
 public:
  static constexpr int RETRY_MS = 1000;

  // label names the port in messages: "camera port".
  PortLink(std::string host, int port, std::string label, PortLinkHandlers handlers);
  ~PortLink();  // stop()
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  void start();
  // Ends the connection and the thread; waits for it.
  void stop();

  bool connected();
  // Sends all bytes on the current connection. False and *error when there
  // is none or the send failed.
  bool send(const std::vector<uint8_t>& bytes, std::string* error);
  bool send(const std::string& bytes, std::string* error);

  const std::string& label() const { return label_; }
  int port() const { return port_; }

 private:
  void run();
  // Waits ms or until stop(); false once stopping.
  bool pause(int ms);

  const std::string host_;
  const int port_;
  const std::string label_;
  const PortLinkHandlers handlers_;

  platform::Mutex mutex_;
  platform::CondVar stopped_;
  std::shared_ptr<platform::Socket> socket_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  // One message at a time, whole: two senders' bytes never interleave.
  platform::Mutex sendMutex_;
  std::thread thread_;
};
