// The port's wait for a reply after a flushed request: how a reply that comes in bursts is
// taken in (in virtual time, over a socket pair whose far end the test writes on schedule),
// and which of the plug-in's calls wait at all (seen in the trace, over TCP).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_fixtures.h"
#include "serial_backend.h"
#include "serial_errors.h"
#include "serial_port.h"
#include "serial_trace.h"

namespace orv::host {
namespace {

using test::OneShotServer;
using test::readFd;

// Bytes the far end sends once the virtual clock reaches `atMicros`.
struct Burst {
  // Absolute virtual time, not a gap since the previous burst. A list must be in rising order,
  // because sendDue() stops at the first burst that is not yet due and would hold back an earlier
  // one listed behind it.
  long long atMicros;
  std::string bytes;
};

// A line whose far end sends scripted bursts in virtual time: waiting for input moves the
// clock to the next burst, or by the whole wait when none comes within it.
class ScriptedLine : public detail::SerialBackend {
 public:
  // Both ends are non-blocking, so a call on an empty or full socket cannot stall the real thread
  // while time is only simulated. Gives null when no socket pair can be had, which is why the
  // tests assert on the result before using it.
  static std::unique_ptr<ScriptedLine> make(std::vector<Burst> bursts) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
      return nullptr;
    return std::unique_ptr<ScriptedLine>(new ScriptedLine(fds, std::move(bursts)));
  }
  ~ScriptedLine() override { closeFarEnd(); }

  int flush(int) override { return kSerialOk; }
  // Resetting far_ to -1 makes a second call harmless: a test may close the far end itself and the
  // destructor calls this again, by when the old number could belong to another descriptor.
  void closeFarEnd() {
    if (far_ >= 0) ::close(far_);
    far_ = -1;
  }
  // Moves the clock on, sending what falls due.
  void advanceMicros(long long us) {
    // The clock moves first, so a burst dated exactly at the new time goes out too. From 5000, a
    // step of 25000 gives 30000 and sends the burst due at 13000.
    micros_ += us;
    sendDue();
  }

 protected:
  // Takes what lies in the socket in pieces of up to 512 bytes until recv() gives 0 (far end
  // closed) or -1 (nothing left). Both end with kSerialOk, so a loss has to be noticed by another
  // call.
  int discardPending() override {
    char scratch[512];
    while (::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    return kSerialOk;
  }
  ssize_t writeSome(const void* data, std::size_t size) override {
    // MSG_NOSIGNAL turns a write to a closed far end into an error return; without it SIGPIPE
    // would end the test program.
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }
  Clock::time_point now() const override {
    return Clock::time_point() + std::chrono::microseconds(micros_);
  }
  // Never sleeps. At 3000 with the next burst due at 13000, a wait of 2 ms ends at 5000, sends
  // nothing and gives false; a burst due at 4000 would move the clock to 4000, be sent and give
  // true. Only a burst still to come counts as input here, not bytes sent earlier and left unread.
  bool waitForInput(int ms) override {
    sendDue();
    const long long until = micros_ + 1000LL * ms;
    if (next_ < bursts_.size() && bursts_[next_].atMicros <= until) {
      micros_ = std::max(micros_, bursts_[next_].atMicros);
      sendDue();
      return true;
    }
    // No sendDue() is needed after this step: the next burst, if there is one, is later than
    // `until`.
    micros_ = until;
    return false;
  }

 private:
  ScriptedLine(const int fds[2], std::vector<Burst> bursts)
      : SerialBackend(fds[0]), far_(fds[1]), bursts_(std::move(bursts)) {
    // Bursts dated 0 are in the socket before the first look, which is what the "already there"
    // case relies on.
    sendDue();
  }
  void sendDue() {
    for (; next_ < bursts_.size() && bursts_[next_].atMicros <= micros_; ++next_)
      test::writeFd(far_, bursts_[next_].bytes);
  }

  int far_;
  std::vector<Burst> bursts_;
  // Index of the first burst not yet sent. It only grows, so no burst goes out twice.
  std::size_t next_ = 0;
  long long micros_ = 0;
};

// Reads with a time-out of 0, so it gives only what is already there. A negative count is taken as
// 0, and cutting the string to `got` lets a short read show up as a mismatch with the expected
// text.
std::string readAll(detail::SerialBackend& line, int count) {
  std::string bytes(static_cast<std::size_t>(std::max(count, 0)), '\0');
  std::uint64_t got = 0;
  if (line.read(bytes.data(), bytes.size(), got, 0) != kSerialOk) return "(read failed)";
  bytes.resize(got);
  return bytes;
}

struct BurstCase {
  const char* what;
  std::vector<Burst> bursts;
  int count;  // what the look answers
  // Compared exactly, which is possible only because the time is virtual.
  long long waitedMicros;
  std::string read;  // what reading that count gives
};

// The rows pin down the default ReplyWait. With no byte it gives up after 25 ms. After a byte it
// stops at once when the burst ends in '#', or else after 2 ms of quiet: "g12" at 3000 is answered
// at 5000, while ".5#" at 4000 still joins it. Bytes that keep coming are cut off 100 ms after the
// first.
TEST(ReplyWait, TakesInAReplyWholeUnlessTheLineFallsQuiet) {
  // Has no '#', yet its row expects an answer at 3000 and not at 5000 as for "m0": so many bytes
  // end the wait without a quiet spell.
  const std::string overlong(300, 'x');
  std::vector<Burst> trickle;  // a byte every millisecond, no end
  // Runs to 400 ms, well past the bound, so it is the bound that ends the wait and not a lack of
  // bytes. The first byte comes at 1000 and the wait ends at 101000, which makes 101 bytes.
  for (int ms = 1; ms <= 400; ++ms) trickle.push_back({1000LL * ms, "x"});
  const BurstCase cases[] = {
      {"one burst", {{3000, "g123.45#"}}, 8, 3000, "g123.45#"},
      {"two bursts 1 ms apart", {{3000, "g12"}, {4000, ".5#"}}, 6, 4000, "g12.5#"},
      {"two bursts 10 ms apart: the first alone", {{3000, "g12"}, {13000, ".5#"}}, 3, 5000, "g12"},
      {"silent", {}, 0, 25000, ""},
      {"the first byte after 25 ms", {{30000, "m0#"}}, 0, 25000, ""},
      {"no terminator: until quiet", {{3000, "m0"}}, 2, 5000, "m0"},
      {"a '#' inside a burst does not end it", {{3000, "m0#x"}}, 4, 5000, "m0#x"},
      {"already there", {{0, "m1#"}}, 3, 0, "m1#"},
      {"more than a reply holds", {{3000, overlong}}, 300, 3000, overlong},
      {"a byte every millisecond: 100 ms after the first", trickle, 101, 101000,
       std::string(101, 'x')},
  };
  for (const BurstCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto line = ScriptedLine::make(c.bursts);
    ASSERT_NE(line, nullptr);
    // Starting at -1 makes a call that leaves its results unset fail, even in the rows that expect
    // 0.
    int count = -1;
    long long waited = -1;
    EXPECT_EQ(line->awaitReply(detail::ReplyWait{}, count, waited), kSerialOk);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(waited, c.waitedMicros);
    EXPECT_EQ(readAll(*line, count), c.read);
  }
}

TEST(ReplyWait, TheRestOfASplitReplyIsThereForTheNextLook) {
  auto line = ScriptedLine::make({{3000, "g12"}, {13000, ".5#"}});
  ASSERT_NE(line, nullptr);
  int count = 0;
  long long waited = 0;
  ASSERT_EQ(line->awaitReply(detail::ReplyWait{}, count, waited), kSerialOk);
  EXPECT_EQ(readAll(*line, count), "g12");
  // A plain look does not move the clock: it still stands at 5000, so the burst due at 13000 is
  // not there yet.
  EXPECT_EQ(line->waiting(count), kSerialOk);
  EXPECT_EQ(count, 0);
  line->advanceMicros(25000);
  EXPECT_EQ(line->waiting(count), kSerialOk);
  EXPECT_EQ(readAll(*line, count), ".5#");
}

// "m1" has no '#', so the wait ends by quiet with both bytes counted. discardPending() empties
// only the socket; the count of 0 afterwards shows that purge() covers bytes the wait had already
// taken in as well.
TEST(ReplyWait, APurgeDropsWhatTheWaitTookIn) {
  auto line = ScriptedLine::make({{1000, "m1"}});
  ASSERT_NE(line, nullptr);
  int count = 0;
  long long waited = 0;
  ASSERT_EQ(line->awaitReply(detail::ReplyWait{}, count, waited), kSerialOk);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(line->purge(), kSerialOk);
  EXPECT_EQ(line->waiting(count), kSerialOk);
  EXPECT_EQ(count, 0);
}

TEST(ReplyWait, BytesBeforeALossAreHandedOutThenTheLossIsReported) {
  auto line = ScriptedLine::make({{0, "g1"}});
  ASSERT_NE(line, nullptr);
  // The constructor has already sent "g1", and a socket keeps delivered bytes after its peer
  // closes. So the wait must answer 2 with kSerialOk, and the loss may appear only once those
  // bytes have been read.
  line->closeFarEnd();
  int count = 0;
  long long waited = 0;
  EXPECT_EQ(line->awaitReply(detail::ReplyWait{}, count, waited), kSerialOk);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(readAll(*line, count), "g1");
  EXPECT_EQ(line->waiting(count), kSerialDisconnected);
  EXPECT_EQ(count, 0);
  std::uint64_t got = 0;
  char byte = 0;
  EXPECT_EQ(line->read(&byte, 1, got, 0), kSerialDisconnected);
}

// --- Which calls wait: the trace marks each look that waited with waited=MS --------------

enum class Call { Write, Flush, Purge, Read, Look, Exact, NotExact };

std::vector<std::string> lookLines(const std::string& trace) {
  std::vector<std::string> looks;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" WAITING ");
    if (at != std::string::npos) looks.push_back(line.substr(at + 1));
  }
  return looks;
}

struct SequenceCase {
  const char* what;
  std::vector<Call> calls;
  std::vector<bool> waited;  // per look, in order
};

// The rows state the rule: a write followed by a flush arms one wait, and the next look uses it
// up. A purge or a read in between cancels it, and exact timing turns it off until it is switched
// back.
TEST(ReplyWait, OnlyTheFirstLookAfterAFlushedRequestWaits) {
  const SequenceCase cases[] = {
      {"request, flush, two looks",
       {Call::Write, Call::Flush, Call::Look, Call::Look},
       {true, false}},
      {"no flush", {Call::Write, Call::Look}, {false}},
      {"a flush with nothing written", {Call::Flush, Call::Look}, {false}},
      {"a purge between", {Call::Write, Call::Flush, Call::Purge, Call::Look}, {false}},
      {"a read between", {Call::Write, Call::Flush, Call::Read, Call::Look}, {false}},
      {"every request again",
       {Call::Write, Call::Flush, Call::Look, Call::Purge, Call::Write, Call::Flush, Call::Look},
       {true, true}},
      {"exact timing", {Call::Exact, Call::Write, Call::Flush, Call::Look}, {false}},
      {"exact timing switched off again",
       {Call::Exact, Call::NotExact, Call::Write, Call::Flush, Call::Look},
       {true}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The far end takes the requests and never answers.
    OneShotServer server([](int client) { readFd(client, 1000, 3000); });
    SerialPort::Timeouts timeouts;
    timeouts.replyMs = 30;
    auto owned = std::make_unique<SerialPort>(timeouts);
    // Taken before the move, because setExactTiming() is called on the port itself while the other
    // calls go through the tracer, which then owns the port.
    SerialPort* port = owned.get();
    // Declared before the tracer, whose line callback holds a reference to it, so it is destroyed
    // after the tracer.
    std::string trace;
    auto tracer = TracingSerial::toLines(
        std::move(owned), [&trace](const std::string& line) { trace += line + "\n"; });
    ASSERT_EQ(tracer->open(server.portName().c_str(), 115200, SerXInterface::NoParity, ""),
              kSerialOk);
    for (Call call : c.calls) {
      std::uint64_t n = 0;
      int count = 0;
      char byte = 0;
      switch (call) {
        case Call::Write:
          tracer->writeFile("m#", 2, n);
          break;
        case Call::Flush:
          tracer->flushTx();
          break;
        case Call::Purge:
          tracer->purgeTxRx();
          break;
        case Call::Read:
          // The time-out of 0 makes this return at once with nothing, as the far end is silent.
          // Even an empty read cancels the wait.
          tracer->readFile(&byte, 1, n, 0);
          break;
        case Call::Look:
          tracer->bytesWaitingRx(count);
          break;
        case Call::Exact:
          port->setExactTiming(true);
          break;
        case Call::NotExact:
          port->setExactTiming(false);
          break;
      }
    }
    tracer->close();
    const std::vector<std::string> looks = lookLines(trace);
    // Must hold before the loop, which indexes c.waited by the position of the look.
    ASSERT_EQ(looks.size(), c.waited.size()) << trace;
    for (std::size_t i = 0; i < looks.size(); ++i) {
      const std::size_t at = looks[i].find("waited=");
      EXPECT_EQ(at != std::string::npos, c.waited[i]) << looks[i];
      // A silent far end: the whole wait for the first byte.
      if (at != std::string::npos) {
        // Skips the 7 characters of "waited="; strtod() then stops at the unit, so
        // "waited=30.120ms" gives 30.12.
        EXPECT_GE(std::strtod(looks[i].c_str() + at + 7, nullptr), 30.0) << looks[i];
      }
    }
  }
}

// The far end answers the request once it has read it.
void answerVersion(int fd) {
  if (readFd(fd, 2, 3000) == "v#") test::writeFd(fd, "v1.26#");
}

// The request written and flushed, then one look: the whole reply, on a device and a socket.
void expectAnsweredAtTheFirstLook(SerialPort& port) {
  std::uint64_t written = 0;
  // A failed ASSERT leaves only this function, so the caller still goes on to join its thread and
  // close the port.
  ASSERT_EQ(port.writeFile("v#", 2, written), kSerialOk);
  ASSERT_EQ(port.flushTx(), kSerialOk);
  int count = 0;
  EXPECT_EQ(port.bytesWaitingRx(count), kSerialOk);
  EXPECT_EQ(count, 6);
  char reply[8] = {};
  std::uint64_t got = 0;
  EXPECT_EQ(port.readFile(reply, 6, got, 500), kSerialOk);
  EXPECT_EQ(std::string(reply, got), "v1.26#");
}

SerialPort::Timeouts patientPort() {
  SerialPort::Timeouts timeouts;
  timeouts.replyMs = 5000;  // however slow the far end's thread is to answer
  return timeouts;
}

TEST(ReplyWait, AReplyThatComesAfterTheFlushIsAnsweredAtTheFirstLook) {
  {
    SCOPED_TRACE("TCP");
    OneShotServer server([](int client) {
      answerVersion(client);
      readFd(client, 1, 3000);  // until the client closes
    });
    SerialPort port(patientPort());
    ASSERT_EQ(port.open(server.portName().c_str(), 115200, SerXInterface::NoParity, ""), kSerialOk);
    expectAnsweredAtTheFirstLook(port);
    port.close();
  }
  {
    SCOPED_TRACE("pseudo-terminal");
    test::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort port(patientPort());
    ASSERT_EQ(port.open(pty.path().c_str(), 115200, SerXInterface::NoParity, ""), kSerialOk)
        << port.lastErrorText();
    // Holds a reference to pty and must be joined before the block ends: destroying a thread that
    // is still joinable ends the program.
    std::thread far([&pty] { answerVersion(pty.master()); });
    expectAnsweredAtTheFirstLook(port);
    far.join();
    port.close();
  }
}

}  // namespace
}  // namespace orv::host
