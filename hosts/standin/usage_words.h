// CLI11's parse errors in our own words, one line each, for every program of ours that parses
// its command line with CLI11 (orvdome, orvdome-alpaca, orvdome-sim): "--timeout takes a
// number from 1 to 86400, not 0.5" where CLI11 says "Value 0.5 not in range 1.000000 to
// 86400.000000". A usage error exits with 1 in each of them.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

namespace orv::host {

inline constexpr int kUsageExitCode = 1;

namespace usage_detail {

// "1.000000" -> "1", "0.000001" -> "0.000001"; a bound no one types stays unsaid.
inline std::string bound(const std::string& text) {
  std::string out = text;
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  return out;
}

}  // namespace usage_detail

inline std::string usageWords(const CLI::ParseError& error) {
  const std::string text = error.what();
  std::smatch m;
  static const std::regex range(R"(^(\S+): Value (.*) not in range (\S+) to (\S+)$)");
  static const std::regex convert(R"(^Could not convert: (\S+) = (.*)$)");
  static const std::regex extras(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
  static const std::regex missing(R"(^(\S+): \d+ required \S+ missing$)");
  if (std::regex_match(text, m, range)) {
    const std::string low = usage_detail::bound(m[3]);
    const std::string high = usage_detail::bound(m[4]);
    const bool noTop = std::strtod(high.c_str(), nullptr) > 1e300;
    return m[1].str() + " takes a number " +
           (noTop ? "of " + low + " or more" : "from " + low + " to " + high) + ", not '" +
           m[2].str() + "'";
  }
  if (std::regex_match(text, m, convert))
    return m[1].str() + " takes a number, not '" + m[2].str() + "'";
  if (std::regex_match(text, m, extras)) {
    // CLI11 lists them last first.
    std::istringstream listed(m[1].str());
    std::string words;
    int count = 0;
    for (std::string word; listed >> word; ++count)
      words = word + (words.empty() ? "" : " ") + words;
    return (count == 1 ? "unknown argument " : "unknown arguments ") + words;
  }
  if (std::regex_match(text, m, missing)) return m[1].str() + " needs a value";
  return text;
}

// The error told as `program: words`, and a pointer to --help; the exit code of a usage
// error. Help and version requests are printed as CLI11 prints them, exit 0.
inline int reportUsage(const CLI::App& app, const CLI::ParseError& error, const char* program) {
  if (error.get_exit_code() == 0) return app.exit(error);
  std::cerr << program << ": " << usageWords(error) << "\nRun '" << program
            << " --help' for the options.\n";
  return kUsageExitCode;
}

}  // namespace orv::host
