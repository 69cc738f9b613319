// The INI settings store: defaults, round trips, the file on disk, atomic replacement,
// refused values, unwritable places and the default location.
#include "ini_settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_fixtures.h"

namespace orv::host {
namespace {

using test::readFileText;
using test::ScopedEnv;
using test::ScratchFolder;
using test::writeFileText;

// The plug-in's section, as a stored file has it.
constexpr const char* kSection = "Orv-Dome";

// Reads through the buffer call and returns the text up to its terminator. The '?' filling means
// that the terminator has to come from readString and not from a zeroed vector. The result code is
// not looked at, so tests of refused buffers call readString directly.
std::string readText(IniSettings& ini, const char* key, const char* fallback = "none",
                     int size = 256) {
  std::vector<char> out(static_cast<std::size_t>(size) + 1, '?');
  ini.readString(kSection, key, fallback, out.data(), size);
  return out.data();
}

class IniSettingsTest : public ::testing::Test {
 protected:
  // The order of these members matters: path is built from folder and ini from path, and members
  // are initialised in the order they are declared. The folder is also destroyed last, after the
  // store that uses it.
  ScratchFolder folder;
  std::string path = folder.file("settings.ini");
  IniSettings ini{path};
};

TEST_F(IniSettingsTest, MissingFileGivesTheDefaultsAndStaysMissing) {
  EXPECT_EQ(ini.readInt(kSection, "HomeOnPark", 0), 0);
  EXPECT_EQ(ini.readInt(kSection, "LogRainStatus", 7), 7);
  EXPECT_EQ(readText(ini, "PortName", "/dev/cu.Bluetooth-Incoming-Port"),
            "/dev/cu.Bluetooth-Incoming-Port");
  // Reading must not create the file; only a write may.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(IniSettingsTest, WrittenValuesAreReadBackAndStoredAsPlainLines) {
  EXPECT_EQ(ini.writeString(kSection, "PortName", "TCP:192.168.1.50:2323"), 0);
  EXPECT_EQ(ini.writeInt(kSection, "HomeOnPark", 1), 0);
  EXPECT_EQ(ini.writeInt(kSection, "HomeOnUnpark", -12), 0);
  // The second write to this key replaces its line where it stands, so HomeOnPark stays ahead of
  // HomeOnUnpark in the file text checked below.
  EXPECT_EQ(ini.writeInt(kSection, "HomeOnPark", 0), 0);
  EXPECT_EQ(ini.writeString(kSection, "Empty", ""), 0);

  IniSettings other(path);  // another host sharing the file
  EXPECT_EQ(readText(other, "PortName"), "TCP:192.168.1.50:2323");
  EXPECT_EQ(other.readInt(kSection, "HomeOnPark", 5), 0);
  EXPECT_EQ(other.readInt(kSection, "HomeOnUnpark", 5), -12);
  EXPECT_EQ(readText(other, "Empty"), "");
  EXPECT_EQ(other.readInt("Other", "HomeOnPark", 5), 5) << "sections are apart";
  EXPECT_EQ(other.readInt(kSection, "homeonpark", 5), 5) << "keys are case-sensitive";
  EXPECT_EQ(readFileText(path),
            "[Orv-Dome]\nPortName=TCP:192.168.1.50:2323\nHomeOnPark=0\nHomeOnUnpark=-12\n"
            "Empty=\n");
  EXPECT_TRUE(ini.lastError().empty());
}

TEST_F(IniSettingsTest, WritingKeepsEveryOtherLine) {
  writeFileText(path,
                "; Orv-Dome hosts\n"
                "Top=1\n"
                "[Orv-Dome]\n"
                "PortName = /dev/ttyUSB0\n"
                "# the rain file\n"
                "LogRainStatus=1\n"
                "\n"
                "[Other]\n"
                "PortName=/dev/ttyS0\n"
                "[Orv-Dome]\n"
                "PortName=/dev/ttyUSB1\n"
                "  continued\n");
  // The section and the key both occur twice, and the last value read wins. The indented line
  // continues PortName and replaces the value before it, so neither ttyUSB0 nor ttyUSB1 comes
  // back.
  EXPECT_EQ(readText(ini, "PortName"), "continued") << "the reader's own view of the repeat";
  // The first PortName line of the section is rewritten in place. The repeat in the second
  // [Orv-Dome] block goes, together with its continuation line, because a later value left there
  // would win over the new one at the next read.
  EXPECT_EQ(ini.writeString(kSection, "PortName", "/dev/ttyACM0"), 0);
  // A key the section lacks is added at the end of the section's last block, so it lands under the
  // second [Orv-Dome] header.
  EXPECT_EQ(ini.writeInt(kSection, "HomeOnPark", 1), 0);
  // An unknown section is appended to the file after a blank line.
  EXPECT_EQ(ini.writeInt("New", "Key", 3), 0);
  // The empty section name stands for the lines before the first header, which is where Top is
  // found and changed from 1 to 2.
  EXPECT_EQ(ini.writeInt("", "Top", 2), 0);
  EXPECT_EQ(readFileText(path),
            "; Orv-Dome hosts\n"
            "Top=2\n"
            "[Orv-Dome]\n"
            "PortName=/dev/ttyACM0\n"
            "# the rain file\n"
            "LogRainStatus=1\n"
            "\n"
            "[Other]\n"
            "PortName=/dev/ttyS0\n"
            "[Orv-Dome]\n"
            "HomeOnPark=1\n"
            "\n"
            "[New]\n"
            "Key=3\n");
  EXPECT_EQ(readText(ini, "PortName"), "/dev/ttyACM0");
  // The stored value is a device path and not a number, so the default is returned.
  EXPECT_EQ(ini.readInt("Other", "PortName", 0), 0);
  EXPECT_EQ(ini.readInt(kSection, "LogRainStatus", 0), 1);
}

TEST_F(IniSettingsTest, ValuesThatWouldNotReadBackAreRefused) {
  ASSERT_EQ(ini.writeString(kSection, "PortName", "/dev/ttyUSB0"), 0);
  const std::string before = readFileText(path);
  // Section and key are plain pointers so that a case can pass null; the value is a string so that
  // a long one can be built.
  struct Case {
    const char* section;
    const char* key;
    std::string value;
  };
  // Each case would come back changed or not at all. A line break would split the line, blanks at
  // either end would be trimmed, a ';' after a blank would open a comment, '=' or ':' would end
  // the key early, and ']' would end the section name early. The 300 characters exceed what the
  // reader takes from one line.
  const std::vector<Case> cases = {
      {kSection, "PortName", "a\nb"},
      {kSection, "PortName", "a\rb"},
      {kSection, "PortName", "trailing "},
      {kSection, "PortName", "\tleading"},
      {kSection, "PortName", "x ;comment"},
      {kSection, "PortName", std::string(300, 'x')},
      {kSection, "", "1"},
      {kSection, "a=b", "1"},
      {kSection, "a:b", "1"},
      {kSection, "[a", "1"},
      {kSection, "a\nb", "1"},
      {kSection, " a", "1"},
      {"Orv]Dome", "PortName", "1"},
      {"Orv\nDome", "PortName", "1"},
      {nullptr, "PortName", "1"},
      {kSection, nullptr, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(ini.writeString(c.section, c.key, c.value.c_str()), 0) << c.value;
    EXPECT_FALSE(ini.lastError().empty());
  }
  // A null value needs its own call, since the string in Case cannot hold one.
  EXPECT_NE(ini.writeString(kSection, "PortName", nullptr), 0);
  EXPECT_NE(ini.writeInt(kSection, "a=b", 1), 0);
  // Every refusal above must come before the file is touched, so its text is still the one saved
  // at the start.
  EXPECT_EQ(readFileText(path), before);

  // The longest value the reader takes back whole is stored.
  const std::string longest(198 - std::string("PortName=").size(), 'p');
  EXPECT_EQ(ini.writeString(kSection, "PortName", longest.c_str()), 0);
  // The buffer of 512 is larger than the value, so a cut could come only from the reader.
  EXPECT_EQ(readText(ini, "PortName", "", 512), longest);
  EXPECT_NE(ini.writeString(kSection, "PortName", (longest + "p").c_str()), 0);
  // Inner blanks and a ';' without a blank before it are fine.
  EXPECT_EQ(ini.writeString(kSection, "PortName", "a b;c=d:e"), 0);
  EXPECT_EQ(readText(ini, "PortName"), "a b;c=d:e");
}

TEST_F(IniSettingsTest, ReadStringCutsToTheBufferAndHandlesBadBuffers) {
  ASSERT_EQ(ini.writeString(kSection, "PortName", "/dev/ttyUSB0"), 0);
  // The size includes the terminator: 5 leaves room for the four characters "/dev", and 1 for the
  // terminator alone. A default is cut in the same way, so 8 gives the seven letters of "default".
  EXPECT_EQ(readText(ini, "PortName", "", 5), "/dev");
  EXPECT_EQ(readText(ini, "PortName", "", 1), "");
  EXPECT_EQ(readText(ini, "Missing", "default-text", 8), "default");
  EXPECT_EQ(readText(ini, "Missing", nullptr), "");

  char out[4] = {'x', 'y', 'z', 'w'};
  EXPECT_NE(ini.readString(kSection, "PortName", "", out, 0), 0);
  EXPECT_NE(ini.readString(kSection, "PortName", "", out, -5), 0);
  EXPECT_EQ(out[0], 'x') << "nothing written through a size below 1";
  EXPECT_NE(ini.readString(kSection, "PortName", "", nullptr, 16), 0);

  // The plug-in passes its buffer as the default too.
  char port[32] = "/dev/cu.default";
  // Default and output are the same memory here, so readString must not clear or overwrite the
  // buffer before it is done with the default.
  EXPECT_EQ(ini.readString(kSection, "Missing", port, port, sizeof port), 0);
  EXPECT_STREQ(port, "/dev/cu.default");
  EXPECT_EQ(ini.readString(kSection, "PortName", port, port, sizeof port), 0);
  EXPECT_STREQ(port, "/dev/ttyUSB0");
}

TEST_F(IniSettingsTest, ReadIntTakesWholeDecimalNumbersOnly) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"42", 42},
      {"-3", -3},
      {"+5", 5},
      {"0", 0},
      {"abc", 99},
      {"12x", 99},
      {"", 99},
      {"1.5", 99},
      {"0x10", 99},
      {"99999999999", 99},
      {"2147483647", 2147483647},
  };
  // The fallback 99 is none of the stored numbers, so getting it back means the text was rejected.
  // The whole text has to be a decimal number: "12x" does not give 12. A number too large for an
  // int also gives the fallback and is not clamped, while 2147483647, the largest 32-bit int, is
  // accepted.
  for (const auto& [stored, expected] : cases) {
    // Stored with writeString, because writeInt could not put text such as "abc" or "1.5" in the
    // file.
    ASSERT_EQ(ini.writeString(kSection, "Value", stored.c_str()), 0) << stored;
    EXPECT_EQ(ini.readInt(kSection, "Value", 99), expected) << stored;
  }
}

TEST_F(IniSettingsTest, MissingFoldersAreCreatedForTheUserAlone) {
  IniSettings nested(folder.file("config/orvdome/settings.ini"));
  ASSERT_EQ(nested.writeInt(kSection, "HomeOnPark", 1), 0) << nested.lastError();
  struct stat info {};
  ASSERT_EQ(::stat(folder.file("config/orvdome").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions. Both new folder levels are
  // checked, as the outer one must be closed to other users too.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(folder.file("config").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The old file is replaced whole: no temporary file is left, no reader sees a part.
TEST_F(IniSettingsTest, ReplacementIsAtomic) {
  // Both values have the same length, so a file overwritten in place could show a mixture of the
  // two. Such a mixture, a cut text or an empty file would each count as partial.
  const std::string a(150, 'a'), b(150, 'b');
  const std::string withA = "[Orv-Dome]\nPortName=" + a + "\n";
  const std::string withB = "[Orv-Dome]\nPortName=" + b + "\n";
  // The file has to hold one of the two texts before the reader starts, or its first look would
  // count as partial.
  ASSERT_EQ(ini.writeString(kSection, "PortName", a.c_str()), 0);
  ASSERT_EQ(readFileText(path), withA);
  std::atomic<bool> done{false};
  std::atomic<int> partial{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = readFileText(path);
      if (seen != withA && seen != withB) ++partial;
      ++reads;
    }
  });
  int failedWrites = 0;
  // Even rounds write b and odd rounds write a. The file starts with a, so each write changes the
  // content and gives the reader something to catch.
  for (int i = 0; i < 100; ++i)
    failedWrites += ini.writeString(kSection, "PortName", (i % 2 ? a : b).c_str()) != 0;
  done = true;
  reader.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(partial.load(), 0) << "of " << reads.load() << " reads";

  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The lock file stays beside the settings after a write; only the temporary file has to be gone.
  EXPECT_EQ(names, (std::vector<std::string>{"settings.ini", "settings.ini.lock"}));
}

TEST_F(IniSettingsTest, LinkedFileIsWrittenWhereTheLinkPoints) {
  const std::string target = folder.file("real.ini");
  writeFileText(target, "[Orv-Dome]\nHomeOnPark=0\n");
  std::filesystem::create_symlink(target, path);
  // Renaming a new file onto the link itself would put a plain file in its place and leave the
  // target with the old value. The write therefore has to replace the file that the link leads to.
  ASSERT_EQ(ini.writeInt(kSection, "HomeOnPark", 1), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_EQ(readFileText(target), "[Orv-Dome]\nHomeOnPark=1\n");
}

TEST_F(IniSettingsTest, UnwritablePlacesGiveNonZeroAndTheReason) {
  // A plain file stands where a folder is needed, so the settings folder can be neither found nor
  // created, and the reason has to name the path.
  writeFileText(folder.file("plain"), "x");
  IniSettings underAFile(folder.file("plain/settings.ini"));
  EXPECT_NE(underAFile.writeInt(kSection, "HomeOnPark", 1), 0);
  EXPECT_NE(underAFile.lastError().find("plain"), std::string::npos) << underAFile.lastError();

  // A folder inside the scratch folder, so that the lock file beside it goes with the rest.
  std::filesystem::create_directory(folder.file("folder.ini"));
  IniSettings folderAsFile(folder.file("folder.ini"));
  EXPECT_NE(folderAsFile.writeInt(kSection, "HomeOnPark", 1), 0);

  // With an empty path there is nowhere to write, yet reading still works and gives the default.
  IniSettings nowhere("");
  EXPECT_NE(nowhere.writeInt(kSection, "HomeOnPark", 1), 0);
  EXPECT_EQ(nowhere.readInt(kSection, "HomeOnPark", 4), 4);
}

TEST_F(IniSettingsTest, FolderWithoutWritePermissionGivesNonZeroAndKeepsTheFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string locked = folder.file("locked");
  std::filesystem::create_directory(locked);
  IniSettings inLocked(locked + "/settings.ini");
  // This first write happens while the folder is still writable, so that there is a file to
  // preserve.
  ASSERT_EQ(inLocked.writeInt(kSection, "HomeOnPark", 1), 0);
  const std::string before = readFileText(locked + "/settings.ini");
  ::chmod(locked.c_str(), 0500);
  // The settings file is itself still writable. The write fails because replacing a file needs a
  // new entry in its folder, which mode 0500 forbids.
  EXPECT_NE(inLocked.writeInt(kSection, "HomeOnPark", 0), 0);
  EXPECT_EQ(readFileText(locked + "/settings.ini"), before);
  ::chmod(locked.c_str(), 0700);
  ::chmod((locked + "/settings.ini").c_str(), 0200);
  // The folder is writable again, but mode 0200 lets nobody but the superuser read the file. A
  // write has to carry over the existing lines, so going on as if the file were empty would lose
  // them.
  EXPECT_NE(inLocked.writeInt(kSection, "HomeOnUnpark", 1), 0) << "an unreadable file is kept";
}

// Waits for a child with a bound; its exit status, or -1 (then it is killed).
int waitForChild(pid_t pid, std::chrono::seconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  int status = 0;
  // With WNOHANG the call returns 0 for as long as the child runs, so the loop polls every 5 ms
  // until it ends or the bound passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A child ended by a signal gives 128 plus the signal number, as shells do: SIGKILL is 9 and
  // gives 137. That cannot be mixed up with startWriter's own exit codes, which stop at 100.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A process writing `count` keys "<prefix>N"; it exits with the number of refused writes.
pid_t startWriter(const std::string& path, const std::string& prefix, int count) {
  const pid_t pid = ::fork();
  // The child leaves through _exit and never returns into the test, so it does not run the
  // fixture's destructors on the folder the parent still uses. The count is capped at 100 because
  // an exit status keeps only eight bits: 256 refusals would read as 0, a success.
  if (pid == 0) {
    IniSettings ini(path);
    int refused = 0;
    for (int i = 0; i < count; ++i) {
      const std::string key = prefix + std::to_string(i);
      refused += ini.writeInt(kSection, key.c_str(), i) != 0;
    }
    ::_exit(std::min(refused, 100));
  }
  // The parent gets the child's id, or -1 when fork failed, which callers check before they wait
  // or kill.
  return pid;
}

TEST_F(IniSettingsTest, TwoProcessesWritingAtOnceLoseNoWrite) {
  ASSERT_EQ(ini.writeString(kSection, "PortName", "/dev/ttyUSB0"), 0);
  constexpr int kWrites = 150;
  // Each write reads the file, changes one line and replaces the whole. Unless the lock covers all
  // of that, one process could put back a copy that lacks the key the other has just added.
  const pid_t a = startWriter(path, "A", kWrites);
  const pid_t b = startWriter(path, "B", kWrites);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(waitForChild(a, std::chrono::seconds(60)), 0);
  EXPECT_EQ(waitForChild(b, std::chrono::seconds(60)), 0);
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = prefix + std::to_string(i);
      // The fallback -1 is never written, so a lost key cannot pass for a stored one.
      ASSERT_EQ(ini.readInt(kSection, key.c_str(), -1), i) << key;
    }
  }
  EXPECT_EQ(readText(ini, "PortName"), "/dev/ttyUSB0");
}

TEST_F(IniSettingsTest, LockHeldTooLongByAnotherWriterIsAClearError) {
  ASSERT_EQ(ini.writeInt(kSection, "HomeOnPark", 1), 0);
  const std::string before = readFileText(path);
  // Opened without O_CREAT, so the write above is needed to make the lock file first.
  const int held = ::open((path + ".lock").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  // An flock lock belongs to the open file and not to the process, so this second open can play
  // the other program within one process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ini.setLockWait(std::chrono::milliseconds(100));
  EXPECT_NE(ini.writeInt(kSection, "HomeOnPark", 0), 0);
  EXPECT_EQ(ini.lastError(), "the settings file " + path +
                                 " is being written by another program: its lock " + path +
                                 ".lock was not free within 0.1 s");
  EXPECT_EQ(readFileText(path), before);
  ::close(held);
  // Closing the only descriptor released the lock, so the same store can write again.
  EXPECT_EQ(ini.writeInt(kSection, "HomeOnPark", 0), 0) << ini.lastError();
}

// What a writer killed between its temporary file and the rename leaves is removed by the
// next write; files that only look alike are kept.
TEST_F(IniSettingsTest, TemporaryLeftByAKilledWriterIsRemovedByTheNextWrite) {
  // Only this name has the shape of a writer's temporary file, with six letters and digits after
  // "writing-". The other two share its beginning but must survive. Its content is not taken over
  // either.
  writeFileText(folder.file("settings.ini.writing-Ab3dE9"), "HomeOnPark=1\n");
  writeFileText(folder.file("settings.ini.backup"), "kept\n");
  writeFileText(folder.file("settings.ini.writing-kept-too"), "kept\n");
  ASSERT_EQ(ini.writeInt(kSection, "HomeOnPark", 0), 0) << ini.lastError();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.ini", "settings.ini.backup",
                                             "settings.ini.lock",
                                             "settings.ini.writing-kept-too"}));
}

TEST_F(IniSettingsTest, WriterKilledMidWayLeavesNothingAfterTheNextWrite) {
  // The count is far more than can be written before the kill, so the writer is still busy when it
  // comes.
  const pid_t writer = startWriter(path, "K", 1000000);
  ASSERT_GT(writer, 0);
  // Killed once it has written a few keys, wherever it then is.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // K20 is the 21st key written, so seeing it proves that the writer is well under way. The time
  // limit keeps a writer that makes no progress from hanging the test.
  while (ini.readInt(kSection, "K20", -1) != 20 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(writer, SIGKILL);
  // 137 shows that the signal ended the writer and that it did not finish by itself.
  EXPECT_EQ(waitForChild(writer, std::chrono::seconds(10)), 128 + SIGKILL);
  ASSERT_EQ(ini.readInt(kSection, "K20", -1), 20);
  // The system drops an flock lock when its holder dies, so this write is not kept waiting, and it
  // clears up any temporary file the writer left.
  ASSERT_EQ(ini.writeInt(kSection, "HomeOnPark", 1), 0) << ini.lastError();
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "settings.ini" || name == "settings.ini.lock") << name;
  }
}

TEST(DefaultSettingsPath, FollowsXdgThenHomeThenThePasswordDatabase) {
  {
    // Each block ends the life of its ScopedEnv objects, so one case does not leak its variables
    // into the next.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/xdg/config");
    ScopedEnv home("HOME", "/home/observer");
    EXPECT_EQ(defaultSettingsPath(), "/xdg/config/orvdome/settings.ini");
  }
  {
    // A relative XDG_CONFIG_HOME is ignored and HOME is used, so the result does not depend on the
    // working folder.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
    ScopedEnv home("HOME", "/home/observer");
    EXPECT_EQ(defaultSettingsPath(), "/home/observer/.config/orvdome/settings.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", "/home/observer");
    EXPECT_EQ(defaultSettingsPath(), "/home/observer/.config/orvdome/settings.ini");
  }
  {
    // An empty variable counts as unset. With HOME removed as well, only the home folder in the
    // password database is left.
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", std::nullopt);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(defaultSettingsPath(), std::string(entry->pw_dir) + "/.config/orvdome/settings.ini");
  }
}

}  // namespace
}  // namespace orv::host
