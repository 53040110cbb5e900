// Fuzz target: the browser view's checks of a command's body (parseBody and
// the checks of drive, steer, servos, track and console).
//
// Input: a first byte choosing the case, then either any bytes as the body
// text, or the fields of a body built from typed values (whole numbers of
// either sign and of any size, fractions, strings, booleans, null, absent),
// so that every kind of value reaches every check.
//
// Properties checked:
// 1. Parsing: any text is taken or refused with a sentence, never thrown
//    on; it is taken exactly when it is a JSON object.
// 2. Numbers: a check passes exactly when its fields are whole numbers
//    within their ranges, by their value as written (a number above the
//    signed range is no small negative one); a refusal names the field,
//    and a value out of range as written.
// 3. Payloads: drive, steer and servos give "RM " and a rover packet that
//    reads back with the values and their mask bits; track gives bounds
//    around each colour within 0..255 and one message's payload without a
//    zero byte; a console line passes exactly when it is printable and
//    fits, and the console's own line assembly reads it back as sent.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "protocol/console_line.h"
#include "protocol/framing.h"
#include "protocol/rover_packet.h"
#include "protocol/servo_step.h"
#include "tools/web/web_commands.h"

namespace {

using nlohmann::json;

// A field's value when it is a whole number within low..high, by the value
// as written.
std::optional<int> wholeIn(const json& body, const char* name, int low, int high) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_number_integer()) return std::nullopt;
  const std::string text = found->dump();
  // Compared as text-derived numbers, with no narrowing: any value outside
  // -10^6..10^6 is out of every range here.
  if (text.size() > 8) return std::nullopt;
  const long value = std::stol(text);
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

bool mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A refusal names the first field that is wrong, and its value when that is
// a whole number out of range.
void checkRefusal(const CommandCheck& check, const json& body, const char* name) {
  FUZZ_CHECK(!check.ok && !check.error.empty());
  FUZZ_CHECK(mentions(check.error, std::string("\"") + name + "\""));
  const auto found = body.find(name);
  if (found != body.end() && found->is_number_integer()) {
    FUZZ_CHECK(mentions(check.error, "not " + found->dump()));
  }
}

void checkRoverPayload(const std::string& payload, const RoverCommand& expected) {
  FUZZ_CHECK(payload.size() == 3 + ROVER_PACKET_SIZE && payload.rfind("RM ", 0) == 0);
  RoverCommand got{};
  FUZZ_CHECK(parseRoverPacket(reinterpret_cast<const uint8_t*>(payload.data()) + 3, &got));
  FUZZ_CHECK(got.drive == expected.drive && got.steering == expected.steering && got.spare == 0 &&
             got.pan == expected.pan && got.tilt == expected.tilt && got.mask == expected.mask);
}

// One value check: passes exactly when the field is in range.
void checkValue(CommandCheck (*check)(const json&, std::string*), const json& body, int limit,
                bool drive) {
  std::string payload;
  const CommandCheck result = check(body, &payload);
  const auto value = wholeIn(body, "value", -limit, limit);
  FUZZ_CHECK(result.ok == value.has_value());
  if (!result.ok) return checkRefusal(result, body, "value");
  const auto b = static_cast<uint8_t>(*value);
  checkRoverPayload(payload, drive ? RoverCommand{b, 0, 0, 0, 0, MASK_DRIVE}
                                   : RoverCommand{0, b, 0, 0, 0, MASK_STEERING});
}

void checkServos(const json& body) {
  std::string payload;
  const CommandCheck result = servoPayload(body, &payload);
  const auto pan = wholeIn(body, "pan", PAN_MIN, PAN_MAX);
  const auto tilt = wholeIn(body, "tilt", TILT_MIN, TILT_MAX);
  FUZZ_CHECK(result.ok == (pan && tilt));
  if (!result.ok) return checkRefusal(result, body, pan ? "tilt" : "pan");
  checkRoverPayload(payload, {0, 0, 0, static_cast<uint8_t>(*pan), static_cast<uint8_t>(*tilt),
                              MASK_PAN | MASK_TILT});
}

void checkTrack(const json& body) {
  TrackRequest request;
  const CommandCheck result = trackRequest(body, &request);
  const char* names[] = {"r", "g", "b", "tolerance", "pan", "tilt"};
  const int lows[] = {0, 0, 0, 0, PAN_MIN, TILT_MIN};
  const int highs[] = {255, 255, 255, 255, PAN_MAX, TILT_MAX};
  std::optional<int> values[6];
  const char* firstWrong = nullptr;
  for (int i = 0; i < 6; ++i) {
    values[i] = wholeIn(body, names[i], lows[i], highs[i]);
    if (!values[i] && firstWrong == nullptr) firstWrong = names[i];
  }
  FUZZ_CHECK(result.ok == (firstWrong == nullptr));
  if (!result.ok) return checkRefusal(result, body, firstWrong);
  for (int i = 0; i < 3; ++i) {
    const int low = request.bounds[i * 2], high = request.bounds[i * 2 + 1];
    FUZZ_CHECK(0 <= low && low <= *values[i] && *values[i] <= high && high <= 255);
    FUZZ_CHECK(low == 0 || low == *values[i] - *values[3]);
    FUZZ_CHECK(high == 255 || high == *values[i] + *values[3]);
  }
  FUZZ_CHECK(request.pan == *values[4] && request.tilt == *values[5]);
  const std::string& payload = request.payload;
  FUZZ_CHECK(payload.size() <= MESSAGE_BUFFER_SIZE - 2);
  FUZZ_CHECK(payload.find('\0') == std::string::npos);
  FUZZ_CHECK(payload == "TR " + std::string(1, static_cast<char>(request.pan)) +
                            std::string(1, static_cast<char>(request.tilt)) +
                            request.cameraCommand + "\r");
}

void checkConsole(const json& body) {
  std::string line;
  const CommandCheck result = consoleLine(body, &line);
  const auto found = body.find("line");
  bool fits = found != body.end() && found->is_string();
  std::string text;
  if (fits) {
    text = found->get<std::string>();
    // With its CR LF, it must fit the console's buffer.
    fits = text.size() + 2 <= static_cast<size_t>(CONSOLE_LINE_SIZE);
    for (unsigned char c : text) fits = fits && c >= 0x20 && c <= 0x7E;
  }
  FUZZ_CHECK(result.ok == fits);
  if (!result.ok) {
    FUZZ_CHECK(!result.error.empty());
    return;
  }
  FUZZ_CHECK(line == text + "\r\n");
  ConsoleLine console;
  int completed = 0;
  for (char c : line) {
    const ConsoleLineStep step = assembleConsoleByte(console, static_cast<uint8_t>(c));
    FUZZ_CHECK(step != ConsoleLineStep::Dropped);
    if (step == ConsoleLineStep::Complete) {
      ++completed;
      FUZZ_CHECK(std::strcmp(consoleLineText(console), text.c_str()) == 0);
    }
  }
  FUZZ_CHECK(completed == 1);
}

// A value of any kind the page (or anything else) could send.
void putValue(FuzzedDataProvider& input, json& body, const char* name) {
  switch (input.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      return;  // absent
    case 1:
    case 2:
      body[name] = input.ConsumeIntegralInRange<int64_t>(-300, 300);
      return;
    case 3:
      body[name] = input.ConsumeIntegral<int64_t>();
      return;
    case 4:
      body[name] = input.ConsumeIntegral<uint64_t>();
      return;
    case 5:
      body[name] = input.ConsumeFloatingPoint<double>();
      return;
    case 6:
      body[name] = input.ConsumeRandomLengthString(120);
      return;
    case 7:
      body[name] = input.ConsumeBool();
      return;
    case 8:
      body[name] = nullptr;
      return;
    default:
      body[name] = json::array({input.ConsumeIntegral<int>()});
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  json body;
  if (input.ConsumeBool()) {
    const std::string text = input.ConsumeRemainingBytesAsString();
    const CommandCheck parsed = parseBody(text, &body);
    const json reference = json::parse(text, nullptr, false);
    FUZZ_CHECK(parsed.ok == (!reference.is_discarded() && reference.is_object()));
    if (!parsed.ok) {
      FUZZ_CHECK(!parsed.error.empty());
      return 0;
    }
  } else {
    body = json::object();
    for (const char* name : {"value", "pan", "tilt", "r", "g", "b", "tolerance", "line"}) {
      putValue(input, body, name);
    }
    // The body as the page sends it, read as the view reads it.
    json parsed;
    const std::string text = body.dump(-1, ' ', false, json::error_handler_t::replace);
    FUZZ_CHECK(parseBody(text, &parsed).ok);
    body = parsed;
  }
  checkValue(drivePayload, body, DRIVE_LIMIT, true);
  checkValue(steerPayload, body, STEER_LIMIT, false);
  checkServos(body);
  checkTrack(body);
  checkConsole(body);
  return 0;
}
