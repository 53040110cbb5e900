// Bytes as the traces, the simulator's event lines and the client show
// them: two upper-case hex digits each, one blank between ("FF 00 01").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline std::string hexBytes(const uint8_t* bytes, size_t count) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += DIGITS[bytes[i] >> 4];
    text += DIGITS[bytes[i] & 15];
  }
  return text;
}

inline std::string hexBytes(std::string_view bytes) {
  return hexBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string hexBytes(const std::vector<uint8_t>& bytes) {
  return hexBytes(bytes.data(), bytes.size());
}
