// Loads libOrvDome.so and creates its driver with the host services of this folder.
//
// The plug-in is reached only through its two entry points, sbPlugInName2 and
// sbPlugInFactory2. The factory gets seven fresh services; the driver owns them from then
// on and deletes them when it is deleted. LoadedDriver deletes the driver (through
// DomeDriverInterface*) before it unloads the library, so every service pointer it hands
// out stays valid exactly as long as the LoadedDriver.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver_interfaces.h"
#include "gui_interfaces.h"
#include "host_services.h"
#include "interface_ids.h"
#include "result.h"
#include "serial_port.h"

namespace orv::host {

class IniSettings;

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::string executableFolder();

// Where the plug-in is looked for beside an executable in `folder`, in order: the build
// tree (../driver, ../../driver) and the install tree (../lib/orvdome/plugin and the
// configured install folder).
std::vector<std::string> pluginSearchList(const std::string& folder);

// The plug-in to load: `explicitPath` when not empty, else $ORVDOME_PLUGIN when set, else
// the first file of pluginSearchList(executableFolder()) that exists. An explicit path or
// the variable is taken as given and must exist. Fails with the places looked in when none is
// found.
Made<std::string> locatePlugin(const std::string& explicitPath);

struct DriverOptions {
  std::string settingsPath;               // the INI file; empty: defaultSettingsPath()
  std::string tracePath;                  // when set, the serial service is traced to this file
  std::unique_ptr<SerXInterface> serial;  // e.g. a ReplaySerial; null: a new SerialPort
  SerialPort::Timeouts serialTimeouts;    // for the SerialPort made here
  std::unique_ptr<TheSkyXFacadeForDriversInterface> facade;  // handed to the driver; may be null
  std::ostream* log = nullptr;  // where the logger writes (not owned); null discards
  int instanceIndex = 0;
};

class LoadedDriver {
 public:
  // Fails when the file is missing, is no plug-in, or makes no driver.
  static Made<std::unique_ptr<LoadedDriver>> load(const std::string& pluginPath,
                                                  DriverOptions options);
  ~LoadedDriver();
  LoadedDriver(const LoadedDriver&) = delete;
  LoadedDriver& operator=(const LoadedDriver&) = delete;

  DomeDriverInterface* driver() const { return driver_; }
  // queryAbstraction; null when the driver does not offer the interface.
  void* query(const char* interfaceId) const;
  ModalSettingsDialogInterface* settingsDialog() const;
  X2GUIEventInterface* guiEvents() const;
  SerialPortParams2Interface* serialPortParams() const;

  const std::string& pluginName() const { return pluginName_; }  // "X2Dome Orv-Dome"
  const std::string& pluginPath() const { return pluginPath_; }  // made absolute

  // The services the driver owns, valid while this object lives. The host may lock the
  // same mutex around its own calls into the driver (it is recursive).
  MutexInterface* mutex() const { return mutex_; }
  // The service the driver calls: the tracer when tracing, else the port itself.
  SerXInterface* serial() const { return serial_; }
  // The SerialPort made here (inside the tracer, if any), for lastErrorText(); null when
  // the caller supplied the serial service.
  SerialPort* serialPort() const { return serialPort_; }
  IniSettings* settings() const { return settings_; }
  TheSkyXFacadeForDriversInterface* facade() const { return facade_; }

 private:
  LoadedDriver() = default;

  void* library_ = nullptr;
  DomeDriverInterface* driver_ = nullptr;
  std::string pluginName_;
  std::string pluginPath_;
  MutexInterface* mutex_ = nullptr;
  SerXInterface* serial_ = nullptr;
  SerialPort* serialPort_ = nullptr;
  IniSettings* settings_ = nullptr;
  TheSkyXFacadeForDriversInterface* facade_ = nullptr;
};

}  // namespace orv::host
