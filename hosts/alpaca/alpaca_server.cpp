/*
 * Serves a dome and its rain sensor over the ASCOM Alpaca HTTP API. The front hands over whole
 * requests, laneOf picks a lane for each, and Router runs httplib's routing over the bytes in
 * memory. device() then finds the member in one of two tables, runs its handler against the shared
 * DomeDevice and turns the resulting AlpacaCall into an answer. Parameter mistakes become HTTP 400
 * in plain text, while device errors travel as numbers inside a 200 JSON body. bind() has to
 * succeed before run(), because it creates the host rule that the pre-routing handler
 * dereferences.
 */
#include "alpaca_server.h"

#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "ascom_errors.h"
#include "basic_services.h"

namespace orv::alpaca {

using nlohmann::json;

// One request to a device member and what it answers.
struct AlpacaCall {
  // Decides how find() compares names, so it is set before the first lookup.
  bool put = false;
  httplib::Params params;  // GET: the query string; PUT: the form body
  std::uint32_t clientTransaction = 0;

  // Anything but 200 makes answer() send the reason as plain text and drop the JSON fields below.
  int status = 200;
  std::string reason;  // the text of a 400 answer
  // 0 means success; any other number keeps Value out of the answer even if a handler has set it.
  int number = 0;
  std::string message;
  // Stays empty for members that only act, and the JSON then has no Value key at all.
  std::optional<json> value;

  // A GET parameter's name matches in any case; a PUT key only exactly as written.
  const std::string* find(const std::string& key) const;
  // For a request that is itself malformed. It wins over fail(), since answer() looks at the
  // status first.
  void bad(std::string why) {
    status = 400;
    reason = std::move(why);
  }
  // For a well-formed request the device cannot carry out: the HTTP status stays 200 and the
  // number goes in the body.
  void fail(int errorNumber, std::string words) {
    number = errorNumber;
    message = std::move(words);
  }
  // A successful outcome changes nothing, so it does not clear an error recorded earlier.
  void take(const Outcome& outcome) {
    if (!outcome.ok()) fail(outcome.number, outcome.message);
  }
};

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // The four-iterator form of std::equal returns false for different lengths instead of reading
  // past the shorter string. The casts matter because tolower is undefined for negative char
  // values.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Scans instead of using the map's own lookup, which could not ignore case. The result points into
// params, so it is valid only while they are left unchanged.
const std::string* AlpacaCall::find(const std::string& key) const {
  for (const auto& [name, text] : params)
    if (put ? name == key : sameIgnoringCase(name, key)) return &text;
  return nullptr;
}

namespace {

// ClientID and ClientTransactionID: unsigned 32-bit; anything else counts as 0.
std::uint32_t transactionNumber(const std::string* text) {
  if (!text) return 0;
  // Parsed in 64 bits so that a value just over the limit, such as 4294967296, is read whole and
  // then refused by the range test. A minus sign, an empty text or trailing characters as in "12a"
  // also end as 0.
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, number);
  if (ec != std::errc() || at != end || number > std::numeric_limits<std::uint32_t>::max())
    return 0;
  return static_cast<std::uint32_t>(number);
}

// Returns null after marking the call as a 400, so a caller only has to return.
const std::string* required(AlpacaCall& call, const char* key) {
  const std::string* text = call.find(key);
  if (!text) call.bad(std::string("the parameter ") + key + " is missing");
  return text;
}

// Writes out only when it returns true; on false the call already holds its 400 answer.
bool requiredBool(AlpacaCall& call, const char* key, bool& out) {
  const std::string* text = required(call, key);
  if (!text) return false;
  if (sameIgnoringCase(*text, "true")) {
    out = true;
  } else if (sameIgnoringCase(*text, "false")) {
    out = false;
  } else {
    call.bad(std::string(key) + " must be True or False, not '" + *text + "'");
    return false;
  }
  return true;
}

// Any number, NaN and infinities included, as long as it is one; the range is the
// member's to check.
bool requiredNumber(AlpacaCall& call, const char* key, double& out) {
  const std::string* text = required(call, key);
  if (!text) return false;
  const char* begin = text->data();
  const char* end = begin + text->size();
  // from_chars accepts a minus sign but no plus, so a leading plus is skipped here and "+12.5"
  // reads as 12.5.
  if (begin != end && *begin == '+') ++begin;
  auto [at, ec] = std::from_chars(begin, end, out);
  // The at != end test refuses text that merely starts with a number, such as "12x". Out of range
  // is let through because such text is still a number.
  if (text->empty() || at != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    call.bad(std::string(key) + " must be a number, not '" + *text + "'");
    return false;
  }
  // from_chars leaves out untouched in this case, so "1e999" would pass for the caller's initial
  // 0. As infinity it is turned down by validAzimuth with an error number rather than a 400.
  if (ec == std::errc::result_out_of_range) out = std::numeric_limits<double>::infinity();
  return true;
}

// An azimuth from 0 to 360 (360 is north, as 0), handed on as 0 to below 360.
bool validAzimuth(AlpacaCall& call, double& azimuth) {
  // NaN compares false with both bounds, so only the isfinite test catches it.
  if (!std::isfinite(azimuth) || azimuth < 0 || azimuth > 360) {
    call.fail(kInvalidValue, "the azimuth must be a number from 0 to 360");
    return false;
  }
  if (azimuth == 360) azimuth = 0;
  return true;
}

// The controller keeps the azimuth in hundredths of a degree; the plug-in reads it in single
// precision, whose tail (123.4000015) says nothing.
double twoDecimals(double azimuth) { return std::round(azimuth * 100) / 100; }

bool connectedOrFail(DomeDevice& dome, AlpacaCall& call) {
  // One copy of the state serves both the test and the message, so the two cannot disagree.
  const DomeState state = dome.state();
  if (state.connected) return true;
  // A lost link says why, and that it is being linked again.
  call.fail(kNotConnected, state.linkLost.empty() ? "the dome is not connected"
                                                  : "the dome is not connected: " + state.linkLost);
  return false;
}

std::string isoTime(std::chrono::system_clock::time_point when) {
  // std::tm holds whole seconds only, so the fraction is split off first and printed separately. A
  // remainder of 42 microseconds comes out as ".000042Z".
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(when);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  // gmtime_r fills the caller's buffer, where gmtime would share one static buffer between
  // threads.
  gmtime_r(&t, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros));
  return text;
}

// Filled once in the AlpacaServer constructor and then copied into the handlers that answer with
// it.
struct DriverTexts {
  std::string name;
  std::string description;
  std::string info;
  std::string version;
};

using Handler = std::function<void(DomeDevice&, AlpacaCall&)>;

// One row per name and verb: a member that can be both read and written, such as connected, has
// two rows. Names are compared exactly with the path, so they are written in lower case.
struct Member {
  const char* name;
  bool put;
  bool needsConnection;  // checked after the parameters parsed, before the handler runs
  Handler handler;
};

// The state is fetched anew on each request; only the function that picks a field from it is
// stored.
Handler value(std::function<json(const DomeState&)> of) {
  return [of](DomeDevice& dome, AlpacaCall& call) { call.value = of(dome.state()); };
}

// Only the pointer is captured, so the text has to outlive the table. The callers pass string
// literals.
Handler notImplemented(const char* what) {
  return [what](DomeDevice&, AlpacaCall& call) {
    call.fail(kNotImplemented, std::string(what) + ": the Orv-Dome controller cannot do this");
  };
}

// No action is known: each names the device it was asked of.
Member actionMember(const std::string& device) {
  return {"action", true, false, [device](DomeDevice&, AlpacaCall& call) {
            const std::string* action = required(call, "Action");
            // Parameters has to be present although its content is not used; without it the answer
            // is a 400 instead of the unknown-action error.
            if (!action || !required(call, "Parameters")) return;
            call.fail(kActionNotImplemented, "this " + device + " has no action '" + *action + "'");
          }};
}

// A motion member with no parameters: it starts the motion and returns.
Handler start(Outcome (DomeDevice::*member)()) {
  return [member](DomeDevice& dome, AlpacaCall& call) { call.take((dome.*member)()); };
}

// The order of checks decides which error a client sees: an unreadable number gives a 400, then a
// missing link gives kNotConnected, then the range gives kInvalidValue. "north" is a 400 even
// while unlinked, 400 is an invalid value, and 360 reaches the device as 0. This is why the rows
// using it leave needsConnection false.
Handler azimuthMotion(Outcome (DomeDevice::*member)(double)) {
  return [member](DomeDevice& dome, AlpacaCall& call) {
    double azimuth = 0;
    if (!requiredNumber(call, "Azimuth", azimuth)) return;
    if (!connectedOrFail(dome, call) || !validAzimuth(call, azimuth)) return;
    call.take((dome.*member)(azimuth));
  };
}

std::vector<Member> memberTable(const DriverTexts& texts) {
  // Captures the value by copy, so the table does not depend on texts after this function returns.
  auto constant = [](json v) { return [v](DomeDevice&, AlpacaCall& call) { call.value = v; }; };
  return {
      // Common to every device.
      {"connected", false, false, value([](const DomeState& s) { return s.connected; })},
      {"connected", true, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         bool on = false;
         if (!requiredBool(call, "Connected", on)) return;
         // Unlike the connect member, which calls startConnect(), this one answers with the
         // outcome of connect() itself.
         call.take(on ? dome.connect() : dome.disconnect());
       }},
      {"connecting", false, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         // A failure handed over here is the answer to this poll, in place of a true or false
         // value.
         if (std::optional<Outcome> failure = dome.takeConnectFailure()) return call.take(*failure);
         call.value = dome.state().connecting;
       }},
      {"connect", true, false, start(&DomeDevice::startConnect)},
      {"disconnect", true, false, start(&DomeDevice::disconnect)},
      {"description", false, false, constant(texts.description)},
      {"driverinfo", false, false, constant(texts.info)},
      {"driverversion", false, false, constant(texts.version)},
      {"interfaceversion", false, false, constant(3)},
      {"name", false, false, constant(texts.name)},
      {"supportedactions", false, false, constant(json::array())},
      actionMember("dome"),
      {"commandblind", true, false, notImplemented("commandblind")},
      {"commandbool", true, false, notImplemented("commandbool")},
      {"commandstring", true, false, notImplemented("commandstring")},
      {"devicestate", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
         // All entries come from one copy of the state, so they describe the same moment.
         const DomeState s = dome.state();
         json list = json::array();
         auto add = [&list](const char* name, json v) {
           list.push_back({{"Name", name}, {"Value", std::move(v)}});
         };
         add("AtHome", s.atHome);
         add("AtPark", s.atPark);
         // An azimuth not read yet, or a missing shutter unit, is left out of the list; the single
         // members azimuth and shutterstatus answer with an error in the same cases.
         if (s.azimuth) add("Azimuth", twoDecimals(*s.azimuth));
         if (s.hasShutter) add("ShutterStatus", static_cast<int>(s.shutter));
         add("Slewing", s.slewing);
         add("TimeStamp", isoTime(std::chrono::system_clock::now()));
         call.value = std::move(list);
       }},

      // The dome.
      {"altitude", false, true, notImplemented("altitude")},
      {"athome", false, true, value([](const DomeState& s) { return s.atHome; })},
      {"atpark", false, true, value([](const DomeState& s) { return s.atPark; })},
      {"azimuth", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
         const DomeState s = dome.state();
         if (!s.azimuth) return call.fail(kValueNotSet, "the azimuth has not been read yet");
         // Rounding turns 123.4000015 into 12340.00015, then 12340, then 123.4.
         call.value = twoDecimals(*s.azimuth);
       }},
      {"canfindhome", false, false, constant(true)},
      {"canpark", false, false, constant(true)},
      {"cansetaltitude", false, false, constant(false)},
      {"cansetazimuth", false, false, constant(true)},
      {"cansetpark", false, false, constant(false)},
      // Before the first link the controller has not said; most domes have the unit.
      {"cansetshutter", false, false,
       value([](const DomeState& s) { return s.hasShutter || !s.connected; })},
      {"canslave", false, false, constant(false)},
      {"cansyncazimuth", false, false, constant(true)},
      {"shutterstatus", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
         const DomeState s = dome.state();
         if (!s.hasShutter)
           return call.fail(kNotImplemented, "the controller reports no shutter unit");
         call.value = static_cast<int>(s.shutter);
       }},
      {"slaved", false, true, constant(false)},
      {"slaved", true, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         bool on = false;
         // The parameter is checked before the link. Slaved=False then succeeds without doing
         // anything, as the dome is never slaved, and only True is an error.
         if (!requiredBool(call, "Slaved", on) || !connectedOrFail(dome, call)) return;
         if (on) call.fail(kNotImplemented, "this dome cannot be slaved to a telescope");
       }},
      {"slewing", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
         // Checked before the state, so a client polling for the end of a motion gets the failure
         // instead of a plain false.
         if (std::optional<Outcome> failure = dome.takeMotionFailure()) return call.take(*failure);
         call.value = dome.state().slewing;
       }},
      {"abortslew", true, true, start(&DomeDevice::abortSlew)},
      {"closeshutter", true, true, start(&DomeDevice::closeShutter)},
      {"findhome", true, true, start(&DomeDevice::findHome)},
      {"openshutter", true, true, start(&DomeDevice::openShutter)},
      {"park", true, true, start(&DomeDevice::park)},
      {"setpark", true, true, notImplemented("setpark")},
      {"slewtoaltitude", true, false,
       [](DomeDevice&, AlpacaCall& call) {
         // The number is read only to be validated: a missing or unreadable Altitude is a 400, and
         // any readable one gets the not-implemented error.
         double altitude = 0;
         if (!requiredNumber(call, "Altitude", altitude)) return;
         call.fail(kNotImplemented, "slewtoaltitude: the Orv-Dome controller cannot do this");
       }},
      {"slewtoazimuth", true, false, azimuthMotion(&DomeDevice::slewToAzimuth)},
      {"synctoazimuth", true, false, azimuthMotion(&DomeDevice::syncToAzimuth)},
  };
}

// The safety monitor beside the dome: the rain sensor and the link, as the front judges them.
// Its Connected is its own: a client that lets go of it leaves the dome linked.
std::vector<Member> safetyMonitorTable(const DriverTexts& texts) {
  auto constant = [](json v) { return [v](DomeDevice&, AlpacaCall& call) { call.value = v; }; };
  // Tests the monitor's own flag. The rows below leave needsConnection false because that field
  // stands for the dome's link; issafe and devicestate call this instead.
  auto whenConnected = [](DomeDevice& dome, AlpacaCall& call) {
    if (dome.monitorConnected()) return true;
    call.fail(kNotConnected, "the safety monitor is not connected");
    return false;
  };
  return {
      {"connected", false, false,
       [](DomeDevice& dome, AlpacaCall& call) { call.value = dome.monitorConnected(); }},
      {"connected", true, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         bool on = false;
         if (!requiredBool(call, "Connected", on)) return;
         if (!on) return dome.disconnectMonitor();
         // The dome is linked first and the monitor marked connected only once that worked, so a
         // failed attempt leaves the monitor's flag as it was.
         const Outcome linked = dome.connect();
         if (linked.ok()) {
           dome.connectMonitor();
         } else {
           call.take(linked);
         }
       }},
      {"connecting", false, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         // A failed link also disconnects the monitor, so later issafe calls answer kNotConnected
         // until a client connects it again.
         if (std::optional<Outcome> failure = dome.takeConnectFailure()) {
           dome.disconnectMonitor();
           return call.take(*failure);
         }
         // The dome may be linking for another client, so this is true only while the monitor
         // itself is connected.
         call.value = dome.monitorConnected() && dome.state().connecting;
       }},
      {"connect", true, false, start(&DomeDevice::connectMonitor)},
      {"disconnect", true, false,
       [](DomeDevice& dome, AlpacaCall&) { dome.disconnectMonitor(); }},
      {"description", false, false,
       constant("The Orv-Dome controller's rain sensor and link: unsafe while it rains, while "
                "the sensor cannot be read and while the link is lost")},
      {"driverinfo", false, false, constant(texts.info)},
      {"driverversion", false, false, constant(texts.version)},
      {"interfaceversion", false, false, constant(3)},
      {"name", false, false, constant(texts.name + " rain sensor")},
      {"supportedactions", false, false, constant(json::array())},
      actionMember("safety monitor"),
      {"commandblind", true, false, notImplemented("commandblind")},
      {"commandbool", true, false, notImplemented("commandbool")},
      {"commandstring", true, false, notImplemented("commandstring")},
      {"devicestate", false, false,
       [whenConnected](DomeDevice& dome, AlpacaCall& call) {
         if (!whenConnected(dome, call)) return;
         call.value = json::array(
             {{{"Name", "IsSafe"}, {"Value", dome.safety().safe}},
              {{"Name", "TimeStamp"}, {"Value", isoTime(std::chrono::system_clock::now())}}});
       }},
      {"issafe", false, false,
       [whenConnected](DomeDevice& dome, AlpacaCall& call) {
         if (whenConnected(dome, call)) call.value = dome.safety().safe;
       }},
  };
}

// Used for answers outside the JSON format; a newline is added to the text.
void plainText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

// A request the front framed, as a stream httplib reads it from and writes its answer to.
class FramedStream : public httplib::Stream {
 public:
  // Keeps a reference, not a copy, so the request has to outlive the stream. Router::handle uses
  // both within one call.
  explicit FramedStream(const FramedRequest& request) : request_(request) {}
  bool is_readable() const override { return at_ < request_.bytes.size(); }
  bool is_writable() const override { return true; }
  ssize_t read(char* ptr, size_t size) override {
    // Never copies beyond the request's bytes. Once they are used up it returns 0, which httplib
    // takes as the end of the stream.
    const std::size_t n = std::min(size, request_.bytes.size() - at_);
    std::copy_n(request_.bytes.data() + at_, n, ptr);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // The front has already told the client to go on with its body.
    if (written_.empty() && std::string_view(ptr, size).rfind("HTTP/1.1 100 ", 0) == 0)
      return static_cast<ssize_t>(size);
    written_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  // With no socket to ask, the addresses come from what the front recorded in the request.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = request_.peerAddress;
    port = request_.peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = request_.localAddress;
    port = request_.localPort;
  }
  socket_t socket() const override { return INVALID_SOCKET; }
  // Returned by mutable reference so that Router::handle can move the finished answer out.
  std::string& written() { return written_; }

 private:
  const FramedRequest& request_;
  // Position of the next unread byte; it grows up to the size of the request and not past it.
  std::size_t at_ = 0;
  std::string written_;
};

// Expects the member name without its query string, and the raw form body.
bool isStopMember(const std::string& member, const std::string& body) {
  if (member == "abortslew" || member == "closeshutter" || member == "park" ||
      member == "disconnect")
    return true;
  // Writing Connected=False is a disconnect under another name, so it counts as a stop. The key is
  // matched exactly and the value in any case, as the handler itself reads them; Connected=True
  // stays an ordinary request.
  if (member != "connected") return false;
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  auto found = params.find("Connected");
  return found != params.end() && sameIgnoringCase(found->second, "false");
}

// The stop requests take the stop lane; the setup pages theirs; the rest the API's.
Lane laneOf(const FramedRequest& request) {
  static const std::string kDevice = "/api/v1/dome/0/";
  // The setup page's Abort is a stop like abortslew.
  if (request.method == "POST" && request.target == "/setup/v1/dome/0/abort") return Lane::Stop;
  // Has to follow the abort test, because that path starts with "/setup" as well and would land in
  // the page lane.
  if (request.target.rfind("/setup", 0) == 0) return Lane::Page;
  if (request.method != "PUT" || request.target.rfind(kDevice, 0) != 0) return Lane::Api;
  const std::string member = request.target.substr(kDevice.size());
  // Cuts off any query string first, so "abortslew?x=1" is still recognised as abortslew.
  return isStopMember(member.substr(0, member.find('?')), request.body) ? Lane::Stop : Lane::Api;
}

// True when the Host and Origin rule refused the request, with the answer in `response`.
bool guarded(const httplib::Request& request, const HostRule& rule, httplib::Response& response) {
  // These stay null when the header is absent, and the rule is handed the null pointers to judge.
  const std::string* host = nullptr;
  const std::string* origin = nullptr;
  int hosts = 0;
  int origins = 0;
  for (const auto& [name, text] : request.headers) {
    if (sameIgnoringCase(name, "Host")) {
      host = &text;
      ++hosts;
    }
    if (sameIgnoringCase(name, "Origin")) {
      origin = &text;
      ++origins;
    }
  }
  // Two of them could pass the rule with one and be taken by the other.
  if (hosts > 1 || origins > 1) {
    plainText(response, 400, "a request carries one Host and at most one Origin");
    return true;
  }
  // An empty text means the request may go on; otherwise it is the reason placed in the 403
  // answer.
  const std::string why = rule.refusal(request.method, host, origin);
  if (why.empty()) return false;
  plainText(response, 403, "Refused: " + why + ".");
  return true;
}

}  // namespace

// httplib's parsing and routing, for one complete request at a time.
class AlpacaServer::Router : public httplib::Server {
 public:
  std::string handle(const FramedRequest& request, bool& close) {
    FramedStream stream(request);
    bool closed = false;
    // process_request is a protected member of httplib::Server, which is why this class derives
    // from it. It reads the request from the stream and writes the whole answer back there before
    // returning.
    const bool answered = process_request(stream, false, closed, nullptr);
    // The connection is also closed when httplib gives up on the request without asking for a
    // close.
    close = closed || !answered;
    // The stream is local and about to go, so its text is moved rather than copied.
    return std::move(stream.written());
  }
};

// Filled in the constructor and only read afterwards, so device() can keep a plain pointer to a
// row.
struct AlpacaServer::Members {
  std::vector<Member> table;
  std::vector<Member> safetyMonitor;
};

AlpacaServer::AlpacaServer(DomeDevice& dome, ServerInfo info, FrontLimits limits)
    : dome_(dome), info_(std::move(info)), http_(std::make_unique<Router>()) {
  DriverTexts texts;
  // The driver's texts are read once, here, and the read-only text members then answer without
  // going back to the plug-in.
  dome_.withPlugin([&texts](host::DomeSession& session) {
    const host::DriverTexts own = session.driverTexts();
    texts = {own.nameShort, own.description, own.info, own.version};
  });
  texts.info += ", served over ASCOM Alpaca by " + info_.serverName + " " + info_.version;
  // Has to come after texts is complete, since the tables take copies of its strings.
  members_ = std::make_unique<Members>(Members{memberTable(texts), safetyMonitorTable(texts)});

  // The pattern accepts any device number and member name, so that device() can say in its own
  // words what is wrong with them.
  http_->Get(R"(/api/v1/dome/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { device(q, r, false); });
  http_->Put(R"(/api/v1/dome/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { device(q, r, true); });
  http_->Get(R"(/api/v1/safetymonitor/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) {
               device(q, r, false, true);
             });
  http_->Put(R"(/api/v1/safetymonitor/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) {
               device(q, r, true, true);
             });
  http_->Get(R"(/management/(apiversions|v1/description|v1/configureddevices))",
             [this](const httplib::Request& q, httplib::Response& r) { management(q, r); });
  http_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    // The empty-body test keeps answers that already have a text, such as the "no such member" 404
    // from device().
    if (response.status == 404 && response.body.empty())
      plainText(response, 404, "no such path: " + request.path);
    // httplib's own cap on a form, below the front's cap on any body.
    if (response.status == 413 && response.body.empty())
      plainText(response, 413,
                "the form takes more than " +
                    std::to_string(CPPHTTPLIB_FORM_URL_ENCODED_PAYLOAD_MAX_LENGTH) +
                    " bytes, the most a form here may take");
  });
  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        plainText(response, 500, "the server failed on this request");
      });
  http_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        // hostRule_ is null until bind() has succeeded, so no request may be handled before that.
        // Handled ends the request with the refusal written by guarded().
        return guarded(request, *hostRule_, response) ? httplib::Server::HandlerResponse::Handled
                                                      : httplib::Server::HandlerResponse::Unhandled;
      });
  // The front caps the body already; this is httplib's own cap should a request reach it
  // another way.
  http_->set_payload_max_length(limits.maxBodyBytes);
  // What the Keep-Alive header tells the client; the front keeps an idle connection this long.
  http_->set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits.idleTimeout).count());
  http_->set_keep_alive_max_count(1000000);
  // Created last, once routes and handlers are in place. The callback captures this, so the server
  // has to stay at the same address while the front exists.
  front_ = std::make_unique<HttpFront>(
      limits, laneOf,
      [this](const FramedRequest& request, bool& close) { return http_->handle(request, close); });
}

// Stops the front before the members are destroyed, since its callback reaches into http_ and
// through it into the tables.
AlpacaServer::~AlpacaServer() { stop(); }

host::Result AlpacaServer::bind(const std::string& host, int port) {
  // On failure the port and the host rule are left as they were.
  if (host::Result bound = front_->bind(host, port); !bound.ok()) return bound;
  port_ = front_->port();
  char name[256] = {};
  // The buffer starts zeroed and its last byte is held back, so a truncated name is still
  // terminated. If the call fails, the rule gets an empty name.
  if (::gethostname(name, sizeof name - 1) != 0) name[0] = 0;
  hostRule_ = std::make_unique<HostRule>(front_->loopback(), name);
  return {};
}

void AlpacaServer::run() { front_->run(); }

void AlpacaServer::stop() { front_->stop(); }

httplib::Server& AlpacaServer::http() { return *http_; }

void AlpacaServer::answer(AlpacaCall& call, httplib::Response& response) {
  // Returns before a server transaction number is drawn, so plain-text 400 answers do not use one
  // up.
  if (call.status != 200) return plainText(response, call.status, call.reason);
  json body;
  // Both conditions count: an error hides a value already set, and a success without a value
  // leaves the key out.
  if (call.number == 0 && call.value) body["Value"] = *call.value;
  body["ClientTransactionID"] = call.clientTransaction;
  body["ServerTransactionID"] = nextServerTransaction();
  body["ErrorNumber"] = call.number;
  body["ErrorMessage"] = call.message;
  response.status = 200;
  response.set_content(body.dump(), "application/json");
}

// Checks go from the path inwards: unknown name 404, wrong device number 400, wrong verb 400, then
// parameters and link. A name unknown on device 1 is therefore a 404, and a PUT to azimuth on
// device 0 is a 400 that points to GET.
void AlpacaServer::device(const httplib::Request& request, httplib::Response& response, bool put,
                          bool safetyMonitor) {
  const std::string number = request.matches[1];
  const std::string name = request.matches[2];
  const Member* member = nullptr;
  bool otherVerb = false;
  // Goes through the whole table instead of stopping at the first match, because the row for the
  // other verb may come first.
  for (const Member& m : safetyMonitor ? members_->safetyMonitor : members_->table) {
    if (name != m.name) continue;
    if (m.put == put)
      member = &m;
    else
      otherVerb = true;
  }
  if (!member && !otherVerb) return plainText(response, 404, "no such member: " + name);
  if (number != "0")
    return plainText(response, 400,
                     std::string("no ") + (safetyMonitor ? "safety monitor" : "dome") +
                         " number " + number + ": it is 0");
  if (!member)
    return plainText(response, 400,
                     name + (put ? " is read with GET, not PUT" : " is called with PUT, not GET"));

  AlpacaCall call;
  call.put = put;
  if (put) {
    // Only the form body counts for a PUT; parameters in its query string are not looked at.
    httplib::detail::parse_query_text(request.body, call.params);
  } else {
    call.params = request.params;
  }
  // Read before the link check and the handler, so that JSON answers reporting an error echo the
  // client's number too.
  call.clientTransaction = transactionNumber(call.find("ClientTransactionID"));
  if (member->needsConnection && !connectedOrFail(dome_, call)) return answer(call, response);
  member->handler(dome_, call);
  answer(call, response);
}

void AlpacaServer::management(const httplib::Request& request, httplib::Response& response) {
  AlpacaCall call;
  // put stays false here, so parameter names match in any case.
  call.params = request.params;
  call.clientTransaction = transactionNumber(call.find("ClientTransactionID"));
  const std::string what = request.matches[1];
  if (what == "apiversions") {
    call.value = json::array({1});
  } else if (what == "v1/description") {
    call.value = {{"ServerName", info_.serverName},
                  {"Manufacturer", "Orv-Dome"},
                  {"ManufacturerVersion", info_.version},
                  {"Location", info_.location}};
  } else {
    // json::array keeps the outer list an array even with a single device in it, and the monitor
    // can then be appended below.
    call.value = json::array({{{"DeviceName", "Orv-Dome"},
                               {"DeviceType", "Dome"},
                               {"DeviceNumber", 0},
                               {"UniqueID", info_.uniqueId}}});
    // The monitor is announced only when it has an identifier of its own.
    if (!info_.safetyMonitorId.empty())
      call.value->push_back({{"DeviceName", "Orv-Dome rain sensor"},
                             {"DeviceType", "SafetyMonitor"},
                             {"DeviceNumber", 0},
                             {"UniqueID", info_.safetyMonitorId}});
  }
  answer(call, response);
}

}  // namespace orv::alpaca
