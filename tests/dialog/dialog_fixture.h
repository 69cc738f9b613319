// The driver with fake host services, the fake dialog and the fake controller, the stepped
// clock installed. HOME is a scratch folder, where the rain status file goes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_controller.h"
#include "fake_dialog.h"
#include "fake_host.h"
#include "orv_dome_probe.h"
#include "temporary_home.h"
#include "x2dome.h"
#include "x2dome_probe.h"

namespace orv::test {

class DialogFixture : public ::testing::Test {
 protected:
  static constexpr int kInstance = 3;

  void SetUp() override {
    host.facade->loader = &loader;
    // A calibration takes one "m#" poll, measures 5120 steps and ends where it began.
    controller.movePolls = 1;
    controller.calibrationTurn = 0.0;
    controller.stepsAfterCalibration = 5120;
    controller.attach(*host.serial);
    host.settings->ints["Orv-Dome/HomeOnPark"] = 1;
    host.settings->ints["Orv-Dome/LogRainStatus"] = 1;
    makeDriver(host.facade);
  }
  void makeDriver(TheSkyXFacadeForDriversInterface* facade) {
    driver = std::make_unique<X2Dome>("", kInstance, host.serial, facade, host.sleeper,
                                      host.settings, host.logger, host.mutex, host.tickCount);
    host.handOver();
    probe = std::make_unique<X2DomeProbe>(*driver);
    dome = std::make_unique<OrvDomeProbe>(probe->dome());
  }

  void link() {
    ASSERT_EQ(driver->establishLink(), 0);
    sent();
    host.settings->calls.clear();
  }

  // The requests that crossed the wire since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    out.swap(host.serial->requests);
    return out;
  }

  // Opens the dialog; `user` runs while it is shown, with the events delivered through the
  // interface the plug-in gave the facade.
  int openDialog(bool pressOK, std::function<void(FakeDialogControls&)> user = nullptr) {
    loader.pressOK = pressOK;
    loader.whileShown = [this, user](FakeDialogControls& c) {
      loader.events = host.facade->lastEvents;
      shown = c.snapshot();
      sentWhileFilling = sent();
      if (user) user(c);
    };
    return driver->execModalSettingsDialog();
  }

  void event(const char* name) { driver->uiEvent(&ui(), name); }
  FakeDialogControls& ui() { return loader.controls; }

  FakeClock clock;  // first: the driver and the controller read it when they are made
  FakeHost host;
  FakeController controller;
  FakeDialogLoader loader;
  TemporaryHome home;  // the driver puts its rain status file here
  const std::filesystem::path rainFile = home.path() / "Orv_Rain.txt";
  std::unique_ptr<X2Dome> driver;
  std::unique_ptr<X2DomeProbe> probe;
  std::unique_ptr<OrvDomeProbe> dome;
  std::map<std::string, std::string> shown;  // the controls as the dialog was shown
  std::vector<std::string> sentWhileFilling;
};

}  // namespace orv::test
