/*
 * Finds the plug-in, opens it with dlopen and has its factory build a driver from the host's
 * services. locatePlugin chooses the file; LoadedDriver::load resolves the two entry points,
 * prepares the services and calls the factory. Ownership sets the order of the steps: the services
 * belong to load until the factory hands back an object and to the driver from then on, while
 * LoadedDriver keeps plain pointers to some of them. Those pointers are good only while the driver
 * lives, and the driver must go before its library.
 */
#include "plugin_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "basic_services.h"
#include "ini_settings.h"
#include "serial_trace.h"

namespace orv::host {
namespace {

using NameEntry = int (*)(BasicStringInterface&);
using FactoryEntry = int (*)(const char*, const int&, SerXInterface*,
                             TheSkyXFacadeForDriversInterface*, SleeperInterface*,
                             BasicIniUtilInterface*, LoggerInterface*, MutexInterface*,
                             TickCountInterface*, void**);

// dlsym looks a symbol up by its exact name and checks no types, so NameEntry and FactoryEntry
// must agree with the signatures the plug-in was built with.
constexpr const char* kNameSymbol = "sbPlugInName2";
constexpr const char* kFactorySymbol = "sbPlugInFactory2";

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reading the error also clears it, so this can be called once per failure; a second call finds
// null and gives the fallback words.
std::string dlError() {
  const char* text = ::dlerror();
  return text ? text : "unknown reason";
}

// The seven services, owned here until the driver takes them.
struct Services {
  std::unique_ptr<SerXInterface> serial;
  std::unique_ptr<TheSkyXFacadeForDriversInterface> facade;
  std::unique_ptr<SleeperInterface> sleeper = std::make_unique<RealSleeper>();
  std::unique_ptr<BasicIniUtilInterface> ini;
  std::unique_ptr<LoggerInterface> logger;
  std::unique_ptr<MutexInterface> mutex = std::make_unique<RecursiveMutex>();
  std::unique_ptr<TickCountInterface> tickCount = std::make_unique<SteadyTickCount>();

  // Gives up ownership without destroying anything. A service left out here would be deleted
  // twice, by the driver and by this struct.
  void release() {
    (void)serial.release();
    (void)facade.release();
    (void)sleeper.release();
    (void)ini.release();
    (void)logger.release();
    (void)mutex.release();
    (void)tickCount.release();
  }
};

}  // namespace

std::string executableFolder() {
  std::error_code error;
  // This link names the running program, so the search does not depend on the current folder.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string();
}

std::vector<std::string> pluginSearchList(const std::string& folder) {
  std::vector<std::string> list;
  if (folder.empty()) return list;
  const std::filesystem::path base(folder);
  for (const char* relative :
       {"../driver", "../../driver", "../lib/orvdome/plugin", ORVDOME_PLUGIN_FROM_BINDIR}) {
    // The ".." parts are folded as text, without touching the disk: from /opt/x/bin, "../driver"
    // leads to /opt/x/driver.
    const std::string candidate =
        (base / relative / ORVDOME_PLUGIN_FILE_NAME).lexically_normal().string();
    // Different relative paths may fold to the same file; the first keeps its place, since the
    // order of the list is the order of the search.
    if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
  }
  return list;
}

Made<std::string> locatePlugin(const std::string& explicitPath) {
  std::string given = explicitPath;
  const char* env = std::getenv("ORVDOME_PLUGIN");
  const bool fromEnvironment = given.empty() && env && env[0] != '\0';
  if (fromEnvironment) given = env;
  // An explicit path goes before the environment variable, and either one rules out the search: a
  // named file that is missing is an error, so that no other plug-in is loaded in its place.
  if (!given.empty()) {
    if (isFile(given)) return {given, {}};
    return {{},
            failure("the plug-in file " + given + " does not exist" +
                    (fromEnvironment ? " (named by ORVDOME_PLUGIN)" : ""))};
  }
  const std::vector<std::string> list = pluginSearchList(executableFolder());
  for (const std::string& candidate : list)
    if (isFile(candidate)) return {candidate, {}};
  std::string words = "cannot find " + std::string(ORVDOME_PLUGIN_FILE_NAME) + "; looked in:";
  for (const std::string& candidate : list) words += " " + candidate;
  words += "; name it with --plugin or ORVDOME_PLUGIN";
  return {{}, failure(words)};
}

Made<std::unique_ptr<LoadedDriver>> LoadedDriver::load(const std::string& pluginPath,
                                                       DriverOptions options) {
  if (pluginPath.empty() || !isFile(pluginPath))
    return {nullptr,
            failure("the plug-in file " +
                    (pluginPath.empty() ? std::string("(none)") : pluginPath) + " does not exist")};
  // From here on an early return destroys this object, whose destructor closes the library if it
  // was opened.
  std::unique_ptr<LoadedDriver> loaded(new LoadedDriver());
  // A bare file name would make dlopen search the library path instead of this folder.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(pluginPath, ignored);
  loaded->pluginPath_ = absolute.empty() ? pluginPath : absolute.string();
  // RTLD_NOW makes an unresolved symbol fail here with a message instead of at some later call;
  // RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded afterwards.
  loaded->library_ = ::dlopen(loaded->pluginPath_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!loaded->library_)
    return {nullptr, failure("cannot load the plug-in " + pluginPath + ": " + dlError())};
  ::dlerror();
  auto name = reinterpret_cast<NameEntry>(::dlsym(loaded->library_, kNameSymbol));
  auto factory = reinterpret_cast<FactoryEntry>(::dlsym(loaded->library_, kFactorySymbol));
  if (!name || !factory)
    return {nullptr, failure(pluginPath + " is not an Orv-Dome plug-in: it has no " +
                             (name ? kFactorySymbol : kNameSymbol))};

  StringSink sink;
  name(sink);
  loaded->pluginName_ = sink.text();

  Services services;
  if (options.serial) {
    services.serial = std::move(options.serial);
  } else {
    auto port = std::make_unique<SerialPort>(options.serialTimeouts);
    // Noted before ownership moves on, and only for a port made here, not for one the caller
    // supplied.
    loaded->serialPort_ = port.get();
    services.serial = std::move(port);
  }
  if (!options.tracePath.empty()) {
    auto [tracer, traced] = TracingSerial::toFile(std::move(services.serial), options.tracePath);
    if (!traced.ok()) return {nullptr, traced};
    services.serial = std::move(tracer);
  }
  services.facade = std::move(options.facade);
  auto ini = std::make_unique<IniSettings>(options.settingsPath.empty() ? defaultSettingsPath()
                                                                        : options.settingsPath);
  loaded->settings_ = ini.get();
  services.ini = std::move(ini);
  services.logger = std::make_unique<StreamLogger>(options.log);

  // Read after the tracer may have wrapped the port, so this is the same object that the factory
  // receives.
  loaded->serial_ = services.serial.get();
  loaded->facade_ = services.facade.get();
  loaded->mutex_ = services.mutex.get();

  void* object = nullptr;
  int result = 0;
  try {
    result = factory("", options.instanceIndex, services.serial.get(), services.facade.get(),
                     services.sleeper.get(), services.ini.get(), services.logger.get(),
                     services.mutex.get(), services.tickCount.get(), &object);
  } catch (...) {
    return {nullptr, failure("the plug-in's factory failed")};
  }
  // No driver took the services: they are still ours and go with `services`.
  if (!object)
    return {nullptr, failure("the plug-in's factory made no driver (result " +
                             std::to_string(result) + ")")};
  services.release();
  // Stored before the result is tested: when the factory returns an object along with an error
  // code, the destructor of loaded still deletes it.
  loaded->driver_ = static_cast<DomeDriverInterface*>(object);
  if (result != 0)
    return {nullptr, failure("the plug-in's factory failed with result " + std::to_string(result))};
  return {std::move(loaded), {}};
}

LoadedDriver::~LoadedDriver() {
  // The driver's code lives in the library: delete it, and with it the services, first.
  delete driver_;
  if (library_) ::dlclose(library_);
}

void* LoadedDriver::query(const char* interfaceId) const {
  void* out = nullptr;
  // out stays null when there is no driver or no id, and the accessors below pass that null on.
  if (driver_ && interfaceId) driver_->queryAbstraction(interfaceId, &out);
  return out;
}

ModalSettingsDialogInterface* LoadedDriver::settingsDialog() const {
  // A cast from void* checks nothing, so the id asked for must be the one that belongs to the
  // type.
  return static_cast<ModalSettingsDialogInterface*>(query(kModalSettingsDialogInterfaceId));
}

X2GUIEventInterface* LoadedDriver::guiEvents() const {
  return static_cast<X2GUIEventInterface*>(query(kX2GUIEventInterfaceId));
}

SerialPortParams2Interface* LoadedDriver::serialPortParams() const {
  return static_cast<SerialPortParams2Interface*>(query(kSerialPortParams2InterfaceId));
}

}  // namespace orv::host
