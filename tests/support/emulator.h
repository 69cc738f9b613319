// Tests that start a built program themselves start it through the emulator of a cross-build
// (qemu-user), which CMake names in ORVDOME_TEST_EMULATOR; without one the program runs
// as it is. The emulator's words are separated by spaces.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#ifndef ORVDOME_TEST_EMULATOR
#define ORVDOME_TEST_EMULATOR ""
#endif

namespace orv::test {

inline std::vector<std::string> throughEmulator(std::vector<std::string> argv,
                                                const std::string& emulator = ORVDOME_TEST_EMULATOR) {
  std::istringstream words(emulator);
  std::vector<std::string> prefix;
  for (std::string word; words >> word;) prefix.push_back(word);
  argv.insert(argv.begin(), prefix.begin(), prefix.end());
  return argv;
}

// The same for a line typed into a shell.
inline std::string shellCommandThroughEmulator(const std::string& program,
                                               const std::string& emulator = ORVDOME_TEST_EMULATOR) {
  std::string line;
  for (const std::string& word : throughEmulator({program}, emulator)) {
    line += (line.empty() ? "" : " ") + word;
  }
  return line;
}

}  // namespace orv::test
