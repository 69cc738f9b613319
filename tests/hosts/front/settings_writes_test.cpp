// The requests and answers the observed serial service keeps, and the words a host gives after
// the dialog's OK for the settings writes among them that got no answer.
#include "settings_writes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "observed_serial.h"
#include "scripted_serial.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

using orv::test::ScriptedSerial;

// One exchange as the plug-in makes it: the request, then a read of what came back.
void exchange(ObservedSerial& serial, const std::string& request) {
  std::uint64_t written = 0;
  serial.writeFile(request.data(), request.size(), written);
  char buffer[64];
  std::uint64_t read = 0;
  serial.readFile(buffer, sizeof buffer, read, 500);
}

struct Rig {
  Rig() {
    auto inner = std::make_unique<ScriptedSerial>();
    script = inner.get();
    serial = std::make_unique<ObservedSerial>(std::move(inner));
  }
  ScriptedSerial* script = nullptr;
  std::unique_ptr<ObservedSerial> serial;
};

// The requests the observed serial kept of `exchanges` (request, reply; "" for none), made
// after a request of its own that is not among them.
std::vector<SentRequest> requestsOf(const std::vector<std::pair<std::string, std::string>>& exchanges) {
  Rig rig;
  exchange(*rig.serial, "v#");
  const std::uint64_t before = rig.serial->counts().requests;
  for (const auto& [request, reply] : exchanges) {
    if (reply.empty())
      rig.script->silence();
    else
      rig.script->reply(reply);
    exchange(*rig.serial, request);
  }
  return rig.serial->requestsSince(before);
}

TEST(SettingsWrites, NamesTheWritesLeftWithoutAnAnswerAmongTheOkRequests) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> exchanges;  // request, reply ("" silent)
    std::string words;
  };
  const Case cases[] = {
      {"every write answered",
       {{"y0#", "y0#"}, {"r800#", "r800#"}, {"H#", ""}},
       ""},
      {"two writes lost; the hello and a query are no writes",
       {{"r#", ""},
        {"y0#", "y0#"},
        {"r800#", ""},
        {"e1200#", "e1200#"},
        {"I90000#", ""},
        {"H#", ""}},
       "the controller did not answer 2 of the 4 settings writes: rotationSpeed, "
       "shutterWatchdog"},
      {"a garbled answer is still an answer",
       {{"k1100#", "kx#"}, {"K1050#", ""}},
       "the controller did not answer 1 of the 2 settings writes: lowShutBatCutOff"},
      {"requests of other kinds are not counted", {{"q1A2B#", ""}, {"g90.00#", ""}}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unansweredSettingsWrites(requestsOf(c.exchanges)), c.words) << c.name;
}

// The dialog's fill asks each setting with "<letter>#": a query left unanswered is a setting
// the dialog could not read, named once however often it was asked.
TEST(SettingsWrites, NamesTheSettingsWhoseQueryWentUnanswered) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> exchanges;  // request, reply ("" silent)
    std::vector<std::string> notRead;
  };
  const Case cases[] = {
      {"every query answered", {{"r#", "r800#"}, {"l#", "l180.00#"}}, {}},
      {"two lost, one of them twice",
       {{"r#", ""}, {"i#", "i15.00#"}, {"K#", ""}, {"r#", ""}},
       {"rotationSpeed", "lowShutBatCutOff"}},
      {"a lost write or status request is no unread setting",
       {{"r800#", ""}, {"M#", ""}, {"v#", ""}},
       {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(unansweredSettingsQueries(requestsOf(c.exchanges)), c.notRead) << c.name;
}

// The serial service keeps a bounded number of requests, each cut to a bounded length.
TEST(ObservedSerial, KeepsTheLatestRequestsCut) {
  Rig rig;
  const std::string longRequest(100, 'x');
  for (int i = 0; i < 100; ++i) exchange(*rig.serial, longRequest);
  exchange(*rig.serial, "r800#");
  const std::vector<SentRequest> kept = rig.serial->requestsSince(0);
  ASSERT_EQ(kept.size(), 64u);
  EXPECT_EQ(kept.front().text, std::string(32, 'x'));
  EXPECT_EQ(kept.back().text, "r800#");
  EXPECT_TRUE(rig.serial->requestsSince(rig.serial->counts().requests).empty());
  EXPECT_EQ(rig.serial->requestsSince(rig.serial->counts().requests - 1).size(), 1u);
}

// Held back on silence: a request after four unanswered ones in a row is not sent (a
// radio-dropped shutter leaves three in a row, between answers of the rotator); an answer
// ends the run; off, every request goes out.
TEST(ObservedSerial, HoldsBackARequestOnlyAfterFourUnansweredInARow) {
  struct Case {
    const char* name;
    bool on;
    std::vector<std::string> replies;  // one per request; "" silent
    std::vector<std::string> sent;     // what reached the port
  };
  const Case cases[] = {
      {"silent", true, {"", "", "", "", "", ""}, {"a#", "b#", "c#", "d#"}},
      {"answered in between",
       true,
       {"", "", "", "F0#", "", "", ""},
       {"a#", "b#", "c#", "d#", "e#", "f#", "g#"}},
      {"off", false, {"", "", "", "", "", ""}, {"a#", "b#", "c#", "d#", "e#", "f#"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.serial->holdBackOnSilence(c.on);
    std::vector<int> results;
    for (std::size_t i = 0; i < c.replies.size(); ++i) {
      if (c.replies[i].empty())
        rig.script->silence();
      else
        rig.script->reply(c.replies[i]);
      const std::string request = std::string(1, static_cast<char>('a' + i)) + "#";
      std::uint64_t written = 0;
      results.push_back(rig.serial->writeFile(request.data(), request.size(), written));
      char buffer[64];
      std::uint64_t read = 0;
      rig.serial->readFile(buffer, sizeof buffer, read, 500);
    }
    EXPECT_EQ(rig.script->requests, c.sent);
    for (std::size_t i = c.sent.size(); i < results.size(); ++i)
      EXPECT_EQ(results[i], kSerialNotOpen) << "request " << i;
    EXPECT_EQ(rig.serial->counts().requests, c.sent.size()) << "a held-back request is no request";
  }
}

// Garbled answers: another letter than the request's, or a byte no reply holds; an answer
// counts once however it is read, and silence is not garbling.
TEST(ObservedSerial, CountsGarbledAnswers) {
  struct Case {
    const char* request;
    const char* reply;  // "" silent
    std::uint64_t garbled;
  };
  const Case cases[] = {
      {"m#", "m1#", 0}, {"m#", "M1#", 1}, {"g#", "g12\x81.5#", 1},
      {"g#", "\x01g12.5#", 1}, {"m#", "", 0}, {"r#", "x800#", 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.reply[0] == '\0')
      rig.script->silence();
    else
      rig.script->bursts({std::string(c.reply, 1), std::string(c.reply + 1)});
    exchange(*rig.serial, c.request);
    char rest[64];
    std::uint64_t read = 0;
    rig.serial->readFile(rest, sizeof rest, read, 500);
    EXPECT_EQ(rig.serial->counts().garbled, c.garbled) << c.reply;
  }
}

}  // namespace
}  // namespace orv::host
