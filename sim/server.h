// The serving loop: it polls the host link and the control channels, advances the world by
// the real time passed times the time scale, answers requests and writes the replies when
// their fault schedule says so.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "control.h"
#include "control_socket.h"
#include "faults.h"
#include "protocol.h"
#include "transport.h"
#include "world.h"

namespace orv::sim {

// The simulated controller's state, guarded by one mutex for the loop and outside callers.
struct Core {
  Core(const WorldConfig& config, std::uint64_t seed, double scale)
      : world(config),
        faults(seed),
        protocol(world),
        timeScale(scale),
        control(world, faults, timeScale) {}

  std::mutex mutex;
  World world;
  FaultInjector faults;
  Protocol protocol;
  double timeScale;
  Control control;
};

using Log = std::function<void(const std::string&)>;
using RealClock = std::function<double()>;  // monotonic seconds

class Server {
 public:
  struct Settings {
    bool verbose = false;
    bool controlStdin = false;  // read control lines on fd 0, answer on fd 1
    int stopFd = -1;            // readable: end the loop
    double byteSeconds = 0.0;     // time one byte takes on the line; 0: unpaced
    double latencySeconds = 0.0;  // from a whole request to its reply's first byte
    Log log;                    // where log lines go; nothing when empty
    RealClock clock;            // steady clock when empty
  };

  // Throws std::runtime_error when the wake-up pipe cannot be made.
  Server(Core& core, Transport& transport, ControlSocket* control, Settings settings);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void run();
  // Ends run() from any thread.
  void stop();

 private:
  struct Outgoing {
    double due;
    std::string bytes;
  };
  struct LineChannel {
    int in;
    int out;
    std::string buffer;
    bool overflow = false;
  };

  void advanceWorld();
  void readHost();
  // The host went away: what it had not read yet is dropped with it.
  void dropHost();
  void answer(const std::string& request);
  void flushOutput();
  // How long the loop may wait for input before the next reply byte is due.
  timespec pollTimeout() const;
  // False when the channel is finished (end of input or error).
  bool readLines(LineChannel& channel);
  void log(const std::string& line) const;
  // False while standard input is a terminal of which this process is not in the foreground.
  bool mayReadStdin() const;

  Core& core_;
  Transport& transport_;
  ControlSocket* controlSocket_;
  Settings settings_;
  RequestFramer framer_;
  std::deque<Outgoing> output_;
  std::size_t queuedBytes_ = 0;
  double lastDue_ = 0;
  bool blocked_ = false;  // the host link refused bytes; wait for it to drain
  double lastTick_ = 0;
  bool stdinOpen_ = false;
  bool stdinTerminal_ = false;
  LineChannel stdin_{0, 1, {}, false};  // standard input, answered on standard output
  std::vector<LineChannel> controlClients_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
};

}  // namespace orv::sim
