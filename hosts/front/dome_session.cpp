/*
 * Drives a dome plug-in for a host program: loads it over a chain of serial layers, makes its
 * calls and turns their codes into words. DomeSession::open() builds the chain and the session,
 * link() claims the port and connects, and unlink() or the destructor undoes that. Calls into the
 * plug-in mostly follow one pattern: take the lock, note the step, snapshot the serial counts,
 * call, then compare the counts to find the real cause of a failure. Motion uses the same session
 * helpers and takes its start and poll functions from kMotions, moving from Ready through UnderWay
 * to one final state. Session and motions share the count of motions under way and the park memory
 * in the settings store.
 */
#include "dome_session.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "ini_settings.h"
#include "result_codes.h"
#include "serial_errors.h"
#include "serial_trace.h"
#include "settings_keys.h"

namespace orv::host {
namespace {

// The steady clock does not jump when the system time is set, so a time bound cannot fire early or
// late because of it. A value means something only as a difference from another one.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The application's motions, one row each.
constexpr MotionRow kMotions[] = {
    {MotionKind::Goto, "goto", Operation::Goto, Operation::GotoPoll, Operation::GotoPoll, nullptr,
     "dapiGotoAzEl", "dapiIsGotoComplete",
     [](DomeDriverInterface& d, double az) { return d.dapiGotoAzEl(az, 0.0); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsGotoComplete(done); }},
    {MotionKind::FindHome, "find home", Operation::FindHome, Operation::FindHomePoll,
     Operation::FindHomePoll, nullptr, "dapiFindHome", "dapiIsFindHomeComplete",
     [](DomeDriverInterface& d, double) { return d.dapiFindHome(); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsFindHomeComplete(done); }},
    {MotionKind::Park, "park", Operation::Park, Operation::ParkPoll, Operation::ParkViaHomePoll,
     nullptr, "dapiPark", "dapiIsParkComplete",
     [](DomeDriverInterface& d, double) { return d.dapiPark(); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsParkComplete(done); }},
    {MotionKind::Unpark, "unpark", Operation::Unpark, Operation::UnparkPoll, Operation::UnparkPoll,
     nullptr, "dapiUnpark", "dapiIsUnparkComplete",
     [](DomeDriverInterface& d, double) { return d.dapiUnpark(); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsUnparkComplete(done); }},
    {MotionKind::Open, "open", Operation::Open, Operation::OpenPoll, Operation::OpenPoll,
     "opening", "dapiOpen", "dapiIsOpenComplete",
     [](DomeDriverInterface& d, double) { return d.dapiOpen(); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsOpenComplete(done); }},
    {MotionKind::Close, "close", Operation::Close, Operation::ClosePoll, Operation::ClosePoll,
     "closing", "dapiClose", "dapiIsCloseComplete",
     [](DomeDriverInterface& d, double) { return d.dapiClose(); },
     [](DomeDriverInterface& d, bool* done) { return d.dapiIsCloseComplete(done); }},
};

// A time-out can arrive bare or in the host form that stopResult() returns; both must match, or
// describe() would replace the time-out's own words.
bool isTimeout(int code) { return code == x2::kTimeout || code == x2::toHostResult(x2::kTimeout); }

bool isShutterOperation(Operation op) {
  return op == Operation::Open || op == Operation::OpenPoll || op == Operation::Close ||
         op == Operation::ClosePoll;
}

}  // namespace

// Without a format argument to_chars ignores the locale and picks the shortest form that
// from_chars reads back exactly, which motionOfStep() relies on. A double needs far fewer than 64
// characters, so the buffer is large enough.
std::string exactText(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

// With no default case, a compiler can warn about an enumerator added without a name here.
// Interrupted leaves the switch and shares the final return, so each path returns a string.
const char* stateName(Motion::State state) {
  switch (state) {
    case Motion::State::Ready:
      return "Ready";
    case Motion::State::UnderWay:
      return "UnderWay";
    case Motion::State::Done:
      return "Done";
    case Motion::State::Failed:
      return "Failed";
    case Motion::State::TimedOut:
      return "TimedOut";
    case Motion::State::Interrupted:
      break;
  }
  return "Interrupted";
}

// The azimuth is written exactly, not rounded as in Motion's title, so that motionOfStep() gets
// the same number back from a trace.
std::string motionStep(MotionKind kind, double azimuth) {
  const MotionRow& row = motionRow(kind);
  return kind == MotionKind::Goto ? std::string(row.title) + " " + exactText(azimuth)
                                  : std::string(row.title);
}

// Reverses motionStep(). For "goto 123.45" the title has 4 characters, so the number starts at
// index 5 and must run to the end of the step: "goto 12x" stops at the x and names no motion. The
// azimuth may have been overwritten even then, so use it only when Goto is returned.
std::optional<MotionKind> motionOfStep(const std::string& step, double& azimuth) {
  azimuth = 0;
  for (const MotionRow& row : kMotions) {
    const std::string title = row.title;
    if (row.kind != MotionKind::Goto && step == title) return row.kind;
    if (row.kind == MotionKind::Goto && step.rfind(title + " ", 0) == 0) {
      const char* first = step.data() + title.size() + 1;
      const char* last = step.data() + step.size();
      auto [end, ec] = std::from_chars(first, last, azimuth);
      if (ec == std::errc() && end == last) return row.kind;
    }
  }
  return std::nullopt;
}

// The reference points into a static table, so a Motion can hold it for its whole life. A kind
// without a row would get the goto row, so a new MotionKind needs a row in kMotions.
const MotionRow& motionRow(MotionKind kind) {
  for (const MotionRow& row : kMotions)
    if (row.kind == kind) return row;
  return kMotions[0];
}

// --- DomeSession -----------------------------------------------------------------------

Made<std::unique_ptr<DomeSession>> DomeSession::open(SessionOptions options) {
  // The serial chain is built from the inside out: the port or the host's own service, then an
  // optional tracer, then the observer, then the host's optional wrapper. A call from the plug-in
  // passes through them in the opposite order. Each layer takes ownership of the one before it,
  // and the plug-in's options receive the outermost.
  const auto [plugin, located] = locatePlugin(options.pluginPath);
  if (!located.ok()) return {nullptr, located};
  DriverOptions driverOptions;
  driverOptions.settingsPath =
      options.settingsPath.empty() ? defaultSettingsPath() : options.settingsPath;
  // Still empty here only if the host named no file and no default could be found.
  if (driverOptions.settingsPath.empty())
    return {nullptr, failure("no home folder for the settings file: give another settings file")};
  driverOptions.log = options.log;

  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<DomeSession> session(new DomeSession());
  std::unique_ptr<SerXInterface> chain = std::move(options.serial);
  if (!chain) {
    auto port = std::make_unique<SerialPort>();
    port->setExactTiming(options.exactTiming);
    // Ownership moves down the chain in the next statement, so the raw pointer is taken first. The
    // same holds for the tracer, the observer and the facade below; these pointers are valid only
    // while the loaded driver's chain lives.
    session->port_ = port.get();
    chain = std::move(port);
  }
  // A trace file wins over traceLines when both are set. Only the file tracer is kept in tracer_,
  // so steps and results are noted in a file trace but not in the line sink.
  if (!options.tracePath.empty()) {
    auto [tracer, traced] = TracingSerial::toFile(std::move(chain), options.tracePath);
    if (!traced.ok()) return {nullptr, traced};
    session->tracer_ = tracer.get();
    chain = std::move(tracer);
  } else if (options.traceLines) {
    chain = TracingSerial::toLines(std::move(chain), std::move(options.traceLines));
  }
  session->operations_ = std::move(options.operations);
  auto observed = std::make_unique<ObservedSerial>(std::move(chain), options.portOverride);
  // serial_ stays on this layer even when the host wraps it below, so a wrapper has to keep the
  // service it is given alive for as long as the session uses it.
  session->serial_ = observed.get();
  session->portOverride_ = options.portOverride;
  driverOptions.serial = std::move(observed);
  if (options.wrapSerial) driverOptions.serial = options.wrapSerial(std::move(driverOptions.serial));
  if (options.facade) {
    driverOptions.facade = std::move(options.facade);
  } else {
    auto facade = std::make_unique<TextDialogFacade>();
    session->facade_ = facade.get();
    driverOptions.facade = std::move(facade);
  }

  // If loading fails, the half-built session is destroyed with loaded_ still null. That works
  // because linked_ is false and no motion is counted, so the destructor makes no plug-in call.
  auto [loaded, made] = LoadedDriver::load(plugin, std::move(driverOptions));
  if (!made.ok()) return {nullptr, made};
  session->loaded_ = std::move(loaded);
  if (session->tracer_) {
    // The stored settings that change what the plug-in sends, for a replay to use.
    SessionNote settings;
    settings.kind = SessionNote::Kind::Settings;
    IniSettings* store = session->loaded_->settings();
    // A missing store, like a missing key, is noted as 0.
    for (const char* key : {x2::settings::kHomeOnPark, x2::settings::kHomeOnUnpark,
                            x2::settings::kLogRainStatus})
      settings.settings.emplace_back(key, store ? store->readInt(x2::settings::kSection, key, 0) : 0);
    session->tracer_->note(formatSessionNote(settings));
  }
  return {std::move(session), {}};
}

DomeSession::~DomeSession() {
  // The stop has to come before unlink(), since it needs the link to reach the controller. Without
  // a link there is nothing to send it over, and the count alone does not trigger it.
  if (*motionsUnderWay_ > 0 && linked_) abort();
  unlink();
}

// Called before the plug-in call it names, so that the step stands in the trace ahead of the
// serial traffic it causes; noteResult() closes it afterwards.
void DomeSession::noteStep(const std::string& step) const {
  if (!tracer_) return;
  SessionNote note;
  note.text = step;
  tracer_->note(formatSessionNote(note));
}

// Single calls pass "Call" as the state and 0 polls; a motion passes its final state's name and
// the completion polls it made.
void DomeSession::noteResult(const std::string& state, int code, int polls,
                             const std::string& words) const {
  if (!tracer_) return;
  SessionNote note;
  note.kind = SessionNote::Kind::Result;
  note.state = state;
  note.code = code;
  note.polls = polls;
  note.text = words;
  tracer_->note(formatSessionNote(note));
}

// Asks the plug-in rather than the settings store, so the answer can be the plug-in's built-in
// default. The text stays empty when the plug-in offers no port settings.
std::string DomeSession::storedPortName() const {
  StringSink sink;
  if (SerialPortParams2Interface* params = loaded_->serialPortParams()) params->portName(sink);
  return sink.text();
}

bool DomeSession::portStored() const {
  IniSettings* settings = loaded_->settings();
  if (!settings) return false;
  char stored[8] = "";  // enough to tell a name from none
  settings->readString(x2::settings::kSection, x2::settings::kPortName, "", stored, sizeof stored);
  return stored[0] != '\0';
}

std::string DomeSession::storedPortWords() const {
  const std::string stored = storedPortName();
  if (portStored()) return stored;
  return "no port stored (the plug-in's default is " + stored + ")";
}

std::string DomeSession::portName() const {
  return portOverride_.empty() ? storedPortName() : portOverride_;
}

Result DomeSession::storePortName(const std::string& port) {
  SerialPortParams2Interface* params = loaded_->serialPortParams();
  if (!params) return failure("the plug-in offers no port settings");
  // This call's outcome is not seen here, so the name is read back and compared; a difference
  // counts as a failed store, with the settings file's last error added when there is one.
  params->setPortName(port.c_str());
  if (storedPortName() == port) return {};
  IniSettings* settings = loaded_->settings();
  return failure(
      "the port name could not be stored in " +
      (settings ? settings->path() +
                      (settings->lastError().empty() ? std::string() : ": " + settings->lastError())
                : std::string("the settings file")));
}

bool DomeSession::homeOnPark() const {
  const int off = 0;
  IniSettings* settings = loaded_->settings();
  return settings &&
         settings->readInt(x2::settings::kSection, x2::settings::kHomeOnPark, off) != 0;
}

// -1 stands for "never stored", which keeps an unknown dome apart from one known to be unparked
// (0). Motion::start() depends on that difference when it decides whether to refuse an unpark.
std::optional<bool> DomeSession::parked() const {
  IniSettings* settings = loaded_->settings();
  constexpr int kUnknown = -1;
  const int stored = settings ? settings->readInt(kFrontSection, kParkedKey, kUnknown) : kUnknown;
  if (stored == kUnknown) return std::nullopt;
  return stored != 0;
}

void DomeSession::rememberParked(bool parked) {
  IniSettings* settings = loaded_->settings();
  // An unchanged value is not written again. An empty optional never equals a bool, so a first
  // false is still stored when nothing was known before.
  if (!settings || this->parked() == parked) return;
  // A failed write goes to the operations log only; the motion or stop that led here keeps its own
  // result.
  if (settings->writeInt(kFrontSection, kParkedKey, parked ? 1 : 0) != 0 && operations_)
    operations_("park memory not stored in " + settings->path() + ": " + settings->lastError());
}

Result DomeSession::link() {
  const ScopedLock held = lock();
  // Relinking starts clean: when linked, this closes the old link and releases its claim before a
  // new one is made. The nested lock is fine because the mutex is recursive.
  unlink();
  // The cached firmware belongs to one link, and this is the one place that clears it.
  linkedFirmware_.reset();
  // Claimed before the port is opened, so that of two programs starting at once one links.
  if (port_) {
    claim_ = LinkClaim(portName());
    if (const std::optional<LinkHolder>& holder = claim_.refusedBy()) {
      // The words are built before claim_ is replaced, because holder may refer to data inside it.
      Result refused{kRefusedInUse, inUseWords(portName(), *holder)};
      claim_ = LinkClaim();
      logOperation("claim " + portName(), Operation::Link, refused.code, refused.words);
      return refused;
    }
  }
  noteStep("link");
  // The counters run on from call to call, so only the difference from this snapshot tells what
  // happened during this link attempt.
  const SerialCounts before = serial_->counts();
  const int code = dome().establishLink();
  logOperation("establishLink", Operation::Link, code);
  // A return code of 0 is not enough: if the plug-in then says it is not linked, the result below
  // becomes kNotLinked rather than success.
  linked_ = code == 0 && dome().isLinked();
  Result result;
  if (!linked_) {
    const SerialCounts during = serial_->counts().since(before);
    result.code = code != 0 ? code : x2::kNotLinked;
    // A controller that never sends a byte fails the firmware check too; say what happened.
    result.words = code == x2::kFirmwareRejected && during.bytesRead == 0
                       ? "the controller did not answer: its firmware version could not be "
                         "read [" + codeText(code) + "]"
                       : describe(Operation::Link, result.code, before);
    // A garbled firmware reply is no refused firmware.
    if (during.garbled > 0 && !serial_->linkLost())
      result.words = "the controller's replies were garbled: " + result.words;
  }
  // A failed attempt must not keep the port claimed, or other programs would be refused a port
  // that nobody uses.
  if (!linked_) claim_ = LinkClaim();
  noteResult("Call", result.code, 0, result.words);
  return result;
}

void DomeSession::unlink() {
  if (!linked_) return;  // also a session whose plug-in never loaded
  const ScopedLock held = lock();
  noteStep("unlink");
  logOperation("terminateLink", Operation::Link, dome().terminateLink());
  // Cleared whatever terminateLink() returned, so a failed unlink is not tried again by the
  // destructor.
  linked_ = false;
  // Released only after terminateLink() has returned, so that no other program is let in while the
  // plug-in is still closing the port.
  claim_ = LinkClaim();
}

// Both must agree: the session's flag says that link() succeeded, and the plug-in may have dropped
// the link on its own since.
bool DomeSession::linked() const { return linked_ && dome().isLinked(); }

// The common frame of sync() and abort(): `run` makes the plug-in call and returns its code. On
// failure the words come from describe() with the counts of this call alone. On success the
// position is read before the result is noted, so that its serial traffic belongs to this step in
// the trace.
Result DomeSession::singleCall(const std::string& step, const std::string& call, Operation op,
                               const std::function<int()>& run) {
  const ScopedLock held = lock();
  noteStep(step);
  const SerialCounts before = serial_->counts();
  const int code = run();
  Result result{code, {}};
  if (code != 0) {
    result.words = describe(op, code, before);
    logOperation(call, op, code, result.words);
  } else {
    logOperation(call, op, code);
    double az = 0, el = 0;
    readPosition(az, el);
    result.words = "done, az " + fixed(az, 1);
  }
  noteResult("Call", result.code, 0, result.words);
  return result;
}

Result DomeSession::sync(double azimuth) {
  return singleCall("sync " + exactText(azimuth), "dapiSync " + fixed(azimuth, 2), Operation::Sync,
                    [&] { return dome().dapiSync(azimuth, 0.0); });
}

// The lambda takes its own snapshot so that stopResult() judges the stop alone, and its verdict
// replaces the plug-in's code. The park memory is cleared even when the stop failed.
Result DomeSession::abort() {
  Result result = singleCall("abort", "dapiAbort", Operation::Abort, [&] {
    const SerialCounts before = serial_->counts();
    return stopResult(dome().dapiAbort(), before);
  });
  if (!result.ok()) result.words = "the dome may not have stopped: " + result.words;
  rememberParked(false);  // the plug-in forgets its park on a stop
  return result;
}

// The plug-in's own error comes first, then a port failure, then a missing reply. For example,
// dapiAbort returns 0 but one request got no answer: unanswered() is 1 and the result is the
// time-out in its host form, which isTimeout() recognises.
int DomeSession::stopResult(int code, const SerialCounts& before) const {
  if (code != 0) return code;
  const SerialCounts during = serial_->counts().since(before);
  if (during.failures > 0 && isSerialError(during.lastFailure)) return during.lastFailure;
  if (during.unanswered() > 0) return x2::toHostResult(x2::kTimeout);
  return 0;
}

// Notes no step, so it can run inside another call's step; position() is the form that does. The
// code goes to the operations log only, where Operation::Link merely selects the words for a
// failure.
void DomeSession::readPosition(double& az, double& el) const {
  az = el = 0;
  const int code = dome().dapiGetAzEl(&az, &el);
  if (operations_)
    logOperation("dapiGetAzEl", Operation::Link, code,
                 code == 0 ? "az " + fixed(az, 2) + ", el " + fixed(el, 0) : std::string());
}

void DomeSession::logOperation(const std::string& call, Operation op, int code,
                               const std::string& outcome) const {
  if (!operations_) return;
  // A caller that compared the serial counts passes its fuller words as the outcome. Otherwise
  // code 0 reads "done" and any other code gets the plain words of the operation.
  const std::string words =
      !outcome.empty() ? outcome : code == 0 ? std::string("done") : describe(op, code);
  operations_(call + " -> " + codeText(code) + ": " + words);
}

void DomeSession::position(double& az, double& el) {
  const ScopedLock held = lock();
  noteStep("position");
  readPosition(az, el);
  noteResult("Call", 0, 0, "az " + exactText(az) + " el " + exactText(el));
}

ShutterState DomeSession::shutter() {
  const ScopedLock held = lock();
  noteStep("shutter");
  const ShutterState state = readShutterState(dome());
  noteResult("Call", 0, 0, shutterWords(state));
  return state;
}

DriverTexts DomeSession::driverTexts() const {
  const ScopedLock held = lock();
  DomeDriverInterface& driver = dome();
  // A fresh sink for each, so that a call that gives no text leaves its own empty.
  auto text = [&driver](auto call) {
    StringSink sink;
    (driver.*call)(sink);
    return sink.text();
  };
  DriverTexts texts;
  texts.nameShort = text(&DomeDriverInterface::deviceInfoNameShort);
  texts.nameLong = text(&DomeDriverInterface::deviceInfoNameLong);
  texts.description = text(&DomeDriverInterface::deviceInfoDetailedDescription);
  texts.model = text(&DomeDriverInterface::deviceInfoModel);
  texts.info = text(&DomeDriverInterface::driverInfoDetailedInfo);
  // The version comes as a number, unlike the other texts, and is shown with two decimals.
  texts.version = fixed(driver.driverInfoVersion(), 2);
  return texts;
}

const std::string& DomeSession::linkedFirmware() {
  const ScopedLock held = lock();
  // An empty reply is cached too, so it is not asked for again on this link. The returned
  // reference points into the session and must not be kept across the next link().
  if (!linkedFirmware_) linkedFirmware_ = firmware();
  return *linkedFirmware_;
}

std::string DomeSession::firmware() {
  const ScopedLock held = lock();
  noteStep("firmware");
  StringSink sink;
  dome().deviceInfoFirmwareVersion(sink);
  noteResult("Call", 0, 0, sink.text());
  return sink.text();
}

// Only the low 16 bits are compared with the port's last error, as a host code can carry more
// above them: 0x01050006 becomes 6. The port's own text is used only if the numbers match, since
// otherwise it would describe some other failure.
std::string DomeSession::serialText(int code) const {
  const int plain = static_cast<int>(static_cast<unsigned>(code) & 0xFFFFu);
  if (port_ && port_->lastError() == plain) return port_->lastErrorText();
  return describeSerialError(code, serial_->openedName());
}

// Picks the most direct cause, in this order: a code that is itself a serial error, a lost link,
// another port failure during the call, an unanswered request, and last the plug-in's own words.
// `before` must be taken just before the call, or older failures would be blamed on it.
std::string DomeSession::describe(Operation op, int code, const SerialCounts& before) const {
  const SerialCounts during = serial_->counts().since(before);
  if (isSerialError(code)) return describeResult(op, code, serialText(code));
  const std::string words = describeResult(op, code);
  // The plug-in may turn a lost port into a time-out or a missed window: lead with the cause.
  if (code != 0 && isSerialError(during.lastFailure)) {
    // With the link gone no stop was seen: the plug-in's words for one would not be true.
    if (serial_->linkLost())
      return serialText(during.lastFailure) +
             (op == Operation::Link || op == Operation::Settings || op == Operation::Sync
                  ? ""
                  : "; the dome may still be moving");
    return serialText(during.lastFailure) + "; the plug-in reported: " + words;
  }
  // A request the controller left unanswered is the cause, not the motion's words; a
  // time-out already says so, and the shutter's words name the radio behind the controller.
  if (code != 0 && during.unanswered() > 0 && !isTimeout(code) && !isShutterOperation(op))
    return "no reply from the controller [" + codeText(code) + "]";
  return words;
}

// For callers with no snapshot: it judges the code alone and cannot see a port failure hidden
// behind another code.
std::string DomeSession::describe(Operation op, int code) const {
  if (isSerialError(code)) return describeResult(op, code, serialText(code));
  return describeResult(op, code);
}

// --- Motion ----------------------------------------------------------------------------

Motion::Motion(DomeSession& session, MotionKind kind, double azimuth, double timeoutSeconds)
    : session_(session),
      sessionMotions_(session.motionsUnderWay_),
      row_(motionRow(kind)),
      azimuth_(azimuth),
      timeoutSeconds_(timeoutSeconds),
      viaHome_(kind == MotionKind::Park && session.homeOnPark()),
      title_(kind == MotionKind::Goto ? std::string(row_.title) + " " + fixed(azimuth, 1)
                                      : std::string(row_.title)) {}

Motion::~Motion() {
  // Only the shared count: the session may already be gone.
  if (underWay()) --*sessionMotions_;
}

std::optional<double> Motion::target() const {
  if (row_.kind == MotionKind::Goto) return azimuth_;
  return std::nullopt;
}

// Zero before the start, running while under way, and frozen at endedAfter_ once finished.
double Motion::seconds() const {
  if (!startedAt_) return 0;
  return finished() ? endedAfter_ : now() - *startedAt_;
}

Motion::State Motion::finish(State state, int code, std::string words) {
  // Has to run before state_ changes, because underWay() reads it. A start that is refused arrives
  // here still Ready and was never counted, so nothing is taken off.
  if (underWay()) --*sessionMotions_;
  endedAfter_ = startedAt_ ? now() - *startedAt_ : 0;
  state_ = state;
  code_ = code;
  words_ = std::move(words);
  session_.noteResult(stateName(state_), code_, polls_, words_);
  return state_;
}

// The caller's state stands whether or not the stop worked; the code tells the two apart. A motion
// that timed out and was stopped ends as TimedOut with code 0, and a failed stop keeps its own
// code and says that the dome may not have stopped.
Motion::State Motion::stop(State state, const std::string& why) {
  const SerialCounts before = session_.serial_->counts();
  const int code = session_.stopResult(session_.dome().dapiAbort(), before);
  session_.logOperation("dapiAbort", Operation::Abort, code);
  session_.rememberParked(false);
  if (code == 0) return finish(state, 0, why + ": the dome was stopped");
  return finish(state, code,
                why + ": the dome may not have stopped: " + session_.describe(Operation::Abort, code));
}

// Looks for a request that is exactly "M#" among those sent since the snapshot.
bool Motion::shutterRead(const SerialCounts& before) const {
  for (const SentRequest& request : session_.serial_->requestsSince(before.requests))
    if (request.text == "M#") return true;
  return false;
}

std::string Motion::failureWords(Operation op, int code, const SerialCounts& before) const {
  std::string words = session_.describe(op, code, before);
  // Counts from the start of the motion, not just from the failed call: a reply garbled during the
  // third poll still explains a failure in the fifth. With the link lost, that is the cause and
  // the prefix is left out.
  const SerialCounts sinceStart = session_.serial_->counts().since(startCounts_);
  if (sinceStart.garbled > 0 && !session_.serial_->linkLost())
    words = "the controller's replies were garbled: " + words;
  return words;
}

// Works once: any later call returns the current state and sends no start. An unpark is refused
// only when the park memory says "not parked"; with no memory at all it goes ahead.
Motion::State Motion::start() {
  const ScopedLock held = session_.lock();
  if (state_ != State::Ready) return state_;
  session_.noteStep(motionStep(row_.kind, azimuth_));
  // Read before anything can be refused, so that the refusal of an unpark can name the azimuth
  // where the dome stands.
  session_.readPosition(az_, el_);
  startedAt_ = now();
  // A new plug-in believes the dome parked; unparking one that is not would sync the
  // controller to the park azimuth wherever the dome stands.
  if (row_.kind == MotionKind::Unpark && session_.parked() == false)
    return finish(State::Failed, kRefusedNotParked,
                  "the dome is not parked (az " + fixed(az_, 1) + "): nothing to unpark");
  // Taken after the position reading, so that a serial failure in that reading is not blamed on
  // the start.
  const SerialCounts before = session_.serial_->counts();
  startCounts_ = before;
  const int code = row_.start(session_.dome(), azimuth_);
  const std::string call = row_.kind == MotionKind::Goto
                               ? std::string(row_.startCall) + " " + fixed(azimuth_, 2)
                               : std::string(row_.startCall);
  // A refused start leaves the park memory as it was, since the dome was not set moving.
  if (code != 0) {
    std::string words = failureWords(row_.startOp, code, before);
    session_.logOperation(call, row_.startOp, code, words);
    return finish(State::Failed, code, std::move(words));
  }
  session_.logOperation(call, row_.startOp, code);
  // The dome leaves where it stood; a park is remembered once it is done.
  if (row_.kind == MotionKind::Goto || row_.kind == MotionKind::FindHome ||
      row_.kind == MotionKind::Park)
    session_.rememberParked(false);
  state_ = State::UnderWay;
  // Goes together with the UnderWay state: finish() or the destructor takes it off again, once.
  // The session's destructor reads this count to decide whether to stop the dome.
  ++*sessionMotions_;
  return state_;
}

Motion::State Motion::poll() {
  const ScopedLock held = session_.lock();
  if (!underWay()) return state_;
  // Checked before the plug-in is asked. With a bound of 180 s, a poll at 179.5 s still asks,
  // while one at 180.5 s stops the dome even if the motion has just completed.
  if (now() - *startedAt_ > timeoutSeconds_)
    return stop(State::TimedOut, "not finished after " + fixed(timeoutSeconds_, 0) + " s");
  bool complete = false;
  const SerialCounts before = session_.serial_->counts();
  const int code = row_.poll(session_.dome(), &complete);
  ++polls_;
  // viaHome_ was fixed when the motion was created, so a setting changed meanwhile does not alter
  // the words of a failure.
  const Operation op = viaHome_ ? row_.pollOpViaHome : row_.pollOp;
  if (code != 0) {
    std::string words = failureWords(op, code, before);
    session_.logOperation(row_.pollCall, op, code, words);
    return finish(State::Failed, code, std::move(words));
  }
  session_.logOperation(row_.pollCall, op, code, complete ? "complete" : "not complete yet");
  // Read after each poll that did not fail, complete or not, so that a progress callback sees the
  // current position.
  session_.readPosition(az_, el_);
  if (!complete) return state_;
  // The plug-in lets a dome without a shutter unit through its open and close; a person who
  // asked for either is told that nothing moved.
  if (row_.shutterActivity && !shutterRead(before))
    return finish(State::Failed, kNoShutterUnit,
                  std::string("no shutter unit answers: the shutter did not ") +
                      (row_.kind == MotionKind::Open ? "open" : "close"));
  std::string words = "done in " + fixed(now() - *startedAt_, 1) + " s, az " + fixed(az_, 1);
  // The elevation stands for the shutter, 90 open and 0 closed, so 45 is the midpoint between the
  // two.
  if (row_.shutterActivity) words += el_ >= 45 ? ", shutter open" : ", shutter closed";
  // Stores true for a finished park and false for a finished unpark; the other motions leave the
  // memory alone here.
  if (row_.kind == MotionKind::Park || row_.kind == MotionKind::Unpark)
    session_.rememberParked(row_.kind == MotionKind::Park);
  return finish(State::Done, 0, std::move(words));
}

// A motion that is not under way is left alone and nothing is sent, so a late abort cannot
// overwrite a final state.
Motion::State Motion::abort(const std::string& why) {
  const ScopedLock held = session_.lock();
  if (!underWay()) return state_;
  return stop(State::Interrupted, why);
}

Motion::State Motion::run(int pollMs, const std::function<bool(int ms)>& wait,
                          const std::function<void(const Motion&)>& progress) {
  // start() returns UnderWay for a motion that is already running, so run() can take over one
  // started earlier. A finished motion returns its final state at once.
  if (start() != State::UnderWay) return state_;
  while (underWay()) {
    // The wait comes before the first poll and holds no lock, so other threads can use the plug-in
    // between polls. Without a wait function the comma expression sleeps and then yields true.
    const bool goOn =
        wait ? wait(pollMs)
             : (std::this_thread::sleep_for(std::chrono::milliseconds(pollMs)), true);
    if (!goOn) return abort("interrupted");
    const State state = poll();
    // Progress is also called for the poll that completes the motion, but not after a failure or a
    // time-out; the caller learns of those from the returned state.
    if ((state == State::UnderWay || state == State::Done) && progress) progress(*this);
  }
  return state_;
}

}  // namespace orv::host
