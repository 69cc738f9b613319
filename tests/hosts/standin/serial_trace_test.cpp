// The tracer's record of a session, and the replay of that record as a fixture.
#include "serial_trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "host_fixtures.h"
#include "scripted_serial.h"
#include "serial_errors.h"
#include "serial_replay.h"
#include "trace_format.h"

namespace orv::host {
namespace {

using orv::test::ScriptedSerial;

// One command as the plug-in's transport runs it; the reply as read.
struct Step {
  int writeCode = 0;
  std::string reply;
  // Stays 0 when no read took place, so a silent reply looks like a success with an empty text.
  int readCode = 0;
};

// Purges, writes, flushes, then looks and reads in turn until a look finds nothing, a read fails
// or ten rounds are over. The tests below rely on this exact order of calls, both in the expected
// trace lines and in the replay call by call. Only the codes of the write and the last read are
// kept.
Step runCommand(SerXInterface& port, const std::string& request) {
  Step step;
  port.purgeTxRx();
  std::uint64_t written = 0;
  step.writeCode = port.writeFile(request.data(), request.size(), written);
  port.flushTx();
  // The bound of ten rounds keeps a port that never runs dry from hanging the test.
  for (int polls = 0; polls < 10 && step.readCode == 0; ++polls) {
    int waiting = 0;
    port.bytesWaitingRx(waiting);
    if (waiting <= 0) break;
    char buffer[256];
    std::uint64_t got = 0;
    step.readCode = port.readFile(buffer, static_cast<std::uint64_t>(waiting), got, 500);
    // Appends what was read, not what was asked for, so bytes that come along with an error are
    // kept too.
    step.reply.append(buffer, got);
  }
  return step;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Length of a leading "<seconds>.<six digits> " time stamp, 0 when there is none.
std::size_t stampLength(const std::string& line) {
  std::size_t at = 0;
  while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
  // The length check keeps the reads up to line[at + 7] inside the string. For "0.253100 WAITING",
  // `at` is 1, the six digits lie at 2 to 7, the space at 8, and the result is 9.
  if (at == 0 || at + 8 > line.size() || line[at] != '.') return 0;
  for (std::size_t i = at + 1; i < at + 7; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return 0;
  return line[at + 7] == ' ' ? at + 8 : 0;
}

// The lines without their time stamps, checking that each has one.
std::vector<std::string> untimed(const std::string& text) {
  std::vector<std::string> result;
  for (const std::string& line : linesOf(text)) {
    // Comment lines, such as the heading of a trace, carry no time stamp.
    if (line.rfind("#", 0) == 0) continue;
    const std::size_t stamp = stampLength(line);
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. With a
    // stamp of 0 the whole line is kept, so the comparison in the caller fails visibly as well.
    EXPECT_GT(stamp, 0u) << line;
    result.push_back(line.substr(stamp));
  }
  return result;
}

TEST(TracingSerial, RecordsEveryCallWithEscapedBytes) {
  auto scripted = std::make_unique<ScriptedSerial>();
  // Two bursts of four bytes each. Carriage return, line feed and 0x01 have to come out as \x
  // escapes, the quote and the backslash with a backslash in front.
  scripted->bursts({"g1\r\n", "\x01\"\\#"});
  // The tracer owns the stream; this pointer only looks into it and is valid as long as the tracer
  // lives.
  auto* out = new std::ostringstream;
  TracingSerial tracer(std::move(scripted), std::unique_ptr<std::ostream>(out));
  const char* options = "-DTR_CONTROL 1";
  tracer.open("/dev/ttyUSB0", 115200, SerXInterface::NoParity, options);
  const Step step = runCommand(tracer, "g#");
  tracer.close();

  EXPECT_EQ(step.reply, "g1\r\n\x01\"\\#");
  // Each burst gets a look and a read of its own, and the last look, with 0, is the one that ends
  // runCommand(). A TX line has no wrote= field when all bytes went out.
  const std::vector<std::string> expected = {
      R"(OPEN "/dev/ttyUSB0" baud=115200 parity=0 options="-DTR_CONTROL 1" -> 0)",
      "PURGE -> 0",
      R"(TX "g#" -> 0)",
      "FLUSH -> 0",
      "WAITING 4 -> 0",
      R"(RX "g1\x0D\x0A" asked=4 timeout=500 -> 0)",
      "WAITING 4 -> 0",
      R"(RX "\x01\"\\#" asked=4 timeout=500 -> 0)",
      "WAITING 0 -> 0",
      "CLOSE -> 0",
  };
  EXPECT_EQ(untimed(out->str()), expected);
  EXPECT_EQ(out->str().rfind("# orvdome serial trace", 0), 0u);
}

TEST(TracingSerial, RecordsErrorCodesWithTheirWords) {
  auto scripted = std::make_unique<ScriptedSerial>();
  scripted->writeResult = kSerialDisconnected;
  scripted->openResult = kSerialPortBusy;
  auto* out = new std::ostringstream;
  TracingSerial tracer(std::move(scripted), std::unique_ptr<std::ostream>(out));
  // The options are null here and must be recorded as an empty string. The open fails, yet the
  // write after it is still passed on and recorded.
  tracer.open("/dev/ttyUSB0", 115200, SerXInterface::NoParity, nullptr);
  std::uint64_t written = 0;
  EXPECT_EQ(tracer.writeFile("m#", 2, written), kSerialDisconnected);

  const std::vector<std::string> lines = untimed(out->str());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"(OPEN "/dev/ttyUSB0" baud=115200 parity=0 options="" -> 4003 )" +
                          describeSerialError(kSerialPortBusy));
  // wrote=0 appears because fewer bytes went out than were given.
  EXPECT_EQ(lines[1], R"(TX "m#" wrote=0 -> 4017 )" + describeSerialError(kSerialDisconnected));
}

// The folder "missing" does not exist, so the file cannot be created. The caller gets no tracer at
// all, and the words name the path.
TEST(TracingSerial, FileThatCannotBeWrittenIsReported) {
  test::ScratchFolder folder;
  const auto [tracer, traced] =
      TracingSerial::toFile(std::make_unique<ScriptedSerial>(), folder.file("missing/trace.txt"));
  EXPECT_EQ(tracer, nullptr);
  EXPECT_NE(traced.words.find("missing/trace.txt"), std::string::npos) << traced.words;
}

// A session recorded through the tracer plays back the same through the replay.
TEST(ReplaySerial, ReplaysARecordedSession) {
  test::ScratchFolder folder;
  const std::string path = folder.file("night.trace");
  const std::vector<std::string> requests = {"v#", "g#", "m#", "g#"};
  std::vector<Step> recorded;
  {
    auto scripted = std::make_unique<ScriptedSerial>();
    // One reply for each request, in order: a whole one, one in two bursts, none at all, and one
    // with bytes that must be escaped in the file.
    scripted->reply("v2.1#").bursts({"g12", "3.45#"}).silence().reply("g\x02\xff#");
    auto [tracer, traced] = TracingSerial::toFile(std::move(scripted), path);
    ASSERT_NE(tracer, nullptr) << traced.words;
    tracer->open("TCP:127.0.0.1:2323", 115200, SerXInterface::NoParity, "-DTR_CONTROL 1");
    for (const std::string& request : requests) recorded.push_back(runCommand(*tracer, request));
    tracer->close();
  }
  // Makes sure the two bursts were joined while recording; otherwise the comparison below could
  // pass on two equally incomplete replies.
  ASSERT_EQ(recorded[1].reply, "g123.45#");

  auto [replay, read] = ReplaySerial::fromFile(path);
  ASSERT_NE(replay, nullptr) << read.words;
  // Counts requests and not calls: four commands leave four exchanges, although each of them made
  // several calls.
  EXPECT_EQ(replay->remaining(), requests.size());
  // The name and the rate differ from the recorded ones on purpose; a replay by exchange accepts
  // them.
  ASSERT_EQ(replay->open("anything", 9600, SerXInterface::NoParity, ""), kSerialOk);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Step step = runCommand(*replay, requests[i]);
    EXPECT_EQ(step.writeCode, recorded[i].writeCode) << requests[i];
    EXPECT_EQ(step.reply, recorded[i].reply) << requests[i];
    EXPECT_EQ(step.readCode, recorded[i].readCode) << requests[i];
  }
  EXPECT_EQ(replay->remaining(), 0u);
  EXPECT_TRUE(replay->mismatches().empty());
}

TEST(ReplaySerial, RequestsThatDifferFromTheRecordingAreRefused) {
  const std::string trace =
      "0.000001 TX \"v#\" -> 0\n"
      "0.000300 RX \"v2.1#\" asked=5 timeout=500 -> 0\n";
  auto [replay, read] = ReplaySerial::fromText(trace);
  ASSERT_NE(replay, nullptr) << read.words;
  std::uint64_t written = 0;
  // Refused because the replay is not open yet. It is not listed as a mismatch: only the two wrong
  // writes below are.
  EXPECT_EQ(replay->writeFile("v#", 2, written), kSerialNotOpen);
  replay->open("x", 0, SerXInterface::NoParity, "");
  // A wrong request uses nothing up: the trace stays at exchange 1, so the "v#" that follows still
  // gets its reply.
  EXPECT_EQ(replay->writeFile("g#", 2, written), kSerialReplayMismatch);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(runCommand(*replay, "v#").reply, "v2.1#");
  // The right text, but the only exchange has been played, so this too is a mismatch and the last
  // exchange stays the first one.
  EXPECT_EQ(replay->writeFile("v#", 2, written), kSerialReplayMismatch);
  const std::vector<std::string> expected = {
      "wrote \"g#\" after none yet; the trace has exchange 1 (trace line 1): \"v#\"",
      "wrote \"v#\" after exchange 1 (trace line 1): \"v#\"; the trace has the end of the trace"};
  EXPECT_EQ(replay->mismatches(), expected);
  EXPECT_EQ(replay->lastExchange(), "exchange 1 (trace line 1): \"v#\"");
  EXPECT_EQ(replay->nextExchange(), "none");
}

// A trace made over a port that waited for its replies plays back like any other, call by
// call too: the wait is timing, which a replay leaves out.
TEST(ReplaySerial, LooksThatWaitedReplayAsTheirCounts) {
  // The calls stand in the order in which runCommand() makes them, so the same text serves both
  // ways of replaying.
  const std::string trace =
      "0.250000 PURGE -> 0\n"
      "0.250010 TX \"g#\" -> 0\n"
      "0.250020 FLUSH -> 0\n"
      "0.253100 WAITING 8 waited=3.080ms -> 0\n"
      "0.253110 RX \"g123.45#\" asked=8 timeout=500 -> 0\n"
      "0.253120 WAITING 0 -> 0\n";
  for (const bool everyCall : {false, true}) {
    SCOPED_TRACE(everyCall ? "call by call" : "by exchange");
    auto [replay, read] = ReplaySerial::fromText(trace, everyCall);
    ASSERT_NE(replay, nullptr) << read.words;
    // The trace holds no OPEN line, so when replaying call by call an open would be a call that is
    // not in the recording.
    if (!everyCall) replay->open("x", 0, SerXInterface::NoParity, "");
    const Step step = runCommand(*replay, "g#");
    EXPECT_EQ(step.reply, "g123.45#");
    EXPECT_EQ(step.readCode, kSerialOk);
    EXPECT_TRUE(replay->mismatches().empty());
  }
}

TEST(ReplaySerial, RecordedFailuresArePlayedBack) {
  // This trace has no WAITING lines, so the replay has to supply the counts itself. After "g1" it
  // must still announce something, or runCommand() would stop before the read that reports the
  // loss.
  const std::string trace =
      "1.000000 TX \"g#\" -> 0\n"
      "1.000100 RX \"g1\" asked=2 timeout=500 -> 0\n"
      "1.000200 RX \"\" asked=8 timeout=500 -> 4017 the link was lost\n"
      "2.000000 TX \"m#\" wrote=0 -> 4017 the link was lost\n";
  auto [replay, read] = ReplaySerial::fromText(trace);
  ASSERT_NE(replay, nullptr) << read.words;
  replay->open("x", 0, SerXInterface::NoParity, "");
  // The bytes read before the loss and the error code both arrive: "g1" together with
  // kSerialDisconnected.
  const Step first = runCommand(*replay, "g#");
  EXPECT_EQ(first.reply, "g1");
  EXPECT_EQ(first.readCode, kSerialDisconnected);
  EXPECT_EQ(runCommand(*replay, "m#").writeCode, kSerialDisconnected);
}

TEST(ReplaySerial, UnusableTracesAreRefusedWithTheReason) {
  struct Case {
    std::string text;
    const char* words;
  };
  // Traces without a single TX line are refused as having no request, even if they hold other
  // calls. An unknown escape or a missing closing quote is reported with the number of its line.
  const std::vector<Case> cases = {
      {"", "no request"},
      {"# only a comment\n0.1 OPEN \"x\" -> 0\n", "no request"},
      {"0.1 TX \"g#\\q\" -> 0\n", "line 1"},
      {"0.1 TX \"g#\" -> 0\n0.2 RX \"unterminated -> 0\n", "line 2"},
  };
  for (const Case& c : cases) {
    const auto [replay, read] = ReplaySerial::fromText(c.text);
    EXPECT_EQ(replay, nullptr) << c.text;
    EXPECT_NE(read.words.find(c.words), std::string::npos) << c.text << ": " << read.words;
  }
  const auto [replay, read] = ReplaySerial::fromFile("/nonexistent/orvdome.trace");
  EXPECT_EQ(replay, nullptr);
  EXPECT_NE(read.words.find("/nonexistent/orvdome.trace"), std::string::npos);
}

TEST(TraceFormat, EscapingRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string escaped = trace::escape(all);
  // Printable ASCII only, 0x20 to 0x7E, so that any bytes fit on one line of a trace.
  for (char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F);
  std::string back;
  ASSERT_TRUE(trace::unescape(escaped, back));
  EXPECT_EQ(back, all);
  // A lone backslash, \x with no digit, with one digit or with a character that is not
  // hexadecimal, and \n, which is no escape in this format: a line feed is written as \x0A.
  for (const char* bad : {"\\", "\\x", "\\x4", "\\xG0", "\\n"})
    EXPECT_FALSE(trace::unescape(bad, back)) << bad;
}

}  // namespace
}  // namespace orv::host
