// Bytes from the kernel's random source, for secrets such as the web view's
// access token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// n bytes from getrandom(2) (the pool behind /dev/urandom). False and
// *error (the system's reason) when the kernel gave none.
bool randomBytes(size_t n, std::vector<uint8_t>* out, std::string* error);

}  // namespace platform
