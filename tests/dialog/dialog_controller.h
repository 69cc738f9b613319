// A controller that answers at once from a state the dialog can read and change: the motor,
// radio, battery, rain and network settings, and a calibration that runs for a few "m#" polls.
// Setters change the state, so a read after a write shows what the controller took.
#pragma once

#include <cstdlib>
#include <string>

#include "reply_text.h"
#include "scripted_serial.h"

namespace orv::test {

struct DialogController {
  std::string firmware = "2.645";
  double az = 180.0;
  double homeAz = 12.5;
  double parkAz = 180.0;
  int steps = 5000;
  int stepsAfterCalibration = 5120;
  int calibrationPolls = 1;  // "m#" answers 1 this many times after "c#"
  bool reversed = false;
  int rotationSpeed = 800, rotationAcceleration = 1200;
  bool shutter = true;
  int shutterSpeed = 600, shutterAcceleration = 700, watchdogMs = 90000;
  std::string domeBattery = "1250,1100";     // volts and cut-off, times 100
  std::string shutterBattery = "1125,1050";  // the same for the shutter unit
  int panId = 0x1A2B, shutterPanId = 0x1A2B;
  int rainSensor = 0;  // the controller answers 0 when it is dry
  int rainAction = 2;
  std::string mac = "00:11:22:33:44:55";
  bool dhcp = false;
  std::string ip = "192.168.1.20", mask = "255.255.255.0", gateway = "192.168.1.1";
  // What "d#" and "D#" restore.
  int defaultRotationSpeed = 900, defaultRotationAcceleration = 1000;
  int defaultShutterSpeed = 650, defaultShutterAcceleration = 750;
  std::string silent;       // letters whose requests get no answer (a time-out)
  std::string empty;        // letters answered by a bare '#' (an empty reply, result 3)
  std::string misanswered;  // letters answered with another reply code (result 3, payload kept)

  ScriptedSerial::Bursts operator()(const std::string& request) {
    if (request.size() < 2) return {};
    const char letter = request[0];
    const std::string arg = request.substr(1, request.size() - 2);
    const bool query = arg.empty();
    if (silent.find(letter) != std::string::npos) return {};
    if (empty.find(letter) != std::string::npos) return {"#"};
    std::string payload;
    switch (letter) {
      case 'v':
        payload = firmware;
        break;
      case 'V':
        payload = "1.5";
        break;
      case 'o':
        payload = shutter ? "1" : "0";
        break;
      case 'H':
        return {};  // no reply is read to the hello
      case 'M':
        payload = "1";
        break;
      case 'g':
        if (query)
          payload = degreesText(az);
        else
          az = number(arg);
        break;
      case 's':
        az = number(arg);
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
      case 'c':
        calibrationLeft = calibrationPolls;
        break;
      case 'a':
        calibrationLeft = 0;
        break;
      case 'm':  // the poll that uses up the calibration still reports motion
        payload = calibrationLeft > 0 ? "1" : "0";
        if (calibrationLeft > 0 && --calibrationLeft == 0) steps = stepsAfterCalibration;
        break;
      case 'z':
        payload = "0";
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
  int calibrationLeft = 0;
};

}  // namespace orv::test
