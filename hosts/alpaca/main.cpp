// orvdome-alpaca: serves the Orv-Dome through the plug-in libOrvDome.so to every ASCOM
// Alpaca client, as dome number 0, with discovery and a setup page in the browser.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>
#include <thread>

#include "alpaca_server.h"
#include "discovery.h"
#include "dome_device.h"
#include "orvdome_version.h"
#include "serial_port.h"
#include "server_identity.h"
#include "session_command_line.h"
#include "setup_pages.h"
#include "usage_words.h"

namespace {

using namespace orv::alpaca;

// Returned by main(): 1 for an argument it refuses after the command line has been parsed, 2 when
// the HTTP or discovery port cannot be opened, 5 when the dome, its stored ids or the setup page
// cannot be prepared.
constexpr int kExitUsage = 1;
constexpr int kExitCannotServe = 2;
constexpr int kExitSetup = 5;

struct HttpAddress {
  std::string host;
  int port = 0;
};

// "HOST:PORT", or ":PORT" / "PORT" for the loopback address.
orv::host::Made<HttpAddress> parseHttp(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  HttpAddress address;
  address.host = colon == std::string::npos ? "" : text.substr(0, colon);
  const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
  if (address.host.empty() || address.host == "localhost") address.host = "127.0.0.1";
  try {
    std::size_t used = 0;
    address.port = std::stoi(number, &used);
    // stoi stops at the first character that is no digit, so "80x" yields 80 with used at 2 of 3
    // characters and is refused. Text without a number makes stoi throw; the empty catch then
    // leads to the same failure below.
    if (used == number.size() && address.port >= 0 && address.port <= 65535) return {address, {}};
  } catch (const std::exception&) {
  }
  return {
      {},
      orv::host::failure("--http takes HOST:PORT with a port from 0 to 65535, not '" + text + "'")};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Serves an Orv-Dome to ASCOM Alpaca clients through its plug-in libOrvDome.so, loaded and "
      "called as the astronomy application does."};
  app.get_formatter()->column_width(30);
  app.set_version_flag("--version", std::string("orvdome-alpaca ") + orv::kVersion,
                       "Show the version and exit");

  DomeDevice::Options options;
  ServerInfo info;
  std::string http = "127.0.0.1:11111";
  std::string discovery = std::to_string(kDiscoveryPort);
  orv::host::addSessionOptions(app, options);
  app.add_option("--http", http,
                 "Address and port to serve on; 0.0.0.0:PORT serves every network of this "
                 "computer (port 0 picks a free one)")
      ->capture_default_str()
      ->type_name("HOST:PORT");
  app.add_option("--discovery", discovery, "UDP port to answer Alpaca discovery on, or off")
      ->capture_default_str()
      ->type_name("PORT|off");
  app.add_option("--timeout", options.timeoutSeconds,
                 "Longest time a motion may take, in seconds; then the dome is stopped")
      ->capture_default_str()
      ->type_name("SECONDS")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_option("--poll-ms", options.pollMs, "Milliseconds between two polls of a motion")
      ->capture_default_str()
      ->check(CLI::Range(20, 10000));
  app.add_option("--location", info.location,
                 "Where the dome is, as the management description tells clients (e.g. the "
                 "observatory's name)")
      ->type_name("TEXT");
  app.add_flag("--close-on-park", options.closeOnPark,
               "Close the shutter before a park turns the dome (off: an ASCOM client closes "
               "the shutter itself before it parks)");
  app.add_flag("--open-on-unpark", options.openOnUnpark,
               "Open the shutter once the first slew after a park has unparked the dome (off: "
               "an ASCOM client opens the shutter itself)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 throws for --help and --version as well as for mistakes, so all of them leave through
    // here with the exit code reportUsage() picks.
    return orv::host::reportUsage(app, e, "orvdome-alpaca");
  }

  if (const std::string problem = orv::host::tcpNameProblem(options.portOverride);
      !problem.empty()) {
    std::cerr << "orvdome-alpaca: --port: " << problem << "\n";
    return kExitUsage;
  }
  const auto [address, parsed] = parseHttp(http);
  if (!parsed.ok()) {
    std::cerr << "orvdome-alpaca: " << parsed.words << "\n";
    return kExitUsage;
  }
  const std::string& host = address.host;
  // -1 stands for off and -2 for text that is no port, so the code that starts discovery need only
  // ask for a value of 0 or more. "70000" and "123x" both end as -2.
  int discoveryPort = -1;
  if (discovery != "off") {
    try {
      std::size_t used = 0;
      discoveryPort = std::stoi(discovery, &used);
      if (used != discovery.size() || discoveryPort < 0 || discoveryPort > 65535)
        discoveryPort = -2;
    } catch (const std::exception&) {
      discoveryPort = -2;
    }
    if (discoveryPort == -2) {
      std::cerr << "orvdome-alpaca: --discovery takes a UDP port or off, not '" << discovery
                << "'\n";
      return kExitUsage;
    }
  }

  // SIGINT, SIGTERM and SIGHUP (the SSH session that started it closed) are taken by one
  // thread that stops the server, and with it the dome; the others never see them, nor a
  // repeated one. A client that goes away mid-answer must not end the program.
  sigset_t endSignals;
  // A thread inherits the signal mask of the one that starts it, so the mask has to be set before
  // the other threads start. sigwait() in the ender thread also needs these signals blocked, or
  // their default action could end the process without stopping the dome.
  sigemptyset(&endSignals);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&endSignals, number);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Each failure is told in its words, and ends the program with its exit code.
  auto refused = [](const std::string& words, int exitCode) {
    std::cerr << "orvdome-alpaca: " << words << "\n";
    return exitCode;
  };
  // Declared ahead of the server and the setup pages, which work on *dome: locals are destroyed in
  // reverse order, so the dome outlives both.
  auto [dome, opened] = DomeDevice::open(options);
  if (!opened.ok()) return refused(opened.words, kExitSetup);
  info.version = orv::kVersion;
  for (auto [id, key] : {std::pair{&info.uniqueId, "UniqueID"},
                         std::pair{&info.safetyMonitorId, kSafetyMonitorIdKey}}) {
    const orv::host::Made<std::string> kept = serverUniqueId(*dome, key);
    if (!kept.ok()) return refused(kept.result.words, kExitSetup);
    *id = kept.value;
  }
  AlpacaServer server(*dome, info);
  SetupPages setup(*dome);
  // The page's handlers go in before run() starts serving. They keep a pointer to setup, which
  // must therefore live as long as requests are answered.
  if (const orv::host::Result mounted = setup.mount(server.http()); !mounted.ok())
    return refused(mounted.words, kExitSetup);
  if (const orv::host::Result bound = server.bind(host, address.port); !bound.ok())
    return refused(bound.words, kExitCannotServe);
  // Takes the port bind() really got: with "--http :0" the number asked for is 0, which no client
  // could connect to.
  DiscoveryResponder responder(server.port());
  if (discoveryPort >= 0) {
    if (const orv::host::Result started = responder.start(host, discoveryPort); !started.ok())
      return refused(started.words, kExitCannotServe);
  }
  // Standard output gets just the bare URL here, flushed by endl, so a program that started this
  // one can read which port was picked for 0; the readable line goes to standard error.
  std::cout << "http://" << host << ":" << server.port() << "/" << std::endl;
  std::cerr << "orvdome-alpaca: serving dome 0 on http://" << host << ":" << server.port()
            << "/ (setup page /setup)";
  if (discoveryPort >= 0) std::cerr << ", discovery on UDP port " << responder.port();
  std::cerr << std::endl;

  std::thread ender([&server, endSignals] {
    int signal = 0;
    sigwait(&endSignals, &signal);
    server.stop();
  });
  server.run();
  // The server also stops when listening fails; wake the signal thread in that case.
  pthread_kill(ender.native_handle(), SIGTERM);
  // A std::thread destroyed while still joinable terminates the program, and this one uses server
  // by reference, so it is joined before main() returns.
  ender.join();
  responder.stop();
  return 0;
}
