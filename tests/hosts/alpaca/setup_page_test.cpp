// The setup page: the plug-in's settings dialog as an HTML form, its guards against other
// sites, its submission through the dialog's OK, and the page in a real browser (Debian's
// headless Chromium driven through chromedriver's WebDriver API).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "alpaca_fixture.h"
#include "dialog_controls.h"
#include "reply_relay.h"
#include "setup_pages.h"

// Drives the setup page over HTTP against a simulated dome controller and checks each outcome
// twice: in the HTML or JSON that comes back, and in the simulator's state or settings.ini. A
// typical test loads the page, takes its token, posts a form with it and reads the answer after
// the redirect. Buttons run on after their request has been answered, so those tests poll the
// status resource until the press has ended. Tests that serve the dome anew must connect again
// before they use it. The last tests start chromedriver as a child process and work the same page
// in Chromium, or skip if it is not installed.
extern char** environ;

namespace orv::alpaca::test {
namespace {

namespace dialog = x2::dialog;

// The tests fetch kPage for the form and post to the same path for OK. kPress and kAbort are
// posted to, and both need a token from the page; kStatus answers JSON and is read without one.
constexpr const char* kPage = "/setup/v1/dome/0/setup";
constexpr const char* kStatus = "/setup/v1/dome/0/status";
constexpr const char* kPress = "/setup/v1/dome/0/press";
constexpr const char* kAbort = "/setup/v1/dome/0/abort";

// The apostrophe becomes &#39;, so later tests that search raw page text must write it that way,
// as in "controller&#39;s". Text without special characters has to come through unchanged.
TEST(SetupPageText, EscapesEverythingHtmlGivesAMeaningTo) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(htmlEscape("12.50 V"), "12.50 V");
}

// The comparison ignores the port and the case of letters, and the computer's name also counts
// with .local added. A foreign domain that merely begins with that name ("domepi.evil.example") is
// not its own; neither are an empty host or an IPv6 address whose bracket is not closed.
TEST(SetupPageText, OwnHostsAreAddressesAndTheComputersNames) {
  struct Case {
    const char* host;
    bool own;
  };
  const Case cases[] = {
      {"127.0.0.1:11111", true},
      {"192.168.1.20:11111", true},
      {"192.168.1.20", true},
      {"[::1]:11111", true},
      {"localhost:8080", true},
      {"LocalHost", true},
      {"domepi:11111", true},
      {"DomePi.local:11111", true},
      {"evil.example:11111", false},
      {"domepi.evil.example", false},
      {"", false},
      {"[::1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOwnHost(c.host, "domepi"), c.own) << c.host;
}

// Serves the dome afresh and connects before each test, and holds the helpers for tokens,
// submissions and button presses. The helpers return answers without judging them, so the checks
// stay in the tests.
class SetupPageTest : public AlpacaTest {
 protected:
  void SetUp() override {
    serveAgain(port, {}, true);
    connect();
  }
  // The requests sent so far; the counts are the plug-in's, read under its host mutex as the
  // poll thread writes them.
  std::uint64_t requests() {
    const host::ScopedLock hold = served->device->session().lock();
    return served->device->session().serial().counts().requests;
  }
  // The form's one-time token from a page.
  static std::string tokenOf(const std::string& page) {
    const std::string mark = "name=\"token\" value=\"";
    const std::size_t at = page.find(mark);
    if (at == std::string::npos) return {};
    return page.substr(at + mark.size(), 32);
  }
  // The dome served anew through a relay that loses the replies to the requests that begin
  // with `trigger` (the first, or every one), over a simulator of its own on TCP.
  void serveThroughRelay(const std::string& trigger, bool everyOne = false) {
    sim::Options options = orv::test::quietSimulator();
    options.link = sim::Options::Link::Tcp;
    tcpSimulator = std::make_unique<sim::Simulator>(options);
    relay = std::make_unique<orv::test::ReplyRelay>(tcpSimulator->start(), trigger, "", everyOne);
    // A fatal assertion leaves only this helper, not the test that called it. That is why callers
    // wrap the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(relay->port().empty());
    serveAgain(relay->port(), {}, true);
    connect();
  }
  // A browser's submission: the answer, a redirect to the page, is followed.
  httplib::Result submit(const std::string& body, httplib::Headers headers = {}) {
    http->set_follow_location(true);
    httplib::Result result = http->Post(kPage, headers, body, "application/x-www-form-urlencoded");
    http->set_follow_location(false);
    return result;
  }

  // Presses one of the dialog's buttons from a fresh page's form, with `fields` of that form
  // ("&panID=1234"); the answer, a redirect to the page, is followed.
  httplib::Result press(const std::string& button, const std::string& fields = {}) {
    return submitTo(kPress,
                    "token=" + tokenOf(http->Get(kPage)->body) + "&button=" + button + fields);
  }
  // Posts the body just as given and adds no token, so a test can leave the token out or make one
  // up.
  httplib::Result submitTo(const std::string& path, const std::string& body,
                           httplib::Headers headers = {}) {
    http->set_follow_location(true);
    httplib::Result result = http->Post(path, headers, body, "application/x-www-form-urlencoded");
    http->set_follow_location(false);
    return result;
  }
  // The press as the page's status resource tells it.
  json pressStatus() {
    const Answer status = toAnswer(http->Get(kStatus));
    return status.data.is_object() ? status.data.value("press", json::object()) : json::object();
  }
  // The press's status once it tells `line`, or once it has ended.
  json pressTells(const std::string& line) {
    json seen;
    waitFor([&] {
      seen = pressStatus();
      return seen.value("lines", json::array()).dump().find(line) != std::string::npos;
    });
    return seen;
  }
  // A missing "number" counts as 0 and a missing "running" as true, so an incomplete status does
  // not pass for an ended press. A press that ended earlier in the same test does satisfy the
  // condition: before a second one is awaited, the test must have seen it running or compare the
  // numbers.
  json pressEnded() {
    json seen;
    waitFor(
        [&] {
          seen = pressStatus();
          return seen.value("number", 0) > 0 && !seen.value("running", true);
        },
        60);
    return seen;
  }

  // Where the README's picture named by `variable` goes, or null. For the picture the dome is
  // served anew with a home folder as on a dome computer; nothing is written there.
  const char* screenshotFor(const char* variable) {
    const char* shot = std::getenv(variable);
    if (!shot) return nullptr;
    observerHome.emplace("HOME", std::string("/home/observer"));
    serveAgain(port, {}, true);
    connect();
    return shot;
  }

  // Members go in reverse order, so the relay is destroyed before the simulator it is connected
  // to.
  std::unique_ptr<sim::Simulator> tcpSimulator;
  std::unique_ptr<orv::test::ReplyRelay> relay;
  std::optional<host::test::ScopedEnv> observerHome;
};

// The pieces are searched as literal text, so they also fix the order of the attributes and the
// number of decimals: 15 degrees must appear as "15.00".
TEST_F(SetupPageTest, ShowsTheDialogsControlsFilledByThePlugin) {
  const httplib::Result page = http->Get(kPage);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  for (const char* piece : {
           "<title>Orv-Dome setup</title>",
           // The controller's values, with the description's ranges and steps.
           "name=\"homePosition\" value=\"15.00\" min=\"0.00\" max=\"359.99\" step=\"0.01\"",
           "name=\"parkPosition\" value=\"200.00\"",
           "name=\"ticksPerRev\" value=\"55080\"",
           // A list with its entries and the controller's choice.
           "<option value=\"0\" selected>",
           // Live status as the dialog's timer shows it.
           "<span id=\"domeBatteryLevel\" class=\"\">12.50 V</span>",
           "<span id=\"shutterPresent\" class=\"good\">Shutter present</span>",
           // Controls the controller cannot use stay disabled.
           "name=\"checkBox_3\" value=\"1\" disabled>",
           "data-timer-ms=\"1000\"",
       }) {
    EXPECT_NE(html.find(piece), std::string::npos) << piece;
  }
  EXPECT_EQ(tokenOf(html).size(), 32u);
  EXPECT_EQ(http->Get("/setup")->status, 200);
}

// The body repeats homePosition and ticksPerRev as shown and sends the port already in use; only
// parkPosition and homeOnPark differ. The notice must therefore name those two and no others.
TEST_F(SetupPageTest, ASubmissionChangesWhatTheUserChangedThroughOk) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  const sim::WorldState before = simulator.state();
  const httplib::Result done =
      submit("token=" + token + "&port=" + httplib::detail::encode_query_param(port) +
             "&homePosition=15.00&parkPosition=123.45&ticksPerRev=55080"
             "&homeOnPark=1");
  ASSERT_TRUE(done);
  ASSERT_EQ(done->status, 200) << done->body;
  EXPECT_NE(done->body.find("Applied with OK: parkPosition, homeOnPark."), std::string::npos)
      << done->body;
  const sim::WorldState after = simulator.state();
  EXPECT_EQ(after.parkAz, 123.45);
  EXPECT_EQ(after.homeAz, before.homeAz);
  // The body has no field for the speed, and a value field that is missing counts as unchanged,
  // not as zero.
  EXPECT_EQ(after.speed, before.speed);
  EXPECT_EQ(after.stepsPerRev, before.stepsPerRev);
  // HomeOnPark is kept in the plug-in's settings file, so it is looked for there and not in the
  // simulator.
  EXPECT_NE(host::test::readFileText(folder.file("settings.ini")).find("HomeOnPark=1"),
            std::string::npos);
}

// OK's answer sends the browser to the page with the outcome: a reload shows it again and
// sends nothing.
TEST_F(SetupPageTest, OkRedirectsToThePageSoAReloadSendsNothingAgain) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  // Posted directly, because submit() would follow the redirect and hide the 303. That status
  // makes a browser fetch the new address with GET, so a reload repeats the GET and not the form.
  const httplib::Result posted = http->Post(kPage, "token=" + token + "&parkPosition=123.45",
                                            "application/x-www-form-urlencoded");
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 303) << posted->body;
  const std::string location = posted->get_header_value("Location");
  // rfind with position 0 can match only at the very start, which makes this a test for the
  // prefix.
  ASSERT_EQ(location.rfind(std::string(kPage) + "?done=", 0), 0u) << location;
  ASSERT_EQ(simulator.state().parkAz, 123.45);

  // Moves the park position behind the page's back. If a reload sent the form again, the simulator
  // would return to 123.45; it has to stay at 50 through both reloads.
  simulator.command("park 50");
  for (int reload = 0; reload < 2; ++reload) {
    const httplib::Result shown = http->Get(location);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_NE(shown->body.find("Applied with OK: parkPosition."), std::string::npos)
        << shown->body;
  }
  EXPECT_EQ(simulator.state().parkAz, 50);
  // An unknown outcome is the plain page.
  const httplib::Result plain = http->Get(std::string(kPage) + "?done=nonsense");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 200);
  EXPECT_EQ(plain->body.find("Applied with OK"), std::string::npos);
}

// A write the controller left without an answer is named on the page instead of "Applied".
TEST_F(SetupPageTest, AWriteWithoutAnAnswerIsNamed) {
  ASSERT_NO_FATAL_FAILURE(serveThroughRelay("l123.45#"));

  const std::string token = tokenOf(http->Get(kPage)->body);
  const httplib::Result done = submit("token=" + token + "&parkPosition=123.45");
  ASSERT_TRUE(done);
  // Confirms that the relay did swallow a reply, so that the notice below has the cause the test
  // is about.
  EXPECT_TRUE(relay->ate());
  EXPECT_NE(done->body.find("Sent with OK, but the controller did not answer 1 of the 12 "
                            "settings writes: parkPosition."),
            std::string::npos)
      << done->body;
  EXPECT_NE(done->body.find("notice failed"), std::string::npos);
  EXPECT_EQ(done->body.find("Applied with OK"), std::string::npos);
}

// A setting whose query the controller left unanswered is shown as not read, never as the
// dialog's stand-in 0, and OK sends nothing while it cannot be read: OK would send the 0.
TEST_F(SetupPageTest, ASettingThatCouldNotBeReadIsShownAsNotReadAndOkSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(serveThroughRelay("r#", /*everyOne=*/true));
  const sim::WorldState before = tcpSimulator->state();

  const std::string page = http->Get(kPage)->body;
  const std::size_t at = page.find("id=\"rotationSpeed\"");
  ASSERT_NE(at, std::string::npos) << page;
  // Cuts out the one tag from its id up to the closing bracket. Searched over the whole page,
  // "disabled" or an empty value could come from some other field.
  const std::string field = page.substr(at, page.find('>', at) - at);
  for (const char* piece : {"value=\"\"", "placeholder=\"not read\"", "disabled"})
    EXPECT_NE(field.find(piece), std::string::npos) << piece << " in " << field;
  EXPECT_NE(page.find("The controller did not answer for rotationSpeed"), std::string::npos);

  const httplib::Result done = submit("token=" + tokenOf(page) + "&parkPosition=90");
  ASSERT_TRUE(done);
  EXPECT_TRUE(relay->ate());
  EXPECT_NE(done->body.find("nothing was sent"), std::string::npos) << done->body;
  EXPECT_NE(done->body.find("notice failed"), std::string::npos);
  // The submitted 90 must not arrive even though parkPosition itself could be read: one unreadable
  // setting stops the whole submission.
  EXPECT_EQ(tcpSimulator->state().parkAz, before.parkAz);
  EXPECT_EQ(tcpSimulator->state().speed, before.speed);
}

// The four cases are a number out of range, text that is no number, a fraction where a whole
// number is needed and a choice the list does not have. Each round takes a new token, so that the
// value is the only thing that can be refused.
TEST_F(SetupPageTest, BadValuesAreRefusedBeforeAnythingIsSent) {
  for (const char* field :
       {"parkPosition=400", "parkPosition=abc", "ticksPerRev=1.5", "comboBox=9"}) {
    SCOPED_TRACE(field);
    const std::string token = tokenOf(http->Get(kPage)->body);
    const httplib::Result done = submit("token=" + token + "&" + field);
    ASSERT_TRUE(done);
    EXPECT_NE(done->body.find("notice failed"), std::string::npos);
    EXPECT_EQ(simulator.state().parkAz, 200);
  }
}

// The last two cases carry a valid token, so only the Origin or the Host header can be the reason
// for their 403. The same token is used again further down, which also shows that a refused
// request does not use it up.
TEST_F(SetupPageTest, OtherSitesCannotChangeSettings) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  struct Case {
    const char* why;
    std::string body;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"no token", "parkPosition=90", {}},
      {"a made-up token", "token=0123456789abcdef0123456789abcdef&parkPosition=90", {}},
      {"another site's form",
       "token=" + token + "&parkPosition=90",
       {{"Origin", "http://evil.example"}}},
      {"a rebound name", "token=" + token + "&parkPosition=90", {{"Host", "evil.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const httplib::Result refused = submit(c.body, c.headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
  }
  // Even loading the page under a foreign name is refused. The page contains a token, and a site
  // that could read it could then submit the form.
  EXPECT_EQ(http->Get(kPage, {{"Host", "evil.example"}})->status, 403);
  EXPECT_EQ(simulator.state().parkAz, 200);

  // The page's own submission works once, and only once.
  const std::string body = "token=" + token + "&parkPosition=90";
  // The Origin a browser would send for this page: scheme, address and port of the server under
  // test.
  const httplib::Headers own = {
      {"Origin", "http://127.0.0.1:" + std::to_string(served->server->port())}};
  EXPECT_EQ(submit(body, own)->status, 200);
  EXPECT_EQ(simulator.state().parkAz, 90);
  // Same body and headers as the submission that has just succeeded, so the only thing that
  // differs is that the token has been used.
  EXPECT_EQ(submit(body, own)->status, 403);
}

// OK sends every value the dialog shows, so a value that changed behind the page (or a
// reply lost while the dialog filled) must stop the submission, not be overwritten.
TEST_F(SetupPageTest, SettingsThatChangedBehindThePageAreNotOverwritten) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  ASSERT_EQ(simulator.command("home 33"), "ok");
  const httplib::Result done = submit("token=" + token + "&parkPosition=90");
  ASSERT_TRUE(done);
  EXPECT_NE(done->body.find("nothing was sent"), std::string::npos) << done->body;
  EXPECT_EQ(simulator.state().parkAz, 200);
  EXPECT_EQ(simulator.state().homeAz, 33);
  // The answer already shows the new value, so the user's next OK starts from 33 and not from the
  // outdated 15.
  EXPECT_NE(done->body.find("name=\"homePosition\" value=\"33.00\""), std::string::npos)
      << "shown afresh";
}

// The body decodes to <b>/dev/ttyUSB9. The settings file gets the name as typed; escaping belongs
// to the HTML alone, otherwise the plug-in would try to open a port with "&lt;" in its name.
TEST_F(SetupPageTest, APortNameIsStoredAndShownEscaped) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  const httplib::Result done = submit("token=" + token + "&port=%3Cb%3E%2Fdev%2FttyUSB9");
  ASSERT_TRUE(done);
  EXPECT_NE(done->body.find("value=\"&lt;b&gt;/dev/ttyUSB9\""), std::string::npos);
  EXPECT_EQ(done->body.find("<b>/dev"), std::string::npos);
  EXPECT_NE(host::test::readFileText(folder.file("settings.ini")).find("PortName=<b>/dev/ttyUSB9"),
            std::string::npos);
}

// With nothing stored the field says so instead of showing the plug-in's built-in name as if
// it were stored; left empty it changes nothing, while a stored port cannot be emptied.
TEST_F(SetupPageTest, WithNoPortStoredTheFieldSaysSoAndMayStayEmpty) {
  const std::string page = http->Get(kPage)->body;
  EXPECT_NE(page.find("name=\"port\" value=\"\" placeholder=\"no port stored (the plug-in&#39;s "
                      "default is /dev/cu.Bluetooth-Incoming-Port)\""),
            std::string::npos)
      << page;
  const httplib::Result done = submit("token=" + tokenOf(page) + "&port=&parkPosition=90");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body.find("must not be empty"), std::string::npos) << done->body;
  EXPECT_EQ(simulator.state().parkAz, 90);
  // Looks for the key itself, not for a value: leaving the field empty must not write an empty
  // PortName either.
  EXPECT_EQ(host::test::readFileText(folder.file("settings.ini")).find("PortName="),
            std::string::npos);

  const std::string stored = submit("token=" + tokenOf(http->Get(kPage)->body) +
                                    "&port=%2Fdev%2FttyUSB9")->body;
  EXPECT_NE(stored.find("name=\"port\" value=\"/dev/ttyUSB9\">"), std::string::npos) << stored;
  // The token comes from the page that answered the previous submission, so a result page can
  // itself be submitted without loading the form again.
  const httplib::Result emptied = submit("token=" + tokenOf(stored) + "&port=");
  ASSERT_TRUE(emptied);
  EXPECT_NE(emptied->body.find("The controller&#39;s port must not be empty."), std::string::npos)
      << emptied->body;
}

TEST_F(SetupPageTest, TheLiveStatusFollowsTheController) {
  simulator.setBattery(sim::Battery::Dome, 11.75);
  simulator.setRain(true);
  Answer status;
  // The lambda keeps the answer in status, so all checks below look at the very answer that showed
  // 11.75 V and not at a later one.
  ASSERT_TRUE(waitFor([&] {
    status = toAnswer(http->Get("/setup/v1/dome/0/status"));
    return status.status == 200 &&
           status.data.at("labels").at("domeBatteryLevel").at("text") == "11.75 V";
  }));
  EXPECT_EQ(status.data.at("labels").at("rainStatus"),
            (json{{"text", "Raining"}, {"tone", "bad"}}));
  EXPECT_EQ(status.data.at("connection"), "connected");
  // The dome picture's values come with the same status.
  const json dome = status.data.at("dome");
  EXPECT_EQ(dome.at("rain"), "raining");
  EXPECT_EQ(dome.at("domeBattery"), "11.75 V");
  EXPECT_EQ(dome.at("shutterBattery"), "12.40 V");
  EXPECT_EQ(dome.at("home"), 15.0);
  EXPECT_EQ(dome.at("park"), 200.0);
  EXPECT_EQ(dome.at("shutter"), "closed");
  EXPECT_TRUE(dome.at("target").is_null()) << "no goto under way";
}

// Without a script the page draws the dome as the server last saw it.
TEST_F(SetupPageTest, ThePageDrawsTheDomeFromAbove) {
  const httplib::Result page = http->Get(kPage);
  ASSERT_TRUE(page);
  for (const char* piece : {
           "<svg id=\"dome-picture\" class=\"shutter-closed rain-dry\"",
           "<g id=\"dome-home\" transform=\"rotate(15.00)\">",
           "<g id=\"dome-park\" transform=\"rotate(200.00)\">",
           "<g id=\"dome-target\" transform=\"rotate(0.00)\" visibility=\"hidden\">",
           "<g id=\"dome-slit\" transform=\"rotate(180.00)\">",
           "Rotator 12.50 V \u00b7 Shutter 12.40 V",
       }) {
    EXPECT_NE(page->body.find(piece), std::string::npos) << piece;
  }
}

// A clock for the setup pages that the test moves by hand.
struct SteppedClock {
  // Shared, so that advance() still moves the clock after timing() has handed a copy of the
  // pointer to the server. Atomic, because server threads read it while the test changes it.
  std::shared_ptr<std::atomic<long long>> ms = std::make_shared<std::atomic<long long>>(0);
  void advance(std::chrono::milliseconds by) { *ms += by.count(); }
  // Sets only the clock; the other limits keep their defaults, so tests with this clock check the
  // real ages.
  SetupTiming timing() const {
    SetupTiming timing;
    const auto start = std::chrono::steady_clock::now();
    // Captures the start and a copy of the pointer, not this, so the function does not depend on
    // the SteppedClock object staying alive. Time is the fixed start plus the milliseconds
    // advanced so far and stands still in between.
    timing.now = [start, ms = ms] { return start + std::chrono::milliseconds(ms->load()); };
    return timing;
  }
};

// Page loads in parallel share the dialog's reading: the controller hears one reading's
// requests, not one per page.
TEST_F(SetupPageTest, ManyPageLoadsCostTheControllerOneReading) {
  SteppedClock clock;  // standing still: every load comes within the reading's age
  serveAgain(port, {}, true, clock.timing());
  connect();
  const std::uint64_t beforeFirst = requests();
  ASSERT_EQ(http->Get(kPage)->status, 200);
  // The cost of one load with nothing read before serves as the yardstick, so the test need not
  // know how many requests the dialog sends.
  const std::uint64_t oneReading = requests() - beforeFirst;
  // Gives the comparison below its meaning: if a reading cost next to nothing, the position polls
  // alone could exceed it.
  ASSERT_GT(oneReading, 5u) << "the dialog reads the controller";

  const std::uint64_t before = requests();
  std::atomic<int> shown{0};
  std::vector<std::thread> loaders;
  for (int i = 0; i < 6; ++i)
    loaders.emplace_back([&] {
      // Each thread has its own client, so the loads reach the server in parallel instead of
      // taking turns on one connection.
      auto client = served->client();
      for (int n = 0; n < 5; ++n) {
        const httplib::Result page = client->Get(kPage);
        if (page && page->status == 200 && tokenOf(page->body).size() == 32) ++shown;
      }
    });
  for (std::thread& t : loaders) t.join();
  const std::uint64_t during = requests() - before;
  // Six threads with five loads each make 30, and every one must have brought a complete page with
  // its token.
  EXPECT_EQ(shown, 30);
  // Only the poll thread's position readings go on meanwhile.
  EXPECT_LT(during, oneReading) << "30 loads took " << during << " requests; one reading "
                                << oneReading;
}

// While the dome moves, pages show the last reading instead of reading the dialog anew: a
// stop would wait behind a whole reading.
TEST_F(SetupPageTest, WhileTheDomeMovesPagesDoNotReadTheController) {
  SetupTiming always;
  always.readingAge = std::chrono::milliseconds(0);  // standing still, every load reads
  serveAgain(port, {}, true, always);
  connect();
  const std::uint64_t beforeFirst = requests();
  ASSERT_EQ(http->Get(kPage)->status, 200);
  const std::uint64_t oneReading = requests() - beforeFirst;

  // The slew must outlast ten page loads; the check of moving after them confirms that it did.
  simulator.setTimeScale(1);
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=20").error(), 0);
  ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
  const std::uint64_t before = requests();
  for (int i = 0; i < 10; ++i) {
    const httplib::Result page = http->Get(kPage);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
  }
  const std::uint64_t during = requests() - before;
  EXPECT_TRUE(simulator.state().moving) << "the loads came during the slew";
  EXPECT_LT(during, oneReading) << "10 loads took " << during << " requests; one reading "
                                << oneReading;
  ASSERT_EQ(put("abortslew").error(), 0);
}

// A form stays valid as long as its page is open (its status requests say so), however many
// pages are loaded elsewhere; a form whose page went quiet is forgotten.
TEST_F(SetupPageTest, AFormStaysValidWhileItsPageIsOpen) {
  SteppedClock clock;
  serveAgain(port, {}, true, clock.timing());
  connect();
  const std::string open = tokenOf(http->Get(kPage)->body);
  const std::string closed = tokenOf(http->Get(kPage)->body);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(http->Get(kPage)->status, 200);
  for (int minute = 0; minute < 50; minute += 10) {
    clock.advance(std::chrono::minutes(10));
    ASSERT_EQ(http->Get("/setup/v1/dome/0/status?form=" + open)->status, 200);
  }
  const httplib::Headers own = {
      {"Origin", "http://127.0.0.1:" + std::to_string(served->server->port())}};
  // Both submissions send the same value and Origin, so the 403 here and the 200 below can only
  // come from how long each page was quiet.
  const httplib::Result stale = submit("token=" + closed + "&parkPosition=90", own);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 403) << "the quiet page's form is gone";
  const httplib::Result kept = submit("token=" + open + "&parkPosition=90", own);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, 200) << kept->body;
  EXPECT_EQ(simulator.state().parkAz, 90);
}

// --- The dialog's buttons -------------------------------------------------------------------

constexpr const char* kCalibrating = "waiting while the dome measures a full turn";

// The field is read as hexadecimal without a prefix: "1A2B" must arrive as 0x1A2B, which is 6699.
// The rotator and the shutter have to end up with the same number.
TEST_F(SetupPageTest, SetPanIdSendsThePanIdFieldAndThePageReadsItBack) {
  const httplib::Result pressed = press(dialog::kSetPanId, "&panID=1A2B");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(pressed->status, 200);
  EXPECT_NE(pressed->body.find("Set PAN ID pressed"), std::string::npos) << pressed->body;
  const json ended = pressEnded();
  EXPECT_EQ(ended.value("words", ""), "Set PAN ID: done.") << ended.dump();
  EXPECT_EQ(simulator.state().panId, 0x1A2Bu);
  EXPECT_EQ(simulator.state().shutterPanId, 0x1A2Bu);
  const std::string page = http->Get(kPage)->body;
  EXPECT_NE(page.find("name=\"panID\" value=\"1A2B\""), std::string::npos) << page;
}

// Browsers leave an unticked box out of the form, so the missing DHCP field means off, unlike a
// missing value field in an OK submission, which means unchanged.
TEST_F(SetupPageTest, ApplyNetworkSettingsSendsTheNetworkFields) {
  const httplib::Result pressed =
      press(dialog::kApplyNetwork,
            "&IPAddress=192.168.7.21&SubnetMask=255.255.255.0&GatewayIP=192.168.7.1");
  ASSERT_TRUE(pressed);
  const json ended = pressEnded();
  EXPECT_EQ(ended.value("words", ""), "Apply network settings: done.") << ended.dump();
  const sim::WorldState after = simulator.state();
  EXPECT_FALSE(after.dhcp) << "the DHCP box was left unticked";
  EXPECT_EQ(after.ip, "192.168.7.21");
  EXPECT_EQ(after.mask, "255.255.255.0");
  EXPECT_EQ(after.gateway, "192.168.7.1");
}

// Each motor's defaults come back after OK changed them.
TEST_F(SetupPageTest, TheMotorDefaultButtonsRestoreTheControllersDefaults) {
  const sim::WorldState defaults = simulator.state();
  // Both speeds are first moved away from their defaults and checked on the simulator; otherwise a
  // button that did nothing would pass.
  const httplib::Result changed =
      submit("token=" + tokenOf(http->Get(kPage)->body) + "&rotationSpeed=900&shutterSpeed=900");
  ASSERT_TRUE(changed);
  ASSERT_EQ(simulator.state().speed, 900) << changed->body;
  ASSERT_EQ(simulator.state().shutterSpeed, 900);
  for (const char* button : {dialog::kRestoreDomeMotor, dialog::kRestoreShutterMotor}) {
    SCOPED_TRACE(button);
    // Remembers the last press so that the wait below can ask for a higher number. In the second
    // round pressEnded() could return at once with the first button's result.
    const int number = pressStatus().value("number", 0);
    ASSERT_TRUE(press(button));
    json ended;
    ASSERT_TRUE(waitFor([&] {
      ended = pressStatus();
      return ended.value("number", 0) > number && !ended.value("running", true);
    })) << ended.dump();
    EXPECT_NE(ended.value("words", "").find(": done."), std::string::npos) << ended.dump();
  }
  EXPECT_EQ(simulator.state().speed, defaults.speed);
  EXPECT_EQ(simulator.state().shutterSpeed, defaults.shutterSpeed);
}

TEST_F(SetupPageTest, ACalibrationRunsToItsEndWithItsProgressOnThePage) {
  ASSERT_TRUE(press(dialog::kCalibrate));
  const json ended = pressEnded();
  EXPECT_EQ(ended.value("words", ""), "Calibrate: done.") << ended.dump();
  const std::string lines = ended.value("lines", json::array()).dump();
  EXPECT_NE(lines.find(kCalibrating), std::string::npos) << lines;
  EXPECT_NE(lines.find("done after"), std::string::npos) << lines;
  EXPECT_FALSE(simulator.state().moving);
}

// A stop never waits behind a calibration: the page's Abort and abortslew each end it, and
// the dome stands still.
TEST_F(SetupPageTest, ACalibrationIsAbortedByThePagesAbortAndByAbortslew) {
  simulator.setTimeScale(1);  // a full turn that lasts
  for (const char* stop : {"the page's Abort", "abortslew"}) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(press(dialog::kCalibrate));
    // The stop waits for the progress line and then for the motion, so it falls into the turn and
    // not into the time before it.
    ASSERT_NE(pressTells(kCalibrating).dump().find(kCalibrating), std::string::npos);
    ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
    // Turned into a std::string because == between two const char pointers would compare
    // addresses, not text.
    if (std::string(stop) == "abortslew") {
      const Answer stopped = put("abortslew");
      EXPECT_EQ(stopped.error(), 0) << stopped.body;
    } else {
      // The page is loaded while the calibration runs, so this also shows that a running press
      // does not hold up the page or its token.
      const httplib::Result stopped = submitTo(kAbort, "token=" + tokenOf(http->Get(kPage)->body));
      ASSERT_TRUE(stopped);
      EXPECT_NE(stopped->body.find("Stopped: the dome stands still."), std::string::npos)
          << stopped->body;
    }
    const json ended = pressEnded();
    EXPECT_NE(ended.value("words", "").find("Calibrate failed: stopped before it was done"),
              std::string::npos)
        << ended.dump();
    EXPECT_NE(ended.value("lines", json::array()).dump().find("aborting the calibration"),
              std::string::npos);
    EXPECT_TRUE(waitFor([this] { return !simulator.state().moving; }, 10));
  }
}

// A park or a close never waits behind a press (rain parks an unattended dome): it aborts
// the calibration, says so in the press's result, then runs as any other.
TEST_F(SetupPageTest, AParkOrACloseDuringACalibrationAbortsItAndRuns) {
  serveAgain(port, {}, true, {}, [](DomeDevice::Options& options) { options.closeOnPark = true; });
  connect();
  struct Case {
    const char* member;
    const char* words;
  };
  const Case cases[] = {
      {"closeshutter", "Calibrate failed: aborted for the shutter's close; the dome was stopped"},
      {"park", "Calibrate failed: aborted for the park; the dome was stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // The time scale changes twice in each round: fast while the shutter opens, slow so that the
    // calibration is still running when the command comes, and fast again so that the park or the
    // close finishes soon.
    simulator.setTimeScale(50);
    ASSERT_EQ(put("openshutter").error(), 0);
    ASSERT_TRUE(waitFor([this] { return get("shutterstatus").value() == 0; }));
    simulator.setTimeScale(1);  // a full turn that lasts
    ASSERT_TRUE(press(dialog::kCalibrate));
    ASSERT_NE(pressTells(kCalibrating).dump().find(kCalibrating), std::string::npos);
    ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
    const Answer asked = put(c.member);
    EXPECT_EQ(asked.error(), 0) << asked.body;
    const json ended = pressEnded();
    EXPECT_EQ(ended.value("words", ""), c.words) << ended.dump();
    EXPECT_NE(ended.value("lines", json::array()).dump().find("aborting the calibration"),
              std::string::npos);
    simulator.setTimeScale(50);
    EXPECT_TRUE(slewingEnds());
    EXPECT_EQ(get("shutterstatus").value(), 1) << "closed";
    EXPECT_EQ(simulator.state().shutter, 1);
  }
  EXPECT_EQ(get("atpark").value(), true);
  // The dome stops at a position it measures itself, so the park position of 200 is accepted with
  // a margin of 0.6 degrees.
  EXPECT_NEAR(simulator.state().az, 200, 0.6);
  EXPECT_FALSE(simulator.state().moving);
  EXPECT_EQ(simulator.state().stepsPerRev, 55080) << "the aborted calibration changed nothing";
}

// While a press runs the server keeps answering; motions, OK and a second press are refused
// with words.
TEST_F(SetupPageTest, WhileAPressRunsMotionsOkAndAnotherPressAreRefused) {
  simulator.setTimeScale(1);
  // Taken before the press, so the OK further down has a valid token and can be refused only
  // because of the running calibration.
  const std::string token = tokenOf(http->Get(kPage)->body);
  ASSERT_TRUE(press(dialog::kCalibrate));
  ASSERT_NE(pressTells(kCalibrating).dump().find(kCalibrating), std::string::npos);

  const Answer slew = put("slewtoazimuth", "Azimuth=100");
  // 0x40B is ASCOM's code for an invalid operation. The HTTP request itself is answered; the
  // refusal is in the error number and the message.
  EXPECT_EQ(slew.error(), 0x40B);
  EXPECT_EQ(slew.message(),
            "the dialog's Calibrate is running: goto 100.0 refused (abortslew or the setup "
            "page's Abort stops it)");
  EXPECT_EQ(put("openshutter").error(), 0x40B);
  EXPECT_EQ(put("findhome").error(), 0x40B);
  const httplib::Result second = press(dialog::kSetPanId, "&panID=1234");
  ASSERT_TRUE(second);
  EXPECT_NE(second->body.find("Set PAN ID refused: the dialog&#39;s Calibrate is running"),
            std::string::npos)
      << second->body;
  const httplib::Result ok = submit("token=" + token + "&parkPosition=90");
  ASSERT_TRUE(ok);
  EXPECT_NE(ok->body.find("OK is refused until it has ended"), std::string::npos) << ok->body;
  // The other members, the status and the picture answer meanwhile.
  EXPECT_EQ(get("azimuth").error(), 0);
  EXPECT_EQ(get("slewing").value(), true) << "a calibration turns the dome";
  EXPECT_TRUE(pressStatus().value("running", false));
  EXPECT_NE(http->Get(kPage)->body.find("<svg id=\"dome-picture\""), std::string::npos);

  ASSERT_EQ(put("abortslew").error(), 0);
  // Waits for the end before the last checks, so that they see the final state. 0x1234 is the
  // number from the refused Set PAN ID press and must not have reached the controller.
  pressEnded();
  EXPECT_EQ(simulator.state().parkAz, 200);
  EXPECT_NE(simulator.state().panId, 0x1234u);
}

// pushButton is Calibrate, so a press that slipped through would turn the dome; the last check
// looks for that.
TEST_F(SetupPageTest, APressOrAnAbortWithABadTokenOrFromAnotherSiteIsRefused) {
  const std::string token = tokenOf(http->Get(kPage)->body);
  struct Case {
    const char* why;
    const char* path;
    std::string body;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"a press without a token", kPress, "button=pushButton", {}},
      {"a press with a made-up token",
       kPress,
       "token=0123456789abcdef0123456789abcdef&button=pushButton",
       {}},
      {"a press from another site",
       kPress,
       "token=" + token + "&button=pushButton",
       {{"Origin", "http://evil.example"}}},
      {"an abort with a made-up token", kAbort, "token=0123456789abcdef0123456789abcdef", {}},
      {"an abort under a rebound name", kAbort, "token=" + token, {{"Host", "evil.example"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const httplib::Result refused = submitTo(c.path, c.body, c.headers);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
  }
  // The default of -1 tells a status without a number apart from the 0 that means no press was
  // taken.
  EXPECT_EQ(pressStatus().value("number", -1), 0) << "nothing was pressed";
  EXPECT_FALSE(simulator.state().moving);
}

// --- The page in a real browser -----------------------------------------------------------

// A child process, ended with SIGTERM (then SIGKILL) when the object goes.
class Child {
 public:
  // posix_spawn wants a null-terminated array of pointers that are not const, hence the cast and
  // the extra null. The pointers refer to argv's strings and are needed only until the call
  // returns. PATH is not searched, so the first entry must be the program's path.
  explicit Child(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  // Waits up to 100 times 50 ms, about 5 seconds, for the process to go, then kills it. waitpid
  // also collects the exit status, without which the process would remain as a zombie.
  ~Child() {
    // After a failed start pid_ is -1, and kill() with -1 would signal every process this user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// The WebDriver HTTP API of chromedriver, just what the test needs.
class WebDriver {
 public:
  // Commands such as starting the browser may take long to answer, so reading waits for up to 60
  // seconds.
  explicit WebDriver(int port) : http_("127.0.0.1", port) { http_.set_read_timeout(60, 0); }

  // While chromedriver is not listening yet, call() gives a null value and this returns false, so
  // it can be polled from the moment the process starts.
  bool ready() {
    const json status = call("GET", "/status", {});
    return status.is_object() && status.value("value", json::object()).value("ready", false);
  }
  // Returns false and keeps chromedriver's whole answer in error_ if no session id comes back. The
  // profile lies in a folder the caller names, so the run does not touch the user's own Chromium
  // profile.
  bool startSession(const std::string& browser, const std::string& profile) {
    json args = {"--headless",
                 "--disable-gpu",
                 "--disable-quic",
                 "--no-first-run",
                 "--disable-background-networking",
                 "--disable-component-update",
                 "--disable-sync",
                 "--user-data-dir=" + profile,
                 "--window-size=1280,1150"};
    // Chromium refuses to start as root with its sandbox on, which would fail the tests in
    // containers that run as root.
    if (::geteuid() == 0) args.push_back("--no-sandbox");
    const json answer = call(
        "POST", "/session",
        {{"capabilities",
          {{"alwaysMatch", {{"goog:chromeOptions", {{"binary", browser}, {"args", args}}}}}}}});
    session_ = answer.value("value", json::object()).value("sessionId", std::string());
    if (session_.empty()) error_ = answer.dump();
    return !session_.empty();
  }
  ~WebDriver() {
    if (!session_.empty()) call("DELETE", "/session/" + session_, {});
  }
  // Sends a command within the session and returns the "value" part, where WebDriver puts both
  // results and error descriptions.
  json command(const std::string& verb, const std::string& path,
               const json& body = json::object()) {
    return call(verb, "/session/" + session_ + path, body).value("value", json());
  }
  std::string element(const std::string& css) {
    const json found = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    // The long key is the name the WebDriver standard gives to an element reference. If nothing
    // matches, the value describes an error and lacks the key, so the result is an empty string.
    return found.is_object() ? found.value("element-6066-11e4-a52e-4f735466cecf", std::string())
                             : std::string();
  }
  const std::string& error() const { return error_; }

 private:
  // Without a connection the result is null. Parsing is told not to throw, so an answer that is no
  // JSON yields a discarded value, which is not an object either.
  json call(const std::string& verb, const std::string& path, const json& body) {
    httplib::Result r = verb == "GET"      ? http_.Get(path)
                        : verb == "DELETE" ? http_.Delete(path)
                                           : http_.Post(path, body.dump(), "application/json");
    if (!r) return json();
    return json::parse(r->body, nullptr, false);
  }
  httplib::Client http_;
  std::string session_;
  std::string error_;
};

// Collects 6 bits per character and gives out a byte whenever 8 or more are waiting. For "UE5H": U
// is 20 and E is 4, together 12 bits with the value 1284; shifted right by the 4 bits left over
// this gives 80, the letter P. The other two characters complete N and G.
std::string decodeBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    const std::size_t at = kAlphabet.find(c);
    // Skips the = padding and line breaks. Bits left over at the end do not fill a byte and are
    // dropped.
    if (at == std::string::npos) continue;
    // Old bits run out at the top of the unsigned value, which is well defined; the mask below
    // takes just the 8 bits that are due.
    bits = (bits << 6) | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFFu);
    }
  }
  return out;
}

// chromedriver on a free loopback port with a Chromium session, ended with the object.
struct Browser {
  // Both macros are string literals, so a first character of zero means an empty path: the program
  // was not found.
  static bool installed() { return ORVDOME_CHROMIUM[0] && ORVDOME_CHROMEDRIVER[0]; }
  // The probe is gone when the function returns, which frees the port number for chromedriver.
  static int freePort() {
    host::test::LoopbackSocket probe(-1);
    return probe.port();
  }
  // Each step is tried only if the one before it succeeded, so why names the first failure. Tests
  // compare it with an empty string and thereby get the reason in their output.
  explicit Browser(const std::string& profile)
      : port(freePort()),
        chromedriver({ORVDOME_CHROMEDRIVER, "--port=" + std::to_string(port), "--silent"}),
        web(port) {
    if (!chromedriver.started()) {
      why = "chromedriver did not start";
    } else if (!waitFor([this] { return web.ready(); }, 30)) {
      why = "chromedriver is not ready";
    } else if (!web.startSession(ORVDOME_CHROMIUM, profile)) {
      why = web.error();
    }
  }
  // The order of these members matters. They are set up from top to bottom, as both others need
  // the port, and destroyed from bottom to top: web ends the session while chromedriver can still
  // answer, and only then is the process stopped.
  int port;
  Child chromedriver;
  WebDriver web;
  std::string why;  // empty once the session runs
};

// The page's dome picture follows a slew, the shutter and the rain through its own timer.
TEST_F(SetupPageTest, InChromiumTheDomePictureFollowsTheDome) {
  if (!Browser::installed())
    GTEST_SKIP() << "Debian's chromium and chromium-driver are not installed: the setup page "
                    "is not tried in a browser";
  simulator.setTimeScale(1);
  // From 40 to the later target of 220 is half a turn, the longest way a goto can take, which
  // leaves time to see the target while the dome is moving.
  simulator.placeDome(40);
  Browser browser(folder.file("chromium-profile"));
  ASSERT_EQ(browser.why, "");
  WebDriver& web = browser.web;
  web.command("POST", "/url", {{"url", "http://127.0.0.1:" +
                                           std::to_string(served->server->port()) + kPage}});
  // Finds the element anew at each call and returns words in place of a missing element or
  // attribute, so a failed comparison shows which of the two it was.
  auto attribute = [&web](const std::string& css, const std::string& name) {
    const std::string id = web.element(css);
    if (id.empty()) return std::string("(no element)");
    const json value = web.command("GET", "/element/" + id + "/attribute/" + name);
    return value.is_string() ? value.get<std::string>() : std::string("(none)");
  };
  auto text = [&web](const std::string& css) {
    const std::string id = web.element(css);
    const json value = id.empty() ? json() : web.command("GET", "/element/" + id + "/text");
    return value.is_string() ? value.get<std::string>() : std::string("(no element)");
  };
  EXPECT_EQ(attribute("#dome-home", "transform"), "rotate(15.00)");
  EXPECT_EQ(attribute("#dome-park", "transform"), "rotate(200.00)");
  EXPECT_EQ(attribute("#dome-target", "visibility"), "hidden");
  EXPECT_EQ(attribute("#dome-picture", "class"), "shutter-closed rain-dry");

  ASSERT_EQ(put("openshutter").error(), 0);
  ASSERT_TRUE(waitFor([&] {
    // Tests only the beginning of the class, because the rain part after it does not matter here.
    return attribute("#dome-picture", "class").rfind("shutter-opening", 0) == 0;
  })) << attribute("#dome-picture", "class");
  // The rain is read while nothing moves: the pages show the last reading during a motion.
  ASSERT_TRUE(waitFor(
      [&] { return attribute("#dome-picture", "class") == "shutter-open rain-dry"; }, 60))
      << attribute("#dome-picture", "class");
  simulator.setRain(true);
  ASSERT_TRUE(waitFor([&] { return text("#dome-rain") == "Raining"; })) << text("#dome-rain");
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=220").error(), 0);
  // While the half turn lasts: the target and the arrow to it.
  ASSERT_TRUE(waitFor([&] {
    // The text must hold an arrow, the target with one decimal and a degree sign; it comes from
    // the page's script, as the page was loaded before the goto.
    return attribute("#dome-target", "visibility") == "visible" &&
           text("#dome-az").find("\u2192 220.0\u00b0") != std::string::npos;
  })) << attribute("#dome-target", "visibility") << " " << text("#dome-az");
  EXPECT_EQ(attribute("#dome-target", "transform"), "rotate(220.00)");
  EXPECT_NE(attribute("#dome-slit", "transform"), "rotate(220.00)") << "still on its way";

  const std::string picture = web.element("#dome-picture");
  ASSERT_FALSE(picture.empty());
  const std::string png =
      decodeBase64(web.command("GET", "/element/" + picture + "/screenshot").get<std::string>());
  // A PNG file begins with the byte 0x89 followed by these three letters, hence the offset of 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  const char* shot = std::getenv("ORVDOME_DOME_SCREENSHOT");
  // The picture goes to the path in the variable, or else to the test's own folder. The stream is
  // a temporary, so the file is written and closed at the end of this statement.
  std::ofstream(shot ? shot : folder.file("dome.png"), std::ios::binary) << png;
  ASSERT_EQ(put("abortslew").error(), 0);
  simulator.setRain(false);
  ASSERT_TRUE(waitFor([&] { return attribute("#dome-target", "visibility") == "hidden"; }));
}

TEST_F(SetupPageTest, InChromiumTheFormChangesASettingSeenOnTheSimulator) {
  if (!Browser::installed())
    GTEST_SKIP() << "Debian's chromium and chromium-driver are not installed: the setup page "
                    "is not tried in a browser";
  // The picture for the README (ORVDOME_SETUP_SCREENSHOT).
  const char* shot = screenshotFor("ORVDOME_SETUP_SCREENSHOT");
  Browser browser(folder.file("chromium-profile"));
  ASSERT_EQ(browser.why, "");
  WebDriver& web = browser.web;

  const std::string url = "http://127.0.0.1:" + std::to_string(served->server->port()) + kPage;
  web.command("POST", "/url", {{"url", url}});
  const std::string field = web.element("#parkPosition");
  ASSERT_FALSE(field.empty()) << "no parkPosition field on the page";
  // Asks for the property, which is what the field holds now; the attribute would stay at what the
  // HTML said.
  EXPECT_EQ(web.command("GET", "/element/" + field + "/property/value"), "200.00");
  // The live status arrives through the page's own timer.
  simulator.setBattery(sim::Battery::Dome, 12.25);
  ASSERT_TRUE(waitFor([&] {
    return web.command("GET", "/element/" + web.element("#domeBatteryLevel") + "/text") ==
           "12.25 V";
  }));

  // Taken before the form is touched, so the picture shows the stored values along with the
  // battery voltage that has just arrived.
  const std::string png = decodeBase64(web.command("GET", "/screenshot").get<std::string>());
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(shot ? shot : folder.file("setup.png"), std::ios::binary) << png;

  const std::string input = web.element("#parkPosition");
  // Typing adds to what is in the field, so "200.00" has to be cleared first.
  web.command("POST", "/element/" + input + "/clear");
  web.command("POST", "/element/" + input + "/value", {{"text", "231.5"}});
  web.command("POST", "/element/" + web.element("#ok") + "/click");
  std::string notice;
  ASSERT_TRUE(waitFor([&] {
    // Between the click and the new page there may be no notice, or an empty one; both count as
    // not there yet.
    const std::string id = web.element("#notice");
    notice = id.empty() ? "" : web.command("GET", "/element/" + id + "/text").get<std::string>();
    return !notice.empty();
  }));
  // The browser sends the whole form, yet only the edited field may be named. This shows that
  // values going through a real browser and back do not count as changes.
  EXPECT_EQ(notice, "Applied with OK: parkPosition.");
  EXPECT_EQ(simulator.state().parkAz, 231.5);
}

// The dialog's Calibrate from the browser: its progress arrives through the page's own
// script, and the page's Abort ends it with the dome standing still.
TEST_F(SetupPageTest, InChromiumCalibrateShowsItsProgressAndAbortStopsIt) {
  if (!Browser::installed())
    GTEST_SKIP() << "Debian's chromium and chromium-driver are not installed: the setup page "
                    "is not tried in a browser";
  simulator.setTimeScale(1);  // a full turn that lasts
  // The picture for the README (ORVDOME_BUTTONS_SCREENSHOT): the buttons and a calibration's
  // progress.
  const char* shot = screenshotFor("ORVDOME_BUTTONS_SCREENSHOT");
  Browser browser(folder.file("chromium-profile"));
  ASSERT_EQ(browser.why, "");
  WebDriver& web = browser.web;
  auto text = [&web](const std::string& css) {
    const std::string id = web.element(css);
    const json value = id.empty() ? json() : web.command("GET", "/element/" + id + "/text");
    return value.is_string() ? value.get<std::string>() : std::string("(no element)");
  };
  web.command("POST", "/url",
              {{"url", "http://127.0.0.1:" + std::to_string(served->server->port()) + kPage}});
  EXPECT_EQ(text("#press-words"), "No button pressed yet.");
  const std::string calibrate = web.element("#button-pushButton");
  ASSERT_FALSE(calibrate.empty());
  EXPECT_EQ(text("#button-pushButton"), "Calibrate");
  web.command("POST", "/element/" + calibrate + "/click");
  // Waits for the turn to be under way, so that the checks, the screenshot and the Abort below all
  // happen during the calibration.
  ASSERT_TRUE(waitFor([&] {
    return text("#press-lines").find("waiting while the dome measures a full turn") !=
           std::string::npos;
  })) << text("#press-lines");
  // The browser returns decoded text, so the apostrophe is a plain one here, not the &#39; of the
  // tests that read raw HTML.
  EXPECT_EQ(text("#notice"), "Calibrate pressed: the dialog's words follow below.");
  EXPECT_EQ(text("#press-words"), "Calibrate is running...");
  EXPECT_TRUE(simulator.state().moving);
  const std::string ok = web.element("#ok");
  EXPECT_EQ(web.command("GET", "/element/" + ok + "/property/disabled"), true)
      << "OK waits while a button runs";

  const std::string png = decodeBase64(web.command("GET", "/screenshot").get<std::string>());
  EXPECT_EQ(png.substr(1, 3), "PNG");
  std::ofstream(shot ? shot : folder.file("buttons.png"), std::ios::binary) << png;

  web.command("POST", "/element/" + web.element("#abort") + "/click");
  ASSERT_TRUE(waitFor([&] { return text("#notice") == "Stopped: the dome stands still."; }))
      << text("#notice");
  EXPECT_TRUE(waitFor([this] { return !simulator.state().moving; }, 10));
  // The notice comes with the answer to Abort, while the button's final words follow with a later
  // status request, so they are waited for separately.
  ASSERT_TRUE(waitFor([&] {
    return text("#press-words").rfind("Calibrate failed: stopped before it was done", 0) == 0;
  })) << text("#press-words");
  EXPECT_NE(text("#press-lines").find("aborting the calibration"), std::string::npos);
}

}  // namespace
}  // namespace orv::alpaca::test
