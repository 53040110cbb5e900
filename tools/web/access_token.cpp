#include "tools/web/access_token.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/private_file.h"
#include "platform/random_bytes.h"

namespace {

constexpr size_t TOKEN_BYTES = 16;
constexpr size_t MIN_TOKEN = 16, MAX_TOKEN = 256;

bool urlSafe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '~' || c == '-';
}

}  // namespace

// Each byte gives two digits, high half first, so 0xa7 becomes "a7" and 16 bytes make 32
// characters. When the random source fails, *token is left as it was.
bool makeRandomToken(std::string* token, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!platform::randomBytes(TOKEN_BYTES, &bytes, error)) return false;
  static const char digits[] = "0123456789abcdef";
  token->clear();
  for (uint8_t b : bytes) {
    *token += digits[b >> 4];
    *token += digits[b & 15];
  }
  return true;
}

bool readTokenFile(const std::string& path, std::string* token, std::string* error) {
  platform::SmallFile file;
  // A first line longer than any token is refused by its length anyway.
  const platform::SysResult read = platform::readSmallFile(path, 4 * MAX_TOKEN, &file);
  if (!read.ok) {
    *error = "cannot read the token file " + path + ": " + platform::errorReason(read.error);
    return false;
  }
  if (!file.regular) {
    *error = "the token file " + path + " is not a plain file";
    return false;
  }
  if (file.othersMayRead || file.othersMayWrite) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", file.mode);
    *error = "the token file " + path + " may be " + (file.othersMayRead ? "read" : "written") +
             " by every user (mode " + mode + "); keep it to its owner: chmod 600 " + path;
    return false;
  }
  std::string line = file.text.substr(0, file.text.find('\n'));
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
  if (line.empty()) {
    *error = "the token file " + path + " is empty: its first line must hold the token";
    return false;
  }
  if (line.size() < MIN_TOKEN || line.size() > MAX_TOKEN) {
    *error = "the token in " + path + " must be 16 to 256 characters long (it has " +
             std::to_string(line.size()) + ")";
    return false;
  }
  for (char c : line) {
    if (!urlSafe(c)) {
      *error = "the token in " + path + " may hold only A-Z, a-z, 0-9, '.', '_', '~' and '-'";
      return false;
    }
  }
  *token = line;
  return true;
}

bool createTokenFileIfMissing(const std::string& path, std::string* error) {
  std::string token;
  if (!makeRandomToken(&token, error)) return false;
  const platform::SysResult made = platform::createPrivateFile(path, token + "\n");
  // Something already there (another start made it first) is read as it is.
  if (made.ok || made.error == EEXIST) return true;
  *error = "cannot make the token file " + path + ": " + platform::errorReason(made.error);
  return false;
}

bool tokensMatch(const std::string& expected, const std::string& offered) {
  // Every byte of the offered token is looked at, whatever it holds; a
  // length mismatch is folded into the same result.
  unsigned difference = expected.size() == offered.size() ? 0u : 1u;
  const size_t n = offered.size();
  for (size_t i = 0; i < n; ++i) {
    // The index wraps round a shorter expected token to stay in range; the empty check avoids a
    // modulo by zero.
    const unsigned char want =
        expected.empty() ? 0 : static_cast<unsigned char>(expected[i % expected.size()]);
    difference |= want ^ static_cast<unsigned char>(offered[i]);
  }
  return difference == 0 && !expected.empty();
}
