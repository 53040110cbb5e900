// The pieces of marlquin-client's command line that are checked word by
// word: numbers, hex bytes, file name extensions and camera commands. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A whole decimal number (a leading '+' allowed) from low to high.
std::optional<int> parseInt(const std::string& text, int low, int high);

// Appends the bytes of "FF", "0xff" or several at once, "FF640000"; false
// when token is no such thing.
bool parseHexBytes(std::string token, std::vector<uint8_t>* out);

// Whether path ends in extension (".png"), any case, after at least one
// character.
bool hasExtension(const std::string& path, const char* extension);

std::string joinWords(const std::vector<std::string>& words);
std::vector<std::string> splitWords(const std::string& text);

// For a camera command that leaves the camera streaming (its answer is no
// single reply), what to use instead; nullptr for any other command.
const char* streamCommandAdvice(const std::string& name);

// "" when text is a tracking command that track takes, else what is wrong
// with it.
std::string trackCommandProblem(const std::string& text);
