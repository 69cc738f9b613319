// COrvDome: the plug-in's model of one Orv-Dome controller. It holds the link, the state
// kept about the dome between the host's calls, and every operation that talks to the
// controller. Operations return a result code (result_codes.h) and pass values out through
// references; after a failed exchange outputs keep their values unless noted.
//
// The operations are split by subject: transport.cpp, connection.cpp, motion.cpp,
// shutter.cpp, motor_settings.cpp, network.cpp, rain.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"
#include "result_codes.h"

// The plug-in gives its host the contract's result codes; inside it they need no prefix.
namespace orv {
using namespace x2;
}

class SerXInterface;

// Battery voltages and low-battery cut-offs in volts: the rotator's, then the shutter unit's.
struct BatteryLevels {
  double domeVolts = 0.0;
  double domeCutOff = 0.0;
  double shutterVolts = 0.0;
  double shutterCutOff = 0.0;
};

class COrvDome {
 public:
  COrvDome();
  ~COrvDome();
  COrvDome(const COrvDome&) = delete;
  COrvDome& operator=(const COrvDome&) = delete;

  // The serial service is borrowed, never deleted.
  void setSerialPort(SerXInterface* port) { serialPort = port; }

  // --- Transport -------------------------------------------------------------------------
  // Shutter states as "M#" gives them, and the state given when there is no reading.
  static constexpr std::int32_t kShutterOpen = 0;
  static constexpr std::int32_t kShutterClosed = 1;
  static constexpr std::int32_t kShutterUnknown = 8;
  // Rain status values (the sensor's own reply is the opposite: 0 when dry), and the last
  // written status before any was written, which no reading gives.
  static constexpr std::int32_t kRaining = 0;
  static constexpr std::int32_t kNotRaining = 1;
  static constexpr std::int32_t kRainNeverWritten = 2;

  // Every command's wait for its reply; each burst that arrives starts the wait again.
  static constexpr int kReplyTimeoutMs = 500;
  // Sends one request and, unless expectedReplyCode is 0, reads and checks its reply.
  int domeCommand(std::string request, std::string& payload, char expectedReplyCode,
                  int timeoutMs);
  // The usual exchange: the reply carries the request's own letter, within kReplyTimeoutMs.
  int query(const std::string& request, std::string& payload);
  // The same for a command whose reply payload does not matter.
  int command(const std::string& request);
  // Splits text at every separator; a trailing separator adds no empty field.
  int parseFields(std::string text, std::vector<std::string>& fields, char separator);

  // --- Connection and queries ------------------------------------------------------------
  int Connect(const char* portName);
  int Disconnect();
  int abortCurrentCommand();
  int getDomeAz(double& az);
  int getDomeParkAz(double& az);
  int getDomeHomeAz(double& az);
  int getFirmwareVersion(std::string& version, float& number);
  int getFirmwareVersion(float& number);
  int getShutterFirmwareVersion(std::string& version, float& number);
  int sendShutterHello();
  int getShutterPresent(bool& present);
  int getShutterState(int& state);
  // Values are written only as far as the exchanges got; a failed shutter reply gives -1.
  int getBatteryLevels(BatteryLevels& levels);
  int getIpAddress(std::string& address);
  int getSubnetMask(std::string& mask);
  int getIPGateway(std::string& gateway);
  int getUseDHCP(bool& useDhcp);

  // --- Rotation, homing, parking, calibration --------------------------------------------
  int gotoAzimuth(double az);
  int syncDome(double az, double el);
  int goHome();
  int parkDome();
  int unparkDome();
  int calibrate();
  int isGoToComplete(bool& complete);
  int isFindHomeComplete(bool& complete);
  int isParkComplete(bool& complete);
  int isUnparkComplete(bool& complete);
  int isCalibratingComplete(bool& complete);
  bool isDomeMoving();
  bool isDomeAtHome();
  // The position window: does a goto to targetAz count as reached with the dome at domeAz?
  static bool checkBoundaries(double targetAz, double domeAz);
  double getCurrentAz();
  double getHomeAz();
  int setHomeAz(double az);
  double getParkAz();
  int setParkAz(double az);
  int getNbTicksPerRev();
  // The same value, with the result of the controller's answer (kNotConnected unlinked).
  int getNbTicksPerRev(int& steps);
  int setNbTicksPerRev(int steps);
  int getDomeStepPerRev(int& steps);
  int setDomeStepPerRev(int steps);
  void setHomeOnPark(bool enabled);
  void setHomeOnUnpark(bool enabled);

  // --- Shutter ---------------------------------------------------------------------------
  int openShutter();
  int closeShutter();
  int isOpenComplete(bool& complete);
  int isCloseComplete(bool& complete);
  double getCurrentEl();
  int getDomeEl(double& el);

  // --- Motor, battery and radio settings -------------------------------------------------
  int getRotationSpeed(int& speed);
  int setRotationSpeed(int speed);
  int getRotationAcceleration(int& acceleration);
  int setRotationAcceleration(int acceleration);
  int getShutterSpeed(int& speed);
  int setShutterSpeed(int speed);
  int getShutterAcceleration(int& acceleration);
  int setShutterAcceleration(int acceleration);
  int getSutterWatchdogTimerValue(int& seconds);
  int setSutterWatchdogTimerValue(const int& seconds);
  int getDefaultDir(bool& normal);
  int setDefaultDir(bool normal);
  int setBatteryCutOff(double domeCutOff, double shutterCutOff);
  int getPanId(int& panId);
  int setPanId(int panId);
  int getShutterPanId(int& panId);
  int isPanIdSet(int expected, bool& set);
  int restoreDomeMotorSettings();
  int restoreShutterMotorSettings();

  // --- Network ---------------------------------------------------------------------------
  int getMACAddress(std::string& mac);
  int setUseDHCP(bool useDhcp);
  int setIpAddress(std::string address);
  int setSubnetMask(std::string mask);
  int setIPGateway(std::string gateway);
  int reconfigureNetwork();

  // --- Rain ------------------------------------------------------------------------------
  int getRainSensorStatus(int& status);
  int getRainAction(int& action);
  int setRainAction(const int& action);
  void enableRainStatusFile(bool enable);
  void getRainStatusFileName(std::string& path);
  void writeRainStatus();

 private:
  friend struct OrvDomeProbe;  // tests look at the state between calls

  int readResponse(std::string& reply, int timeoutMs);

  // One member of the integer settings family (speeds, accelerations, watchdog).
  struct IntSetting;
  int getIntSetting(const IntSetting& setting, int& value);
  int setIntSetting(const IntSetting& setting, int value);
  // A setter whose argument is an azimuth: refuses NaN and infinities.
  int sendAzimuthCommand(char letter, double az);
  // A network setter: letter followed by the text, which must be safe on the wire.
  int sendNetworkText(char letter, const std::string& text);
  // The park ("l") or home ("i") azimuth query; the value goes to az and to its field.
  int queryStoredAzimuth(char letter, double& az, double& field);
  // A network setting query ("j", "p", "u"); the text takes the payload in every case.
  int queryNetworkText(char letter, std::string& text);
  // The rain check run after every successful azimuth read.
  void rainCheck();
  // Opening or closing: the command letter, and whether an 'R' reply means rain.
  int sendShutterMove(char letter, bool rainRefuses);
  // A shutter completion check: complete once the state reads doneState.
  int isShutterMoveComplete(bool& complete, std::int32_t doneState);

  SerXInterface* serialPort = nullptr;
  std::string portName;
  bool networkLink = false;
  bool connected = false;
  bool parked = true;
  bool shutterOpened = false;
  bool calibrating = false;
  std::int32_t stepsPerRev = 0;
  double homeAz = 0.0;
  double parkAz = 0.0;
  double currentAz = 0.0;
  double currentEl = 0.0;
  double gotoTargetAz = 0.0;
  std::string firmwareVersion;
  float firmwareVersionNumber = 0.0f;
  std::string shutterFirmwareVersion;
  float shutterFirmwareVersionNumber = 0.0f;
  std::int32_t shutterState = kShutterClosed;
  std::int32_t homingRetried = 0;
  std::int32_t gotoRetried = 0;
  bool parkingViaHome = false;
  bool unparkingViaHome = false;
  std::int32_t rainStatus = kNotRaining;
  bool homeOnPark = false;
  bool homeOnUnpark = false;
  bool shutterPresent = false;
  std::string rainStatusFileName;
  bool rainStatusFileEnabled = false;
  std::int32_t lastRainStatusWritten = kRainNeverWritten;
  orv::TimeStamp lastRainStatusCheck;
  std::string ipAddress;
  std::string subnetMask;
  std::string ipGateway;
  bool useDHCP = false;
};
