#include "alpaca_server.h"

#include <httplib.h>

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
  bool put = false;
  httplib::Params params;  // GET: the query string; PUT: the form body
  std::uint32_t clientTransaction = 0;

  int status = 200;
  std::string reason;  // the text of a 400 answer
  int number = 0;
  std::string message;
  std::optional<json> value;

  // A GET parameter's name matches in any case; a PUT key only exactly as written.
  const std::string* find(const std::string& key) const;
  void bad(std::string why) {
    status = 400;
    reason = std::move(why);
  }
  void fail(int errorNumber, std::string words) {
    number = errorNumber;
    message = std::move(words);
  }
  void take(const Outcome& outcome) {
    if (!outcome.ok()) fail(outcome.number, outcome.message);
  }
};

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

const std::string* AlpacaCall::find(const std::string& key) const {
  for (const auto& [name, text] : params)
    if (put ? name == key : sameIgnoringCase(name, key)) return &text;
  return nullptr;
}

namespace {

// ClientID and ClientTransactionID: unsigned 32-bit; anything else counts as 0.
std::uint32_t transactionNumber(const std::string* text) {
  if (!text) return 0;
  std::uint64_t number = 0;
  const char* end = text->data() + text->size();
  auto [at, ec] = std::from_chars(text->data(), end, number);
  if (ec != std::errc() || at != end || number > std::numeric_limits<std::uint32_t>::max())
    return 0;
  return static_cast<std::uint32_t>(number);
}

const std::string* required(AlpacaCall& call, const char* key) {
  const std::string* text = call.find(key);
  if (!text) call.bad(std::string("the parameter ") + key + " is missing");
  return text;
}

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
  if (begin != end && *begin == '+') ++begin;
  auto [at, ec] = std::from_chars(begin, end, out);
  if (text->empty() || at != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    call.bad(std::string(key) + " must be a number, not '" + *text + "'");
    return false;
  }
  if (ec == std::errc::result_out_of_range) out = std::numeric_limits<double>::infinity();
  return true;
}

// An azimuth from 0 to 360 (360 is north, as 0), handed on as 0 to below 360.
bool validAzimuth(AlpacaCall& call, double& azimuth) {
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
  if (dome.state().connected) return true;
  call.fail(kNotConnected, "the dome is not connected");
  return false;
}

std::string isoTime(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(when);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when - seconds).count();
  const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<long long>(micros));
  return text;
}

struct DriverTexts {
  std::string name;
  std::string description;
  std::string info;
  std::string version;
};

using Handler = std::function<void(DomeDevice&, AlpacaCall&)>;

struct Member {
  const char* name;
  bool put;
  bool needsConnection;  // checked after the parameters parsed, before the handler runs
  Handler handler;
};

Handler value(std::function<json(const DomeState&)> of) {
  return [of](DomeDevice& dome, AlpacaCall& call) { call.value = of(dome.state()); };
}

Handler notImplemented(const char* what) {
  return [what](DomeDevice&, AlpacaCall& call) {
    call.fail(kNotImplemented, std::string(what) + ": the Orv-Dome controller cannot do this");
  };
}

// A motion member with no parameters: it starts the motion and returns.
Handler start(Outcome (DomeDevice::*member)()) {
  return [member](DomeDevice& dome, AlpacaCall& call) { call.take((dome.*member)()); };
}

Handler azimuthMotion(Outcome (DomeDevice::*member)(double)) {
  return [member](DomeDevice& dome, AlpacaCall& call) {
    double azimuth = 0;
    if (!requiredNumber(call, "Azimuth", azimuth)) return;
    if (!connectedOrFail(dome, call) || !validAzimuth(call, azimuth)) return;
    call.take((dome.*member)(azimuth));
  };
}

std::vector<Member> memberTable(const DriverTexts& texts) {
  auto constant = [](json v) { return [v](DomeDevice&, AlpacaCall& call) { call.value = v; }; };
  return {
      // Common to every device.
      {"connected", false, false, value([](const DomeState& s) { return s.connected; })},
      {"connected", true, false,
       [](DomeDevice& dome, AlpacaCall& call) {
         bool on = false;
         if (!requiredBool(call, "Connected", on)) return;
         call.take(on ? dome.connect() : dome.disconnect());
       }},
      {"connecting", false, false,
       [](DomeDevice& dome, AlpacaCall& call) {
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
      {"action", true, false,
       [](DomeDevice&, AlpacaCall& call) {
         const std::string* action = required(call, "Action");
         if (!action || !required(call, "Parameters")) return;
         call.fail(kActionNotImplemented, "this dome has no action '" + *action + "'");
       }},
      {"commandblind", true, false, notImplemented("commandblind")},
      {"commandbool", true, false, notImplemented("commandbool")},
      {"commandstring", true, false, notImplemented("commandstring")},
      {"devicestate", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
         const DomeState s = dome.state();
         json list = json::array();
         auto add = [&list](const char* name, json v) {
           list.push_back({{"Name", name}, {"Value", std::move(v)}});
         };
         add("AtHome", s.atHome);
         add("AtPark", s.atPark);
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
         if (!requiredBool(call, "Slaved", on) || !connectedOrFail(dome, call)) return;
         if (on) call.fail(kNotImplemented, "this dome cannot be slaved to a telescope");
       }},
      {"slewing", false, true,
       [](DomeDevice& dome, AlpacaCall& call) {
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
         double altitude = 0;
         if (!requiredNumber(call, "Altitude", altitude)) return;
         call.fail(kNotImplemented, "slewtoaltitude: the Orv-Dome controller cannot do this");
       }},
      {"slewtoazimuth", true, false, azimuthMotion(&DomeDevice::slewToAzimuth)},
      {"synctoazimuth", true, false, azimuthMotion(&DomeDevice::syncToAzimuth)},
  };
}

void plainText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct AlpacaServer::Members {
  std::vector<Member> table;
};

AlpacaServer::AlpacaServer(DomeDevice& dome, ServerInfo info)
    : dome_(dome), info_(std::move(info)), http_(std::make_unique<httplib::Server>()) {
  DriverTexts texts;
  dome_.withPlugin([&texts](host::DomeSession& session) {
    DomeDriverInterface& driver = session.dome();
    host::StringSink sink;
    driver.deviceInfoNameShort(sink);
    texts.name = sink.text();
    driver.deviceInfoDetailedDescription(sink);
    texts.description = sink.text();
    driver.driverInfoDetailedInfo(sink);
    texts.info = sink.text();
    char version[32];
    std::snprintf(version, sizeof version, "%.2f", driver.driverInfoVersion());
    texts.version = version;
  });
  texts.info += ", served over ASCOM Alpaca by " + info_.serverName + " " + info_.version;
  members_ = std::make_unique<Members>(Members{memberTable(texts)});

  http_->Get(R"(/api/v1/dome/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { device(q, r, false); });
  http_->Put(R"(/api/v1/dome/([^/]+)/([^/]+))",
             [this](const httplib::Request& q, httplib::Response& r) { device(q, r, true); });
  http_->Get(R"(/management/(apiversions|v1/description|v1/configureddevices))",
             [this](const httplib::Request& q, httplib::Response& r) { management(q, r); });
  http_->set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (response.status == 404 && response.body.empty())
      plainText(response, 404, "no such path: " + request.path);
  });
  http_->set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        plainText(response, 500, "the server failed on this request");
      });
  // A client keeps its connection; more workers than the default so that several clients
  // polling at once never queue behind each other.
  http_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Clients poll about once a second on one connection; an idle one is let go after two, so
  // that the server also ends within two seconds of being told to.
  http_->set_keep_alive_timeout(2);
  http_->set_keep_alive_max_count(1000);
}

AlpacaServer::~AlpacaServer() { stop(); }

bool AlpacaServer::bind(const std::string& host, int port, std::string& error) {
  if (port == 0) {
    port_ = http_->bind_to_any_port(host);
    if (port_ > 0) return true;
  } else if (http_->bind_to_port(host, port)) {
    port_ = port;
    return true;
  }
  error = "cannot serve HTTP on " + host + ":" + std::to_string(port) +
          " (the address is not this computer's, or the port is taken)";
  return false;
}

void AlpacaServer::run() {
  Phase bound = kBound;
  if (!phase_.compare_exchange_strong(bound, kServing)) return;  // stopped before it ran
  http_->listen_after_bind();
  phase_ = kStopped;
}

void AlpacaServer::stop() {
  // httplib ignores a stop that comes before its loop runs, so wait for the loop first.
  if (phase_.exchange(kStopped) == kServing) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!http_->is_running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  http_->stop();
}

httplib::Server& AlpacaServer::http() { return *http_; }

void AlpacaServer::answer(AlpacaCall& call, httplib::Response& response) {
  if (call.status != 200) return plainText(response, call.status, call.reason);
  json body;
  if (call.number == 0 && call.value) body["Value"] = *call.value;
  body["ClientTransactionID"] = call.clientTransaction;
  body["ServerTransactionID"] = nextServerTransaction();
  body["ErrorNumber"] = call.number;
  body["ErrorMessage"] = call.message;
  response.status = 200;
  response.set_content(body.dump(), "application/json");
}

void AlpacaServer::device(const httplib::Request& request, httplib::Response& response, bool put) {
  const std::string number = request.matches[1];
  const std::string name = request.matches[2];
  const Member* member = nullptr;
  bool otherVerb = false;
  for (const Member& m : members_->table) {
    if (name != m.name) continue;
    if (m.put == put)
      member = &m;
    else
      otherVerb = true;
  }
  if (!member && !otherVerb) return plainText(response, 404, "no such member: " + name);
  if (number != "0") return plainText(response, 400, "no dome number " + number + ": it is 0");
  if (!member)
    return plainText(response, 400,
                     name + (put ? " is read with GET, not PUT" : " is called with PUT, not GET"));

  AlpacaCall call;
  call.put = put;
  if (put) {
    httplib::detail::parse_query_text(request.body, call.params);
  } else {
    call.params = request.params;
  }
  call.clientTransaction = transactionNumber(call.find("ClientTransactionID"));
  if (member->needsConnection && !connectedOrFail(dome_, call)) return answer(call, response);
  member->handler(dome_, call);
  answer(call, response);
}

void AlpacaServer::management(const httplib::Request& request, httplib::Response& response) {
  AlpacaCall call;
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
    call.value = json::array({{{"DeviceName", "Orv-Dome"},
                               {"DeviceType", "Dome"},
                               {"DeviceNumber", 0},
                               {"UniqueID", info_.uniqueId}}});
  }
  answer(call, response);
}

}  // namespace orv::alpaca
