#include "protocol/framing.h"

AssemblyStep assembleByte(MessageAssembly& assembly, uint8_t byte) {
  // A full buffer: the byte is lost and the next one starts at 0. The
  // pending ESCAPE, if any, carries over on purpose.
  if (assembly.position < 0 || assembly.position >= MESSAGE_BUFFER_SIZE) {
    assembly.position = 0;
    return AssemblyStep::Dropped;
  }
  assembly.messageBuffer[assembly.position] = byte;

  if (!assembly.escapePending) {
    assembly.escapePending = byte == ESCAPE;
    assembly.position += 1;
    return assembly.escapePending ? AssemblyStep::EscapeStarted : AssemblyStep::Stored;
  }

  assembly.escapePending = false;
  if (byte == ESCAPE) {
    // The first ESCAPE, at position - 1, stays as the payload's 0xFF; the
    // next byte takes this slot.
    return AssemblyStep::EscapeDoubled;
  }
  if (byte == TERMINATOR) {
    assembly.messageBuffer[assembly.position] = 0;
    // At position 0 the ESCAPE was stored before an overflow and is gone.
    if (assembly.position > 0) assembly.messageBuffer[assembly.position - 1] = 0;
    assembly.terminatorIndex = assembly.position;
    assembly.position = 0;
    return AssemblyStep::Complete;
  }
  assembly.position += 1;
  return AssemblyStep::EscapeWithOrdinary;
}

int payloadLength(const MessageAssembly& assembly) {
  return assembly.terminatorIndex > 0 ? assembly.terminatorIndex - 1 : 0;
}

std::array<char, 4> commandPrefix(const MessageAssembly& assembly) {
  return {static_cast<char>(assembly.messageBuffer[0]),
          static_cast<char>(assembly.messageBuffer[1]),
          static_cast<char>(assembly.messageBuffer[2]), '\0'};
}

namespace {

// Room left in front of the closing pair.
int roomBeforeEnd(const FramedReply& reply) { return FRAMED_REPLY_CAPACITY - 2 - reply.length; }

}  // namespace

void beginReply(FramedReply& reply) {
  reply.bytes[0] = ESCAPE;
  reply.bytes[1] = TERMINATOR;
  reply.length = 2;
}

bool appendReplyByte(FramedReply& reply, uint8_t b) {
  const int needed = b == ESCAPE ? 2 : 1;
  if (reply.length < 0 || roomBeforeEnd(reply) < needed) return false;
  reply.bytes[reply.length++] = b;
  if (b == ESCAPE) reply.bytes[reply.length++] = ESCAPE;
  return true;
}

void endReply(FramedReply& reply) {
  if (reply.length < 0 || reply.length > FRAMED_REPLY_CAPACITY - 2) return;
  reply.bytes[reply.length++] = ESCAPE;
  reply.bytes[reply.length++] = TERMINATOR;
}

std::array<uint8_t, STATUS_MESSAGE_SIZE> statusMessage(uint8_t code) {
  return {ESCAPE, TERMINATOR, code, ESCAPE, TERMINATOR};
}

std::vector<uint8_t> frameCommand(const uint8_t* payload, size_t length) {
  std::vector<uint8_t> framed;
  framed.reserve(length + 2);
  for (size_t i = 0; i < length; ++i) {
    framed.push_back(payload[i]);
    if (payload[i] == ESCAPE) framed.push_back(ESCAPE);
  }
  framed.push_back(ESCAPE);
  framed.push_back(TERMINATOR);
  return framed;
}

std::string frameCommand(std::string_view payload) {
  const std::vector<uint8_t> framed =
      frameCommand(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return std::string(framed.begin(), framed.end());
}

ReplyDecoder::Event ReplyDecoder::feed(uint8_t byte) {
  switch (state_) {
    case State::Outside:
      if (byte == ESCAPE) {
        state_ = State::SawEscape;
        return Event::None;
      }
      text_ = byte;
      return Event::Text;

    case State::SawEscape:
      if (byte == TERMINATOR) {
        state_ = State::Inside;
        pending_.clear();
        return Event::None;
      }
      // A stray ESCAPE: drop it and take this byte as if it came first.
      ++strayEscapes_;
      state_ = State::Outside;
      return feed(byte);

    case State::Inside:
      if (byte == ESCAPE) {
        state_ = State::InsideEscape;
      } else {
        pending_.push_back(byte);
      }
      return Event::None;

    case State::InsideEscape:
      if (byte == TERMINATOR) {
        state_ = State::Outside;
        reply_.swap(pending_);
        pending_.clear();
        return Event::Reply;
      }
      state_ = State::Inside;
      pending_.push_back(ESCAPE);
      if (byte != ESCAPE) pending_.push_back(byte);
      return Event::None;
  }
  return Event::None;
}
