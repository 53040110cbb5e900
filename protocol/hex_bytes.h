// Bytes as the traces, the simulator's event lines and the client show
// them: two upper-case hex digits each, one blank between ("FF 00 01"), or
// as text with the bytes that are no printable ASCII written \xNN.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

inline std::string hexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += HEX_DIGITS[bytes[i] >> 4];
    text += HEX_DIGITS[bytes[i] & 15];
  }
  return text;
}

inline std::string hexBytes(std::string_view bytes) {
  return hexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
  return hexBytes(bytes.data(), bytes.size());
}

// What escapedText does with the bytes where text for people and text that
// must read back differ.
struct Escaping {
  bool keepsLineBreaks = false;  // '\n' and '\t' stay as they are
  enum class CarriageReturn { Escaped, Dropped, LineEnd };
  CarriageReturn carriageReturn = CarriageReturn::Escaped;
  // '\\' is written \x5C too, so that the text tells an escape from the
  // bytes '\', 'x' and two digits.
  bool escapesBackslash = false;
};

// The bytes as text: printable ASCII as it is, every other byte as \xNN
// (two upper-case hex digits), except what `how` keeps.
inline std::string escapedText(std::string_view bytes, Escaping how = {}) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '\r' && how.carriageReturn == Escaping::CarriageReturn::Dropped) continue;
    if (byte == '\r' && how.carriageReturn == Escaping::CarriageReturn::LineEnd) {
      text += '\n';
    } else if ((byte >= 0x20 && byte < 0x7F && !(byte == '\\' && how.escapesBackslash)) ||
               ((byte == '\n' || byte == '\t') && how.keepsLineBreaks)) {
      text += c;
    } else {
      text += "\\x";
      text += HEX_DIGITS[byte >> 4];
      text += HEX_DIGITS[byte & 15];
    }
  }
  return text;
}
