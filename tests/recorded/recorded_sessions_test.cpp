// Recorded sessions as regression tests: each trace in sessions/ is a whole session of a
// host, recorded with --trace. The dome session writes what the host asked (its steps) and
// what came of it (their results) into the trace beside the bytes; here each session is
// replayed through the loaded plug-in with the replay serial service, its steps made again,
// and every result compared with the recorded one. A user's trace becomes such a test by
// copying it into sessions/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "session_replay.h"

namespace orv::host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> recordedTraces() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(ORVDOME_RECORDED_SESSIONS))
    if (entry.path().extension() == ".trace") names.push_back(entry.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RecordedSession : public ::testing::TestWithParam<std::string> {};

TEST_P(RecordedSession, ReplaysWithTheRecordedResults) {
  const std::string path = std::string(ORVDOME_RECORDED_SESSIONS) + "/" + GetParam() + ".trace";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::stringstream text;
  text << file.rdbuf();
  test::ScratchFolder folder;
  std::vector<std::string> failures;
  const int sessions = replayRecordedSessions(text.str(), ORVDOME_PLUGIN_PATH,
                                              folder.path().string(), failures);
  EXPECT_GT(sessions, 0) << "no session in " << path;
  for (const std::string& failure : failures) ADD_FAILURE() << path << ": " << failure;
}

// A reply line taken out of a recording: the replay must fail, and say where.
TEST(RecordedSessionDamaged, AMissingReplyLineNamesTheExchangeThatDiffered) {
  const std::string path = std::string(ORVDOME_RECORDED_SESSIONS) + "/night_unpark_to_park.trace";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  std::string text, line;
  bool removed = false;
  // The controller's answer to the position query that starts the goto to 90.
  for (bool inGoto = false; std::getline(file, line);) {
    if (line == "# session step goto 90") inGoto = true;
    if (inGoto && !removed && line.find(" RX \"g180.00#\"") != std::string::npos) {
      removed = true;
      continue;
    }
    text += line + "\n";
  }
  ASSERT_TRUE(removed);
  test::ScratchFolder folder;
  std::vector<std::string> failures;
  replayRecordedSessions(text, ORVDOME_PLUGIN_PATH, folder.path().string(), failures);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("step \"goto 90\" at trace line 195"), std::string::npos)
      << failures[0];
  EXPECT_NE(failures[0].find("RX after exchange 32 (trace line 197): \"g#\"; the trace has PURGE"),
            std::string::npos)
      << failures[0];
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordedSession, ::testing::ValuesIn(recordedTraces()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           std::string name = p.param;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
}  // namespace orv::host
