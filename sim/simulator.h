// A simulated Orv-Dome controller with its shutter unit, served over a pseudo-terminal or TCP
// on a thread of its own. A host opens the port name that start() returns, exactly as it
// would open a real controller's port.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/world.h"

namespace orv::sim {

struct Options {
  enum class Link { Pty, Tcp };
  Link link = Link::Pty;
  std::string bindAddress = "127.0.0.1";  // TCP only
  int port = 0;                           // TCP only; 0 picks a free port

  double timeScale = 1.0;  // simulated seconds per real second
  std::uint64_t seed = 1;  // for the fault injector
  WorldConfig world;       // the initial state
  std::string faults;      // e.g. "garbage=0.1,split=0.3"
  // The line as a real controller's: replies go out byte by byte at this rate (10 bits a
  // byte, 8N1), after the request's own bytes have crossed it; 0 sends them at once.
  int lineBaud = 0;
  double replyLatencyMs = 0.0;  // the controller's time to answer, before the first byte

  std::string controlPath;    // a Unix-domain control socket; none when empty
  bool controlStdin = false;  // also read control lines on standard input
  bool announce = false;      // write the port name as one line on standard output at start
  int stopFd = -1;            // the loop ends when this descriptor becomes readable
  bool verbose = false;       // log every request and reply
  // Receives the log lines; standard error when empty.
  std::function<void(const std::string&)> log;
};

enum class Battery { Dome, Shutter };

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();  // stops the loop
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the link and starts serving; returns the port name ("/dev/pts/N" or
  // "TCP:127.0.0.1:PORT"). Throws std::runtime_error when the link or an option fails.
  std::string start();
  // Ends serving and waits for the loop; safe to call more than once.
  void stop();
  // Waits until the loop ends by itself ("quit", the stop descriptor) or by stop().
  void wait();
  bool running() const;
  const std::string& portName() const;

  // One control line, as on standard input ("rain on", "state", ...); returns its answer.
  std::string command(std::string_view line);
  WorldState state() const;

  void setRain(bool raining);
  void setBattery(Battery which, double volts);
  void setCutoff(Battery which, double volts);
  void setShutterPresent(bool present);
  void setRadio(bool up);
  void placeDome(double azimuth);
  // A fault by name, as in Options::faults; false with a message in error on a bad one.
  bool setFault(std::string_view name, std::string_view value, std::string* error = nullptr);
  void clearFaults();  // also restores the radio
  double timeScale() const;
  void setTimeScale(double scale);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::sim
