// The README's "Run it" commands, typed in order into an interactive shell on a
// pseudo-terminal as a reader would type them, so that the test breaks when they stop
// working. The shell starts in a folder where "build" is this build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "terminal_shell.h"

namespace orv::e2e {
namespace {

// The indented blocks of the README's section `title`, one list of lines per block, each
// line without its trailing comment.
std::vector<std::vector<std::string>> readmeBlocks(const std::string& title) {
  std::ifstream in(ORVDOME_README);
  std::vector<std::vector<std::string>> blocks;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## " + title;
      inBlock = false;
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("    ", 0) != 0) {
      inBlock = false;
      continue;
    }
    if (!inBlock) blocks.emplace_back();
    inBlock = true;
    std::string command = line.substr(4);
    const std::size_t comment = command.find("  #");
    if (comment != std::string::npos) command.erase(comment);
    while (!command.empty() && command.back() == ' ') command.pop_back();
    blocks.back().push_back(command);
  }
  return blocks;
}

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at))
    text.replace(at, what.size(), with), at += with.size();
  return text;
}

class ReadmeShell : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::string(ORVDOME_TEST_EMULATOR).empty())
      GTEST_SKIP() << "the README's commands run the programs natively";
    std::filesystem::create_directory_symlink(ORVDOME_BUILD_DIR, home.file("build"));
  }

  // Types `line`, then asks the shell for its exit code: the output in between.
  std::string run(const std::string& line, int expectedExit = 0) {
    const std::size_t mark = shell.screen.size();
    shell.type(line + "; echo \"rc=$?\"");
    // The shell's echo of the line holds "rc=$?", never a digit after the "=": the first
    // "rc=" with a number is the answer, wherever the prompt left it on the line.
    const std::string code = shell.waitFor("rc=([0-9]+)", mark, 30000);
    EXPECT_EQ(code, std::to_string(expectedExit)) << line << "\n" << shell.screen.substr(mark);
    return shell.screen.substr(mark);
  }

  ChildHome home;
  orv::test::TerminalShell shell{home.path()};
};

TEST_F(ReadmeShell, RunItCommandsWorkTypedInOrder) {
  ASSERT_TRUE(shell.started());
  const auto blocks = readmeBlocks("Run it");
  ASSERT_GE(blocks.size(), 2u);
  // The settings stay in this test's folder.
  run("export XDG_CONFIG_HOME=" + home.file("config") + " HOME=" + home.path().string());

  std::string port;
  for (const std::string& line : blocks[0]) {
    if (line.rfind("cmake ", 0) == 0) continue;  // the build is this one
    SCOPED_TRACE(line);
    if (line.back() == '&') {
      const std::size_t mark = shell.screen.size();
      shell.type(line);
      port = shell.waitFor("TCP:127\\.0\\.0\\.1:([0-9]+)", mark);
      ASSERT_FALSE(port.empty()) << shell.screen;
      shell.type("echo job=$!");
      const std::string job = shell.waitFor("\njob=([0-9]+)", mark);
      ASSERT_FALSE(job.empty()) << shell.screen;
      shell.noteJob(static_cast<pid_t>(std::stoi(job)));
      continue;
    }
    ASSERT_FALSE(port.empty()) << "the simulator comes first";
    const std::string shown = run(replaced(line, "PORT", port));
    if (line.find(" goto 123.4") != std::string::npos) {
      EXPECT_NE(shown.find("goto 123.4: done"), std::string::npos) << shown;
    }
  }

  // A few of the commands listed next, by the name the README gives them.
  const std::vector<std::string>& listed = blocks[1];
  ASSERT_FALSE(listed.empty());
  const std::string& synopsis = listed.front();
  for (const char* name : {"info", "status"}) {
    ASSERT_NE(synopsis.find(std::string(" ") + name + " "), std::string::npos) << synopsis;
    SCOPED_TRACE(name);
    run(std::string("orvdome ") + name);
  }
  EXPECT_NE(run("orvdome status").find("123.4"), std::string::npos) << shell.screen;
  for (const std::string& line : listed) {
    if (line != "orvdome settings" && line != "orvdome --version") continue;
    SCOPED_TRACE(line);
    const std::string shown = run(line);
    if (line == "orvdome settings") {
      EXPECT_NE(shown.find("homePosition"), std::string::npos) << shown;
    }
  }
  run("kill %1");
}

}  // namespace
}  // namespace orv::e2e
