#include "dome_driver.h"

#include <indilogger.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dialog_controls.h"
#include "plugin_connections.h"
#include "result_words.h"

namespace orv::indi {
using host::MotionKind;
namespace {

constexpr const char* kStatusTab = "Status";
// The weather interface's parameter for the rain sensor: 1 raining, 0 dry; only 0 is safe.
constexpr const char* kRainParameter = "WEATHER_RAIN";
// How often a reading starts while nothing moves. The rain sensor is read near the end of a
// reading, so rain shows within this period or one reading's time, whichever is longer:
// 3 s answering, 3.4 s with the shutter's radio silent (readings then follow each other).
// A reading never keeps a client's command waiting: it gives way.
constexpr auto kStatusPeriod = std::chrono::seconds(3);
// A reading younger than this is not repeated after a motion: it is as fresh as another.
constexpr auto kFreshStatus = std::chrono::milliseconds(1000);
// How often the main loop looks whether the reading under way has finished.
constexpr std::uint32_t kReadingCheckMs = 50;
constexpr double kDefaultMotionTimeout = 180;
constexpr const char* kControllerTab = "Controller";
// The dialog's own timer, which a calibration's wait follows.
constexpr int kCalibrationTickMs = 1000;
// What ends a calibration, for the words of a refusal.
constexpr const char* kCalibrationEnds =
    "DOME_CALIBRATE's Abort or DOME_ABORT_MOTION ends the calibration";
// What a park and a close tell of the calibration they end: an unattended night parks for
// rain whatever runs.
constexpr const char* kForThePark = "for the park";
constexpr const char* kForTheClose = "for the shutter's close";
// How often the front tries a lost link again, for the words.
const int kRelinkSeconds = static_cast<int>(host::LinkWatch::kRelinkEverySeconds);

// A battery as the log tells it: "12.40 V", or "no value" where the dialog showed none.
std::string voltsWords(const std::optional<double>& volts) {
  return volts ? host::fixed(*volts, 2) + " V" : std::string("no value");
}

// Words of the front as the start of a log line.
std::string capitalised(std::string words) {
  if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
    words[0] = static_cast<char>(words[0] - 'a' + 'A');
  return words;
}

enum Battery { kDomeVoltage, kDomeCutOff, kShutterVoltage, kShutterCutOff };
enum HomeOption { kHomeOnPark, kHomeOnUnpark };
enum SerialTiming { kWaitForReply, kExactTiming };
enum Calibrate { kCalibrateStart, kCalibrateAbort };

// The plug-in's settings file of this driver, beside INDI's configuration of the device, so
// that an INDI session never changes what the other hosts link to.
std::string pluginSettingsPath(const char* device) {
  std::string folder;
  if (const char* config = std::getenv("INDICONFIG"); config && *config) {
    folder = config;
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = std::string(home) + "/.indi";
  } else {
    return {};
  }
  return folder + "/" + device + "_plugin_settings.ini";
}

// The property a motion shows its progress on; motions on one property replace each other.
enum class Shown { Position, Home, Park, Shutter };

Shown shownOn(MotionKind kind) {
  switch (kind) {
    case MotionKind::Goto:
      return Shown::Position;
    case MotionKind::FindHome:
      return Shown::Home;
    case MotionKind::Park:
    case MotionKind::Unpark:
      return Shown::Park;
    case MotionKind::Open:
    case MotionKind::Close:
      break;
  }
  return Shown::Shutter;
}

bool isAzimuth(double value) { return std::isfinite(value) && value >= 0 && value < 360; }

}  // namespace

OrvDomeDriver::OrvDomeDriver() : INDI::WeatherInterface(this) {
  setVersion(ORVDOME_VERSION_MAJOR, ORVDOME_VERSION_MINOR);
  SetDomeCapability(DOME_CAN_ABORT | DOME_CAN_ABS_MOVE | DOME_CAN_REL_MOVE | DOME_CAN_PARK |
                    DOME_CAN_SYNC | DOME_HAS_SHUTTER);
  // The connection tabs are this driver's own: the plug-in opens the port, not INDI.
  setDomeConnection(CONNECTION_NONE);
  // With debugging on, the plug-in's operations go out at INDI's Debug level and the bytes
  // on the line at a level of their own, to the client and to INDI's log files alike.
  wireLevel_ = INDI::Logger::getInstance().addDebugLevel("Wire trace", "WIRE");
}

// Switching debugging on turns on the plug-in's operations and the wire trace for the client
// and for INDI's log file: that is what a post-mortem needs. Either can be switched off again.
void OrvDomeDriver::debugTriggered(bool enable) {
  INDI::Dome::debugTriggered(enable);
  if (!enable) return;
  for (const char* levels : {"DEBUG_LEVEL", "LOGGING_LEVEL"}) {
    ISwitchVectorProperty* property = getSwitch(levels);
    if (!property) continue;
    std::vector<ISState> states;
    std::vector<char*> names;
    for (int i = 0; i < property->nsp; ++i) {
      const unsigned mask = INDI::Logger::DebugLevelSInit[i].levelmask;
      const bool wanted = mask == INDI::Logger::DBG_DEBUG || mask == wireLevel_;
      states.push_back(wanted ? ISS_ON : property->sp[i].s);
      names.push_back(property->sp[i].name);
    }
    INDI::Logger::ISNewSwitch(getDeviceName(), levels, states.data(), names.data(),
                              static_cast<int>(names.size()));
  }
}

const char* OrvDomeDriver::getDefaultName() { return "Orv-Dome"; }

bool OrvDomeDriver::initProperties() {
  INDI::Dome::initProperties();
  SetParkDataType(PARK_AZ);
  setDriverInterface(getDriverInterface() | WEATHER_INTERFACE);

  INDI::WeatherInterface::initProperties(kStatusTab, kStatusTab);
  // Rain shows within a reading's time unless the user sets a longer period.
  UpdatePeriodNP[0].setValue(static_cast<double>(kStatusPeriod.count()));
  addParameter(kRainParameter, "Rain (1 raining)", 0, 0, 0);
  setCriticalParameter(kRainParameter);

  auto linkTo = [this](const std::string& port) { return link(port); };
  auto unlinkFrom = [this]() { unlink(); };
  registerConnection(new PluginSerialConnection(this, linkTo, unlinkFrom));
  registerConnection(new PluginTcpConnection(this, linkTo, unlinkFrom));

  HomeSP[0].fill("HOME", "Find home", ISS_OFF);
  HomeSP.fill(getDeviceName(), "DOME_HOME", "Home", MAIN_CONTROL_TAB, IP_RW, ISR_ATMOST1, 60,
              IPS_IDLE);
  HomePositionNP[0].fill("HOME_AZ", "Home (deg)", "%.2f", 0, 360, 0.01, 0);
  HomePositionNP.fill(getDeviceName(), "DOME_HOME_POSITION", "Home Position", SITE_TAB, IP_RW, 60,
                      IPS_IDLE);

  ShutterUnitLP[0].fill("SHUTTER_PRESENT", "Present", IPS_IDLE);
  ShutterUnitLP.fill(getDeviceName(), "DOME_SHUTTER_UNIT", "Shutter unit", kStatusTab, IPS_IDLE);
  BatteryNP[kDomeVoltage].fill("DOME_VOLTAGE", "Rotator (V)", "%.2f", 0, 30, 0, 0);
  BatteryNP[kDomeCutOff].fill("DOME_CUTOFF", "Rotator cut-off (V)", "%.2f", 0, 30, 0, 0);
  BatteryNP[kShutterVoltage].fill("SHUTTER_VOLTAGE", "Shutter (V)", "%.2f", 0, 30, 0, 0);
  BatteryNP[kShutterCutOff].fill("SHUTTER_CUTOFF", "Shutter cut-off (V)", "%.2f", 0, 30, 0, 0);
  BatteryNP.fill(getDeviceName(), "DOME_BATTERIES", "Batteries", kStatusTab, IP_RO, 60, IPS_IDLE);
  RainLP[0].fill("RAIN", "Rain", IPS_IDLE);
  RainLP.fill(getDeviceName(), "DOME_RAIN", "Rain sensor", kStatusTab, IPS_IDLE);
  FirmwareTP[0].fill("VERSION", "Controller firmware", "");
  FirmwareTP.fill(getDeviceName(), "FIRMWARE_INFO", "Firmware", INFO_TAB, IP_RO, 60, IPS_IDLE);

  MotionTimeoutNP[0].fill("SECONDS", "Time-out (s)", "%.0f", 1, 3600, 1, kDefaultMotionTimeout);
  MotionTimeoutNP.fill(getDeviceName(), "DOME_MOTION_TIMEOUT", "Motion time-out", OPTIONS_TAB,
                       IP_RW, 60, IPS_IDLE);
  HomeOptionsSP[kHomeOnPark].fill("HOME_ON_PARK", "Find home on park", ISS_OFF);
  HomeOptionsSP[kHomeOnUnpark].fill("HOME_ON_UNPARK", "Find home on unpark", ISS_OFF);
  HomeOptionsSP.fill(getDeviceName(), "DOME_HOME_OPTIONS", "Home options", OPTIONS_TAB, IP_RW,
                     ISR_NOFMANY, 60, IPS_IDLE);

  SerialTimingSP[kWaitForReply].fill("WAIT_FOR_REPLY", "Wait for each reply", ISS_ON);
  SerialTimingSP[kExactTiming].fill("EXACT_TIMING", "Answer at once (the application's timing)",
                                    ISS_OFF);
  SerialTimingSP.fill(getDeviceName(), "DOME_SERIAL_TIMING", "Serial timing", OPTIONS_TAB, IP_RW,
                      ISR_1OFMANY, 60, IPS_IDLE);

  initControllerProperties();

  addDebugControl();
  addConfigurationControl();
  addPollPeriodControl();
  return true;
}

void OrvDomeDriver::ISGetProperties(const char* dev) {
  INDI::Dome::ISGetProperties(dev);
  defineProperty(MotionTimeoutNP);
  defineProperty(HomeOptionsSP);
  defineProperty(SerialTimingSP);
  // Every client that connects asks for the properties; the stored values are read once.
  if (!optionsLoaded_) {
    loadConfig(true, MotionTimeoutNP.getName());
    loadConfig(true, HomeOptionsSP.getName());
    loadConfig(true, SerialTimingSP.getName());
    optionsLoaded_ = true;
  }
}

bool OrvDomeDriver::updateProperties() {
  INDI::Dome::updateProperties();
  INDI::WeatherInterface::updateProperties();
  if (isConnected()) {
    defineProperty(HomeSP);
    defineProperty(HomePositionNP);
    defineProperty(ShutterUnitLP);
    defineProperty(BatteryNP);
    defineProperty(RainLP);
    FirmwareTP[0].setText(plugin_->session().firmware());
    FirmwareTP.setState(IPS_OK);
    defineProperty(FirmwareTP);
    defineControllerProperties();
    readStatusHere();
    applyHomeOptions();
    // The controller keeps the park azimuth; INDI's park data keeps whether it is parked.
    InitPark();
    SetAxis1ParkDefault(status_.parkAz);
    SetAxis1Park(status_.parkAz);
    // The front's park memory is shared with the other hosts on this settings file.
    if (const std::optional<bool> parked = plugin_->session().parked();
        parked && *parked != isParked())
      SetParked(*parked);
    showShutter(plugin_->session().shutter());
    refreshPosition();
    scheduleTick(getCurrentPollingPeriod());
  } else {
    deleteProperty(HomeSP.getName());
    deleteProperty(HomePositionNP.getName());
    deleteProperty(ShutterUnitLP.getName());
    deleteProperty(BatteryNP.getName());
    deleteProperty(RainLP.getName());
    deleteProperty(FirmwareTP.getName());
    deleteControllerProperties();
  }
  return true;
}

bool OrvDomeDriver::link(const std::string& port) {
  if (!plugin_) {
    PluginDome::Options options;
    options.settingsPath = pluginSettingsPath(getDeviceName());
    if (options.settingsPath.empty()) {
      LOG_ERROR("Cannot load the Orv-Dome plug-in: no home folder for its settings.");
      return false;
    }
    std::error_code ignored;
    std::filesystem::create_directories(
        std::filesystem::path(options.settingsPath).parent_path(), ignored);
    options.operations = [this](const std::string& line) {
      logLine(INDI::Logger::DBG_DEBUG, "plug-in: " + line);
    };
    options.wireTrace = [this](const std::string& line) { logLine(wireLevel_, "wire: " + line); };
    auto [loaded, result] = PluginDome::load(std::move(options));
    if (!result.ok()) {
      LOGF_ERROR("Cannot load the Orv-Dome plug-in: %s.", result.words.c_str());
      return false;
    }
    plugin_ = std::move(loaded);
    loadedPlugin_.store(plugin_.get(), std::memory_order_release);
    applySerialTiming();
    motions_ = std::make_unique<host::MotionSlots>(plugin_->session(), kDefaultMotionTimeout);
    makeRainActionProperty();
  }
  const CommandGate::Waiting first = commandFirst();
  const host::Result linked = plugin_->link(port);
  if (linked.code == host::kRefusedInUse) {
    LOGF_ERROR("Cannot link: %s", linked.words.c_str());
    return false;
  }
  if (!linked.ok()) {
    LOGF_ERROR("Cannot link to the dome on %s: %s", port.c_str(), linked.words.c_str());
    return false;
  }
  LOGF_INFO("Linked to the dome on %s.", port.c_str());
  port_ = port;
  weatherShown_.reset();
  return true;
}

bool OrvDomeDriver::linkLost() const {
  return plugin_ && plugin_->linkWatch().state() == host::LinkWatch::State::Lost;
}

bool OrvDomeDriver::checkLink() {
  if (linkLost()) return false;
  if (!plugin_ || !plugin_->linkWatch().confirmLost()) return true;
  loseLink();
  return false;
}

// What is shown while the link is lost is what is known: the connection in Alert, the
// status lights Idle, the last readings kept; nothing claims Ok.
void OrvDomeDriver::loseLink() {
  endCalibration("the link to the dome was lost");
  for (std::optional<Running>* slot : {&rotation_, &shutterMotion_}) {
    if (!*slot) continue;
    const Running lost = std::move(**slot);
    slot->reset();
    failMotion(lost, "the link to the dome was lost");
  }
  // A park or unpark under way ends failed with it (one that had already failed with the
  // link ends with its own words).
  motions_->abandon("the link to the dome was lost");
  if (const std::optional<host::MotionSlots::SequenceEnd> end = motions_->takeSequenceEnd())
    showSequenceEnd(*end);
  statusDue_ = false;
  LOGF_ERROR("%s. Linking again every %d s.", capitalised(plugin_->linkWatch().words()).c_str(),
             kRelinkSeconds);
  if (ISwitchVectorProperty* connection = getSwitch("CONNECTION")) {
    connection->s = IPS_ALERT;
    IDSetSwitch(connection, nullptr);
  }
  ShutterUnitLP[0].setState(IPS_IDLE);
  ShutterUnitLP.setState(IPS_ALERT);
  ShutterUnitLP.apply();
  BatteryNP.setState(IPS_IDLE);
  BatteryNP.apply();
  RainLP[0].setState(IPS_IDLE);
  RainLP.setState(IPS_ALERT);
  RainLP.apply();
  status_.rain = Rain::Unknown;
  // The weather interface would keep showing the last reading as valid.
  ParametersNP.s = IPS_ALERT;
  IDSetNumber(&ParametersNP, nullptr);
  if (critialParametersL) {
    for (int i = 0; i < critialParametersLP.nlp; ++i) critialParametersL[i].s = IPS_IDLE;
    critialParametersLP.s = IPS_ALERT;
    IDSetLight(&critialParametersLP, nullptr);
  }
}

void OrvDomeDriver::relink() {
  if (!plugin_->linkWatch().check() || linkLost()) return;
  LOGF_INFO("Linked to the dome on %s again.", port_.c_str());
  if (ISwitchVectorProperty* connection = getSwitch("CONNECTION")) {
    connection->s = IPS_OK;
    IDSetSwitch(connection, nullptr);
  }
  readStatusHere();
  showShutter(plugin_->session().shutter());
  refreshPosition();
}

void OrvDomeDriver::stopForExit() {
  PluginDome* const plugin = loadedPlugin_.load(std::memory_order_acquire);
  if (!plugin) return;
  // A status reading on the worker gives way, as it does to a client's command; nothing of
  // INDI's is touched from this thread, and the session's calls hold the plug-in's mutex.
  const CommandGate::Waiting first = plugin->commandFirst();
  calibration_.abort();
  host::DomeSession& session = plugin->session();
  if (session.linked()) session.abort();
  session.unlink();
}

void OrvDomeDriver::unlink() {
  const CommandGate::Waiting first = commandFirst();
  endCalibration("disconnecting");
  if (timerId_ >= 0) RemoveTimer(timerId_);
  timerId_ = -1;
  rotation_.reset();
  shutterMotion_.reset();
  if (motions_) motions_->clear();
  if (plugin_) plugin_->linkWatch().unlink();
}

bool OrvDomeDriver::ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                                int n) {
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && std::strstr(name, "WEATHER_") == name)
    return INDI::WeatherInterface::processSwitch(dev, name, states, names, n);
  if (dev && std::strcmp(dev, getDeviceName()) == 0)
    endCalibrationForParkOrClose(name, states, names, n);
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && refusedWhileCalibrating(name)) return true;
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && CalibrateSP.isNameMatch(name))
    return setCalibrate(states, names, n);
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && !rainActions_.empty() &&
      RainActionSP.isNameMatch(name))
    return setRainAction(states, names, n);
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && HomeOptionsSP.isNameMatch(name)) {
    HomeOptionsSP.update(states, names, n);
    if (plugin_ && plugin_->session().linked()) {
      applyHomeOptions();
    } else {
      HomeOptionsSP.setState(IPS_IDLE);  // handed to the plug-in when it links
      HomeOptionsSP.apply();
    }
    return true;
  }
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && SerialTimingSP.isNameMatch(name)) {
    SerialTimingSP.update(states, names, n);
    applySerialTiming();
    return true;
  }
  if (dev && std::strcmp(dev, getDeviceName()) == 0 && HomeSP.isNameMatch(name)) {
    HomeSP.update(states, names, n);
    if (HomeSP[0].getState() == ISS_ON) {
      findHome();
    } else {
      // Switching it off does not stop a homing under way: DOME_ABORT_MOTION does.
      if (!(rotation_ && rotation_->kind == MotionKind::FindHome)) HomeSP.setState(IPS_IDLE);
      HomeSP.apply();
    }
    return true;
  }
  return INDI::Dome::ISNewSwitch(dev, name, states, names, n);
}

bool OrvDomeDriver::ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                                int n) {
  if (!dev || std::strcmp(dev, getDeviceName()) != 0 || n < 1)
    return INDI::Dome::ISNewNumber(dev, name, values, names, n);
  if (refusedOutOfRange(name, values, names, n)) return true;
  if (refusedWhileCalibrating(name)) return true;
  if (std::strstr(name, "WEATHER_") == name)
    return INDI::WeatherInterface::processNumber(dev, name, values, names, n);

  const bool home = HomePositionNP.isNameMatch(name);
  const bool park = std::strcmp(name, ParkPositionNP.name) == 0;
  if (home || park) {
    if (!isAzimuth(values[0])) {
      LOGF_ERROR("An azimuth from 0 up to 360 degrees, please: %g is not one.", values[0]);
      if (home) {
        HomePositionNP.setState(IPS_ALERT);
        HomePositionNP.apply();
      } else {
        ParkPositionNP.s = IPS_ALERT;
        IDSetNumber(&ParkPositionNP, nullptr);
      }
      return true;
    }
    const bool written =
        home ? writeAzimuths(values[0], std::nullopt) : writeAzimuths(std::nullopt, values[0]);
    if (home) {
      HomePositionNP.setState(written ? IPS_OK : IPS_ALERT);
      HomePositionNP.apply();
    } else {
      ParkPositionNP.s = written ? IPS_OK : IPS_ALERT;
      IDSetNumber(&ParkPositionNP, nullptr);
    }
    return true;
  }
  if (MotionTimeoutNP.isNameMatch(name)) {
    MotionTimeoutNP.update(values, names, n);
    MotionTimeoutNP.setState(IPS_OK);
    MotionTimeoutNP.apply();
    return true;
  }
  return INDI::Dome::ISNewNumber(dev, name, values, names, n);
}

bool OrvDomeDriver::refusedOutOfRange(const char* name, const double values[], char* names[],
                                      int n) {
  INumberVectorProperty* property = getNumber(name);
  if (!property) return false;
  for (int i = 0; i < n; ++i) {
    const INumber* number = IUFindNumber(property, names[i]);
    if (!number) continue;
    // INDI leaves a number unbounded when its minimum is not below its maximum.
    const bool bounded = number->min < number->max;
    const double value = values[i];
    // NaN fails every comparison, so it is tested on its own.
    if (std::isfinite(value) && (!bounded || (value >= number->min && value <= number->max)))
      continue;
    if (bounded) {
      LOGF_ERROR("%s: %g is not a value from %g to %g: nothing was sent.", number->label, value,
                 number->min, number->max);
    } else {
      LOGF_ERROR("%s: %g is not a number: nothing was sent.", number->label, value);
    }
    property->s = IPS_ALERT;
    IDSetNumber(property, nullptr);
    return true;
  }
  return false;
}

bool OrvDomeDriver::saveConfigItems(FILE* fp) {
  INDI::Dome::saveConfigItems(fp);
  INDI::WeatherInterface::saveConfigItems(fp);
  MotionTimeoutNP.save(fp);
  HomeOptionsSP.save(fp);
  SerialTimingSP.save(fp);
  return true;
}

// Takes effect with the next request, also while linked.
void OrvDomeDriver::applySerialTiming() {
  const bool exact = SerialTimingSP[kExactTiming].getState() == ISS_ON;
  host::SerialPort* port = plugin_ ? plugin_->session().port() : nullptr;
  if (port) port->setExactTiming(exact);
  SerialTimingSP.setState(port || !plugin_ ? IPS_OK : IPS_IDLE);
  SerialTimingSP.apply();
}

// INDI's configuration holds the options; the plug-in gets them through its dialog when what
// it has stored differs.
void OrvDomeDriver::applyHomeOptions() {
  const CommandGate::Waiting first = commandFirst();
  const bool onPark = HomeOptionsSP[kHomeOnPark].getState() == ISS_ON;
  const bool onUnpark = HomeOptionsSP[kHomeOnUnpark].getState() == ISS_ON;
  if (onPark == plugin_->session().homeOnPark() && onUnpark == plugin_->homeOnUnpark()) {
    HomeOptionsSP.setState(IPS_OK);
  } else if (const host::Result set = plugin_->setHomeOptions(onPark, onUnpark); set.ok()) {
    LOGF_INFO("Find home on park: %s; on unpark: %s.", onPark ? "yes" : "no",
              onUnpark ? "yes" : "no");
    HomeOptionsSP.setState(IPS_OK);
  } else {
    LOGF_ERROR("Home options: %s", set.words.c_str());
    HomeOptionsSP.setState(IPS_ALERT);
  }
  HomeOptionsSP.apply();
}

IPState OrvDomeDriver::updateWeather() {
  publishWeather();
  return IPS_BUSY;
}

void OrvDomeDriver::publishWeather() {
  const bool known = plugin_ && plugin_->session().linked() && status_.rain != Rain::Unknown;
  if (known) setParameterValue(kRainParameter, status_.rain == Rain::Raining ? 1 : 0);
  ParametersNP.s = known ? IPS_OK : IPS_ALERT;
  IDSetNumber(&ParametersNP, nullptr);
  const IPState weather = !known                         ? IPS_IDLE
                          : status_.rain == Rain::Raining ? IPS_ALERT
                                                          : IPS_OK;
  if (critialParametersL) {
    for (int i = 0; i < critialParametersLP.nlp; ++i) critialParametersL[i].s = weather;
    critialParametersLP.s = known ? weather : IPS_ALERT;
    IDSetLight(&critialParametersLP, nullptr);
  }
  if (weather == IPS_ALERT && weatherShown_ != IPS_ALERT)
    LOG_WARN("Rain: the rain sensor reads rain; the weather is Alert until it reads dry.");
  else if (weather == IPS_OK && weatherShown_ == IPS_ALERT)
    LOG_INFO("Rain: the rain sensor reads dry again.");
  weatherShown_ = weather;
}

IPState OrvDomeDriver::MoveAbs(double az) {
  const CommandGate::Waiting first = commandFirst();
  return startMotion(MotionKind::Goto, az, rotation_) ? IPS_BUSY : IPS_ALERT;
}

// A relative move is a goto to the azimuth that far from the one shown, within one turn.
IPState OrvDomeDriver::MoveRel(double azDiff) {
  const CommandGate::Waiting first = commandFirst();
  double target = std::fmod(DomeAbsPosN[0].value + azDiff, 360.0);
  if (target < 0) target += 360.0;
  if (!startMotion(MotionKind::Goto, target, rotation_)) return IPS_ALERT;
  rotation_->relative = true;
  DomeAbsPosNP.s = IPS_BUSY;
  IDSetNumber(&DomeAbsPosNP, nullptr);
  return IPS_BUSY;
}

IPState OrvDomeDriver::Move(DomeDirection, DomeMotionCommand operation) {
  if (operation == MOTION_STOP) return Abort() ? IPS_OK : IPS_ALERT;
  LOG_ERROR("The controller turns the dome to an azimuth only: use ABS_DOME_POSITION.");
  return IPS_ALERT;
}

OrvDomeDriver::Running OrvDomeDriver::runningOf(MotionKind kind, double azimuth) {
  Running running;
  running.kind = kind;
  // As the session's motion names itself: "goto 123.4", "park".
  running.title = kind == MotionKind::Goto ? "goto " + host::fixed(azimuth, 1)
                                           : std::string(host::motionRow(kind).title);
  return running;
}

// With SHUTTER_CLOSE_ON_PARK the front closes the shutter first and turns the dome to its
// park azimuth only once it is closed: a park never ends done with the shutter open.
IPState OrvDomeDriver::Park() {
  const CommandGate::Waiting first = commandFirst();
  endCalibration(kForThePark);  // rain must never wait behind a calibration
  if (!canMove("park")) return IPS_ALERT;
  motions_->setTimeout(MotionTimeoutNP[0].getValue());
  const host::MotionSlots::Started started =
      motions_->park(ShutterParkPolicyS[SHUTTER_CLOSE_ON_PARK].s == ISS_ON);
  // What the park stopped first (a slaving goto, an unpark) is shown stopped.
  if (!started.stopped.empty()) {
    LOGF_INFO("%s", started.stopped.c_str());
    for (std::optional<Running>* slot : {&rotation_, &shutterMotion_}) {
      if (!*slot) continue;
      const MotionKind kind = (*slot)->kind;
      slot->reset();
      if (kind != MotionKind::Park && kind != MotionKind::Unpark) idleShown(kind);
    }
  }
  if (!started.ok) {
    showRefusal("park", started);
    return IPS_ALERT;
  }
  if (!started.words.empty()) {
    LOGF_WARN("park: %s.", started.words.c_str());
    return IPS_BUSY;
  }
  adoptSteps();
  return IPS_BUSY;
}

// With SHUTTER_OPEN_ON_UNPARK the front opens the shutter once the unpark is done; the
// unpark is shown done only when the shutter is open.
IPState OrvDomeDriver::UnPark() {
  const CommandGate::Waiting first = commandFirst();
  if (!canMove("unpark")) return IPS_ALERT;
  motions_->setTimeout(MotionTimeoutNP[0].getValue());
  const host::MotionSlots::Started started =
      motions_->unpark(ShutterParkPolicyS[SHUTTER_OPEN_ON_UNPARK].s == ISS_ON);
  if (!started.ok) {
    showRefusal("unpark", started);
    return IPS_ALERT;
  }
  adoptSteps();
  return IPS_BUSY;
}

void OrvDomeDriver::adoptSteps() {
  if (const std::optional<MotionKind> kind = motions_->kindIn(host::MotionSlots::Slot::Rotation);
      kind && !rotation_) {
    rotation_ = runningOf(*kind);
    LOGF_INFO("%s ...", rotation_->title.c_str());
  }
  if (const std::optional<MotionKind> kind = motions_->kindIn(host::MotionSlots::Slot::Shutter);
      kind && !shutterMotion_) {
    shutterMotion_ = runningOf(*kind);
    const bool opening = *kind == MotionKind::Open;
    IUResetSwitch(&DomeShutterSP);
    DomeShutterS[opening ? SHUTTER_OPEN : SHUTTER_CLOSE].s = ISS_ON;
    DomeShutterSP.s = IPS_BUSY;
    IDSetSwitch(&DomeShutterSP, opening ? "unpark: opening the shutter ..."
                                        : "park: closing the shutter first ...");
  }
}

void OrvDomeDriver::showSequenceEnd(const host::MotionSlots::SequenceEnd& end) {
  statusDue_ = true;
  const bool parking = end.kind == MotionKind::Park;
  if (end.done) {
    SetParked(parking);
    // The position is where it should be, whatever a goto refused or stopped on the way
    // left shown.
    if (parking && DomeAbsPosNP.s != IPS_OK) {
      DomeAbsPosNP.s = IPS_OK;
      IDSetNumber(&DomeAbsPosNP, nullptr);
    }
    return;
  }
  if (end.unparked) {
    SetParked(false);
    ParkSP.s = IPS_ALERT;
    IDSetSwitch(&ParkSP, nullptr);
    // The shutter's own property says so too, with the reason: a client watching only it
    // would otherwise see nothing wrong.
    m_ShutterState = SHUTTER_ERROR;
    DomeShutterSP.s = IPS_ALERT;
    IDSetSwitch(&DomeShutterSP, "unpark: %s", end.words.c_str());
    return;
  }
  LOGF_ERROR("%s: %s", parking ? "park" : "unpark", end.words.c_str());
  setDomeState(DOME_ERROR);
  // INDI's base shows the position busy while it parks; the dome is stopped now.
  if (DomeAbsPosNP.s == IPS_BUSY) {
    DomeAbsPosNP.s = IPS_IDLE;
    IDSetNumber(&DomeAbsPosNP, nullptr);
  }
}

IPState OrvDomeDriver::ControlShutter(ShutterOperation operation) {
  const CommandGate::Waiting first = commandFirst();
  const MotionKind kind = operation == SHUTTER_OPEN ? MotionKind::Open : MotionKind::Close;
  if (kind == MotionKind::Close) endCalibration(kForTheClose);
  return startMotion(kind, 0, shutterMotion_) ? IPS_BUSY : IPS_ALERT;
}

void OrvDomeDriver::findHome() {
  const CommandGate::Waiting first = commandFirst();
  if (isParked()) {
    LOG_ERROR("Please unpark before issuing any motion commands.");
  } else if (startMotion(MotionKind::FindHome, 0, rotation_)) {
    HomeSP.setState(IPS_BUSY);
    HomeSP.apply();
    return;
  }
  showHomeEnded(IPS_ALERT);
}

void OrvDomeDriver::showHomeEnded(IPState state) {
  HomeSP.reset();
  HomeSP.setState(state);
  HomeSP.apply();
}

bool OrvDomeDriver::canMove(const std::string& title) {
  if (calibration_.running()) {
    // Slaving asks again at every move of the mount: told once per calibration.
    if (!motionRefusedWhileCalibrating_)
      LOGF_ERROR("%s refused: the dome is calibrating (%s).", title.c_str(), kCalibrationEnds);
    motionRefusedWhileCalibrating_ = true;
    return false;
  }
  if (linkLost()) {
    LOGF_ERROR("%s: the link to the dome is lost; linking again every %d s.", title.c_str(),
               kRelinkSeconds);
    return false;
  }
  if (!plugin_ || !plugin_->session().linked()) {
    LOG_ERROR("Not linked to the dome.");
    return false;
  }
  return true;
}

void OrvDomeDriver::showRefusal(const std::string& title,
                                const host::MotionSlots::Started& started) {
  // A refusal during a park or unpark is told as it is; the sequence goes on.
  if (started.code == host::kRefusedDuringSequence) {
    LOGF_ERROR("%s", started.words.c_str());
    return;
  }
  LOGF_ERROR("%s: %s", title.c_str(), started.words.c_str());
  if (!checkLink()) return;
  // A refusal often comes from the status (rain, a low battery): it is read at once, or
  // once the motions under way are done.
  if (rotation_ || shutterMotion_) {
    statusDue_ = true;
  } else {
    statusNow_ = true;
    tickSoon();
  }
}

bool OrvDomeDriver::startMotion(MotionKind kind, double azimuth, std::optional<Running>& slot) {
  Running running = runningOf(kind, azimuth);
  if (!canMove(running.title)) return false;
  motions_->setTimeout(MotionTimeoutNP[0].getValue());
  const host::MotionSlots::Started started = motions_->start(kind, azimuth);
  if (!started.ok) {
    showRefusal(running.title, started);
    return false;  // a motion under way goes on, and so does its poll
  }
  // The new motion replaces the one under way; one shown elsewhere stops being shown busy.
  if (slot && shownOn(slot->kind) != shownOn(kind)) idleShown(slot->kind);
  if ((kind == MotionKind::Open || kind == MotionKind::Close) && !status_.shutterPresent)
    LOGF_WARN("%s: the controller reports no shutter unit, so nothing moves.",
              running.title.c_str());
  // INDI's dome base announces gotos and shutter moves itself.
  if (shownOn(kind) == Shown::Home) LOGF_INFO("%s ...", running.title.c_str());
  slot = std::move(running);
  return true;
}

void OrvDomeDriver::pollMotions() {
  using State = host::Motion::State;
  const std::vector<host::MotionSlots::Ended> ended = motions_->poll();
  polledAz_ = motions_->polledAz();
  for (const host::MotionSlots::Ended& end : ended) {
    std::optional<Running>& slot =
        host::MotionSlots::slotOf(end.kind) == host::MotionSlots::Slot::Rotation ? rotation_
                                                                                 : shutterMotion_;
    if (!slot || slot->kind != end.kind) continue;
    if (end.state == State::Failed && !checkLink()) return;  // the motion failed with the link
    const Running running = std::move(*slot);
    slot.reset();
    if (end.state == State::Done) {
      finishMotion(running, end.az);
    } else {
      failMotion(running, end.words);
    }
  }
  adoptSteps();
  if (const std::optional<host::MotionSlots::SequenceEnd> end = motions_->takeSequenceEnd())
    showSequenceEnd(*end);
}

// A goto's end on the position, and on the relative move it came from.
void OrvDomeDriver::showGotoEnded(const Running& running, IPState state) {
  setDomeState(state == IPS_OK ? DOME_SYNCED : DOME_IDLE);
  DomeAbsPosNP.s = state;
  IDSetNumber(&DomeAbsPosNP, nullptr);
  if (running.relative) {
    DomeRelPosNP.s = state;
    IDSetNumber(&DomeRelPosNP, nullptr);
  }
}

// A park or unpark and its shutter step show their own motion here; how the whole sequence
// ended is the front's one event (showSequenceEnd).
void OrvDomeDriver::finishMotion(const Running& running, double az) {
  statusDue_ = true;
  LOGF_INFO("%s: done, az %.1f", running.title.c_str(), az);
  switch (running.kind) {
    case MotionKind::Goto:
      DomeAbsPosN[0].value = az;
      showGotoEnded(running, IPS_OK);
      break;
    case MotionKind::FindHome:
      showHomeEnded(IPS_OK);
      break;
    case MotionKind::Park:
    case MotionKind::Unpark:
      break;
    case MotionKind::Open:
    case MotionKind::Close:
      if (!status_.shutterPresent) {
        showShutter(host::ShutterState::None);
      } else {
        setShutterState(running.kind == MotionKind::Open ? SHUTTER_OPENED : SHUTTER_CLOSED);
      }
      break;
  }
}

void OrvDomeDriver::failMotion(const Running& running, const std::string& words) {
  statusDue_ = true;
  // A park's or unpark's own failure is told once, by its end.
  if (running.kind != MotionKind::Park && running.kind != MotionKind::Unpark)
    LOGF_ERROR("%s: %s", running.title.c_str(), words.c_str());
  switch (running.kind) {
    case MotionKind::Goto:
      showGotoEnded(running, IPS_ALERT);
      break;
    case MotionKind::FindHome:
      showHomeEnded(IPS_ALERT);
      break;
    case MotionKind::Park:
    case MotionKind::Unpark:
      break;
    case MotionKind::Open:
    case MotionKind::Close:
      m_ShutterState = SHUTTER_ERROR;
      DomeShutterSP.s = IPS_ALERT;
      IDSetSwitch(&DomeShutterSP, nullptr);
      break;
  }
}

void OrvDomeDriver::idleShown(MotionKind kind) {
  switch (shownOn(kind)) {
    case Shown::Position:
      if (DomeAbsPosNP.s == IPS_BUSY) {
        DomeAbsPosNP.s = IPS_IDLE;
        IDSetNumber(&DomeAbsPosNP, nullptr);
      }
      if (DomeRelPosNP.s == IPS_BUSY) {
        DomeRelPosNP.s = IPS_IDLE;
        IDSetNumber(&DomeRelPosNP, nullptr);
      }
      break;
    case Shown::Home:
      if (HomeSP.getState() == IPS_BUSY) {
        showHomeEnded(IPS_IDLE);
      }
      break;
    case Shown::Park:
      if (ParkSP.s == IPS_BUSY) {
        IUResetSwitch(&ParkSP);
        ParkSP.s = IPS_IDLE;
        IDSetSwitch(&ParkSP, nullptr);
      }
      break;
    case Shown::Shutter:
      if (DomeShutterSP.s == IPS_BUSY) showShutter(plugin_->session().shutter());
      break;
  }
}

std::string OrvDomeDriver::stopMotions() {
  // One stop ends the rotation and the shutter alike: the front sends it through the first
  // motion under way; with none under way the session does.
  const std::optional<MotionKind> sequence = motions_->sequence();
  std::string failure;  // why the dome may not have stopped
  if (rotation_ || shutterMotion_) {
    const host::Result stop = motions_->stop("abort");
    if (stop.code != 0) failure = stop.words;
  } else {
    const host::Result stop = plugin_->session().abort();
    if (!stop.ok()) failure = "abort: " + stop.words;
  }
  for (std::optional<Running>* slot : {&rotation_, &shutterMotion_}) {
    if (!*slot) continue;
    const MotionKind kind = (*slot)->kind;
    slot->reset();
    idleShown(kind);
  }
  if (sequence) idleShown(*sequence);
  motions_->clear();
  return failure;
}

bool OrvDomeDriver::Abort() {
  const CommandGate::Waiting first = commandFirst();
  endCalibration("DOME_ABORT_MOTION");
  if (!plugin_ || !plugin_->session().linked()) return false;
  const std::string failure = stopMotions();
  statusDue_ = true;
  refreshPosition();
  if (!failure.empty()) {
    LOGF_ERROR("%s", failure.c_str());
    return false;
  }
  LOGF_INFO("abort: done, az %.1f", DomeAbsPosN[0].value);
  return true;
}

bool OrvDomeDriver::Sync(double az) {
  const CommandGate::Waiting first = commandFirst();
  const std::string title = "sync " + host::fixed(az, 2);
  if (!plugin_ || !plugin_->session().linked()) {
    LOGF_ERROR("%s: not linked to the dome.", title.c_str());
    return false;
  }
  const host::Result result = plugin_->session().sync(az);
  if (!result.ok()) {
    LOGF_ERROR("%s: %s", title.c_str(), result.words.c_str());
    return false;
  }
  refreshPosition();
  LOGF_INFO("%s: done, az %.1f", title.c_str(), DomeAbsPosN[0].value);
  return true;
}

bool OrvDomeDriver::SetCurrentPark() { return writeAzimuths(std::nullopt, DomeAbsPosN[0].value); }

bool OrvDomeDriver::SetDefaultPark() {
  LOG_ERROR("The controller has no default park azimuth: set DOME_PARK_POSITION instead.");
  return false;
}

bool OrvDomeDriver::writeAzimuths(std::optional<double> home, std::optional<double> park) {
  const CommandGate::Waiting first = commandFirst();
  if (!plugin_ || !plugin_->session().linked()) {
    LOG_ERROR("settings: not linked to the dome.");
    return false;
  }
  if (const host::Result set = plugin_->setAzimuths(home, park); !set.ok()) {
    LOGF_ERROR("settings: %s", set.words.c_str());
    return false;
  }
  readStatusHere();
  if (home) LOGF_INFO("Home azimuth is now %.2f.", status_.homeAz);
  if (park) LOGF_INFO("Park azimuth is now %.2f.", status_.parkAz);
  return true;
}

void OrvDomeDriver::TimerHit() {
  timerId_ = -1;
  flushLog();
  if (!plugin_) return;
  if (pollCalibration()) {
    scheduleTick(kReadingCheckMs);
    return;
  }
  // While a reading runs the main loop leaves the plug-in alone: it would wait on its mutex.
  if (statusWorker_.running()) {
    const std::optional<StatusReading> reading = statusWorker_.take();
    if (!reading) {
      scheduleTick(kReadingCheckMs);
      return;
    }
    flushLog();
    showReading(*reading);
  }
  // INDI counts a connection in Alert as not connected: a lost link is tried before that.
  if (linkLost()) {
    relink();
    if (linkLost()) {
      scheduleTick(getCurrentPollingPeriod());
      return;
    }
  }
  if (!isConnected()) return;
  // A controller that fell silent while nothing failed is seen by the front's watch.
  if (plugin_->linkWatch().check() && linkLost()) {
    loseLink();
    scheduleTick(getCurrentPollingPeriod());
    return;
  }
  polledAz_.reset();
  if (rotation_ || shutterMotion_) pollMotions();
  if (polledAz_) {
    showPosition(*polledAz_);
  } else {
    refreshPosition();
  }
  const bool idle = !rotation_ && !shutterMotion_;
  const bool linked = !linkLost() && plugin_->session().linked();
  if (idle && linked && statusDueNow()) {
    startStatusReading();
    scheduleTick(kReadingCheckMs);
    return;
  }
  // While idle the next tick comes no later than the next reading is due, whatever the
  // polling period.
  auto next = std::chrono::milliseconds(getCurrentPollingPeriod());
  if (idle && linked) {
    const auto due =
        std::chrono::duration_cast<std::chrono::milliseconds>(statusDueAt() - Clock::now());
    next = std::max(std::chrono::milliseconds(kReadingCheckMs), std::min(next, due));
  }
  scheduleTick(static_cast<std::uint32_t>(next.count()));
}

CommandGate::Waiting OrvDomeDriver::commandFirst() {
  if (!plugin_) return {};
  CommandGate::Waiting waiting = plugin_->commandFirst();
  if (const std::optional<StatusReading> reading = statusWorker_.wait()) {
    flushLog();
    showReading(*reading);
  }
  return waiting;
}

bool OrvDomeDriver::statusDueNow() const { return Clock::now() >= statusDueAt(); }

OrvDomeDriver::Clock::time_point OrvDomeDriver::statusDueAt() const {
  if (statusNow_) return lastStatus_;
  return lastStatus_ + (statusDue_ ? std::chrono::duration_cast<Clock::duration>(kFreshStatus)
                                   : std::chrono::duration_cast<Clock::duration>(kStatusPeriod));
}

void OrvDomeDriver::startStatusReading() {
  statusDue_ = false;
  statusNow_ = false;
  statusWorker_.start(*plugin_);
}

void OrvDomeDriver::readStatusHere() {
  statusDue_ = false;
  statusNow_ = false;
  if (!plugin_->session().linked()) return;
  const StatusReading reading = readStatusOn(*plugin_);
  flushLog();
  showReading(reading);
}

void OrvDomeDriver::tickSoon() { scheduleTick(1); }

// One tick is pending at a time: a refusal inside TimerHit asks for one too.
void OrvDomeDriver::scheduleTick(std::uint32_t ms) {
  if (timerId_ >= 0) RemoveTimer(timerId_);
  timerId_ = SetTimer(ms);
}

void OrvDomeDriver::logLine(unsigned level, std::string line) {
  {
    const std::lock_guard<std::mutex> lock(logMutex_);
    pendingLog_.emplace_back(level, std::move(line));
  }
  if (std::this_thread::get_id() == mainThread_) flushLog();
}

void OrvDomeDriver::flushLog() {
  std::vector<std::pair<unsigned, std::string>> lines;
  {
    const std::lock_guard<std::mutex> lock(logMutex_);
    lines.swap(pendingLog_);
  }
  for (const auto& [level, text] : lines) DEBUGF(level, "%s", text.c_str());
}

void OrvDomeDriver::refreshPosition() {
  if (!plugin_->session().linked()) return;  // an unlinked plug-in gives no azimuth, only a 0
  double az = 0;
  double el = 0;
  plugin_->session().position(az, el);
  showPosition(az);
}

void OrvDomeDriver::showPosition(double az) {
  if (std::fabs(az - DomeAbsPosN[0].value) < 0.005) return;
  DomeAbsPosN[0].value = az;
  IDSetNumber(&DomeAbsPosNP, nullptr);
}

void OrvDomeDriver::showReading(const StatusReading& reading) {
  // A reading that gave way to a command is incomplete: it is due again, and nothing of it
  // is shown.
  if (reading.code == kStatusGaveWay) {
    statusNow_ = true;
    return;
  }
  lastStatus_ = reading.started;
  if (reading.code != 0) {
    if (!checkLink()) return;
    LOGF_WARN("status: %s",
              plugin_->session().describe(host::Operation::Settings, reading.code).c_str());
    return;
  }
  // The dialog shows what it could not read as zeros: a reading without a single byte back
  // may be no reading at all.
  if (reading.cost.bytesRead == 0 && !checkLink()) return;
  DomeStatus status = reading.status;
  // A silent radio leaves the shutter's battery unread: the last one heard is shown, stale.
  if (status.shutterRadioSilent) {
    status.shutterVolts = lastShutterBattery_.first;
    status.shutterCutOff = lastShutterBattery_.second;
  } else if (status.shutterVolts) {
    lastShutterBattery_ = {status.shutterVolts, status.shutterCutOff};
  }
  status_ = status;

  // A silent radio: the controller still knows of the unit, and gives the shutter's battery
  // as last heard, which is no live reading.
  const bool radioSilent = status.shutterRadioSilent;
  ShutterUnitLP[0].setState(radioSilent           ? IPS_ALERT
                            : status.shutterPresent ? IPS_OK
                                                    : IPS_IDLE);
  ShutterUnitLP.setState(radioSilent ? IPS_ALERT : IPS_OK);
  ShutterUnitLP.apply();
  if (radioSilent != radioSilentShown_) {
    if (radioSilent) {
      LOGF_WARN("Shutter unit: its radio does not answer; %s is its last battery reading, not a "
                "live one.", voltsWords(status.shutterVolts).c_str());
    } else {
      LOG_INFO("Shutter unit: its radio answers again.");
    }
    radioSilentShown_ = radioSilent;
  }

  BatteryNP[kDomeVoltage].setValue(status.domeVolts.value_or(0));
  BatteryNP[kDomeCutOff].setValue(status.domeCutOff);
  BatteryNP[kShutterVoltage].setValue(status.shutterVolts.value_or(0));
  BatteryNP[kShutterCutOff].setValue(status.shutterCutOff);
  const bool domeLow = status.domeVolts && *status.domeVolts < status.domeCutOff;
  const bool shutterLow = status.shutterVolts && *status.shutterVolts < status.shutterCutOff;
  if (domeLow || (shutterLow && !radioSilent)) {
    BatteryNP.setState(IPS_ALERT);
  } else if (radioSilent) {
    BatteryNP.setState(IPS_IDLE);  // the shutter's value is stale
  } else {
    const bool complete = status.domeVolts && (status.shutterVolts || !status.shutterPresent);
    BatteryNP.setState(complete ? IPS_OK : IPS_IDLE);
  }
  BatteryNP.apply();

  switch (status.rain) {
    case Rain::Raining:
      RainLP[0].setState(IPS_ALERT);
      break;
    case Rain::Dry:
      RainLP[0].setState(IPS_OK);
      break;
    case Rain::Unknown:
      RainLP[0].setState(IPS_IDLE);
      break;
  }
  RainLP.setState(RainLP[0].getState());
  RainLP.apply();
  // The weather follows at WEATHER_UPDATE's period; the first reading of a link shows it.
  if (!weatherShown_) publishWeather();

  if (HomePositionNP[0].getValue() != status.homeAz || HomePositionNP.getState() == IPS_IDLE) {
    HomePositionNP[0].setValue(status.homeAz);
    HomePositionNP.setState(IPS_OK);
    HomePositionNP.apply();
  }
  if (GetAxis1Park() != status.parkAz) {
    SetAxis1ParkDefault(status.parkAz);
    SetAxis1Park(status.parkAz);
  }
  showSettings(reading.settings);
}

void OrvDomeDriver::showShutter(host::ShutterState position) {
  switch (position) {
    case host::ShutterState::Open:
      setShutterState(SHUTTER_OPENED);
      break;
    case host::ShutterState::Closed:
      setShutterState(SHUTTER_CLOSED);
      break;
    case host::ShutterState::None:
      // Nothing to report: the base would warn of an unknown state.
      m_ShutterState = SHUTTER_UNKNOWN;
      IUResetSwitch(&DomeShutterSP);
      DomeShutterSP.s = IPS_IDLE;
      IDSetSwitch(&DomeShutterSP, nullptr);
      break;
    case host::ShutterState::Between:
    case host::ShutterState::Unknown:
      setShutterState(SHUTTER_UNKNOWN);
      break;
  }
}

void OrvDomeDriver::initControllerProperties() {
  CalibrateSP[kCalibrateStart].fill("CALIBRATE", "Calibrate", ISS_OFF);
  CalibrateSP[kCalibrateAbort].fill("ABORT", "Abort", ISS_OFF);
  CalibrateSP.fill(getDeviceName(), "DOME_CALIBRATE", "Calibration", kControllerTab, IP_RW,
                   ISR_ATMOST1, 60, IPS_IDLE);
  TicksPerRevNP[0].fill("TICKS", "Ticks per turn", "%.0f", 0, 1e7, 0, 0);
  TicksPerRevNP.fill(getDeviceName(), "DOME_TICKS_PER_REV", "Ticks per turn", kControllerTab, IP_RO,
                     60, IPS_IDLE);
}

void OrvDomeDriver::defineControllerProperties() {
  CalibrateSP.reset();
  CalibrateSP.setState(IPS_IDLE);
  defineProperty(CalibrateSP);
  TicksPerRevNP.setState(IPS_IDLE);
  defineProperty(TicksPerRevNP);
  if (!rainActions_.empty()) {
    RainActionSP.reset();
    RainActionSP.setState(IPS_IDLE);
    rainActionShown_.reset();
    rainActionUnshown_.clear();
    defineProperty(RainActionSP);
  }
}

void OrvDomeDriver::deleteControllerProperties() {
  deleteProperty(CalibrateSP.getName());
  deleteProperty(TicksPerRevNP.getName());
  if (!rainActions_.empty()) deleteProperty(RainActionSP.getName());
}

// The switches are named after the entries' texts ("Close shutter" is CLOSE_SHUTTER), so
// that a client's command reads as what it chooses.
void OrvDomeDriver::makeRainActionProperty() {
  if (!rainActions_.empty()) return;
  const ListEntries list = plugin_->listEntries(x2::dialog::kRainAction);
  if (!list.result.ok()) {
    LOGF_ERROR("Rain action: %s; it is not offered.", list.result.words.c_str());
    return;
  }
  std::vector<std::string> names;
  for (const std::string& text : list.entries) {
    std::string name;
    for (const char c : text) {
      const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
      if (word)
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      else if (!name.empty() && name.back() != '_')
        name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    for (const std::string& taken : names)
      if (taken == name) name.clear();
    if (name.empty()) name = "ACTION_" + std::to_string(names.size());
    names.push_back(name);
  }
  RainActionSP.resize(list.entries.size());
  for (std::size_t i = 0; i < list.entries.size(); ++i)
    RainActionSP[i].fill(names[i].c_str(), list.entries[i].c_str(), ISS_OFF);
  RainActionSP.fill(getDeviceName(), "DOME_RAIN_ACTION", "Rain action", kControllerTab, IP_RW,
                    ISR_ATMOST1, 60, IPS_IDLE);
  rainActions_ = list.entries;
}

void OrvDomeDriver::showSettings(const ShownSettings& settings) {
  // The calibration's own ending shows what it found; a reading meanwhile changes nothing.
  if (calibration_.running()) return;
  if (settings.ticksPerRev) {
    TicksPerRevNP[0].setValue(*settings.ticksPerRev);
    TicksPerRevNP.setState(IPS_OK);
  } else {
    TicksPerRevNP.setState(IPS_ALERT);  // the query got no answer: the value shown is the last
  }
  TicksPerRevNP.apply();
  if (rainActions_.empty()) return;
  // A value the reading did not read, or one the dialog does not list, is no choice to show.
  std::string unshown;
  const std::optional<int> action = settings.rainAction;
  if (!action) {
    unshown = "the controller did not answer the query of its rain action, so none is shown";
  } else if (*action < 0 || *action >= static_cast<int>(rainActions_.size())) {
    unshown = "the controller's rain action is " + std::to_string(*action) +
              ", which is none of the dialog's choices";
  }
  RainActionSP.reset();
  if (unshown.empty()) {
    RainActionSP[static_cast<std::size_t>(*action)].setState(ISS_ON);
    RainActionSP.setState(IPS_OK);
    rainActionShown_ = action;
  } else {
    RainActionSP.setState(IPS_ALERT);
    rainActionShown_.reset();
  }
  RainActionSP.apply();
  if (unshown != rainActionUnshown_ && !unshown.empty())
    LOGF_WARN("Rain action: %s.", unshown.c_str());
  rainActionUnshown_ = unshown;
}

bool OrvDomeDriver::setRainAction(ISState* states, char* names[], int n) {
  const CommandGate::Waiting first = commandFirst();
  std::optional<std::size_t> wanted;
  for (int i = 0; i < n; ++i)
    for (std::size_t entry = 0; entry < rainActions_.size(); ++entry)
      if (states[i] == ISS_ON && RainActionSP[entry].isNameMatch(names[i])) wanted = entry;
  // The switches keep showing what the controller has until a reading shows the change.
  auto refuse = [this](const std::string& words) {
    LOGF_ERROR("Rain action: %s", words.c_str());
    RainActionSP.setState(IPS_ALERT);
    RainActionSP.apply();
    return true;
  };
  if (!wanted) return refuse("switch one of the choices on; nothing was sent.");
  if (linkLost() || !plugin_ || !plugin_->session().linked())
    return refuse("not linked to the dome; nothing was sent.");
  if (rainActionShown_ == static_cast<int>(*wanted)) {
    RainActionSP.apply();
    return true;
  }
  if (const host::Result set = plugin_->setRainAction(static_cast<int>(*wanted)); !set.ok())
    return refuse(set.words);
  readStatusHere();
  if (rainActionShown_ != static_cast<int>(*wanted))
    return refuse("the controller reads back another rain action than \"" + rainActions_[*wanted] +
                  "\".");
  LOGF_INFO("Rain action is now \"%s\".", rainActions_[*wanted].c_str());
  return true;
}

bool OrvDomeDriver::setCalibrate(ISState* states, char* names[], int n) {
  const bool running = calibration_.running();
  CalibrateSP.update(states, names, n);
  if (CalibrateSP[kCalibrateAbort].getState() == ISS_ON) {
    if (running) {
      endCalibration("DOME_CALIBRATE's Abort");
    } else {
      CalibrateSP.reset();
      CalibrateSP.setState(IPS_IDLE);
      CalibrateSP.apply("calibrate: no calibration is running.");
    }
  } else if (CalibrateSP[kCalibrateStart].getState() == ISS_ON && !running) {
    startCalibration();
  } else {
    // A calibration under way stays shown as it is; switching Calibrate off does not end it.
    CalibrateSP.reset();
    CalibrateSP[kCalibrateStart].setState(running ? ISS_ON : ISS_OFF);
    CalibrateSP.setState(running ? IPS_BUSY : IPS_IDLE);
    CalibrateSP.apply();
  }
  return true;
}

std::string OrvDomeDriver::calibrationRefusal() {
  if (linkLost())
    return "the link to the dome is lost; linking again every " + std::to_string(kRelinkSeconds) +
           " s";
  if (!plugin_ || !plugin_->session().linked()) return "not linked to the dome";
  for (const std::optional<Running>* slot : {&rotation_, &shutterMotion_})
    if (*slot) return (*slot)->title + " is under way: abort it first";
  if (isParked()) return "the dome is parked: unpark it first (a calibration turns the dome)";
  return {};
}

void OrvDomeDriver::startCalibration() {
  const CommandGate::Waiting first = commandFirst();  // a status reading under way ends first
  const std::string refusal = calibrationRefusal();
  CalibrateSP.reset();
  if (!refusal.empty()) {
    LOGF_ERROR("calibrate: %s.", refusal.c_str());
    CalibrateSP.setState(IPS_ALERT);
    CalibrateSP.apply();
    return;
  }
  host::ButtonPacing pacing;
  pacing.timerIntervalMs = kCalibrationTickMs;
  // The way to the home sensor and the measured turn: each at most one turn.
  pacing.waitLimitSeconds = 2 * MotionTimeoutNP[0].getValue();
  pacing.progress = [this](const std::string& line) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start != std::string::npos)
      logLine(INDI::Logger::DBG_SESSION, "calibrate: " + line.substr(start));
  };
  motionRefusedWhileCalibrating_ = false;
  calibration_.start(*plugin_, std::move(pacing));
  CalibrateSP[kCalibrateStart].setState(ISS_ON);
  CalibrateSP.setState(IPS_BUSY);
  CalibrateSP.apply();
  TicksPerRevNP.setState(IPS_BUSY);
  TicksPerRevNP.apply();
}

bool OrvDomeDriver::pollCalibration() {
  if (!calibration_.running()) return false;
  const std::optional<CalibrationOutcome> outcome = calibration_.take();
  if (!outcome) return true;
  flushLog();
  showCalibration(*outcome, {});
  return false;
}

void OrvDomeDriver::endCalibration(const std::string& why) {
  if (!calibration_.running()) return;
  calibration_.abort();
  const std::optional<CalibrationOutcome> outcome = calibration_.wait();
  flushLog();
  if (outcome) showCalibration(*outcome, why);
}

void OrvDomeDriver::showCalibration(const CalibrationOutcome& outcome, const std::string& why) {
  const PluginDome::Calibration& calibration = outcome.calibration;
  const host::ButtonRun& run = calibration.run;
  statusNow_ = true;
  CalibrateSP.reset();
  if (run.result.ok()) {
    CalibrateSP.setState(IPS_OK);
    CalibrateSP.apply();
    StatusReading reading;
    reading.code = calibration.readCode;
    reading.status = calibration.status;
    reading.settings = calibration.settings;
    reading.cost = plugin_->lastStatusCost();
    reading.started = Clock::now();
    const int before = static_cast<int>(TicksPerRevNP[0].getValue());
    showReading(reading);
    if (calibration.readCode == 0 && calibration.settings.ticksPerRev) {
      statusNow_ = false;
      const int ticks = *calibration.settings.ticksPerRev;
      // A turn cut short (the controller's own rain action parks it) can end as done too.
      LOGF_INFO("calibrate: done: %d ticks per turn%s.", ticks,
                ticks == before ? " (as before)" : "");
    } else {
      TicksPerRevNP.setState(IPS_ALERT);
      TicksPerRevNP.apply();
      LOG_WARN("calibrate: done, but the new ticks per turn could not be read back.");
    }
    tickSoon();
    return;
  }
  // Whatever ended it, the dome is stopped: the calibration's own abort sends a stop, a
  // failed poll does not.
  std::string reason = run.result.words;
  if (!outcome.lostWords.empty())
    reason = outcome.lostWords + ": aborted";
  else if ((outcome.abortAsked || run.interrupted) && why.rfind("for ", 0) == 0)
    reason = "aborted " + why;  // what it made way for
  else if (outcome.abortAsked || run.interrupted)
    reason = "aborted (" + (why.empty() ? std::string("abort") : why) + ")";
  else if (run.timedOut)
    reason =
        "not finished after " + host::fixed(2 * MotionTimeoutNP[0].getValue(), 0) + " s: aborted";
  const bool linked = plugin_->session().linked();
  const host::Result stop = linked ? plugin_->session().abort() : host::Result{};
  CalibrateSP.setState(IPS_ALERT);
  CalibrateSP.apply();
  TicksPerRevNP.setState(IPS_IDLE);
  TicksPerRevNP.apply();
  if (!linked) {
    LOGF_ERROR("calibrate: %s; the dome may not have stopped: there is no link to stop it.",
               reason.c_str());
  } else if (!stop.ok() && !outcome.lostWords.empty()) {
    // The stop failed for the reason already given.
    LOGF_ERROR("calibrate: %s; the dome may not have stopped.", reason.c_str());
  } else if (!stop.ok()) {
    LOGF_ERROR("calibrate: %s; %s.", reason.c_str(), stop.words.c_str());
  } else {
    LOGF_ERROR("calibrate: %s; the dome was stopped.", reason.c_str());
  }
  // The link watch, idle while the calibration ran, decides about the link at once.
  if (!outcome.lostWords.empty()) checkLink();
  tickSoon();
}

void OrvDomeDriver::endCalibrationForParkOrClose(const char* name, ISState* states,
                                                 char* names[], int n) {
  if (!calibration_.running()) return;
  const auto asks = [&](const char* property, const char* member) {
    if (std::strcmp(name, property) != 0) return false;
    for (int i = 0; i < n; ++i)
      if (std::strcmp(names[i], member) == 0 && states[i] == ISS_ON) return true;
    return false;
  };
  // Ended before INDI's base sees the ask: it may answer a park or a close itself, without
  // calling Park() or ControlShutter(), which end a calibration too.
  if (asks(ParkSP.name, ParkS[0].name))
    endCalibration(kForThePark);
  else if (asks(DomeShutterSP.name, DomeShutterS[SHUTTER_CLOSE].name))
    endCalibration(kForTheClose);
}

bool OrvDomeDriver::refusedWhileCalibrating(const char* name) {
  if (!calibration_.running()) return false;
  const char* const changing[] = {
      DomeAbsPosNP.name,     DomeRelPosNP.name, DomeSyncNP.name,          ParkPositionNP.name,
      ParkSP.name,           ParkOptionSP.name, DomeShutterSP.name,       DomeMotionSP.name,
      PresetGotoSP.name,     HomeSP.getName(),  HomePositionNP.getName(), HomeOptionsSP.getName(),
      RainActionSP.getName()};
  bool refused = false;
  for (const char* property : changing) refused = refused || std::strcmp(name, property) == 0;
  if (!refused) return false;
  if (ISwitchVectorProperty* property = getSwitch(name)) {
    LOGF_ERROR("%s: refused while the dome calibrates (%s).", property->label, kCalibrationEnds);
    property->s = IPS_ALERT;
    IDSetSwitch(property, nullptr);
  } else if (INumberVectorProperty* number = getNumber(name)) {
    LOGF_ERROR("%s: refused while the dome calibrates (%s).", number->label, kCalibrationEnds);
    number->s = IPS_ALERT;
    IDSetNumber(number, nullptr);
  }
  return true;
}

}  // namespace orv::indi
