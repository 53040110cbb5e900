#include "cmdline/option_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cmdline::Given;

// What a command line left behind, written out so that a case names it in
// one string.
struct Seen {
  int flags = 0;
  bool any = false;
  bool lateAllowed = false;
  std::string name = "-";
  std::vector<std::string> words;

  std::string summary() const {
    std::string text = "flags=" + std::to_string(flags) + " any=" + (any ? "1" : "0") +
                       " name=" + name + " words=";
    for (const std::string& word : words) text += "[" + word + "]";
    return text;
  }
};

std::string countFlag(Seen& seen, const Given&) {
  ++seen.flags;
  return "";
}

std::string takeName(Seen& seen, const Given& given) {
  if (given.value == "bad") return "bad name " + given.name;
  seen.name = given.value;
  return "";
}

std::string takeWord(Seen& seen, const std::string& word) {
  if (word == "late-ok") seen.lateAllowed = true;
  seen.words.push_back(word);
  return "";
}

// Each kind of fault worded so that the case shows which one it was and
// what the reader handed over.
cmdline::CommandLine<Seen> testLine(bool splitsEquals, bool takesWords) {
  return {
      .options =
          {
              {.name = "--flag", .alias = "-f", .apply = countFlag},
              {.name = "--name", .takes = "a name", .apply = takeName},
              {.name = "--any",
               .apply = cmdline::switchSets<&Seen::any>,
               .ignoresInlineValue = true},
              {.name = "--late",
               .takes = "a name",
               .apply = takeName,
               .offered = [](const Seen& seen) { return seen.lateAllowed; }},
          },
      .wording = {
          .unknown = [](const Given& g,
                        const Seen&) { return "unknown " + g.word + " named " + g.name; },
          .missingValue = [](const Given& g) { return "missing " + g.name + " (" + g.takes + ")"; },
          .switchGivenValue = [](const Given& g) { return "switch " + g.word; },
          .notOffered = [](const Given& g,
                           const Seen&) { return "not offered " + g.name + "=" + g.value; },
      },
      .splitsEquals = splitsEquals,
      .takeWord = takesWords ? takeWord : nullptr,
  };
}

TEST(OptionReader, ReadsEachFormAndNamesEachFault) {
  struct Case {
    std::vector<std::string> args;
    std::string outcome;  // the error line, or the summary of what was read
    bool splitsEquals = true;
    bool takesWords = true;
  };
  const Case cases[] = {
      {{}, "flags=0 any=0 name=- words="},
      {{"--flag", "-f"}, "flags=2 any=0 name=- words="},
      {{"--name", "x"}, "flags=0 any=0 name=x words="},
      {{"--name=x=y"}, "flags=0 any=0 name=x=y words="},
      {{"--name="}, "flags=0 any=0 name= words="},
      // The word after an option that takes a value is its value, whatever
      // it looks like.
      {{"--name", "--flag"}, "flags=0 any=0 name=--flag words="},
      {{"--name"}, "missing --name (a name)"},
      {{"--flag=1"}, "switch --flag=1"},
      {{"--any=1"}, "flags=0 any=1 name=- words="},
      {{"--nope=1"}, "unknown --nope=1 named --nope"},
      {{"-f=1"}, "unknown -f=1 named -f=1"},  // only "--" words carry "=value"
      {{"-1", "-", "w"}, "flags=0 any=0 name=- words=[-1][-][w]"},
      {{"--name", "bad"}, "bad name --name"},
      // The first fault ends the reading.
      {{"--flag", "--nope", "--name"}, "unknown --nope named --nope"},
      // An option offered only after a word: its value is taken (or found
      // missing) before it is refused.
      {{"--late", "x"}, "not offered --late=x"},
      {{"--late"}, "missing --late (a name)"},
      {{"late-ok", "--late", "x"}, "flags=0 any=0 name=x words=[late-ok]"},
      {{"--name=x"}, "unknown --name=x named --name=x", false},
      {{"--any=1"}, "unknown --any=1 named --any=1", false},
      {{"w"}, "unknown w named w", true, false},
      {{"-1"}, "unknown -1 named -1", true, false},
  };
  for (const Case& c : cases) {
    Seen seen;
    const std::string error =
        cmdline::readArguments(testLine(c.splitsEquals, c.takesWords), c.args, seen);
    const std::string outcome = error.empty() ? seen.summary() : error;
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(outcome, c.outcome) << shown;
  }
}

TEST(OptionReader, WholeNumbersAreWrittenInFullAndInRange) {
  struct Case {
    const char* text;
    int low, high;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"5", 1, 9, 5},    {"0042", 0, 99, 42},
      {"-5", -9, 9, -5}, {"1", 1, 9, 1},
      {"9", 1, 9, 9},    {"0", 1, 9, {}},
      {"10", 1, 9, {}},  {"", 0, 9, {}},
      {"5x", 0, 9, {}},  {" 5", 0, 9, {}},
      {"+5", 0, 9, {}},  {"5 ", 0, 9, {}},
      {"0x5", 0, 9, {}}, {"2147483648", 0, 2147483647, {}},
      {"-", -9, 9, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cmdline::wholeNumber(c.text, c.low, c.high), c.number) << "'" << c.text << "'";
  }
}

TEST(OptionReader, UsageLinesLineUpTheirText) {
  struct Case {
    const char* name;
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"-x", "does x", "  -x      does x\n"},
      // A name that just fits keeps one blank before the text.
      {"--abcde", "does", "  --abcde does\n"},
      {"--abcdef", "does", "  --abcdef\n          does\n"},
      {"-x", "one\ntwo", "  -x      one\n          two\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(cmdline::usageLine(c.name, c.text, 10), c.line) << c.name;

  // The list has the shown options only, in the table's order.
  cmdline::CommandLine<Seen> line = testLine(true, true);
  line.options[1].shown = "--name N";
  line.options[1].help = "the name";
  line.options[0].shown = "--flag";
  line.options[0].help = "counts";
  EXPECT_EQ(cmdline::optionList(line, 12), "  --flag    counts\n  --name N  the name\n");
}

}  // namespace
