// The framed message format of the camera and rover command ports.
//
// Inbound (client to bridge): the payload, each 0xFF doubled, then ESCAPE
// TERMINATOR. An ESCAPE followed by any other byte is accepted: both bytes are
// payload. Outbound (bridge to client): ESCAPE TERMINATOR, the reply with each
// 0xFF doubled, ESCAPE TERMINATOR. A status message is the five bytes
// ESCAPE TERMINATOR code ESCAPE TERMINATOR; by its form it is a reply with a
// one-byte payload.
//
// Pure code: bytes in, values out, no globals. Shared by the bridge, the
// simulators and the client. Every record here belongs to one thread; nothing
// is shared.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t ESCAPE = 0xFF;
constexpr uint8_t TERMINATOR = 0x37;  // '7'
constexpr int MESSAGE_BUFFER_SIZE = 100;

constexpr uint8_t STATUS_PARSE_FAILED = 1;
constexpr uint8_t STATUS_DEVICE_TIMEOUT = 2;
constexpr uint8_t STATUS_FLUSH_DONE = 3;
constexpr int STATUS_MESSAGE_SIZE = 5;

// --- Inbound: message assembly ----------------------------------------------
//
// The buffer holds the payload (ESCAPE ESCAPE already reduced to one 0xFF)
// and the closing pair, so the longest payload that completes is 98 bytes.
// When the buffer is full the next byte is dropped and the assembly starts
// again at position 0 without a word; escapePending survives that, so the
// byte stored next at index 0 counts as the partner of an ESCAPE.
//
// Resynchronising: whatever came before, RESYNC_PAIRS messages of just
// ESCAPE TERMINATOR (each may complete as an empty or a garbage message)
// leave the assembly at position 0 with no ESCAPE pending, so the message
// sent next is assembled exactly as sent. Fewer pairs do not always do it:
// a pending ESCAPE near the end of the buffer swallows one pair's ESCAPE and
// the buffer's overflow another's TERMINATOR.
constexpr int RESYNC_PAIRS = 4;

// The assembly state of one command server. The server starts it afresh for
// each client, so a partial message left by one client never joins the
// next client's first message.
struct MessageAssembly {
  uint8_t messageBuffer[MESSAGE_BUFFER_SIZE] = {};
  int position = 0;  // where the next byte is stored, 0..100
  bool escapePending = false;
  // After Complete: the index at which the TERMINATOR was stored. The
  // payload is messageBuffer[0 .. terminatorIndex - 2], zero-terminated.
  int terminatorIndex = 0;
};

// What one byte did to the assembly. Every step but Dropped stored the byte
// at the old position (the caller traces it).
enum class AssemblyStep {
  Dropped,             // the buffer was full: byte dropped, position := 0
  Stored,              // an ordinary byte
  EscapeStarted,       // an ESCAPE, now waiting for its partner
  EscapeDoubled,       // ESCAPE ESCAPE: one payload 0xFF
  EscapeWithOrdinary,  // ESCAPE then another byte: both are payload
  Complete,            // ESCAPE TERMINATOR: the message text is ready
};

// Takes one received byte. On Complete the closing pair's slots are zeroed,
// terminatorIndex is set and position is back at 0, so the text stands at
// messageBuffer until the next byte is assembled. The byte-wise rule is the
// same for both servers; what a server does with the rest of its chunk after
// Complete is its own business. Never touches memory outside the record,
// whatever position holds on entry (a value outside 0..99 counts as a full
// buffer).
AssemblyStep assembleByte(MessageAssembly& assembly, uint8_t byte);

// The payload length of the message just completed (terminatorIndex - 1, at
// least 0), zero bytes included. Only meaningful right after Complete.
int payloadLength(const MessageAssembly& assembly);

// The first three bytes of the buffer and a zero. After Complete, a text
// shorter than three bytes has a zero among them, so it never equals a
// three-character command prefix.
std::array<char, 4> commandPrefix(const MessageAssembly& assembly);

// --- Outbound: framed replies and status messages -----------------------------

constexpr int FRAMED_REPLY_CAPACITY = 128;

// A framed reply built incrementally (the relays stop at a length limit of
// their own, well below the capacity: at most 99 bytes for the camera's, 64
// for the rover's).
struct FramedReply {
  uint8_t bytes[FRAMED_REPLY_CAPACITY] = {};
  int length = 0;  // bytes used, 0..FRAMED_REPLY_CAPACITY
};
// Starts the reply over with ESCAPE TERMINATOR.
void beginReply(FramedReply& reply);
// Appends b, and a second 0xFF after a 0xFF. Always keeps room for the
// closing pair: false, and nothing appended, when b (with its double) would
// not fit in front of it.
bool appendReplyByte(FramedReply& reply, uint8_t b);
// Appends ESCAPE TERMINATOR. After beginReply and any appends it always
// fits; should it not (length tampered with), nothing is written.
void endReply(FramedReply& reply);

std::array<uint8_t, STATUS_MESSAGE_SIZE> statusMessage(uint8_t code);

// The inbound form of a payload, as a client sends it: each 0xFF doubled,
// then ESCAPE TERMINATOR. payload may be null when length is 0.
std::vector<uint8_t> frameCommand(const uint8_t* payload, size_t length);
// The same for a payload held as text (any bytes), framed as text.
std::string frameCommand(std::string_view payload);

// --- Client side: reading what the bridge sends ------------------------------

// Reads the outbound form (framed replies and status messages) from a byte
// stream, as a client does. Bytes outside a frame (the plain text lines that
// line following sends) are handed out as text.
//
// Malformed input, decided here:
// - Outside a frame, an ESCAPE followed by anything but TERMINATOR is
//   dropped (counted in strayEscapes) and the byte after it is taken afresh
//   as a byte outside a frame (text, or an ESCAPE that may open a frame).
//   The bridge never sends 0xFF as text, so such an ESCAPE can only be
//   debris, and dropping it resynchronises on the next ESCAPE TERMINATOR.
// - Inside a frame, an ESCAPE followed by anything but ESCAPE or TERMINATOR
//   keeps both bytes as payload, as the bridge's own assembly does.
class ReplyDecoder {
 public:
  enum class Event { None, Text, Reply };
  // Takes one byte. Reply: reply() holds a complete payload (a status
  // message is a one-byte payload), valid until the next Reply. Text: text()
  // holds the byte outside a frame. None: the byte was framing, payload in
  // progress, or a dropped stray ESCAPE.
  Event feed(uint8_t byte);
  const std::vector<uint8_t>& reply() const { return reply_; }
  uint8_t text() const { return text_; }
  bool insideFrame() const { return state_ != State::Outside; }
  // Stray ESCAPEs dropped outside a frame so far.
  int strayEscapes() const { return strayEscapes_; }

 private:
  enum class State { Outside, SawEscape, Inside, InsideEscape };
  State state_ = State::Outside;
  std::vector<uint8_t> reply_;    // the last complete payload
  std::vector<uint8_t> pending_;  // the payload being read
  uint8_t text_ = 0;
  int strayEscapes_ = 0;
};
