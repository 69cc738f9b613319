/*
 * Puts the simulated controller, its link and its serving loop behind one object and runs the loop
 * on its own thread. start() checks the options, opens the transport and the optional control
 * socket, builds the server on them and launches the thread. From then on the loop and outside
 * callers share the core, so the setters, queries and control lines here take its mutex first.
 * stop() asks the loop to end and then joins the thread, while wait() only joins.
 */
#include "simulator.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "control_socket.h"
#include "pty_transport.h"
#include "server.h"
#include "tcp_transport.h"

namespace orv::sim {

// Members are destroyed in reverse order, so the server goes before the control socket, transport
// and core it was built on. options must stay ahead of core, whose initializer reads from it.
struct Simulator::Impl {
  explicit Impl(Options o)
      : options(std::move(o)), core(options.world, options.seed, options.timeScale) {}

  Options options;
  Core core;
  std::unique_ptr<Transport> transport;
  std::unique_ptr<ControlSocket> controlSocket;
  std::unique_ptr<Server> server;
  std::thread thread;
  std::string portName;

  std::mutex joinMutex;  // one joiner at a time
  std::atomic<bool> finished{false};

  // Lets stop() and wait() be called from several threads: the first caller joins while the others
  // block on joinMutex, then find the thread no longer joinable and return. Before start() there
  // is nothing to join, so it returns at once.
  void join() {
    std::lock_guard<std::mutex> lock(joinMutex);
    if (thread.joinable()) thread.join();
  }
};

Simulator::Simulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Simulator::~Simulator() { stop(); }

// The server pointer marks the simulator as started and is never reset, so a stopped simulator
// cannot be started again. If a step before the server's creation throws, the pointer stays null
// and running() stays false.
std::string Simulator::start() {
  Impl& d = *impl_;
  if (d.server) throw std::runtime_error("the simulator is already started");
  if (!(d.options.timeScale > 0)) throw std::runtime_error("the time scale must be above 0");
  {
    std::string error;
    std::lock_guard<std::mutex> lock(d.core.mutex);
    if (!applyFaultList(d.core.world, d.core.faults, d.options.faults, error)) {
      throw std::runtime_error(error);
    }
  }
  if (d.options.link == Options::Link::Tcp) {
    d.transport = std::make_unique<TcpTransport>(d.options.bindAddress, d.options.port);
  } else {
    d.transport = std::make_unique<PtyTransport>();
  }
  if (!d.options.controlPath.empty()) {
    d.controlSocket = std::make_unique<ControlSocket>(d.options.controlPath);
  }
  Server::Settings settings;
  settings.verbose = d.options.verbose;
  settings.controlStdin = d.options.controlStdin;
  settings.stopFd = d.options.stopFd;
  // Ten bits cross the line for each byte, so 9600 baud gives 10 / 9600, about 1.04 ms a byte. A
  // rate of 0 or less means no pacing and also avoids the division by zero.
  settings.byteSeconds = d.options.lineBaud > 0 ? 10.0 / d.options.lineBaud : 0.0;
  settings.latencySeconds = d.options.replyLatencyMs / 1000.0;
  settings.log = d.options.log;
  if (!settings.log) {
    settings.log = [](const std::string& line) {
      std::string text = "orvdome-sim: " + line + "\n";
      [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    };
  }
  d.server = std::make_unique<Server>(d.core, *d.transport, d.controlSocket.get(), settings);
  d.portName = d.transport->portName();
  if (d.options.announce) {
    // Before the loop runs, so that nothing it prints can come first.
    std::string line = d.portName + "\n";
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, line.data(), line.size());
  }
  // finished is set once run() returns for whatever reason, so running() turns false after a
  // "quit" or the stop descriptor too, even before the thread is joined.
  d.thread = std::thread([&d] {
    d.server->run();
    d.finished = true;
  });
  return d.portName;
}

void Simulator::stop() {
  if (impl_->server) impl_->server->stop();
  impl_->join();
}

void Simulator::wait() { impl_->join(); }

bool Simulator::running() const { return impl_->server && !impl_->finished; }

const std::string& Simulator::portName() const { return impl_->portName; }

std::string Simulator::command(std::string_view line) {
  Control::Result result;
  {
    std::lock_guard<std::mutex> lock(impl_->core.mutex);
    result = impl_->core.control.execute(line);
  }
  // The mutex is already released here. This only asks the loop to end and does not wait for it;
  // the thread is still joined by stop(), wait() or the destructor.
  if (result.quit && impl_->server) impl_->server->stop();
  return result.reply;
}

WorldState Simulator::state() const {
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  return impl_->core.world.state();
}

namespace {

// Runs one change to the world under the core mutex, so the loop never sees it half done. The
// change must not call back into a Simulator method that locks, since the mutex is not recursive.
template <typename F>
void withWorld(Core& core, F&& change) {
  std::lock_guard<std::mutex> lock(core.mutex);
  change(core.world);
}

}  // namespace

void Simulator::setRain(bool raining) {
  withWorld(impl_->core, [&](World& w) { w.setRaining(raining); });
}

void Simulator::setBattery(Battery which, double volts) {
  withWorld(impl_->core, [&](World& w) {
    which == Battery::Dome ? w.setDomeBattery(volts) : w.shutter().setBattery(volts);
  });
}

void Simulator::setCutoff(Battery which, double volts) {
  withWorld(impl_->core, [&](World& w) {
    which == Battery::Dome ? w.setDomeCutoff(volts) : w.shutter().setCutoff(volts);
  });
}

void Simulator::setShutterPresent(bool present) {
  withWorld(impl_->core, [&](World& w) { w.shutter().setPresent(present); });
}

void Simulator::setRadio(bool up) {
  withWorld(impl_->core, [&](World& w) { w.setRadioUp(up); });
}

void Simulator::placeDome(double azimuth) {
  withWorld(impl_->core, [&](World& w) { w.rotator().place(azimuth); });
}

bool Simulator::setFault(std::string_view name, std::string_view value, std::string* error) {
  std::string message;
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  bool ok = applyFault(impl_->core.world, impl_->core.faults, name, value, message);
  if (!ok && error != nullptr) *error = message;
  return ok;
}

void Simulator::clearFaults() {
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  impl_->core.faults.clear();
  // The radio state is held by the world and not by the injector, so clearing the injector alone
  // would leave a dropped radio down.
  impl_->core.world.setRadioUp(true);
}

double Simulator::timeScale() const {
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  return impl_->core.timeScale;
}

void Simulator::setTimeScale(double scale) {
  // Written as a negation so that NaN is ignored along with zero and negative scales; the old
  // scale then stays in force.
  if (!(scale > 0)) return;
  std::lock_guard<std::mutex> lock(impl_->core.mutex);
  impl_->core.timeScale = scale;
}

}  // namespace orv::sim
