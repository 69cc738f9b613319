// The rain sensor, the rain action, and the status file refreshed by the azimuth reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "result_codes.h"
#include "scripted_serial.h"
#include "temporary_home.h"

namespace {

namespace fs = std::filesystem;
using Requests = std::vector<std::string>;

using orv::test::TemporaryHome;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Skips the calling test where the file system lacks what it looks at.
#if defined(_WIN32)
#define SKIP_ON_WINDOWS(why) GTEST_SKIP() << why
#else
#define SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

ino_t inode(const fs::path& path) {
  struct stat s {};
  return stat(path.string().c_str(), &s) == 0 ? s.st_ino : 0;
}

bool sameTime(const orv::TimeStamp& a, const orv::TimeStamp& b) {
  return a.seconds == b.seconds && a.micros == b.micros;
}

// The controller answers the azimuth query and the sensor; either can be made silent.
class RainTest : public ::testing::Test {
 protected:
  RainTest() {
    probe.attach(&serial);
    serial.responder = [this](const std::string& request) -> orv::test::ScriptedSerial::Bursts {
      if (request == "g#") return {azimuthReply};
      if (request == "F#") return {sensorReply};
      return {};
    };
  }

  int readAzimuth() {
    double az = -1.0;
    return dome.getDomeAz(az);
  }
  fs::path statusFile() const { return home.path() / "Orv_Rain.txt"; }
  // Steps past the check interval and reads the azimuth, which runs the check.
  void checkAgain() {
    clock.advanceSeconds(10.1);
    ASSERT_EQ(readAzimuth(), orv::kOk);
  }

  orv::test::FakeClock clock;
  TemporaryHome home;
  orv::test::ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
  std::string azimuthReply = "g123.45#";
  std::string sensorReply = "F0#";  // empty: silence
};

TEST_F(RainTest, SensorReadsZeroAsDryAndAnythingElseAsRain) {
  const struct {
    const char* payload;
    int status;
  } cases[] = {{"0", 1}, {" 0", 1}, {"1", 0}, {"7", 0}, {"ab", 0}, {"", 0}, {"9999999999", 0}};
  for (const auto& c : cases) {
    sensorReply = std::string("F") + c.payload + "#";
    int status = -1;
    EXPECT_EQ(dome.getRainSensorStatus(status), orv::kOk) << c.payload;
    EXPECT_EQ(status, c.status) << c.payload;
  }
}

TEST_F(RainTest, FailedSensorReadGivesDry) {
  sensorReply.clear();
  int status = 0;
  EXPECT_EQ(dome.getRainSensorStatus(status), orv::kTimeout);
  EXPECT_EQ(status, 1);
  probe.connected() = false;
  status = 0;
  EXPECT_EQ(dome.getRainSensorStatus(status), orv::kLinkClosed);
  EXPECT_EQ(status, 1);
}

TEST_F(RainTest, RainAction) {
  serial.reply("n2#").reply("n#").reply("n#");
  int action = -1;
  EXPECT_EQ(dome.getRainAction(action), orv::kOk);
  EXPECT_EQ(action, 2);
  action = 5;
  EXPECT_EQ(dome.getRainAction(action), orv::kOk);
  EXPECT_EQ(action, 0);
  EXPECT_EQ(dome.setRainAction(3), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"n#", "n#", "n3#"}));

  serial.silence();
  action = 5;
  EXPECT_EQ(dome.getRainAction(action), orv::kTimeout);
  EXPECT_EQ(action, 5);
  probe.connected() = false;
  EXPECT_EQ(dome.getRainAction(action), orv::kNotConnected);
  EXPECT_EQ(dome.setRainAction(1), orv::kNotConnected);
  EXPECT_EQ(serial.requests.size(), 4u);
}

TEST_F(RainTest, StatusFileLivesInHomeAndIsOffUntilEnabled) {
  std::string path;
  dome.getRainStatusFileName(path);
  EXPECT_EQ(path, statusFile().string());
  checkAgain();
  EXPECT_TRUE(entries(home.path()).empty()) << "written while off";
  dome.enableRainStatusFile(true);
  EXPECT_TRUE(entries(home.path()).empty()) << "written before a check";
  checkAgain();
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});
}

TEST_F(RainTest, FirstCheckComesOnlyMoreThanTenSecondsAfterConstruction) {
  dome.enableRainStatusFile(true);
  clock.advanceSeconds(10.0);
  ASSERT_EQ(readAzimuth(), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"g#"});
  EXPECT_FALSE(fs::exists(statusFile()));

  clock.advanceSeconds(0.1);
  ASSERT_EQ(readAzimuth(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"g#", "g#", "F#"}));
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});

  // The next check is due ten seconds after this one.
  serial.requests.clear();
  clock.advanceSeconds(10.0);
  ASSERT_EQ(readAzimuth(), orv::kOk);
  clock.advanceSeconds(0.1);
  ASSERT_EQ(readAzimuth(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"g#", "g#", "F#"}));
}

TEST_F(RainTest, RainingSensorWritesYes) {
  dome.enableRainStatusFile(true);
  for (const char* reply : {"F1#", "F5#", "Fwet#"}) {
    sensorReply = "F0#";
    checkAgain();
    ASSERT_EQ(contents(statusFile()), "Raining:NO\n") << reply;
    sensorReply = reply;
    checkAgain();
    EXPECT_EQ(contents(statusFile()), "Raining:YES\n") << reply;
  }
}

TEST_F(RainTest, ChecksAreAtLeastTenSecondsApartAndSameReadingLeavesTheFile) {
  SKIP_ON_WINDOWS("Windows gives files no inode numbers");
  dome.enableRainStatusFile(true);
  checkAgain();
  const ino_t written = inode(statusFile());
  ASSERT_NE(written, 0u);

  clock.advanceSeconds(5.0);
  ASSERT_EQ(readAzimuth(), orv::kOk);
  checkAgain();
  EXPECT_EQ(serial.requests, (Requests{"g#", "F#", "g#", "g#", "F#"}));
  EXPECT_EQ(inode(statusFile()), written);
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
}

TEST_F(RainTest, AzimuthReadsThatFailOrAreSkippedRunNoCheck) {
  dome.enableRainStatusFile(true);
  clock.advanceSeconds(10.1);
  azimuthReply.clear();
  EXPECT_EQ(readAzimuth(), orv::kTimeout);
  azimuthReply = "x12#";
  EXPECT_EQ(readAzimuth(), orv::kBadReply);
  azimuthReply = "g1#";
  probe.calibrating() = true;
  EXPECT_EQ(readAzimuth(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"g#", "g#"}));
  EXPECT_FALSE(fs::exists(statusFile()));
  // None of them counted as a check: the next answered read makes one at once.
  probe.calibrating() = false;
  serial.requests.clear();
  EXPECT_EQ(readAzimuth(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"g#", "F#"}));
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
}

TEST_F(RainTest, UnparsableAzimuthStillRunsTheCheck) {
  dome.enableRainStatusFile(true);
  azimuthReply = "gabc#";
  checkAgain();
  EXPECT_EQ(probe.currentAz(), 0.0);
  EXPECT_EQ(serial.requests, (Requests{"g#", "F#"}));
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
}

TEST_F(RainTest, CheckWithTheFileOffReadsNoSensorButMovesTheCheckTime) {
  checkAgain();
  EXPECT_EQ(serial.requests, Requests{"g#"});
  EXPECT_TRUE(sameTime(probe.lastRainStatusCheck(), clock.current));
  EXPECT_TRUE(entries(home.path()).empty());
}

// A sensor that did not answer is no reading: other programs decide from this file whether to
// close, so it must not turn to "NO" for a silent or garbled exchange.
TEST_F(RainTest, FailedSensorExchangeLeavesTheFileAsItWas) {
  dome.enableRainStatusFile(true);
  sensorReply = "F1#";
  checkAgain();
  ASSERT_EQ(contents(statusFile()), "Raining:YES\n");
  const ino_t written = inode(statusFile());
  for (const char* reply : {"", "x0#", "F0"}) {  // silence, another reply code, no end mark
    sensorReply = reply;
    serial.requests.clear();
    checkAgain();
    EXPECT_EQ(serial.requests, (Requests{"g#", "F#"})) << reply;
    EXPECT_EQ(contents(statusFile()), "Raining:YES\n") << reply;
    EXPECT_EQ(inode(statusFile()), written) << reply;
    EXPECT_EQ(probe.lastRainStatusWritten(), 0) << reply;
    // The check time still moves, taken after the sensor's time-out.
    EXPECT_TRUE(sameTime(probe.lastRainStatusCheck(), clock.current)) << reply;
  }
  sensorReply = "F0#";
  checkAgain();
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
}

TEST_F(RainTest, FirstSensorExchangeThatFailsWritesNothing) {
  dome.enableRainStatusFile(true);
  sensorReply.clear();
  checkAgain();
  EXPECT_EQ(probe.lastRainStatusWritten(), 2);
  EXPECT_TRUE(entries(home.path()).empty());
}

TEST_F(RainTest, MissingDirectoryIsQuietAndTriedAgainAtTheNextCheck) {
  const fs::path dir = home.path() / "later";
  probe.rainStatusFileName() = (dir / "Orv_Rain.txt").string();
  dome.enableRainStatusFile(true);
  checkAgain();
  EXPECT_EQ(probe.lastRainStatusWritten(), 2);
  EXPECT_TRUE(entries(home.path()).empty());

  fs::create_directory(dir);
  checkAgain();
  EXPECT_EQ(contents(dir / "Orv_Rain.txt"), "Raining:NO\n");
  EXPECT_EQ(probe.lastRainStatusWritten(), 1);
  EXPECT_EQ(entries(dir), std::vector<std::string>{"Orv_Rain.txt"});
}

TEST_F(RainTest, FailedReplacementLeavesNoTemporaryFile) {
  fs::create_directory(statusFile());  // a directory cannot be replaced by the new file
  dome.enableRainStatusFile(true);
  checkAgain();
  EXPECT_EQ(probe.lastRainStatusWritten(), 2);
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});
  EXPECT_TRUE(fs::is_directory(statusFile()));
}

TEST_F(RainTest, ReaderOfTheOldFileKeepsItsWholeLine) {
  SKIP_ON_WINDOWS("Windows replaces no file that a reader holds open (see the next test)");
  dome.enableRainStatusFile(true);
  checkAgain();
  // A reader that opened the file before the change must never see it cut short.
  std::ifstream reader(statusFile(), std::ios::binary);
  ASSERT_TRUE(reader.is_open());
  sensorReply = "F1#";
  checkAgain();
  std::ostringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), "Raining:NO\n");
  EXPECT_EQ(contents(statusFile()), "Raining:YES\n");
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});
}

// A reader holding the file open keeps the whole old line and nothing is left beside it.
// Where an open file cannot be replaced (Windows), the first check after the reader let go
// writes the new line.
TEST_F(RainTest, FileHeldByAReaderIsReplacedAtTheNextCheckAfterIt) {
  dome.enableRainStatusFile(true);
  checkAgain();
  sensorReply = "F1#";
  {
    std::ifstream reader(statusFile(), std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    checkAgain();
    std::ostringstream seen;
    seen << reader.rdbuf();
    EXPECT_EQ(seen.str(), "Raining:NO\n");
    EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});
  }
  checkAgain();
  EXPECT_EQ(contents(statusFile()), "Raining:YES\n");
  EXPECT_EQ(entries(home.path()), std::vector<std::string>{"Orv_Rain.txt"});
}

TEST_F(RainTest, LinkedStatusFileIsUpdatedWhereTheLinkPoints) {
  SKIP_ON_WINDOWS("Windows makes no links for a user without the privilege");
  const fs::path shared = home.path() / "shared";
  fs::create_directory(shared);
  fs::create_symlink(shared / "rain.txt", statusFile());
  dome.enableRainStatusFile(true);
  checkAgain();
  EXPECT_TRUE(fs::is_symlink(statusFile()));
  EXPECT_EQ(contents(shared / "rain.txt"), "Raining:NO\n");
  // The temporary file was made in the target's folder, and nothing is left of it.
  EXPECT_EQ(entries(shared), std::vector<std::string>{"rain.txt"});
  EXPECT_EQ(sorted(entries(home.path())), (std::vector<std::string>{"Orv_Rain.txt", "shared"}));
}

// Another user's link at a name the temporary file once had (the file's name, the process id,
// ".tmp") must not be followed: the write would land in whatever file the link names.
TEST_F(RainTest, LinkPlantedWhereTheTemporaryFileCouldBeIsNotFollowed) {
  SKIP_ON_WINDOWS("Windows makes no links for a user without the privilege");
  const fs::path victim = home.path() / "private";
  { std::ofstream(victim) << "secret\n"; }
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  const std::string planted = statusFile().string() + "." + std::to_string(getpid()) + ".tmp";
  fs::create_symlink(victim, planted);

  dome.enableRainStatusFile(true);
  checkAgain();
  EXPECT_EQ(contents(statusFile()), "Raining:NO\n");
  EXPECT_FALSE(fs::is_symlink(statusFile()));
  EXPECT_EQ(contents(victim), "secret\n");
  EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(entries(home.path()).size(), 3u);  // the status file, the victim, the planted link
}

// The new file takes the permissions of the one it replaces, so a file kept private stays so;
// a first file gets the usual permissions under the process's umask.
TEST_F(RainTest, RewrittenFileKeepsItsPermissions) {
  SKIP_ON_WINDOWS("Windows keeps no permission bits: the folder's access list applies");
  const mode_t previousMask = umask(022);
  dome.enableRainStatusFile(true);
  checkAgain();
  EXPECT_EQ(fs::status(statusFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  fs::permissions(statusFile(), fs::perms::owner_read | fs::perms::owner_write);
  sensorReply = "F1#";
  checkAgain();
  umask(previousMask);
  EXPECT_EQ(contents(statusFile()), "Raining:YES\n");
  EXPECT_EQ(fs::status(statusFile()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
