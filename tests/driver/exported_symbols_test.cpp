// The built plug-in exports the two entry points and nothing else: its dynamic symbol table,
// as nm reads it, holds no other defined symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// Names of the defined dynamic symbols of a library; fails the test when nm cannot be run.
std::set<std::string> definedDynamicSymbols(const std::string& library) {
  const std::string command =
      std::string("'") + ORVDOME_NM + "' -D --defined-only '" + library + "'";
  std::set<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return names;
  }
  std::string output;
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe)) output += chunk;
  EXPECT_EQ(pclose(pipe), 0) << command;

  // Each line is "address type name"; the name is the last field.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field, last;
    while (fields >> field) last = field;
    if (!last.empty()) names.insert(last);
  }
  return names;
}

TEST(PluginExports, OnlyTheTwoEntryPointsAreDefined) {
  EXPECT_EQ(definedDynamicSymbols(ORVDOME_PLUGIN_PATH),
            (std::set<std::string>{"sbPlugInFactory2", "sbPlugInName2"}));
}

}  // namespace
