#include "cmdline/option_reader.h"

#include <cctype>
#include <charconv>

namespace cmdline {

bool isOptionWord(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

Given splitOptionWord(const std::string& word, bool splitsEquals) {
  Given given;
  given.word = word;
  given.name = word;
  if (splitsEquals && word.rfind("--", 0) == 0) {
    const size_t equals = word.find('=');
    if (equals != std::string::npos) {
      given.name = word.substr(0, equals);
      given.value = word.substr(equals + 1);
      given.inlineValue = true;
    }
  }
  return given;
}

std::optional<int> wholeNumber(std::string_view text, int low, int high) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string usageLine(const std::string& name, const std::string& text, size_t column) {
  std::string line = "  " + name;
  if (line.size() > column - 1) {
    line += "\n" + std::string(column - 1, ' ');
  } else {
    line.resize(column - 1, ' ');
  }
  line += ' ';
  for (const char c : text) {
    line += c;
    if (c == '\n') line += std::string(column, ' ');
  }
  return line + "\n";
}

}  // namespace cmdline
