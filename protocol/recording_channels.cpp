#include "protocol/recording_channels.h"

#include <cstdio>

#include "protocol/frame_format.h"
#include "protocol/rover_packet.h"
#include "protocol/tracking_record.h"

namespace recording {

namespace {

constexpr const char* SERIAL_SCHEMA =
    R"({"type":"object","title":"Serial bytes","properties":{)"
    R"("data":{"type":"string","contentEncoding":"base64","description":"the bytes of one read or write"},)"
    R"("length":{"type":"integer"}}})";

const std::vector<ChannelInfo> CHANNELS = {
    {Channel::ToCamera, "/serial/to_camera", "marlquin.SerialBytes", SERIAL_SCHEMA},
    {Channel::FromCamera, "/serial/from_camera", "marlquin.SerialBytes", SERIAL_SCHEMA},
    {Channel::ToRover, "/serial/to_rover", "marlquin.SerialBytes", SERIAL_SCHEMA},
    {Channel::FromRover, "/serial/from_rover", "marlquin.SerialBytes", SERIAL_SCHEMA},
    {Channel::Clients, "/clients", "marlquin.ClientEvent",
     R"({"type":"object","title":"Client event","properties":{)"
     R"("event":{"type":"string","enum":["connect","departure","drop"]},)"
     R"("port":{"type":"integer"},"peer":{"type":"string"},"reason":{"type":"string"}}})"},
    {Channel::RoverPacket, "/rover/packet", "marlquin.RoverPacket",
     R"({"type":"object","title":"Rover packet","properties":{)"
     R"("drive":{"type":"integer","description":"signed"},)"
     R"("steering":{"type":"integer","description":"signed"},"spare":{"type":"integer"},)"
     R"("pan":{"type":"integer"},"tilt":{"type":"integer"},"mask":{"type":"integer"}}})"},
    {Channel::Tracking, "/camera/tracking", "marlquin.TrackingRecord",
     R"({"type":"object","title":"Tracking record","properties":{)"
     R"("pan":{"type":"integer"},"tilt":{"type":"integer"},"mx":{"type":"integer"},)"
     R"("my":{"type":"integer"},"width":{"type":"integer"},"height":{"type":"integer"},)"
     R"("pixels":{"type":"integer"},"confidence":{"type":"integer"}}})"},
    {Channel::Frame, "/camera/frame", "foxglove.RawImage",
     R"({"type":"object","title":"foxglove.RawImage","properties":{)"
     R"("timestamp":{"type":"object","properties":{"sec":{"type":"integer"},"nsec":{"type":"integer"}}},)"
     R"("frame_id":{"type":"string"},"width":{"type":"integer"},"height":{"type":"integer"},)"
     R"("encoding":{"type":"string"},"step":{"type":"integer"},)"
     R"("data":{"type":"string","contentEncoding":"base64"}}})"},
    {Channel::Steering, "/follow/steering", "marlquin.Steering",
     R"({"type":"object","title":"Line following steering","properties":{)"
     R"("x1":{"type":"integer"},"x2":{"type":"integer"},"steering":{"type":"integer"}}})"},
    {Channel::Trace, "/trace", "marlquin.Trace",
     R"({"type":"object","title":"Trace text","properties":{"text":{"type":"string"}}})"},
    {Channel::Recorder, "/recorder", "marlquin.RecorderNews",
     R"({"type":"object","title":"Recorder","properties":{)"
     R"("dropped":{"type":"integer","description":"records dropped so far: the queue was full"}}})"},
};

std::string number(long long value) { return std::to_string(value); }

constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

const std::vector<ChannelInfo>& channels() { return CHANNELS; }

const ChannelInfo& channelInfo(Channel channel) { return CHANNELS[static_cast<size_t>(channel)]; }

std::optional<Channel> channelOfTopic(std::string_view topic) {
  for (const ChannelInfo& info : CHANNELS) {
    if (topic == info.topic) return info.channel;
  }
  return std::nullopt;
}

bool isSerialChannel(Channel channel) {
  return channel == Channel::ToCamera || channel == Channel::FromCamera ||
         channel == Channel::ToRover || channel == Channel::FromRover;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte >= 0x7F) {
          // The trace is bytes, not UTF-8: each byte outside printable ASCII
          // is its own code point, so the text reads back byte for byte.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string base64(const uint8_t* bytes, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    const uint32_t a = bytes[i];
    const uint32_t b = i + 1 < length ? bytes[i + 1] : 0;
    const uint32_t c = i + 2 < length ? bytes[i + 2] : 0;
    const uint32_t triple = (a << 16) | (b << 8) | c;
    out += BASE64_ALPHABET[(triple >> 18) & 63];
    out += BASE64_ALPHABET[(triple >> 12) & 63];
    out += i + 1 < length ? BASE64_ALPHABET[(triple >> 6) & 63] : '=';
    out += i + 2 < length ? BASE64_ALPHABET[triple & 63] : '=';
  }
  return out;
}

bool fromBase64(std::string_view text, std::vector<uint8_t>* out) {
  out->clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + static_cast<size_t>(j)];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        values[j] = 0;
        ++padding;
      } else if (padding > 0 || (values[j] = base64Value(c)) < 0) {
        return false;
      }
    }
    const uint32_t triple =
        (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12) |
        (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    out->push_back(static_cast<uint8_t>(triple >> 16));
    if (padding < 2) out->push_back(static_cast<uint8_t>(triple >> 8));
    if (padding < 1) out->push_back(static_cast<uint8_t>(triple));
  }
  return true;
}

std::string serialJson(const uint8_t* bytes, size_t length) {
  return R"({"data":")" + base64(bytes, length) + R"(","length":)" +
         number(static_cast<long long>(length)) + "}";
}

std::string clientEventJson(ClientEventKind kind, int port, std::string_view peer,
                            std::string_view reason) {
  const char* name = kind == ClientEventKind::Connect     ? "connect"
                     : kind == ClientEventKind::Departure ? "departure"
                                                          : "drop";
  return R"({"event":")" + std::string(name) + R"(","port":)" + number(port) + R"(,"peer":)" +
         jsonString(peer) + R"(,"reason":)" + jsonString(reason) + "}";
}

std::string roverPacketJson(const uint8_t* packet) {
  RoverCommand command{};
  parseRoverPacket(packet, &command);
  return R"({"drive":)" + number(static_cast<int8_t>(command.drive)) + R"(,"steering":)" +
         number(static_cast<int8_t>(command.steering)) + R"(,"spare":)" + number(command.spare) +
         R"(,"pan":)" + number(command.pan) + R"(,"tilt":)" + number(command.tilt) + R"(,"mask":)" +
         number(command.mask) + "}";
}

std::string trackingJson(const uint8_t* record) {
  TrackingRecordFields fields{};
  parseTrackingRecord(record, &fields);
  return R"({"pan":)" + number(fields.pan) + R"(,"tilt":)" + number(fields.tilt) + R"(,"mx":)" +
         number(fields.mx) + R"(,"my":)" + number(fields.my) + R"(,"width":)" +
         number(fields.width) + R"(,"height":)" + number(fields.height) + R"(,"pixels":)" +
         number(fields.pixels) + R"(,"confidence":)" + number(fields.confidence) + "}";
}

std::string frameImageJson(const uint8_t* frame, size_t length, uint64_t timeNs) {
  // The camera sends column after column, each its rows top down: a start
  // mark, then per column a mark and its rows as R G B, then an end mark.
  // What the dump kept before the start mark (the camera's "ACK\r") is
  // skipped.
  constexpr size_t COLUMN_BYTES = 1 + CAMERA_ROWS * 3;
  size_t start = 0;
  while (start < length && frame[start] != FRAME_START_MARK) ++start;
  std::vector<uint8_t> pixels(static_cast<size_t>(CAMERA_COLUMNS * CAMERA_ROWS * 3), 0);
  for (size_t column = 0; column < CAMERA_COLUMNS; ++column) {
    for (size_t row = 0; row < CAMERA_ROWS; ++row) {
      const size_t from = start + 1 + column * COLUMN_BYTES + 1 + row * 3;
      if (from + 3 > length) continue;
      const size_t to = (row * CAMERA_COLUMNS + column) * 3;
      for (size_t k = 0; k < 3; ++k) pixels[to + k] = frame[from + k];
    }
  }
  return R"({"timestamp":{"sec":)" + number(static_cast<long long>(timeNs / 1'000'000'000)) +
         R"(,"nsec":)" + number(static_cast<long long>(timeNs % 1'000'000'000)) +
         R"(},"frame_id":"camera","width":)" + number(CAMERA_COLUMNS) + R"(,"height":)" +
         number(CAMERA_ROWS) + R"(,"encoding":"rgb8","step":)" + number(CAMERA_COLUMNS * 3) +
         R"(,"data":")" + base64(pixels.data(), pixels.size()) + "\"}";
}

std::string steeringJson(int x1, int x2, int steering) {
  return R"({"x1":)" + number(x1) + R"(,"x2":)" + number(x2) + R"(,"steering":)" +
         number(steering) + "}";
}

std::string traceJson(const char* text, size_t length) {
  return R"({"text":)" + jsonString(std::string_view(text, length)) + "}";
}

std::string droppedJson(uint64_t dropped) {
  return R"({"dropped":)" + number(static_cast<long long>(dropped)) + "}";
}

void RoverPacketScanner::feed(const uint8_t* bytes, size_t length,
                              std::vector<std::vector<uint8_t>>* packets) {
  for (size_t i = 0; i < length; ++i) {
    if (held_.empty() && bytes[i] != ROVER_PACKET_MARK) continue;
    held_.push_back(bytes[i]);
    if (held_.size() < ROVER_PACKET_SIZE) continue;
    if (parseRoverPacket(held_.data(), nullptr)) {
      packets->push_back(held_);
      held_.clear();
      continue;
    }
    // No packet from this mark: look again from the next one among the
    // held bytes.
    size_t next = 1;
    while (next < held_.size() && held_[next] != ROVER_PACKET_MARK) ++next;
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(next));
  }
}

std::optional<std::string> jsonField(std::string_view json, std::string_view name) {
  const std::string key = "\"" + std::string(name) + "\":";
  // Only top-level fields: a key is looked for outside strings at depth 1.
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    if (c != '"') continue;
    if (depth == 1 && json.substr(i, key.size()) == key) {
      size_t at = i + key.size();
      if (at < json.size() && json[at] == '"') {
        std::string value;
        for (++at; at < json.size() && json[at] != '"'; ++at) {
          if (json[at] != '\\' || at + 1 >= json.size()) {
            value += json[at];
            continue;
          }
          const char escaped = json[++at];
          if (escaped == 'n')
            value += '\n';
          else if (escaped == 'r')
            value += '\r';
          else if (escaped == 't')
            value += '\t';
          else if (escaped == 'u' && at + 4 < json.size()) {
            int code = 0;
            for (size_t k = 1; k <= 4; ++k) {
              const char h = json[at + k];
              const int digit = h >= '0' && h <= '9'   ? h - '0'
                                : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                       : 0;
              code = code * 16 + digit;
            }
            value += static_cast<char>(code);
            at += 4;
          } else {
            value += escaped;
          }
        }
        return value;
      }
      size_t end = at;
      while (end < json.size() && json[end] != ',' && json[end] != '}') ++end;
      return std::string(json.substr(at, end - at));
    }
    inString = true;
  }
  return std::nullopt;
}

}  // namespace recording
