// libOrvDome.so through the loader: its name, its interfaces, the services it was given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "basic_services.h"
#include "host_fixtures.h"
#include "ini_settings.h"
#include "plugin_loader.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

using test::readFileText;
using test::ScopedEnv;
using test::ScratchFolder;
using test::WatchedFacade;

class OrvDomePlugin : public ::testing::Test {
 protected:
  std::unique_ptr<LoadedDriver> load(DriverOptions options = {}) {
    // Without a path of its own, a test gets the file in the scratch folder, so it does not read
    // or change the user's settings.
    if (options.settingsPath.empty()) options.settingsPath = settingsPath;
    auto [loaded, made] = LoadedDriver::load(ORVDOME_PLUGIN_PATH, std::move(options));
    EXPECT_NE(loaded, nullptr) << made.words;
    // The move is needed: loaded is a structured binding into a pair, which a return statement
    // does not move by itself.
    return std::move(loaded);
  }

  // HOME is set from the folder, so folder has to be declared first. On the way out HOME is
  // restored before the folder goes.
  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  std::string settingsPath = folder.file("settings.ini");
};

TEST_F(OrvDomePlugin, LoadsWithItsNameAndInterfaces) {
  auto loaded = load();
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->pluginName(), "X2Dome Orv-Dome");
  DomeDriverInterface* driver = loaded->driver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->deviceType(), 5);
  EXPECT_DOUBLE_EQ(driver->driverInfoVersion(), 1.26);
  EXPECT_FALSE(driver->isLinked());
  StringSink name;
  driver->deviceInfoNameShort(name);
  EXPECT_EQ(name.text(), "Orv-Dome");

  EXPECT_NE(loaded->settingsDialog(), nullptr);
  EXPECT_NE(loaded->guiEvents(), nullptr);
  ASSERT_NE(loaded->serialPortParams(), nullptr);
  // This is what the parameters report; opening the port asks for 115200, as the trace in the link
  // test shows.
  EXPECT_EQ(loaded->serialPortParams()->baudRate(), 9600u);
  EXPECT_NE(loaded->query(kLoggerInterfaceId), nullptr);
  EXPECT_EQ(loaded->query("com.bisque.TheSkyX.NoSuchInterface/1.0"), nullptr);
  EXPECT_NE(loaded->mutex(), nullptr);
  EXPECT_EQ(loaded->mutex()->lock(), 0) << "the host may take the driver's lock";
  EXPECT_EQ(loaded->mutex()->unlock(), 0);
}

TEST_F(OrvDomePlugin, PortNameGoesThroughTheSettingsFile) {
  auto loaded = load();
  ASSERT_NE(loaded, nullptr);
  // The name has to reach the file during this call, since it is read below while the driver is
  // still loaded.
  loaded->serialPortParams()->setPortName("TCP:127.0.0.1:2323");
  EXPECT_NE(readFileText(settingsPath).find("[Orv-Dome]\nPortName=TCP:127.0.0.1:2323\n"),
            std::string::npos);
  StringSink port;
  loaded->serialPortParams()->portName(port);
  EXPECT_EQ(port.text(), "TCP:127.0.0.1:2323");
}

// The port's own code reaches the host unchanged, and the trace shows the attempt.
TEST_F(OrvDomePlugin, LinkToAMissingPortGivesTheSerialCode) {
  // Written before the driver is loaded, so the port name reaches it through the settings file
  // alone.
  IniSettings(settingsPath).writeString("Orv-Dome", "PortName", "/dev/orvdome-none");
  DriverOptions options;
  options.tracePath = folder.file("link.trace");
  auto loaded = load(std::move(options));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->driver()->establishLink(), kSerialPortMissing);
  EXPECT_FALSE(loaded->driver()->isLinked());
  ASSERT_NE(loaded->serialPort(), nullptr);
  EXPECT_NE(loaded->serialPort()->lastErrorText().find("/dev/orvdome-none does not exist"),
            std::string::npos);
  EXPECT_NE(readFileText(folder.file("link.trace")).find("OPEN \"/dev/orvdome-none\" baud=115200"),
            std::string::npos);
}

TEST_F(OrvDomePlugin, UnloadingDeletesTheServicesGiven) {
  // Declared before loaded because the facade reports its deletion through a reference to this
  // flag, which must outlive it.
  bool facadeDeleted = false;
  DriverOptions options;
  options.facade = std::make_unique<WatchedFacade>(facadeDeleted);
  auto loaded = load(std::move(options));
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(facadeDeleted);
  loaded.reset();
  EXPECT_TRUE(facadeDeleted);
}

TEST_F(OrvDomePlugin, IsFoundBesideTheBuildTree) {
  // With the variable removed and an empty path given, only the search through the known folders
  // can find the plug-in.
  ScopedEnv plugin("ORVDOME_PLUGIN", std::nullopt);
  const auto [found, located] = locatePlugin("");
  ASSERT_FALSE(found.empty()) << located.words;
  // Both paths are made canonical because the search may spell the same file differently, for
  // instance through ".." or a link.
  EXPECT_EQ(std::filesystem::canonical(found), std::filesystem::canonical(ORVDOME_PLUGIN_PATH));
}

}  // namespace
}  // namespace orv::host
