// Fuzz target: the browser view's checks of how a request is framed
// (checkContentLength) and of which frame it asks for (frameRefusal).
//
// Input: the Content-Length values of a request, then the frame number
// asked for and the number of the frame kept.
//
// Properties checked:
// 1. Content-Length: the values pass exactly when each is a plain decimal
//    number that fits in 64 bits (read here by std::from_chars) and all are
//    the same number; a refusal says why in words.
// 2. Frames: a request is answered (0) exactly when a frame is kept and it
//    asks for the latest or for that frame's number; a number that is none
//    is 400; anything else 404; each refusal says why in words.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/web/request_checks.h"

namespace {

// A plain decimal number of 64 bits, read independently of the view's code.
std::optional<uint64_t> plainDecimal(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string fuzzedNumber(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return std::to_string(input.ConsumeIntegral<uint64_t>());
    case 1:
      return std::to_string(input.ConsumeIntegralInRange<int>(0, 3));
    case 2:
      // Near and past 2^64, and with leading zeros.
      return input.ConsumeBool() ? "18446744073709551616"
                                 : "00" + std::to_string(input.ConsumeIntegral<uint32_t>());
    default:
      return input.ConsumeRandomLengthString(30);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  std::vector<std::string> values;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < count; ++i) values.push_back(fuzzedNumber(input));

  bool expectOk = true;
  std::optional<uint64_t> first;
  for (const std::string& value : values) {
    const auto number = plainDecimal(value);
    if (!number || (first && *first != *number)) {
      expectOk = false;
      break;
    }
    first = number;
  }
  const CommandCheck length = checkContentLength(values);
  FUZZ_CHECK(length.ok == expectOk);
  FUZZ_CHECK(length.ok == length.error.empty());

  const std::string wanted = input.ConsumeBool() ? "" : fuzzedNumber(input);
  const int64_t latest = input.ConsumeBool() ? input.ConsumeIntegralInRange<int64_t>(0, 5)
                                             : input.ConsumeIntegralInRange<int64_t>(0, INT64_MAX);
  std::string error;
  const int status = frameRefusal(wanted, latest, &error);
  const auto number = plainDecimal(wanted);
  const bool answered =
      latest > 0 && (wanted.empty() || (number && *number == static_cast<uint64_t>(latest)));
  if (answered) {
    FUZZ_CHECK(status == 0);
  } else {
    FUZZ_CHECK(status == (!wanted.empty() && !number ? 400 : 404));
    FUZZ_CHECK(!error.empty());
  }
  return 0;
}
