// CRC-32 (the zlib and PNG polynomial, reflected 0xEDB88320), the check
// that recordings carry over their chunks and sections. Pure code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mcap {

// The CRC of bytes, continued from an earlier one (0 to begin):
// crc32(crc32(0, a), b) is the CRC of a followed by b.
uint32_t crc32(uint32_t crc, const uint8_t* bytes, size_t length);

}  // namespace mcap
