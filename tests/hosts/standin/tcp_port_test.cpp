// The serial service as a network port, against servers on the loopback interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixtures.h"
#include "serial_backend.h"
#include "serial_errors.h"
#include "serial_port.h"

namespace orv::host {
namespace {

using test::LoopbackSocket;
using test::OneShotServer;
using test::readFd;
using test::Stopwatch;
using test::writeFd;

constexpr std::uint64_t kBaud = 115200;
constexpr SerXInterface::Parity kNoParity = SerXInterface::NoParity;

// Unlike a plain count, this also stops at the first error, so a lost connection does not use up
// the whole second. The code itself is dropped; callers see only the count.
int waitForBytes(SerialPort& port, int count) {
  int waiting = 0;
  for (Stopwatch watch; watch.ms() < 1000;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (port.bytesWaitingRx(waiting) != kSerialOk || waiting >= count) break;
  }
  return waiting;
}

// As the plug-in does it: stale input is purged, the request written, the reply read.
TEST(TcpPort, PurgesStaleInputThenExchanges) {
  // Filled in by the server before it answers and compared only after that answer has been read.
  // It is declared before the server, which holds a reference to it.
  std::string request;
  OneShotServer server([&request](int client) {
    writeFd(client, "stale#");
    request = readFd(client, 2, 2000);
    writeFd(client, "g123.45#");
    readFd(client, 1, 2000);  // until the client closes
  });
  SerialPort port;
  ASSERT_EQ(port.open(server.portName().c_str(), kBaud, kNoParity, "-DTR_CONTROL 1"), kSerialOk)
      << port.lastErrorText();
  // Without this wait the purge could run before "stale#" has arrived, and the reply would then
  // begin with it.
  ASSERT_EQ(waitForBytes(port, 6), 6);
  EXPECT_EQ(port.purgeTxRx(), kSerialOk);

  std::uint64_t written = 0;
  EXPECT_EQ(port.writeFile("g#", 2, written), kSerialOk);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(port.flushTx(), kSerialOk);
  EXPECT_EQ(waitForBytes(port, 8), 8);
  char reply[16] = {};
  std::uint64_t got = 0;
  EXPECT_EQ(port.readFile(reply, 8, got, 1000), kSerialOk);
  EXPECT_EQ(std::string(reply, got), "g123.45#");
  EXPECT_EQ(port.close(), kSerialOk);
  EXPECT_EQ(request, "g#");
}

TEST(TcpPort, RefusedConnectionIsReportedQuickly) {
  LoopbackSocket notListening(-1);
  SerialPort port;
  Stopwatch watch;
  EXPECT_EQ(port.open(notListening.portName().c_str(), kBaud, kNoParity, ""),
            kSerialConnectRefused);
  // Being refused is an answer, so the open must not sit out its connect bound.
  EXPECT_LT(watch.ms(), 1000);
  EXPECT_NE(port.lastErrorText().find("refused"), std::string::npos) << port.lastErrorText();
  EXPECT_FALSE(port.isOpen());
}

// A listener whose queue is full never answers: the attempt ends at the connect bound.
TEST(TcpPort, UnansweredConnectionTimesOut) {
  LoopbackSocket listener(0);
  // Takes up the listener's queue, which nobody empties, and has to stay open until the second
  // attempt is over.
  SerialPort filler;
  ASSERT_EQ(filler.open(listener.portName().c_str(), kBaud, kNoParity, ""), kSerialOk);

  SerialPort::Timeouts timeouts;
  timeouts.connectMs = 200;
  SerialPort port(timeouts);
  Stopwatch watch;
  EXPECT_EQ(port.open(listener.portName().c_str(), kBaud, kNoParity, ""), kSerialConnectTimedOut);
  // Allows 10 ms below the bound of 200 for rounding; the upper limit only tells a bounded wait
  // from a hang.
  EXPECT_GE(watch.ms(), 190);
  EXPECT_LT(watch.ms(), 1500);
}

// The peer closes: the loss is reported by every call, at once, and no SIGPIPE kills us.
TEST(TcpPort, PeerCloseGivesDisconnectedWithoutHanging) {
  OneShotServer server([](int client) { writeFd(client, "last#"); });
  SerialPort port;
  ASSERT_EQ(port.open(server.portName().c_str(), kBaud, kNoParity, ""), kSerialOk);

  char buffer[16] = {};
  std::uint64_t got = 0;
  Stopwatch watch;
  // Asks for 16 bytes and gets 5. The close ends the read early, but as bytes came with it the
  // result is kSerialOk, and the loss is left for the next call.
  EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 2000), kSerialOk);
  EXPECT_EQ(std::string(buffer, got), "last#") << "what came before the close is kept";
  EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 2000), kSerialDisconnected);
  EXPECT_EQ(got, 0u);
  std::uint64_t written = 0;
  // Three times, because TCP may accept a first write after the peer has closed and fail only on a
  // later one, where SIGPIPE would also strike. Here the first must already report the loss.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(port.writeFile("m#", 2, written), kSerialDisconnected);
  int waiting = -1;
  EXPECT_EQ(port.bytesWaitingRx(waiting), kSerialDisconnected);
  EXPECT_EQ(port.purgeTxRx(), kSerialDisconnected);
  // Below the 2000 ms time-out of a single read, so neither of the two reads can have waited its
  // time out.
  EXPECT_LT(watch.ms(), 1500);
  EXPECT_EQ(port.close(), kSerialOk);
}

TEST(TcpPort, WaitingCountReportsTheLossAfterThePeerCloses) {
  OneShotServer server([](int) {});
  SerialPort port;
  ASSERT_EQ(port.open(server.portName().c_str(), kBaud, kNoParity, ""), kSerialOk);
  int waiting = 0, code = kSerialOk;
  // The close may reach this end some time after the open has succeeded, so looks that still find
  // a healthy, empty line are repeated for up to a second.
  for (Stopwatch watch; watch.ms() < 1000 && code == kSerialOk;
       std::this_thread::sleep_for(std::chrono::milliseconds(2)))
    code = port.bytesWaitingRx(waiting);
  EXPECT_EQ(code, kSerialDisconnected);
  EXPECT_EQ(waiting, 0);
}

struct NameCase {
  std::string name;
  bool valid;
  std::string host, service;
};

TEST(TcpPort, NetworkPortNamesAreParsedStrictly) {
  // The prefix must be in capitals and the port number lie between 1 and 65535 with nothing after
  // it. A host with colons needs square brackets, which are not part of the host given back;
  // without them "a:b" is refused.
  const std::vector<NameCase> cases = {
      {"TCP:127.0.0.1:2323", true, "127.0.0.1", "2323"},
      {"TCP:dome.local:1", true, "dome.local", "1"},
      {"TCP:[::1]:65535", true, "::1", "65535"},
      {"TCP:", false, "", ""},
      {"TCP:127.0.0.1", false, "", ""},
      {"TCP:127.0.0.1:", false, "", ""},
      {"TCP::2323", false, "", ""},
      {"TCP:127.0.0.1:0", false, "", ""},
      {"TCP:127.0.0.1:65536", false, "", ""},
      {"TCP:127.0.0.1:23x", false, "", ""},
      {"TCP:127.0.0.1:-1", false, "", ""},
      {"TCP:a:b:2323", false, "", ""},
      {"TCP:[::1:2323", false, "", ""},
      {"tcp:127.0.0.1:2323", false, "", ""},
      {"/dev/ttyTCP0", false, "", ""},
  };
  for (const NameCase& c : cases) {
    std::string host, service;
    EXPECT_EQ(detail::parseTcpName(c.name, host, service), c.valid) << c.name;
    // After a refusal the two results are not looked at, so nothing is promised about them.
    if (c.valid) {
      EXPECT_EQ(host, c.host) << c.name;
      EXPECT_EQ(service, c.service) << c.name;
    }
  }
  // Every name with "TCP" in it is a network port, so a malformed one is refused as such.
  SerialPort port;
  EXPECT_EQ(port.open("/dev/ttyTCP0", kBaud, kNoParity, ""), kSerialBadTcpName);
}

}  // namespace
}  // namespace orv::host
