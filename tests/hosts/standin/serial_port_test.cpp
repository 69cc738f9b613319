// The serial service over a real pseudo-terminal pair, and its open errors.
#include "serial_port.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

using test::PtyPair;
using test::readFd;
using test::Stopwatch;
using test::writeFd;

constexpr std::uint64_t kBaud = 115200;
constexpr SerXInterface::Parity kNoParity = SerXInterface::NoParity;
constexpr const char* kOptions = "-DTR_CONTROL 1";

class SerialPortOverPty : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can take an open port for
  // granted.
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(port.open(pty.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk)
        << port.lastErrorText();
  }

  // Waits (bounded) until the service sees `count` bytes.
  int waitForBytes(int count) {
    int waiting = 0;
    // Looks every 2 ms for at most a second and gives the last count, whether or not it was
    // reached. Callers compare the result, so a time-out shows as a wrong number instead of a
    // hang.
    for (Stopwatch watch; watch.ms() < 1000;
         std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
      port.bytesWaitingRx(waiting);
      if (waiting >= count) break;
    }
    return waiting;
  }

  // Declared before the port, so the port is destroyed first, while its terminal still exists.
  PtyPair pty;
  SerialPort port;
};

TEST_F(SerialPortOverPty, WritesRequestAndReadsReply) {
  const std::string request = "g123.46#";
  std::uint64_t written = 0;
  EXPECT_EQ(port.writeFile(request.data(), request.size(), written), kSerialOk);
  EXPECT_EQ(written, request.size());
  EXPECT_EQ(port.flushTx(), kSerialOk);
  EXPECT_EQ(readFd(pty.master(), request.size(), 1000), request);

  ASSERT_TRUE(writeFd(pty.master(), "g123.46#"));
  // Bytes written to the master need not be visible at once on the other side, so the count is
  // polled before the read asks for exactly 8.
  EXPECT_EQ(waitForBytes(8), 8);
  char reply[16] = {};
  std::uint64_t got = 0;
  EXPECT_EQ(port.readFile(reply, 8, got, 500), kSerialOk);
  EXPECT_EQ(std::string(reply, got), "g123.46#");
}

// Raw mode: no byte is translated, swallowed or echoed in either direction.
TEST_F(SerialPortOverPty, PassesEveryByteValueUnchanged) {
  std::string all;
  // The counter is an int because a byte could never reach 256 and the loop would not end. The
  // string includes 0x00, 0x03, 0x0D and 0x13, which a terminal in its default mode may translate
  // or act on, so the tests pass its size and never rely on a terminator.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::uint64_t written = 0;
  ASSERT_EQ(port.writeFile(all.data(), all.size(), written), kSerialOk);
  EXPECT_EQ(readFd(pty.master(), all.size(), 1000), all);

  ASSERT_TRUE(writeFd(pty.master(), all));
  std::string back(all.size(), '\0');
  std::uint64_t got = 0;
  EXPECT_EQ(port.readFile(back.data(), back.size(), got, 1000), kSerialOk);
  EXPECT_EQ(back.substr(0, got), all);
  // Waits 50 ms for a byte that must not come; a terminal with echo on would have sent the input
  // back to the master.
  EXPECT_EQ(readFd(pty.master(), 1, 50), "") << "nothing is echoed";
}

// Asks for 16 bytes when only 3 exist, so the read has to use up its 150 ms and still counts as a
// success. The lower bound of 140 leaves 10 ms for rounding, and the upper one only guards against
// a hang.
TEST_F(SerialPortOverPty, ReadReturnsWhatArrivedWhenTheTimeOutEnds) {
  ASSERT_TRUE(writeFd(pty.master(), "abc"));
  char buffer[16] = {};
  std::uint64_t got = 0;
  Stopwatch watch;
  EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 150), kSerialOk);
  const long long took = watch.ms();
  EXPECT_EQ(std::string(buffer, got), "abc");
  EXPECT_GE(took, 140);
  EXPECT_LT(took, 1000);

  // With a time-out of 0 and nothing pending the read returns at once. `got` still holds 3 from
  // the read before, so the 0 shows that the call sets it afresh.
  watch = Stopwatch();
  EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 0), kSerialOk);
  EXPECT_EQ(got, 0u);
  EXPECT_LT(watch.ms(), 100);
}

TEST_F(SerialPortOverPty, PurgeDiscardsPendingInput) {
  ASSERT_TRUE(writeFd(pty.master(), "stale#"));
  // The bytes must have arrived before the purge. Otherwise it could run too early and "stale#"
  // would turn up in the look that follows.
  ASSERT_EQ(waitForBytes(6), 6);
  EXPECT_EQ(port.purgeTxRx(), kSerialOk);
  int waiting = -1;
  EXPECT_EQ(port.bytesWaitingRx(waiting), kSerialOk);
  EXPECT_EQ(waiting, 0);
}

// The same `second` object is used again after its refusal, so a failed open must leave it usable,
// and closing the first port must give up its hold on the terminal.
TEST_F(SerialPortOverPty, SecondOpenerIsToldThePortIsBusy) {
  SerialPort second;
  EXPECT_EQ(second.open(pty.path().c_str(), kBaud, kNoParity, kOptions), kSerialPortBusy);
  EXPECT_NE(second.lastErrorText().find("busy"), std::string::npos);
  EXPECT_EQ(port.close(), kSerialOk);
  EXPECT_EQ(second.open(pty.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk);
}

// The far end goes away: every call reports the loss at once, none hangs.
TEST_F(SerialPortOverPty, HungUpTerminalGivesDisconnected) {
  pty.closeMaster();
  char buffer[8];
  std::uint64_t got = 0, written = 0;
  Stopwatch watch;
  // The time-out of 2000 ms is longer than the 1000 ms allowed for the whole series, so the read
  // can pass only if the hang-up itself ends it.
  EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 2000), kSerialDisconnected);
  EXPECT_EQ(port.writeFile("m#", 2, written), kSerialDisconnected);
  EXPECT_EQ(port.purgeTxRx(), kSerialDisconnected);
  int waiting = -1;
  EXPECT_EQ(port.bytesWaitingRx(waiting), kSerialDisconnected);
  EXPECT_EQ(waiting, 0);
  EXPECT_LT(watch.ms(), 1000);
  // A lost line still counts as open: close() succeeds here, where a port that was never opened
  // would give kSerialNotOpen.
  EXPECT_EQ(port.close(), kSerialOk);
}

// Nobody reads the far end: the write gives up at its bound with what went out.
TEST(SerialPort, WriteIntoAFullQueueEndsAtItsBound) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort::Timeouts timeouts;
  timeouts.writeMs = 200;
  SerialPort port(timeouts);
  ASSERT_EQ(port.open(pty.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk);
  // 4 MiB, far more than a terminal queues, so part of it goes out and the rest blocks. That is
  // why `written` must lie strictly between 0 and the full size when the 200 ms are over.
  const std::string lots(4 << 20, 'x');
  std::uint64_t written = 0;
  Stopwatch watch;
  EXPECT_EQ(port.writeFile(lots.data(), lots.size(), written), kSerialWriteTimedOut);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, lots.size());
  EXPECT_GE(watch.ms(), 190);
  EXPECT_LT(watch.ms(), 1500);
}

TEST(SerialPort, EveryCallOnAClosedServiceGivesNotOpen) {
  SerialPort port;
  char buffer[4];
  // Preset to 7 so that the zeros checked below prove that the failing calls clear their results
  // and do not just leave them alone.
  std::uint64_t got = 7, written = 7;
  int waiting = 7;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(port.close(), kSerialNotOpen);
    EXPECT_EQ(port.flushTx(), kSerialNotOpen);
    EXPECT_EQ(port.purgeTxRx(), kSerialNotOpen);
    EXPECT_EQ(port.readFile(buffer, sizeof buffer, got, 10), kSerialNotOpen);
    // A null buffer gives kSerialNotOpen here but kSerialBadArgument on an open port, so the open
    // state has to be checked before the arguments.
    EXPECT_EQ(port.readFile(nullptr, 4, got, 10), kSerialNotOpen);
    EXPECT_EQ(port.writeFile("x", 1, written), kSerialNotOpen);
    EXPECT_EQ(port.bytesWaitingRx(waiting), kSerialNotOpen);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(waiting, 0);
    EXPECT_FALSE(port.isOpen());
    // Second round: after a failed open.
    port.open("/dev/orvdome-no-such-port", kBaud, SerXInterface::NoParity, kOptions);
  }
}

// A null buffer is refused only when bytes are asked for; a write of 0 bytes from null succeeds
// and does nothing.
TEST(SerialPort, NullBufferWithBytesIsABadArgument) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SerialPort port;
  ASSERT_EQ(port.open(pty.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk);
  std::uint64_t n = 0;
  EXPECT_EQ(port.readFile(nullptr, 4, n, 10), kSerialBadArgument);
  EXPECT_EQ(port.writeFile(nullptr, 4, n), kSerialBadArgument);
  EXPECT_EQ(port.writeFile(nullptr, 0, n), kSerialOk);
}

struct OpenFailureCase {
  const char* what;
  std::string port;
  std::uint64_t baud;
  // An int and not the enumeration, so that a row can hold 9.
  int parity;
  int code;
  const char* words;  // expected in lastErrorText()
};

TEST(SerialPort, OpenFailuresGiveTheirOwnCodes) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  test::ScratchFolder folder;
  const std::string plainFile = folder.file("not-a-port");
  test::writeFileText(plainFile, "x");

  // The rows for rate and parity use a real terminal, so the value under test is the only thing
  // wrong with them. A regular file and a folder both exist, and so must give a different code
  // from a missing path.
  const std::vector<OpenFailureCase> cases = {
      {"missing", "/dev/orvdome-no-such-port", kBaud, 0, kSerialPortMissing,
       "the port /dev/orvdome-no-such-port does not exist"},
      {"no name", "", kBaud, 0, kSerialPortMissing, "no port name was given"},
      {"regular file", plainFile, kBaud, 0, kSerialNotATty, "is not a serial device"},
      {"folder", folder.path().string(), kBaud, 0, kSerialNotATty, "is not a serial device"},
      {"odd rate", pty.path(), 12345, 0, kSerialUnsupportedBaud, "baud rate"},
      {"zero rate", pty.path(), 0, 0, kSerialUnsupportedBaud, "baud rate"},
      {"bad parity", pty.path(), kBaud, 9, kSerialUnsupportedParity, "parity"},
      {"bad network name", "TCP:127.0.0.1", kBaud, 0, kSerialBadTcpName, "TCP:HOST:PORT"},
  };
  for (const OpenFailureCase& c : cases) {
    SerialPort port;
    // Made byte-wise: 9 is no value of the enumeration, as a foreign caller might pass it.
    SerXInterface::Parity parity;
    std::memcpy(&parity, &c.parity, sizeof parity);
    EXPECT_EQ(port.open(c.port.c_str(), c.baud, parity, kOptions), c.code) << c.what;
    EXPECT_EQ(port.lastError(), c.code) << c.what;
    // Looks for a part of the text only, so the wording around it may change without breaking the
    // rows.
    EXPECT_NE(port.lastErrorText().find(c.words), std::string::npos)
        << c.what << ": " << port.lastErrorText();
    EXPECT_FALSE(port.isOpen()) << c.what;
  }
}

TEST(SerialPort, StandardRatesAndParitiesOpen) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  for (std::uint64_t baud : {9600u, 19200u, 57600u, 115200u, 230400u}) {
    for (auto parity :
         {SerXInterface::NoParity, SerXInterface::OddParity, SerXInterface::EvenParity}) {
      // Lives for one round only. Its destructor has to release the terminal, or the next of the
      // 15 combinations would find it busy.
      SerialPort port;
      EXPECT_EQ(port.open(pty.path().c_str(), baud, parity, ""), kSerialOk)
          << baud << " " << parity << ": " << port.lastErrorText();
    }
  }
}

// Opens the second terminal without closing the first. A terminal that is still held gives
// kSerialPortBusy to another opener, so the success of `other` proves that the first was let go.
TEST(SerialPort, ReopeningClosesThePreviousPort) {
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  SerialPort port;
  ASSERT_EQ(port.open(first.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk);
  ASSERT_EQ(port.open(second.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk);
  EXPECT_EQ(port.portName(), second.path());
  SerialPort other;
  EXPECT_EQ(other.open(first.path().c_str(), kBaud, kNoParity, kOptions), kSerialOk)
      << "the first port was released";
}

TEST(SerialErrors, HostFormAndUnknownCodesAreDescribed) {
  // The upper bits must not matter: the code combined with 0x01050000 gives the same words as the
  // bare code and is still recognised as a serial error.
  EXPECT_EQ(describeSerialError(0x01050000 | kSerialPortBusy, "/dev/ttyUSB0"),
            describeSerialError(kSerialPortBusy, "/dev/ttyUSB0"));
  EXPECT_TRUE(isSerialError(0x01050000 | kSerialDisconnected));
  EXPECT_FALSE(isSerialError(3017));
  // A code the service does not know gets a plain fallback that leaves out the port name.
  EXPECT_EQ(describeSerialError(3017), "error 3017");
  EXPECT_EQ(describeSerialError(kSerialPortBusy, "/dev/ttyUSB0"),
            "the port /dev/ttyUSB0 is busy: another program has it open");
}

}  // namespace
}  // namespace orv::host
