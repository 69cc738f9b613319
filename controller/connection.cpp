// Construction, the connect sequence with its firmware check, disconnecting, the abort, and
// the queries the rest of the plug-in reads.
#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <vector>

#include "host_services.h"
#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {

constexpr std::uint64_t kOpenBaudRate = 115200;
constexpr const char* kOpenOptions = "-DTR_CONTROL 1";
constexpr int kHelloPauseMs = 250;
#if defined(_WIN32)
constexpr const char* kRainFileInHome = "\\Orv_Rain.txt";
#else
constexpr const char* kRainFileInHome = "/Orv_Rain.txt";
#endif

// The user's home directory: HOME, else (on Windows, where HOME is seldom set) USERPROFILE,
// else the password database; empty when none has one. An empty variable counts as unset, so
// the file never lands in the root folder.
std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
#if defined(_WIN32)
  if (const char* profile = std::getenv("USERPROFILE"); profile && *profile) return profile;
  return {};
#else
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return found->pw_dir;
  return {};
#endif
}

// A decimal payload as the controller's queries give it; an unreadable one counts as 0.
double decimalOrZero(const std::string& payload) {
  float value = 0.0f;
  if (!orv::wire::readDecimal(payload, value)) return 0.0;
  return static_cast<double>(value);
}

}  // namespace

COrvDome::COrvDome() : lastRainStatusCheck(orv::clock().now()) {
  const std::string home = homeDirectory();
  // Without a home directory the path stays empty and writing the status file fails quietly.
  if (!home.empty()) rainStatusFileName = home + kRainFileInHome;
}

COrvDome::~COrvDome() = default;

int COrvDome::Connect(const char* name) {
  if (!serialPort) return orv::kLinkClosed;
  const std::string requested = name ? name : "";
  const SerXInterface::Parity parity = SerXInterface::NoParity;
  const int openResult = serialPort->open(requested.c_str(), kOpenBaudRate, parity, kOpenOptions);
  if (openResult != 0) {
    connected = false;
    return openResult;
  }

  portName = requested;
  connected = true;
  calibrating = false;
  unparkingViaHome = false;
  networkLink = portName.find("TCP") != std::string::npos;

  // From the first failing getter on, that field and every later one are emptied.
  bool failed = false;
  failed = getIpAddress(ipAddress) != 0 || failed;
  if (failed) ipAddress.clear();
  failed = getSubnetMask(subnetMask) != 0 || failed;
  if (failed) subnetMask.clear();
  failed = getIPGateway(ipGateway) != 0 || failed;
  if (failed) ipGateway.clear();
  failed = getUseDHCP(useDHCP) != 0 || failed;
  if (failed) useDHCP = false;

  // Every failing exit after the open closes the port, so the link is never left half open.
  auto fail = [this](int code) {
    connected = false;
    serialPort->close();
    return code;
  };

  if (getFirmwareVersion(firmwareVersion, firmwareVersionNumber) != 0)
    return fail(orv::kFirmwareRejected);
  const float version = firmwareVersionNumber;
  // The firmware releases this driver speaks to: the two 0.5.2x releases, read as 0.522 and
  // 0.523 (compared in single precision, as they were read), and every 2.x or later.
  const bool accepted = version == 0.522f || version == 0.523f || version >= 2.0f;
  if (!accepted) return fail(orv::kFirmwareRejected);

  int result = getDomeParkAz(currentAz);
  if (result != 0) return fail(result);
  result = getDomeHomeAz(homeAz);
  if (result != 0) return fail(result);

  sendShutterHello();
  orv::clock().sleepMs(kHelloPauseMs);
  bool present = false;
  getShutterPresent(present);
  getShutterState(shutterState);
  return orv::kOk;
}

int COrvDome::Disconnect() {
  if (connected) {
    abortCurrentCommand();
    serialPort->purgeTxRx();
    serialPort->close();
  }
  connected = false;
  calibrating = false;
  unparkingViaHome = false;
  return orv::kOk;
}

int COrvDome::abortCurrentCommand() {
  if (!connected) return orv::kNotConnected;
  parked = false;
  calibrating = false;
  parkingViaHome = false;
  unparkingViaHome = false;
  homingRetried = 1;
  gotoRetried = 1;
  const int result = command("a#");
  getDomeAz(gotoTargetAz);
  return result;
}

int COrvDome::getDomeAz(double& az) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  std::string payload;
  const int result = query("g#", payload);
  if (result != 0) return result;
  az = decimalOrZero(payload);
  currentAz = az;
  rainCheck();
  return orv::kOk;
}

int COrvDome::queryStoredAzimuth(char letter, double& az, double& field) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  std::string payload;
  const int result = query(std::string(1, letter) + "#", payload);
  if (result != 0) return result;
  az = decimalOrZero(payload);
  field = az;
  return orv::kOk;
}

int COrvDome::getDomeParkAz(double& az) { return queryStoredAzimuth('l', az, parkAz); }

int COrvDome::getDomeHomeAz(double& az) { return queryStoredAzimuth('i', az, homeAz); }

int COrvDome::getFirmwareVersion(std::string& version, float& number) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  std::string payload;
  if (query("v#", payload) != 0) return orv::kCommandFailed;

  std::vector<std::string> fields;
  if (parseFields(payload, fields, 'v') != 0) {
    version = "N/A";
    number = 0.0f;
    return orv::kOk;
  }
  std::vector<std::string> parts;
  const int split = parseFields(fields[0], parts, '.');
  if (parts.size() < 2) {
    version = payload;
    number = 0.0f;
    return split;
  }
  // "0.5.22" reads as 0.522: the first part, a point, then the other parts joined.
  std::string numberText = parts[0] + ".";
  for (std::size_t i = 1; i < parts.size(); ++i) numberText += parts[i];
  version = payload;
  float value = 0.0f;
  number = orv::wire::readDecimal(numberText, value) ? value : 0.0f;
  return orv::kOk;
}

int COrvDome::getFirmwareVersion(float& number) {
  if (firmwareVersionNumber == 0.0f) {
    const int result = getFirmwareVersion(firmwareVersion, firmwareVersionNumber);
    if (result != 0) return result;
  }
  number = firmwareVersionNumber;
  return orv::kOk;
}

int COrvDome::queryNetworkText(char letter, std::string& text) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = query(std::string(1, letter) + "#", payload);
  // The text takes whatever came back: empty without a reply, the rest of a misanswered one.
  text = payload;
  return result;
}

int COrvDome::getIpAddress(std::string& address) { return queryNetworkText('j', address); }

int COrvDome::getSubnetMask(std::string& mask) { return queryNetworkText('p', mask); }

int COrvDome::getIPGateway(std::string& gateway) { return queryNetworkText('u', gateway); }

int COrvDome::getUseDHCP(bool& useDhcp) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = query("w#", payload);
  useDhcp = false;
  if (!payload.empty()) useDhcp = payload[0] != '0';
  return result;
}
