// CLI11's parse errors in the project's own one-line words.
#include "usage_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::host {
namespace {

// Each case parses its own line with a fresh CLI::App, catches the CLI::ParseError and compares
// what usageWords makes of it with the expected sentence. The cases cover values out of range or
// of the wrong type, unknown arguments and a missing value.
TEST(UsageWords, EachKindOfParseErrorInOneLineOfOurOwn) {
  struct Case {
    std::vector<std::string> args;
    std::string words;
  };
  const Case cases[] = {
      {{"--timeout", "0.5"}, "--timeout takes a number from 1 to 86400, not '0.5'"},
      {{"--port", "70000"}, "--port takes a number from 0 to 65535, not '70000'"},
      {{"--port", "x"}, "--port takes a number from 0 to 65535, not 'x'"},
      {{"--action", "-1"}, "--action takes a number of 0 or more, not '-1'"},
      {{"--seed", "abc"}, "--seed takes a number, not 'abc'"},
      {{"--bogus"}, "unknown argument --bogus"},
      {{"one", "two"}, "unknown arguments one two"},
      {{"--name"}, "--name needs a value"},
  };
  for (const Case& c : cases) {
    CLI::App app;
    double timeout = 0;
    int port = 0, action = 0;
    unsigned seed = 0;
    std::string name;
    app.add_option("--timeout", timeout)->check(CLI::Range(1.0, 86400.0));
    app.add_option("--port", port)->check(CLI::Range(0, 65535));
    app.add_option("--action", action)->check(CLI::NonNegativeNumber);
    // There is no check on this option, so "abc" fails when CLI11 converts it to unsigned, not in
    // a validator.
    app.add_option("--seed", seed);
    app.add_option("--name", name);
    std::string line;
    for (const std::string& arg : c.args) line += (line.empty() ? "" : " ") + arg;
    // Stays as it is when parse throws nothing, so a line accepted by mistake fails the comparison
    // below with a readable text.
    std::string words = "no error";
    try {
      app.parse(line, false);
    } catch (const CLI::ParseError& e) {
      words = usageWords(e);
    }
    EXPECT_EQ(words, c.words) << c.args.front();
  }
}

}  // namespace
}  // namespace orv::host
