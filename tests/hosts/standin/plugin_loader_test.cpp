// The loader's error paths and the search for the plug-in file.
#include "plugin_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host_fixtures.h"

namespace orv::host {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;
using test::WatchedFacade;

// Loads a plug-in that is expected to fail and returns the error text. The null driver and the
// kHostFailure code are checked here, so each test only looks at the words.
std::string loadError(const std::string& path, DriverOptions options = {}) {
  const auto [loaded, made] = LoadedDriver::load(path, std::move(options));
  EXPECT_EQ(loaded, nullptr) << path;
  EXPECT_EQ(made.code, kHostFailure) << path;
  return made.words;
}

TEST(PluginLoader, MissingFileIsNamed) {
  const std::string error = loadError("/nonexistent/libOrvDome.so");
  EXPECT_EQ(error, "the plug-in file /nonexistent/libOrvDome.so does not exist");
  // An empty path is reported as a missing file too.
  EXPECT_NE(loadError("").find("does not exist"), std::string::npos);
}

TEST(PluginLoader, SharedObjectWithoutTheEntryPointsIsRefused) {
  // The first object has neither entry point and the error names sbPlugInName2, so the name is
  // looked up first. The second object gets past that step and fails on the factory.
  EXPECT_NE(loadError(NO_ENTRY_POINTS_PLUGIN).find("has no sbPlugInName2"), std::string::npos);
  EXPECT_NE(loadError(NAME_ONLY_PLUGIN).find("has no sbPlugInFactory2"), std::string::npos);
}

// A bare name is the file in the working folder, not a library somewhere on the search path.
TEST(PluginLoader, BareFileNameIsTakenFromTheWorkingFolder) {
  const std::filesystem::path plugin(NAME_ONLY_PLUGIN);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(plugin.parent_path());
  // The system's loader looks for a name without a slash along its library search path, so the
  // file is found here only if the name is first turned into a path.
  const std::string error = loadError(plugin.filename().string());
  // The working folder belongs to the whole process, so it is put back before the result is
  // checked.
  std::filesystem::current_path(before);
  EXPECT_NE(error.find("has no sbPlugInFactory2"), std::string::npos) << error;
}

TEST(PluginLoader, FileThatIsNoSharedObjectIsRefused) {
  ScratchFolder folder;
  const std::string path = folder.file("libOrvDome.so");
  test::writeFileText(path, "not a shared object");
  EXPECT_NE(loadError(path).find("cannot load the plug-in " + path), std::string::npos);
}

// The services stay with the loader when no driver takes them, and are deleted with it.
TEST(PluginLoader, FactoryThatMakesNoDriverIsReportedAndTheServicesFreed) {
  bool facadeDeleted = false;
  DriverOptions options;
  options.facade = std::make_unique<WatchedFacade>(facadeDeleted);
  // The options are moved in, so the facade is no longer the test's to delete.
  const std::string error = loadError(FAILING_FACTORY_PLUGIN, std::move(options));
  EXPECT_NE(error.find("made no driver (result 7)"), std::string::npos) << error;
  EXPECT_TRUE(facadeDeleted);
}

TEST(PluginLoader, TraceFileThatCannotBeWrittenIsReported) {
  DriverOptions options;
  options.tracePath = "/nonexistent/folder/trace.txt";
  // This plug-in's factory would fail as well, but the error has to name the trace file and not
  // the missing driver.
  const std::string error = loadError(FAILING_FACTORY_PLUGIN, std::move(options));
  EXPECT_NE(error.find("/nonexistent/folder/trace.txt"), std::string::npos) << error;
}

TEST(PluginLocation, ExplicitPathThenVariableThenBesideTheExecutable) {
  {
    ScopedEnv plugin("ORVDOME_PLUGIN", NAME_ONLY_PLUGIN);
    EXPECT_EQ(locatePlugin(FAILING_FACTORY_PLUGIN).value, FAILING_FACTORY_PLUGIN);
    EXPECT_EQ(locatePlugin("").value, NAME_ONLY_PLUGIN);
    // A missing explicit path is final: the variable still names an existing file, yet it is not
    // used instead.
    const Made<std::string> missing = locatePlugin("/nonexistent/libOrvDome.so");
    EXPECT_EQ(missing.value, "");
    EXPECT_EQ(missing.result.words, "the plug-in file /nonexistent/libOrvDome.so does not exist");
  }
  {
    // A variable naming a missing file is an error as well. The search does not move on to the
    // folders beside the executable, and the message names the variable to correct.
    ScopedEnv plugin("ORVDOME_PLUGIN", "/nonexistent/libOrvDome.so");
    const Made<std::string> named = locatePlugin("");
    EXPECT_EQ(named.value, "");
    EXPECT_NE(named.result.words.find("ORVDOME_PLUGIN"), std::string::npos) << named.result.words;
  }

  // The places are relative to the executable's folder. From /opt/orvdome/bin, one level up gives
  // /opt/orvdome/driver, two levels up give /opt/driver, and the installed layout is
  // lib/orvdome/plugin under /opt/orvdome.
  const std::vector<std::string> list = pluginSearchList("/opt/orvdome/bin");
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0], "/opt/orvdome/driver/libOrvDome.so");
  EXPECT_EQ(list[1], "/opt/driver/libOrvDome.so");
  EXPECT_EQ(list[2], "/opt/orvdome/lib/orvdome/plugin/libOrvDome.so");
  // An unknown executable folder gives no candidates at all.
  EXPECT_TRUE(pluginSearchList("").empty());
  EXPECT_FALSE(executableFolder().empty());
}

}  // namespace
}  // namespace orv::host
