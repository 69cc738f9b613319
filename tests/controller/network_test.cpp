// The controller's network settings: MAC address, DHCP, address texts and reconfiguring.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "result_codes.h"
#include "scripted_serial.h"
#include "request_list.h"

namespace {

using Requests = std::vector<std::string>;

// Checks the network commands of a COrvDome by scripting the serial replies and comparing the
// recorded requests and result codes. The three address setters share one table, so every rule
// about their text is tried on each of them. Without a link no command is sent. Reconfiguring is
// the one call here whose handling depends on the kind of link.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() { probe.attach(&serial); }

  orv::test::FakeClock clock;
  orv::test::ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

struct TextSetter {
  char letter;
  std::function<int(COrvDome&, const std::string&)> set;
};

// Built once, at the first call, and shared by the tests that loop over it.
const std::vector<TextSetter>& textSetters() {
  static const std::vector<TextSetter> setters = {
      {'j', [](COrvDome& d, const std::string& t) { return d.setIpAddress(t); }},
      {'p', [](COrvDome& d, const std::string& t) { return d.setSubnetMask(t); }},
      {'u', [](COrvDome& d, const std::string& t) { return d.setIPGateway(t); }},
  };
  return setters;
}

TEST_F(NetworkTest, DhcpIsSentAsOneDigit) {
  serial.reply("w#").reply("w#");
  EXPECT_EQ(dome.setUseDHCP(true), orv::kOk);
  EXPECT_EQ(dome.setUseDHCP(false), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"w1#", "w0#"}));
}

TEST_F(NetworkTest, AddressTextsAreSentVerbatim) {
  for (const auto& s : textSetters()) {
    SCOPED_TRACE(s.letter);
    serial.requests.clear();
    serial.reply(std::string(1, s.letter) + "#");
    EXPECT_EQ(s.set(dome, "192.168.1.20"), orv::kOk);
    EXPECT_EQ(serial.requests, Requests{s.letter + std::string("192.168.1.20#")});
    // Silence shows that the setter passes on the exchange's own result.
    serial.silence();
    EXPECT_EQ(s.set(dome, "10.0.0.1"), orv::kTimeout);
  }
}

TEST_F(NetworkTest, TextsThatAreNotSafeOnTheWireAreRefused) {
  const std::string refused[] = {
      "",     "#",          "192.168.1.20#b#",          "\x01",
      "\x7f", "10.0.0.1\n", std::string("10.0\0.1", 7), "10.0.0.\xc3\xa9"};
  for (const auto& s : textSetters()) {
    for (const auto& text : refused) {
      EXPECT_EQ(s.set(dome, text), orv::kCommandFailed) << s.letter << " " << text;
    }
  }
  EXPECT_TRUE(serial.requests.empty());
  // The edges of the accepted range still go out.
  serial.reply("j#");
  // Space (0x20) and "~" (0x7E) bound the accepted characters. The text need not look like an
  // address.
  EXPECT_EQ(dome.setIpAddress(" ~"), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"j ~#"});
}

TEST_F(NetworkTest, NothingIsSentWithoutALink) {
  probe.connected() = false;
  std::string mac = "kept";
  EXPECT_EQ(dome.getMACAddress(mac), orv::kNotConnected);
  // Without a link the caller's text is kept, unlike after an exchange that fails.
  EXPECT_EQ(mac, "kept");
  EXPECT_EQ(dome.setUseDHCP(true), orv::kNotConnected);
  for (const auto& s : textSetters()) EXPECT_EQ(s.set(dome, "1.2.3.4"), orv::kNotConnected);
  EXPECT_EQ(dome.reconfigureNetwork(), orv::kNotConnected);
  EXPECT_TRUE(serial.requests.empty());
}

// On a network link the call returns kOk with no answer and without sleeping; on a serial line the
// same silence is a time-out.
TEST_F(NetworkTest, ReconfigureOverTheNetworkDoesNotWaitForAReply) {
  probe.networkLink() = true;
  serial.silence();
  EXPECT_EQ(dome.reconfigureNetwork(), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"b#"});
  EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(NetworkTest, ReconfigureOverASerialLineWaitsForItsReply) {
  serial.silence();
  EXPECT_EQ(dome.reconfigureNetwork(), orv::kTimeout);
  serial.reply("b#");
  EXPECT_EQ(dome.reconfigureNetwork(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"b#", "b#"}));
}

// After any exchange the old text is gone. The first character is dropped even when it is the
// wrong letter, so "x00:11#" yields "00:11" with kBadReply, and silence yields an empty text.
TEST_F(NetworkTest, MacAddressIsAlwaysReplaced) {
  const struct {
    std::vector<std::string> script;  // empty: silence
    int result;
    const char* mac;
  } cases[] = {{{"f00:11:22:33:44:55#"}, orv::kOk, "00:11:22:33:44:55"},
               {{"x00:11#"}, orv::kBadReply, "00:11"},
               {{"#"}, orv::kBadReply, ""},
               {{}, orv::kTimeout, ""}};
  for (const auto& c : cases) {
    serial.bursts(c.script);
    std::string mac = "old";
    EXPECT_EQ(dome.getMACAddress(mac), c.result) << c.mac;
    EXPECT_EQ(mac, c.mac);
  }
  EXPECT_EQ(orv::test::firstOf(serial.requests), "f#");
}

}  // namespace
