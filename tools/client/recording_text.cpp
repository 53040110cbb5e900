#include "tools/client/recording_text.h"

#include <cstdio>

#include "protocol/hex_bytes.h"
#include "protocol/recording_channels.h"

std::string messageLine(const mcap::Recording& recording, const mcap::ReadMessage& message,
                        uint64_t firstTime) {
  const uint64_t since = message.logTime >= firstTime ? message.logTime - firstTime : 0;
  char time[32];
  std::snprintf(time, sizeof time, "%llu.%06llu",
                static_cast<unsigned long long>(since / 1000000000),
                static_cast<unsigned long long>(since % 1000000000 / 1000));
  const std::string& topic = mcap::topicOf(recording, message);
  std::string line = std::string(time) + " " + (topic.empty() ? "?" : topic) + " ";
  const std::string json(message.data.begin(), message.data.end());
  const auto channel = recording::channelOfTopic(topic);
  if (channel && recording::isSerialChannel(*channel)) {
    std::vector<uint8_t> bytes;
    const auto data = recording::jsonField(json, "data");
    if (data && recording::fromBase64(*data, &bytes)) return line + hexBytes(bytes);
  } else if (channel == recording::Channel::Trace) {
    if (const auto text = recording::jsonField(json, "text")) {
      return line + recording::jsonString(*text);
    }
  } else if (channel == recording::Channel::Frame) {
    const auto width = recording::jsonField(json, "width");
    const auto height = recording::jsonField(json, "height");
    const auto encoding = recording::jsonField(json, "encoding");
    if (width && height && encoding)
      return line + "image " + *width + "x" + *height + " " + *encoding;
  }
  return line + json;
}
