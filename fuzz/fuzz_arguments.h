// Command lines for the fuzz targets of the option parsers: words that the
// parser knows (its options and values that mean something to it), each
// alone or joined to a value with '=', and words of any bytes, as a shell
// would pass them (no zero byte: an argument is a C string).
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

inline std::string fuzzedWord(FuzzedDataProvider& input, const std::vector<std::string>& known) {
  std::string word;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
      word = known[input.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
      break;
    case 2:
      word = known[input.ConsumeIntegralInRange<size_t>(0, known.size() - 1)] + "=" +
             input.ConsumeRandomLengthString(24);
      break;
    default:
      word = input.ConsumeRandomLengthString(40);
      break;
  }
  for (char& c : word) {
    if (c == '\0') c = ' ';
  }
  return word;
}

inline std::vector<std::string> fuzzedArguments(FuzzedDataProvider& input,
                                                const std::vector<std::string>& known) {
  std::vector<std::string> arguments;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 12);
  for (size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
    arguments.push_back(fuzzedWord(input, known));
  }
  return arguments;
}

// A refusal says something, in one line unless it shows an argument that
// itself holds a line end (arguments are shown as typed).
inline bool isOneLine(const std::string& error, const std::vector<std::string>& arguments) {
  if (error.empty()) return false;
  for (const std::string& argument : arguments) {
    if (argument.find('\n') != std::string::npos) return true;
  }
  return error.find('\n') == std::string::npos;
}
