// The hosts' own temporary folder: for settings that must not touch the user's.
#include "temporary_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host_fixtures.h"
#include "scratch_folder.h"

namespace orv::host {
namespace {

namespace fs = std::filesystem;

// Private to the user, one of its own each time, and gone with what it holds.
TEST(TemporaryFolder, IsPrivateApartAndGoesWithAllItHolds) {
  test::ScratchFolder base;
  test::ScopedEnv tmp("TMPDIR", base.path().string());
  fs::path first;
  {
    const TemporaryFolder one("orvdome-demo");
    const TemporaryFolder two("orvdome-demo");
    first = one.path();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.parent_path(), base.path());
    EXPECT_EQ(first.filename().string().rfind("orvdome-demo-", 0), 0u) << first;
    EXPECT_NE(two.path(), first);
    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ofstream(one.file("settings.ini")) << "[Orv-Dome]\n";
    fs::create_directories(first / "inner");
    EXPECT_EQ(one.file("settings.ini"), (first / "settings.ini").string());
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(TemporaryFolder, WithoutATemporaryFolderHasNoPath) {
  test::ScratchFolder base;
  test::ScopedEnv tmp("TMPDIR", (base.path() / "missing").string());
  const TemporaryFolder folder("orvdome-settings");
  EXPECT_TRUE(folder.path().empty());
}

}  // namespace
}  // namespace orv::host
