// One reader for the command lines of every Marlquin program. A program
// writes its options as one table (each option's names, the value it takes,
// what it does, the function that takes it); the reader goes through the
// words, and the same table gives the option list of the usage text.
//
// Each program keeps its own wording for what the reader finds wrong (a
// missing value, a value given to a switch, an unknown option): users and
// scripts know each program's messages, so the reader says nothing itself.
// Pure: no output, no exit, so a table of cases tests it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cmdline {

// An option word as the reader took it, and the value that came with it.
struct Given {
  std::string word;          // as typed: "--port-base=6000"
  std::string name;          // the name as typed, without "=value": "--port-base", "-o"
  bool inlineValue = false;  // the value came after '=' in the word itself
  std::string value;
  std::string takes;  // the option's own `takes`, for its messages
};

template <class Target>
struct Option {
  const char* name;
  const char* alias = nullptr;  // another name ("-h"), or nullptr
  // What its value must be, as the messages say it ("a number from 1 to
  // 65531"); empty: a switch, which takes no value.
  std::string takes = {};
  // Takes the option and its value: "" when good, else the error line.
  std::string (*apply)(Target&, const Given&) = nullptr;
  // For the usage's list: the option as shown ("--port-base N") and what it
  // does, where a line end goes on under the text. nullptr: not listed.
  const char* shown = nullptr;
  const char* help = nullptr;
  // Whether the option may come where the reader is now (the client's
  // options of one subcommand); nullptr: anywhere.
  bool (*offered)(const Target&) = nullptr;
  // A switch that also takes "--name=anything" as itself.
  bool ignoresInlineValue = false;
};

// A program's words for what the reader finds wrong; each gives the line.
template <class Target>
struct Wording {
  std::string (*unknown)(const Given&, const Target&);
  std::string (*missingValue)(const Given&);  // the last word wants a value
  std::string (*switchGivenValue)(const Given&);
  std::string (*notOffered)(const Given&, const Target&) = nullptr;  // see Option::offered
};

template <class Target>
struct CommandLine {
  std::vector<Option<Target>> options;
  Wording<Target> wording;
  // Whether "--name=value" is read as "--name value".
  bool splitsEquals = true;
  // Takes a word that is no option (a subcommand, its arguments): "" or the
  // error line. nullptr: such a word is an unknown option too.
  std::string (*takeWord)(Target&, const std::string&) = nullptr;
};

// A leading '-' marks an option; "-" alone and "-1" (a negative number, a
// camera argument) are words.
bool isOptionWord(const std::string& word);

// The word as an option: its name and, when splitsEquals and the word is
// "--name=value", the value.
Given splitOptionWord(const std::string& word, bool splitsEquals);

// A whole decimal number from low to high, written in full ("-5", "0042";
// not "", "5x", " 5" or a number past int).
std::optional<int> wholeNumber(std::string_view text, int low, int high);

// "  NAME<blanks>TEXT\n" with TEXT from column `column` (counted from 0) on,
// or on the next line when NAME leaves no blank before it; each line end in
// TEXT goes on at the same column.
std::string usageLine(const std::string& name, const std::string& text, size_t column);

template <class Member>
struct FieldOf;
template <class Target, class Field>
struct FieldOf<Field Target::*> {
  using TargetType = Target;
};

// The apply of a switch that sets a flag: .apply = switchSets<&Options::headless>.
template <auto flag, bool to = true>
std::string switchSets(typename FieldOf<decltype(flag)>::TargetType& target, const Given&) {
  target.*flag = to;
  return "";
}

// The apply of an option whose value is kept as typed, "" included:
// .apply = valueSets<&SimOptions::replayPath>.
template <auto field>
std::string valueSets(typename FieldOf<decltype(field)>::TargetType& target, const Given& given) {
  target.*field = given.value;
  return "";
}

template <class Target>
const Option<Target>* findOption(const CommandLine<Target>& line, const std::string& name) {
  for (const Option<Target>& option : line.options) {
    if (name == option.name || (option.alias != nullptr && name == option.alias)) return &option;
  }
  return nullptr;
}

// Reads the arguments after the program's name into target, in order, up to
// the first fault; "" or the error line.
template <class Target>
std::string readArguments(const CommandLine<Target>& line, const std::vector<std::string>& args,
                          Target& target) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (!isOptionWord(args[i]) && line.takeWord != nullptr) {
      if (std::string error = line.takeWord(target, args[i]); !error.empty()) return error;
      continue;
    }
    Given given = splitOptionWord(args[i], line.splitsEquals);
    const Option<Target>* option = findOption(line, given.name);
    if (option == nullptr) return line.wording.unknown(given, target);
    given.takes = option->takes;
    if (option->takes.empty()) {
      if (given.inlineValue && !option->ignoresInlineValue) {
        return line.wording.switchGivenValue(given);
      }
    } else if (!given.inlineValue) {
      // The next word is the value, whatever it looks like.
      if (i + 1 >= args.size()) return line.wording.missingValue(given);
      given.value = args[++i];
    }
    if (option->offered != nullptr && !option->offered(target)) {
      return line.wording.notOffered(given, target);
    }
    if (std::string error = option->apply(target, given); !error.empty()) return error;
  }
  return "";
}

// The usage's list of the options that are shown, in the table's order.
template <class Target>
std::string optionList(const CommandLine<Target>& line, size_t column) {
  std::string text;
  for (const Option<Target>& option : line.options) {
    if (option.shown != nullptr) text += usageLine(option.shown, option.help, column);
  }
  return text;
}

}  // namespace cmdline
