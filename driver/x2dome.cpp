// X2Dome: construction and destruction, the interface query, linking, the names and version,
// the port name with its persistence, and the serial parameters reported to the host.
#include "x2dome.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "boundary.h"
#include "host_texts.h"
#include "settings_keys.h"

namespace {

constexpr int kPortNameBufferSize = 256;

// Copies text into buffer, cut to size and always NUL-terminated.
void copyCut(char* buffer, int size, const char* text) {
  const std::size_t room = static_cast<std::size_t>(size) - 1;
  const std::size_t n = std::min(std::strlen(text), room);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

}  // namespace

X2Dome::X2Dome(const char* /*selection*/, const int& index, SerXInterface* serial,
               TheSkyXFacadeForDriversInterface* facade, SleeperInterface* sleeper,
               BasicIniUtilInterface* ini, LoggerInterface* logger, MutexInterface* mutex,
               TickCountInterface* tickCount)
    : hostSerial(serial),
      hostFacade(facade),
      hostSleeper(sleeper),
      hostIni(ini),
      hostLogger(logger),
      hostMutex(mutex),
      hostTickCount(tickCount),
      instanceIndex(index),
      panIdSetStart(orv::clock().now()),
      networkReconfigureStart(panIdSetStart) {
  dome.setSerialPort(hostSerial);
  if (!hostIni) return;
  namespace settings = orv::x2::settings;
  logRainStatus = hostIni->readInt(settings::kSection, settings::kLogRainStatus, 0) != 0;
  homeOnPark = hostIni->readInt(settings::kSection, settings::kHomeOnPark, 0) != 0;
  homeOnUnpark = hostIni->readInt(settings::kSection, settings::kHomeOnUnpark, 0) != 0;
  dome.setHomeOnPark(homeOnPark);
  dome.setHomeOnUnpark(homeOnUnpark);
  dome.enableRainStatusFile(logRainStatus);
}

// The services are the host's objects handed over to us; the link is left as it is and
// nothing is sent to the controller.
X2Dome::~X2Dome() {
  orv::x2::destroy(hostSerial);
  orv::x2::destroy(hostFacade);
  orv::x2::destroy(hostSleeper);
  orv::x2::destroy(hostIni);
  orv::x2::destroy(hostLogger);
  orv::x2::destroy(hostMutex);
  orv::x2::destroy(hostTickCount);
}

int X2Dome::deviceType() { return orv::texts::kDeviceTypeDome; }

int X2Dome::queryAbstraction(const char* name, void** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!name) return 0;
  if (std::strcmp(name, kLoggerInterfaceId) == 0)
    *out = hostLogger;
  else if (std::strcmp(name, kModalSettingsDialogInterfaceId) == 0)
    *out = static_cast<ModalSettingsDialogInterface*>(this);
  else if (std::strcmp(name, kX2GUIEventInterfaceId) == 0)
    *out = static_cast<X2GUIEventInterface*>(this);
  else if (std::strcmp(name, kSerialPortParams2InterfaceId) == 0)
    *out = static_cast<SerialPortParams2Interface*>(this);
  return 0;
}

// Connect's own code goes to the host unchanged: the port's error, 3017 for a refused
// firmware, or a transport code from the connect sequence.
int X2Dome::establishLink() {
  const int result = orv::guarded(orv::kUnforeseenFailure, [this] {
    MutexGuard guard(hostMutex);
    char port[kPortNameBufferSize];
    portNameOnToCharPtr(port, kPortNameBufferSize);
    const int connected = dome.Connect(port);
    if (connected == 0) refreshHasShutter();
    return connected;
  });
  linked = result == 0;
  return result;
}

void X2Dome::refreshHasShutter() {
  bool present = hasShutter;
  dome.getShutterPresent(present);
  hasShutter = present;
}

// The link counts as ended even when ending it failed half way.
int X2Dome::terminateLink() {
  orv::guardedVoid([this] {
    MutexGuard guard(hostMutex);
    dome.Disconnect();
  });
  linked = false;
  return 0;
}

bool X2Dome::isLinked() const { return linked; }

void X2Dome::deviceInfoNameShort(BasicStringInterface& s) const {
  s.setText(orv::texts::kNameShort);
}
void X2Dome::deviceInfoNameLong(BasicStringInterface& s) const { s.setText(orv::texts::kNameLong); }
void X2Dome::deviceInfoDetailedDescription(BasicStringInterface& s) const {
  s.setText(orv::texts::kDescription);
}
void X2Dome::deviceInfoModel(BasicStringInterface& s) { s.setText(orv::texts::kModel); }
void X2Dome::driverInfoDetailedInfo(BasicStringInterface& s) const {
  s.setText(orv::texts::kDriverInfo);
}
double X2Dome::driverInfoVersion() const { return orv::texts::kDriverVersion; }

// Read afresh from the controller each time: empty when the exchange failed.
void X2Dome::deviceInfoFirmwareVersion(BasicStringInterface& s) {
  if (!linked) {
    s.setText(orv::texts::kFirmwareUnlinked);
    return;
  }
  std::string version;
  orv::guardedVoid([&] {
    MutexGuard guard(hostMutex);
    float number = 0.0f;
    dome.getFirmwareVersion(version, number);
  });
  s.setText(version.c_str());
}

int X2Dome::initModalSettingsDialog() { return 0; }

int X2Dome::execModalSettingsDialog() {
  return orv::guarded(orv::kUnforeseenFailure, [this] { return runSettingsDialog(); });
}

void X2Dome::uiEvent(X2GUIExchangeInterface* ui, const char* event) {
  orv::guardedVoid([&] { routeEvent(ui, event); });
}

void X2Dome::portNameOnToCharPtr(char* buffer, const int& size) const {
  if (!buffer || size <= 0) return;
  copyCut(buffer, size, orv::texts::kDefaultPortName);
  if (!hostIni) return;
  // The default is a copy: the store may write its output before it reads its default.
  const std::string fallback(buffer);
  hostIni->readString(orv::x2::settings::kSection, orv::x2::settings::kPortName, fallback.c_str(),
                      buffer, size);
  buffer[size - 1] = '\0';  // a store that fills the whole buffer leaves no terminator
}

void X2Dome::portName(BasicStringInterface& s) const {
  char port[kPortNameBufferSize] = "";
  orv::guardedVoid([&] { portNameOnToCharPtr(port, kPortNameBufferSize); });
  s.setText(port);
}

// Takes effect at the next establishLink; an open link keeps its port.
void X2Dome::setPortName(const char* name) {
  if (!hostIni || !name) return;
  hostIni->writeString(orv::x2::settings::kSection, orv::x2::settings::kPortName, name);
}

unsigned int X2Dome::baudRate() const { return orv::texts::kReportedBaudRate; }
void X2Dome::setBaudRate(unsigned int) {}
bool X2Dome::isBaudRateFixed() const { return true; }
SerXInterface::Parity X2Dome::parity() const { return SerXInterface::NoParity; }
void X2Dome::setParity(const SerXInterface::Parity&) {}
bool X2Dome::isParityFixed() const { return true; }
