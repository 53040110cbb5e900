// What a recording of the bridge holds: its channels (topic, schema, the
// JSON of each message) and the helpers that turn what the bridge saw into
// those messages. Pure code, shared by the bridge's recorder, the
// simulator's replay and the client's printout.
//
// Every message is a JSON object under a JSON Schema, so that a viewer
// shows and plots it without a plug-in; bytes are base64 in "data", and the
// camera's frames use the raw-image schema that viewers draw
// ("foxglove.RawImage").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recording {

enum class Channel : uint8_t {
  ToCamera,    // bytes the bridge wrote to the camera, one message a write
  FromCamera,  // bytes the bridge read from the camera, one message a read
  ToRover,
  FromRover,
  Clients,      // connect, departure, drop, with the port and the peer
  RoverPacket,  // each rover packet the bridge wrote, as its values
  Tracking,     // each tracking record sent to the tracking client
  Frame,        // each frame dump, as an image
  Steering,     // line following's steering from each camera rectangle
  Trace,        // the trace text, as the debug client sees it
  Recorder,     // the recorder's own news (records dropped)
};
constexpr int CHANNEL_COUNT = 11;

struct ChannelInfo {
  Channel channel;
  const char* topic;
  const char* schemaName;
  const char* schema;  // JSON Schema text
};

// Every channel in the order of Channel.
const std::vector<ChannelInfo>& channels();
const ChannelInfo& channelInfo(Channel channel);
// The channel of a topic, if it is one of ours.
std::optional<Channel> channelOfTopic(std::string_view topic);
bool isSerialChannel(Channel channel);

// The name of the metadata record that describes the session, and of the
// one written when a recording ends.
constexpr const char* SESSION_METADATA = "marlquin session";
constexpr const char* END_METADATA = "marlquin recording end";

// The JSON of each channel's message.
std::string serialJson(const uint8_t* bytes, size_t length);
enum class ClientEventKind : uint8_t { Connect, Departure, Drop };
std::string clientEventJson(ClientEventKind kind, int port, std::string_view peer,
                            std::string_view reason);
std::string roverPacketJson(const uint8_t* packet);  // REQUIRES: 9 bytes, a good packet
std::string trackingJson(const uint8_t* record);     // REQUIRES: 10 bytes
// The dumped frame (as the dump client gets it, from the camera's ACK to its
// prompt) as an 80 x 143 RGB image, rows top down; a frame cut short leaves
// its missing pixels black. timeNs: the receive time.
std::string frameImageJson(const uint8_t* frame, size_t length, uint64_t timeNs);
std::string steeringJson(int x1, int x2, int steering);
std::string traceJson(const char* text, size_t length);
std::string droppedJson(uint64_t dropped);

// Finds the rover packets in the bytes written to the rover, across writes:
// a packet split over two writes is found when its last byte comes.
class RoverPacketScanner {
 public:
  // Feeds bytes; each good packet found is appended (9 bytes each).
  void feed(const uint8_t* bytes, size_t length, std::vector<std::vector<uint8_t>>* packets);

 private:
  std::vector<uint8_t> held_;
};

// JSON text pieces.
std::string jsonString(std::string_view text);
std::string base64(const uint8_t* bytes, size_t length);
// False on text that is not base64.
bool fromBase64(std::string_view text, std::vector<uint8_t>* out);

// The value of a top-level field of a message's JSON: a string's text
// unescaped, a number as its text; nullopt when the field is missing. Good
// enough for the messages above, whose fields are flat.
std::optional<std::string> jsonField(std::string_view json, std::string_view name);

}  // namespace recording
