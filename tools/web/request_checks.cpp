#include "tools/web/request_checks.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace {

// A length as the digits say, or nothing when it does not fit in 64 bits.
std::optional<uint64_t> decimal(const std::string& digits) {
  uint64_t value = 0;
  for (char c : digits) {
    const auto digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

CommandCheck checkContentLength(const std::vector<std::string>& values) {
  std::optional<uint64_t> first;
  for (const std::string& value : values) {
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
      return CommandCheck{false, "Content-Length must be a number of bytes, not \"" + value + "\""};
    }
    const std::optional<uint64_t> length = decimal(value);
    if (!length) return CommandCheck{false, "Content-Length " + value + " is beyond any length"};
    if (first && *first != *length) {
      return CommandCheck{false, "the request's Content-Length headers disagree"};
    }
    first = length;
  }
  return CommandCheck{true, ""};
}

std::string unreadableHeadText(bool requestLineRead) {
  if (!requestLineRead) return "the request's first line is no HTTP request line";
  return "a header line of the request could not be read: each is NAME: VALUE, at most " +
         std::to_string(MAX_HEADER_LINE) + " bytes long";
}

int frameRefusal(const std::string& wanted, int64_t latest, std::string* error) {
  if (wanted.empty()) {
    if (latest > 0) return 0;
    *error = "no frame has been taken yet";
    return 404;
  }
  const bool digits = wanted.find_first_not_of("0123456789") == std::string::npos;
  const std::optional<uint64_t> number = digits ? decimal(wanted) : std::nullopt;
  if (!number) {
    *error = "\"id\" must be a frame number, not \"" + wanted + "\"";
    return 400;
  }
  if (latest > 0 && *number == static_cast<uint64_t>(latest)) return 0;
  if (latest == 0) {
    *error = "no frame has been taken yet";
  } else if (*number < static_cast<uint64_t>(latest)) {
    *error = "frame " + wanted + " is no longer kept: only the latest is, frame " +
             std::to_string(latest);
  } else {
    *error = "there is no frame " + wanted + " yet: the latest is frame " + std::to_string(latest);
  }
  return 404;
}
