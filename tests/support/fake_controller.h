// The one fake Orv-Dome controller of the tests: it answers every request at once from a small
// state that the test sets up and reads back. Replies are literal texts built here (numbers
// through reply_text.h), never with the plug-in's own formatters, so that a mistake in those
// cannot hide on both sides of the wire.
//
// Motions: a goto, a homing or a calibration keeps "m#" answering 1 for movePolls polls; the
// last of those lands the dome (movePolls 0 lands it at once). The shutter moves the same way
// over shutterMovePolls state queries. Setters change the state, so a read after a write shows
// what the controller took.
//
// Faults, checked in this order before the state answers: `fixed` (whole request -> whole
// reply), `silent` letters (no answer: a time-out), `empty` letters (a bare '#'), and
// `misanswered` letters (the payload under another reply code).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "reply_text.h"
#include "scripted_serial.h"

namespace orv::test {

struct FakeController {
  std::string firmware = "2.645";
  std::string shutterFirmware = "1.5";
  double az = 180.0;  // where the dome stands
  double homeAz = 12.5;
  double parkAz = 180.0;
  bool atHome = false;
  int movePolls = 2;
  std::optional<double> gotoStopsAt;  // a goto lands here instead of at its target
  int homingMisses = 0;               // homings that stop 30 degrees past home before one finds it
  double calibrationTurn = 17.0;      // how far a calibration leaves the dome from where it began
  int steps = 5000;
  std::optional<int> stepsAfterCalibration;  // what a calibration measures, if anything
  bool reversed = false;
  int rotationSpeed = 800, rotationAcceleration = 1200;
  bool shutter = true;  // a shutter unit is present
  int shutterSpeed = 600, shutterAcceleration = 700, watchdogMs = 90000;
  std::string domeBattery = "1250,1100";     // volts and cut-off, times 100
  std::string shutterBattery = "1125,1050";  // the same for the shutter unit
  std::int32_t shutterState = 1;             // 0 open, 1 closed, 2 moving
  int shutterMovePolls = 1;
  std::string openReply = "O#", closeReply = "C#";  // whole replies; empty means silence
  int panId = 0x1A2B, shutterPanId = 0x1A2B;
  int rainSensor = 0;  // the controller answers 0 when it is dry
  int rainAction = 2;
  std::string mac = "00:11:22:33:44:55";
  bool dhcp = false;
  std::string ip = "192.168.1.20", mask = "255.255.255.0", gateway = "192.168.1.1";
  // What "d#" and "D#" restore.
  int defaultRotationSpeed = 900, defaultRotationAcceleration = 1000;
  int defaultShutterSpeed = 650, defaultShutterAcceleration = 750;

  std::map<std::string, std::string> fixed;  // whole request -> whole reply
  std::string silent;       // letters whose requests get no answer (a time-out)
  std::string empty;        // letters answered by a bare '#' (an empty reply)
  std::string misanswered;  // letters answered with another reply code (payload kept)

  ScriptedSerial::Bursts operator()(const std::string& request) {
    const auto found = fixed.find(request);
    if (found != fixed.end()) return {found->second};
    if (request.size() < 2) return {};
    const char letter = request[0];
    const std::string arg = request.substr(1, request.size() - 2);
    const bool query = arg.empty();
    if (silent.find(letter) != std::string::npos) return {};
    if (empty.find(letter) != std::string::npos) return {"#"};
    std::string payload;
    switch (letter) {
      case 'H':
        return {};  // no reply is read to the hello
      case 'O':
      case 'C':
        return moveShutter(letter, letter == 'O' ? openReply : closeReply);
      case 'v':
        payload = firmware;
        break;
      case 'V':
        payload = shutterFirmware;
        break;
      case 'o':
        payload = shutter ? "1" : "0";
        break;
      case 'M':
        payload = shutterQuery();
        break;
      case 'm':  // the poll that uses up the motion still reports it
        payload = movingLeft > 0 ? "1" : "0";
        if (movingLeft > 0 && --movingLeft == 0) land();
        break;
      case 'g':
        if (query)
          payload = degreesText(az);
        else
          start(gotoStopsAt.value_or(number(arg)), false, false);
        break;
      case 's':
        az = number(arg);
        break;
      case 'h':
        start(homingMisses > 0 ? homeAz + 30.0 : homeAz, homingMisses == 0, false);
        if (homingMisses > 0) --homingMisses;
        break;
      case 'z':
        payload = atHome ? "2" : "0";
        break;
      case 'c':
        start(az + calibrationTurn, false, true);
        break;
      case 'a':
        movingLeft = 0;
        break;
      case 'i':
        payload = azimuth(homeAz, arg);
        break;
      case 'l':
        payload = azimuth(parkAz, arg);
        break;
      case 't':
        payload = integer(steps, arg);
        break;
      case 'y':
        if (query)
          payload = reversed ? "1" : "0";
        else
          reversed = arg == "1";
        break;
      case 'r':
        payload = integer(rotationSpeed, arg);
        break;
      case 'e':
        payload = integer(rotationAcceleration, arg);
        break;
      case 'R':
        payload = integer(shutterSpeed, arg);
        break;
      case 'E':
        payload = integer(shutterAcceleration, arg);
        break;
      case 'I':
        payload = integer(watchdogMs, arg);
        break;
      case 'd':
        rotationSpeed = defaultRotationSpeed;
        rotationAcceleration = defaultRotationAcceleration;
        break;
      case 'D':
        shutterSpeed = defaultShutterSpeed;
        shutterAcceleration = defaultShutterAcceleration;
        break;
      case 'k':
        payload = query ? domeBattery : "";
        break;
      case 'K':
        payload = query ? shutterBattery : "";
        break;
      case 'q':
        if (query)
          payload = panIdText(panId);
        else
          panId = static_cast<int>(std::strtol(arg.c_str(), nullptr, 16));
        break;
      case 'Q':
        payload = panIdText(shutterPanId);
        break;
      case 'F':
        payload = std::to_string(rainSensor);
        break;
      case 'n':
        payload = integer(rainAction, arg);
        break;
      case 'f':
        payload = mac;
        break;
      case 'w':
        if (query)
          payload = dhcp ? "1" : "0";
        else
          dhcp = arg == "1";
        break;
      case 'j':
        payload = text(ip, arg);
        break;
      case 'p':
        payload = text(mask, arg);
        break;
      case 'u':
        payload = text(gateway, arg);
        break;
      default:
        break;
    }
    const bool stray = misanswered.find(letter) != std::string::npos;
    return {std::string(1, stray ? 'x' : letter) + payload + "#"};
  }

  void attach(ScriptedSerial& serial) {
    serial.responder = [this](const std::string& request) { return (*this)(request); };
  }

 private:
  static double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
  static std::string azimuth(double& field, const std::string& arg) {
    if (!arg.empty()) field = number(arg);
    return arg.empty() ? degreesText(field) : "";
  }
  static std::string integer(int& field, const std::string& arg) {
    if (!arg.empty()) field = static_cast<int>(std::strtol(arg.c_str(), nullptr, 10));
    return arg.empty() ? std::to_string(field) : "";
  }
  static std::string text(std::string& field, const std::string& arg) {
    if (!arg.empty()) field = arg;
    return arg.empty() ? field : "";
  }

  void start(double landing, bool landingAtHome, bool calibrating) {
    landingAz = landing;
    landsAtHome = landingAtHome;
    measures = calibrating;
    atHome = false;
    movingLeft = movePolls;
    if (movingLeft == 0) land();
  }
  void land() {
    az = landingAz;
    atHome = landsAtHome;
    if (measures && stepsAfterCalibration) steps = *stepsAfterCalibration;
  }

  ScriptedSerial::Bursts moveShutter(char letter, const std::string& reply) {
    if (reply == std::string(1, letter) + "#") {  // accepted: the shutter starts moving
      shutterTarget = letter == 'O' ? 0 : 1;
      shutterLeft = shutterMovePolls;
      shutterState = shutterLeft == 0 ? shutterTarget : 2;
    }
    if (reply.empty()) return {};
    return {reply};
  }
  std::string shutterQuery() {
    const std::string state = std::to_string(shutterState);
    if (shutterLeft > 0 && --shutterLeft == 0) shutterState = shutterTarget;
    return state;
  }

  int movingLeft = 0;
  double landingAz = 0.0;
  bool landsAtHome = false;
  bool measures = false;
  int shutterLeft = 0;
  std::int32_t shutterTarget = 1;
};

}  // namespace orv::test
