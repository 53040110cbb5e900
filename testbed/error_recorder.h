// Records what reaches the error box in an in-process test, instead of the
// standard-error line. Install in SetUp, remove in TearDown.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/error_box.h"

namespace testing_support {

class ErrorRecorder {
 public:
  static void install() {
    {
      std::lock_guard<std::mutex> hold(lock());
      list().clear();
    }
    platform::setErrorSink([](const std::string& text) {
      std::lock_guard<std::mutex> hold(lock());
      list().push_back(text);
    });
  }
  static void remove() { platform::setErrorSink(nullptr); }

  static std::vector<std::string> texts() {
    std::lock_guard<std::mutex> hold(lock());
    return list();
  }
  static size_t count(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock());
    size_t n = 0;
    for (const auto& t : list()) n += t == text ? 1 : 0;
    return n;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& list() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace testing_support
