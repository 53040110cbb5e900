#include "tools/client/argument_words.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cmdline/option_reader.h"

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace

std::optional<int> parseInt(const std::string& text, int low, int high) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return cmdline::wholeNumber(digits, low, high);
}

// "FF", "0xff" or several bytes at once, "FF640000".
bool parseHexBytes(std::string token, std::vector<uint8_t>* out) {
  if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
    token.erase(0, 2);
  if (token.empty() || token.size() % 2 != 0) return false;
  for (size_t i = 0; i < token.size(); i += 2) {
    const int high = hexDigit(token[i]), low = hexDigit(token[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

bool hasExtension(const std::string& path, const char* extension) {
  const std::string ext = extension;
  if (path.size() <= ext.size()) return false;
  std::string tail = path.substr(path.size() - ext.size());
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ext;
}

std::string joinWords(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  return words;
}

// Camera commands that leave the camera streaming until it is sent a
// carriage return: their answer is no single reply. The camera reads
// command names in any case.
const char* streamCommandAdvice(const std::string& name) {
  const std::string command = upper(name);
  if (command == "DF") return "DF sends a whole frame: use 'marlquin-client dump -o FILE.png'";
  if (command == "TC" || command == "TW") {
    return "streams tracking packets: use 'marlquin-client track [COMMAND]'";
  }
  if (command == "GM") return "GM streams colour statistics until it is stopped";
  return nullptr;
}

// The tracking command of track: TC with no values (the last colour range)
// or six values from 0 to 255, or TW with values from 0 to 255. An empty
// string when it is one, else what is wrong with it.
std::string trackCommandProblem(const std::string& text) {
  const std::vector<std::string> words = splitWords(text);
  const std::string name = words.empty() ? "" : upper(words[0]);
  if (name != "TC" && name != "TW") {
    return "'" + text + "' is no tracking command: track takes TC or TW and their values";
  }
  for (size_t i = 1; i < words.size(); ++i) {
    if (!cmdline::wholeNumber(words[i], 0, 255)) {
      return "'" + words[i] + "' in '" + text + "': the values must be numbers from 0 to 255";
    }
  }
  if (name == "TC" && words.size() != 1 && words.size() != 7) {
    return "'" + text + "': TC takes no values or six (Rmin Rmax Gmin Gmax Bmin Bmax)";
  }
  return "";
}
