// orvdome-soak: the plug-in against the simulator with faults on the line, for a bounded time.
//
// Each worker is a child process with its own simulator (over a pseudo-terminal) and one
// dome session: libOrvDome.so loaded with the hosts' real services, as every host loads it.
// It runs
// random dome operations and their completion polls while the simulator garbles, silences,
// splits and cuts replies and drops the shutter's radio now and then. At the end it turns
// the faults off, sends the dome to an azimuth, closes the shutter and compares what the
// driver reports with the simulator's state. The parent counts workers that crashed.
//
//   orvdome-soak [--seconds N] [--workers N] [--seed N] [--time-scale X] [--faults LIST]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "basic_services.h"
#include "dome_session.h"
#include "result_codes.h"
#include "serial_port.h"
#include "scratch_folder.h"
#include "sim/simulator.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, while Clang answers through
// __has_feature, so both routes end in the same define.
#define ORVDOME_SOAK_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test for the feature sits in a nested #if because a compiler without __has_feature could not
// parse the call, even behind a defined() on the same line.
#define ORVDOME_SOAK_LSAN 1
#endif
#endif
#ifdef ORVDOME_SOAK_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kExchangeBoundMs = 500.0;  // one exchange's time-out
// Added to the bound of calls that open the link, on top of what their exchanges allow.
constexpr double kConnectPauseMs = 250.0;
// Scheduling slack on a loaded machine before a call counts as over its bound.
constexpr double kSlackMs = 150.0;
// The limit is bound * 1.5 + 150 ms, so a call with no exchange at all still has 150 ms.
constexpr double kSlackFactor = 1.5;
// A motion is polled as a host polls it: a pause between polls, given up after a bound.
constexpr std::chrono::milliseconds kPollPause{20};
constexpr std::chrono::seconds kLongestMotion{8};
constexpr std::chrono::seconds kSettle{2};

struct Options {
  double seconds = 60;
  int workers = 4;
  unsigned seed = 1;
  double timeScale = 20;
  // A comma-separated list of name=value pairs; Worker::run() splits it and hands each pair to the
  // simulator.
  std::string faults = "garbage=0.04,silence=0.03,split=0.15,wrong=0.02,reboot=0.01,overlong=0.01";
};

// The hosts' serial service, counting the exchanges (writes) and the bursts that arrived
// (reads that brought bytes), from which each call's time bound follows.
class CountingSerial : public SerXInterface {
 public:
  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    return port.open(name, baud, parity, options);
  }
  int close() override { return port.close(); }
  int flushTx() override { return port.flushTx(); }
  int purgeTxRx() override { return port.purgeTxRx(); }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override {
    const int result = port.readFile(buffer, count, bytesRead, timeoutMs);
    // Judged by the bytes and not by the result, so a read that brought something counts even when
    // it also reports an error.
    if (bytesRead > 0) ++bursts;
    return result;
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    // Counted before the write, so a write that fails still adds its time-out to the caller's
    // bound.
    ++exchanges;
    return port.writeFile(buffer, count, bytesWritten);
  }
  int bytesWaitingRx(int& count) override { return port.bytesWaitingRx(count); }

  orv::host::SerialPort port;
  long exchanges = 0;
  long bursts = 0;
};

// What one worker found; sent to the parent as "key value" lines.
struct Figures {
  long calls = 0;
  // How many calls gave each result code; add() sums them code by code over the workers.
  std::map<int, long> results;
  long silenced = 0, altered = 0, reboots = 0, unanswered = 0, radioDrops = 0;
  double longestMs = 0, longestBoundMs = 0;
  long longestExchanges = 0;
  // The highest time/bound of a call, without the slack. It can pass 1 with nothing over bound:
  // 1200 ms against a bound of 1000 gives 1.2, while the limit is 1650 ms.
  double worstRatio = 0;
  long overBound = 0;
  // Per worker: 1 when the leak check found something, 0 when it did not, -1 when the build cannot
  // check.
  long leaks = 0;
  long stateMatches = 0;
  std::string mismatch;

  // The keys written here must be the ones add() knows, since add() drops an unknown key with its
  // value. Each result code gets a line of its own, such as "result 0 120", and a mismatch must
  // stay on one line because add() reads it up to the line's end.
  std::string serialize() const {
    std::ostringstream out;
    out << "calls " << calls << "\nsilenced " << silenced << "\naltered " << altered << "\nreboots "
        << reboots << "\nunanswered " << unanswered << "\nradioDrops " << radioDrops << "\nlongest "
        << longestMs << " " << longestBoundMs << " " << longestExchanges << "\nworstRatio "
        << worstRatio << "\noverBound " << overBound << "\nleaks " << leaks << "\nstateMatches "
        << stateMatches << "\n";
    for (const auto& [code, n] : results) out << "result " << code << " " << n << "\n";
    if (!mismatch.empty()) out << "mismatch " << mismatch << "\n";
    return out.str();
  }
  // Merges one worker's text into this total: counts are summed, the longest call and the worst
  // ratio keep their maximum, and mismatches are joined with ";".
  void add(const std::string& text) {
    std::istringstream in(text);
    std::string key;
    while (in >> key) {
      if (key == "result") {
        int code = 0;
        long n = 0;
        in >> code >> n;
        results[code] += n;
        continue;
      }
      if (key == "longest") {
        double ms = 0, bound = 0;
        long made = 0;
        in >> ms >> bound >> made;
        // The three values move together, so that the bound and the exchanges printed belong to
        // the call that took longest.
        if (ms > longestMs) longestMs = ms, longestBoundMs = bound, longestExchanges = made;
        continue;
      }
      if (key == "mismatch") {
        std::string rest;
        std::getline(in, rest);
        mismatch += rest + ";";
        continue;
      }
      // Read as a double because worstRatio has a fraction; the counts use the whole number cut
      // from it.
      double v = 0;
      in >> v;
      const long n = static_cast<long>(v);
      if (key == "calls") calls += n;
      if (key == "silenced") silenced += n;
      if (key == "altered") altered += n;
      if (key == "reboots") reboots += n;
      if (key == "unanswered") unanswered += n;
      if (key == "radioDrops") radioDrops += n;
      if (key == "overBound") overBound += n;
      if (key == "leaks") leaks += n;
      if (key == "stateMatches") stateMatches += n;
      if (key == "worstRatio") worstRatio = std::max(worstRatio, v);
    }
  }
};

class Worker {
 public:
  // The worker's index is mixed into both seeds, so workers of one run differ and the same options
  // give the same random choices: seed 1 and index 2 start rng at 7921. Throws when the session
  // cannot open, which runChild() turns into exit code 3.
  Worker(const Options& chosen, int index)
      : options(chosen), rng(chosen.seed * 7919u + static_cast<unsigned>(index)) {
    // HOME belongs to the whole process, which is why each worker needs a process of its own. It
    // is set before the session opens so that the plug-in finds the scratch folder from the start.
    setenv("HOME", folder.path().c_str(), 1);

    orv::sim::Options simOptions;
    simOptions.timeScale = options.timeScale;
    simOptions.seed = options.seed + static_cast<unsigned>(index);
    // noteSimulatorLine() counts faults by phrases in the log lines, so the figures depend on this
    // detail and on the simulator's wording.
    simOptions.verbose = true;
    simOptions.log = [this](const std::string& line) { noteSimulatorLine(line); };
    simulator = std::make_unique<orv::sim::Simulator>(simOptions);
    const std::string port = simulator->start();

    auto counting = std::make_unique<CountingSerial>();
    // The plain pointer is taken before ownership moves into the session; it is valid only while
    // the session lives.
    serial = counting.get();
    orv::host::SessionOptions sessionOptions;
    sessionOptions.pluginPath = ORVDOME_PLUGIN_PATH;
    sessionOptions.settingsPath = folder.file("settings.ini");
    sessionOptions.serial = std::move(counting);
    sessionOptions.portOverride = port;
    auto [opened, result] = orv::host::DomeSession::open(std::move(sessionOptions));
    if (!result.ok()) throw std::runtime_error(result.words);
    session = std::move(opened);
  }
  ~Worker() {
    // The session goes first, so that the driver lets go of the port while the simulator still
    // holds the other end.
    session.reset();
    simulator.reset();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  Figures run() {
    // The first link is made before any fault is set, so the run starts on a clean line.
    call([&] { return session->link().code; }, true);
    std::string error;
    for (const std::string& fault : split(options.faults, ','))
      if (const auto eq = fault.find('='); eq != std::string::npos)
        simulator->setFault(fault.substr(0, eq), fault.substr(eq + 1), &error);

    // The time is looked at only between operations, so the last one, with its polling, may run
    // past the end.
    const auto end = Clock::now() + std::chrono::duration<double>(options.seconds);
    while (Clock::now() < end) randomOperation();

    simulator->clearFaults();
    // Replies already delayed or split keep arriving for a while: let the line settle.
    std::this_thread::sleep_for(kSettle);
    compareWithSimulator();
    figures.silenced = silenced;
    figures.altered = altered;
    figures.reboots = reboots;
    figures.unanswered = unanswered;
    return figures;
  }

 private:
  static std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
      if (!part.empty()) out.push_back(part);
    return out;
  }

  // Counts the faults the simulator applied, from its log of every reply.
  void noteSimulatorLine(const std::string& line) {
    if (line.find("(silenced)") != std::string::npos) ++silenced;
    if (line.find(" sent as ") != std::string::npos) ++altered;
    if (line.find("(controller rebooted)") != std::string::npos) ++reboots;
    if (line.find("-> no reply") != std::string::npos) ++unanswered;
  }

  // One host call, timed against its bound: its exchanges' time-outs, plus one more for
  // each burst that arrived, since every burst of a reply (256 at most) restarts it.
  int call(const std::function<int()>& body, bool links = false) {
    // The serial counters only grow, so the differences across the body are this call's own share.
    const long exchanges = serial->exchanges, bursts = serial->bursts;
    const auto start = Clock::now();
    const int result = body();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long made = serial->exchanges - exchanges;
    // With 2 exchanges and 3 bursts the bound is (2 + 3) * 500 = 2500 ms, and the call counts as
    // over it past 2500 * 1.5 + 150 = 3900 ms. Linking adds 250 ms to the bound.
    const double bound =
        (made + (serial->bursts - bursts)) * kExchangeBoundMs + (links ? kConnectPauseMs : 0.0);
    ++figures.calls;
    ++figures.results[result];
    if (ms > figures.longestMs) {
      figures.longestMs = ms;
      figures.longestBoundMs = bound;
      figures.longestExchanges = made;
    }
    // A call that sent and received nothing has a bound of 0 and no ratio, but the check below
    // still holds it to the slack.
    if (bound > 0) figures.worstRatio = std::max(figures.worstRatio, ms / bound);
    if (ms > bound * kSlackFactor + kSlackMs) ++figures.overBound;
    return result;
  }

  // Polls a completion check until it reports complete or fails, as a host does.
  bool pollUntilDone(int (DomeDriverInterface::*poll)(bool*)) {
    // The deadline is fixed once in the loop's start and the pause comes after each incomplete
    // poll. Running out of time gives false, the same as a failed poll.
    for (const auto end = Clock::now() + kLongestMotion; Clock::now() < end;
         std::this_thread::sleep_for(kPollPause)) {
      bool complete = false;
      const int result = call([&] { return (session->dome().*poll)(&complete); });
      if (result != 0) return false;
      if (complete) return true;
    }
    return false;
  }

  void randomOperation() {
    DomeDriverInterface& d = session->dome();
    if (!d.isLinked()) {
      // Without a link the turn is spent on one attempt to restore it; if that fails, the next
      // turn tries again.
      call([&] { return session->link().code; }, true);
      return;
    }
    std::uniform_real_distribution<double> azimuth(0.0, 360.0);
    double az = 0, el = 0;
    // Fourteen equal chances: a goto has three of them, a plain position read two, and the others
    // one each.
    switch (std::uniform_int_distribution<int>(0, 13)(rng)) {
      case 0:
      case 1:
      case 2:
        // Completion is polled only when the command was accepted; a refused one has no motion to
        // wait for.
        if (call([&] { return d.dapiGotoAzEl(azimuth(rng), 0.0); }) == 0)
          pollUntilDone(&DomeDriverInterface::dapiIsGotoComplete);
        break;
      case 3:
      case 4:
        call([&] { return d.dapiGetAzEl(&az, &el); });
        break;
      case 5:
        // The azimuth is read first so that the sync restates a reported position instead of a
        // random one.
        call([&] { return d.dapiGetAzEl(&az, &el); });
        call([&] { return d.dapiSync(az, 0.0); });
        break;
      case 6:
        call([&] { return d.dapiAbort(); });
        break;
      case 7:
        if (call([&] { return d.dapiOpen(); }) == 0) pollUntilDone(&DomeDriverInterface::dapiIsOpenComplete);
        break;
      case 8:
        if (call([&] { return d.dapiClose(); }) == 0) pollUntilDone(&DomeDriverInterface::dapiIsCloseComplete);
        break;
      case 9:
        if (call([&] { return d.dapiPark(); }) == 0) pollUntilDone(&DomeDriverInterface::dapiIsParkComplete);
        // Unpark is tried whatever became of the park, so it also runs after a failed or
        // unfinished one.
        if (call([&] { return d.dapiUnpark(); }) == 0) pollUntilDone(&DomeDriverInterface::dapiIsUnparkComplete);
        break;
      case 10:
        if (call([&] { return d.dapiFindHome(); }) == 0)
          pollUntilDone(&DomeDriverInterface::dapiIsFindHomeComplete);
        break;
      case 11: {
        orv::host::StringSink sink;
        // The comma expression supplies a 0, since this call gives no result code; it is still
        // timed and counted.
        call([&] { return d.deviceInfoFirmwareVersion(sink), 0; });
        break;
      }
      case 12:
        call([&] {
          session->unlink();
          return 0;
        });
        call([&] { return session->link().code; }, true);
        break;
      default:
        // Each visit flips the radio, starting from up, and only the flips to down are counted as
        // drops.
        radioUp = !radioUp;
        simulator->setRadio(radioUp);
        if (!radioUp) ++figures.radioDrops;
        break;
    }
  }

  // With the line clean again, a goto and a close must leave the driver reporting exactly
  // where the simulated dome stands and how its shutter is.
  void compareWithSimulator() {
    DomeDriverInterface& d = session->dome();
    // Up to five attempts to link, with a settling pause after each failure. If all fail, the
    // checks below still run and the mismatch text shows linked=0.
    for (int i = 0; i < 5 && !d.isLinked(); ++i) {
      if (call([&] { return session->link().code; }, true) != 0) std::this_thread::sleep_for(kSettle);
    }
    // Stops a motion left over from the random operations before the final goto.
    call([&] { return d.dapiAbort(); });
    // The target keeps clear of north because the comparison below is a plain difference: 359.9
    // and 0.1 would seem 359.8 degrees apart.
    const double target = std::uniform_real_distribution<double>(10.0, 350.0)(rng);
    const bool reached = call([&] { return d.dapiGotoAzEl(target, 0.0); }) == 0 &&
                         pollUntilDone(&DomeDriverInterface::dapiIsGotoComplete);
    // The close is attempted even when the goto failed, so the mismatch text tells the two apart.
    const bool closed =
        call([&] { return d.dapiClose(); }) == 0 && pollUntilDone(&DomeDriverInterface::dapiIsCloseComplete);
    // Starting values that cannot pass for a match: -1 is neither of the two elevations expected
    // below.
    double az = -1, el = -1;
    call([&] { return d.dapiGetAzEl(&az, &el); });
    const orv::sim::WorldState state = simulator->state();
    const double expectedEl = state.shutter == 0 ? 90.0 : 0.0;
    // The driver must agree with the simulator closely, but the dome may stop a little off its
    // target: for a target of 200, stopping at 201.9 passes and at 202.6 does not.
    const bool matches = d.isLinked() && reached && closed && !state.moving &&
                         std::fabs(az - state.az) < 0.011 && el == expectedEl &&
                         std::fabs(az - target) < 2.5;
    if (matches) {
      // One per worker, so the parent's sum is the number of workers that matched.
      figures.stateMatches = 1;
      return;
    }
    std::ostringstream why;
    why << "linked=" << d.isLinked() << " reached=" << reached << " closed=" << closed
        << " driver az=" << az << " el=" << el << " simulator az=" << state.az
        << " shutter=" << state.shutter << " moving=" << state.moving << " target=" << target;
    figures.mismatch = why.str();
  }

  // A reference, so the caller's options must outlive the worker.
  const Options& options;
  std::mt19937 rng;
  orv::test::ScratchFolder folder{"orvdome-soak"};  // HOME and the settings file
  std::unique_ptr<orv::sim::Simulator> simulator;
  CountingSerial* serial = nullptr;  // owned by the driver
  std::unique_ptr<orv::host::DomeSession> session;
  Figures figures;
  bool radioUp = true;
  // Atomic so that the log callback may raise them from another thread; run() copies them into the
  // figures at its end.
  std::atomic<long> silenced{0}, altered{0}, reboots{0}, unanswered{0};
};

// Runs one worker in this (child) process and writes its figures to fd.
[[noreturn]] void runChild(const Options& options, int index, int fd) {
  // Declared outside the try block, because the figures must outlive the worker.
  Figures figures;
  try {
    // The worker is destroyed at the end of this block, so the leak check below runs after the
    // session and the simulator are gone.
    Worker worker(options, index);
    figures = worker.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: worker %d cannot start: %s\n", index, e.what());
    _exit(3);
  }
#ifdef ORVDOME_SOAK_LSAN
  figures.leaks = __lsan_do_recoverable_leak_check() ? 1 : 0;
#else
  figures.leaks = -1;
#endif
  const std::string text = figures.serialize();
  // A write to a pipe may take only part of the text, so the rest is sent from where it stopped.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  // Ends the child without the exit handlers and static destructors it shares with the parent's
  // program image.
  _exit(0);
}

// An unknown option, or one without its value, gives false and the usage text. A worker count
// below 1, or one that is no number, becomes 1.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--seconds" && hasValue)
      options.seconds = std::atof(argv[++i]);
    else if (arg == "--workers" && hasValue)
      options.workers = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--seed" && hasValue)
      options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (arg == "--time-scale" && hasValue)
      options.timeScale = std::atof(argv[++i]);
    else if (arg == "--faults" && hasValue)
      options.faults = argv[++i];
    else
      return false;
  }
  // atof gives 0 for text that is no number, so "--seconds abc" is refused here as well.
  return options.seconds > 0 && options.timeScale > 0;
}

// Zero and the not-linked code are shown in decimal, the others as eight hexadecimal digits; a
// code of -1 would read 0xFFFFFFFF.
std::string codeName(int code) {
  char text[32];
  if (code == 0 || code == orv::x2::kNotLinked)
    std::snprintf(text, sizeof text, "%d", code);
  else
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: orvdome-soak [--seconds N] [--workers N] [--seed N] [--time-scale X] "
                 "[--faults LIST]\n");
    return 2;
  }
  std::printf("soak: %d workers for %.0f s, time x%.0f, seed %u, faults %s\n", options.workers,
              options.seconds, options.timeScale, options.seed, options.faults.c_str());
  // Flushed before the forks, since text still in the buffer would be copied into each child.
  std::fflush(stdout);

  struct Child {
    pid_t pid;
    int fd;
  };
  std::vector<Child> children;
  for (int i = 0; i < options.workers; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 2;
    const pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      close(fds[0]);
      // Never returns, so only the parent goes on with this loop.
      runChild(options, i, fds[1]);
    }
    // The parent has to drop its copy of the write end, or its read would never see the end of the
    // child's text. Closing it before the next fork also keeps it out of later children.
    close(fds[1]);
    children.push_back({pid, fds[0]});
  }

  Figures total;
  int crashes = 0;
  for (const Child& child : children) {
    std::string text;
    char buffer[4096];
    // Read to the end before waiting: a child whose text overfills the pipe blocks in write, and a
    // parent already in waitpid would wait for it forever. The other children keep running
    // meanwhile.
    for (ssize_t n; (n = read(child.fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(child.fd);
    int status = 0;
    waitpid(child.pid, &status, 0);
    // A signal, a non-zero exit such as the 3 of a failed start, or no text at all counts as a
    // crash, and that worker's figures are left out of the totals.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) {
      ++crashes;
      continue;
    }
    total.add(text);
  }

  std::printf("operations: %ld host calls\n", total.calls);
  std::printf(
      "faults injected: %ld silenced, %ld altered (split, garbage, wrong, overlong), "
      "%ld reboots, %ld radio drops (%ld requests unanswered)\n",
      total.silenced, total.altered, total.reboots, total.radioDrops, total.unanswered);
  std::printf("results:");
  for (const auto& [code, n] : total.results) std::printf(" %s: %ld", codeName(code).c_str(), n);
  std::printf("\n");
  std::printf(
      "longest call: %.0f ms, %ld exchanges, bound %.0f ms; worst time/bound %.2f; "
      "%ld calls over bound\n",
      total.longestMs, total.longestExchanges, total.longestBoundMs, total.worstRatio,
      total.overBound);
  std::printf("crashes: %d\n", crashes);
  // All workers are the same build, so the sum is negative only when none could check: four
  // workers give -4.
  if (total.leaks < 0)
    std::printf("leaks: not checked (build without AddressSanitizer)\n");
  else
    std::printf("leaks: %ld\n", total.leaks);
  const long workersDone = options.workers - crashes;
  std::printf("state after faults: %ld of %d workers match the simulator\n", total.stateMatches,
              options.workers);
  if (!total.mismatch.empty()) std::printf("mismatch: %s\n", total.mismatch.c_str());
  // Unchecked leaks do not fail the run, but a single call over bound does, and so does one worker
  // whose final state differs. The exit code follows from this: 0 for passed, 1 for failed.
  const bool ok =
      crashes == 0 && total.leaks <= 0 && total.overBound == 0 && total.stateMatches == workersDone;
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
