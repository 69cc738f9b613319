// Every result code the plug-in gives its host, as the person at the terminal reads it.
#include "result_words.h"

#include <gtest/gtest.h>

#include <string>

#include "result_codes.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

// A code is paired with the operation it came from because the same number can read differently: 5
// after Goto is the controller not answering, after Open the shutter unit not replying over its
// radio.
struct Case {
  Operation op;
  // Either plain or in the host form that toHostResult() makes: 5 becomes 0x01050005, and 216,
  // which is 0xD8, becomes 0x010500D8. Some rows write the host form out directly.
  int code;
  // Compared in full, brackets included: in these rows plain codes appear in decimal, as [206],
  // and host-form codes in hex with eight digits, as [0x010500CE].
  const char* shown;  // describeResult's whole line
};

// The plug-in's codes by name; the number each one has is in the brackets of its line.
constexpr Case kCases[] = {
    {Operation::Goto, x2::kOk, "done [0]"},
    {Operation::Link, x2::kNotConnected, "the controller link is not open [1]"},
    {Operation::Goto, x2::kBadReply, "the controller answered with an unexpected reply [3]"},
    {Operation::Goto, x2::kTimeout, "the controller did not answer [5]"},
    {Operation::Goto, x2::toHostResult(x2::kTimeout), "the controller did not answer [0x01050005]"},
    {Operation::Goto, x2::kLinkClosed, "the link to the controller is closed [200]"},
    {Operation::Goto, x2::kGotoMissed, "the dome stopped outside the position window twice [206]"},
    {Operation::Goto, x2::kReplyOverflow, "the controller's reply was too long [209]"},
    {Operation::Settings, x2::kNoDialog,
     "the settings dialog cannot be shown: no dialog loader or control access [211]"},
    {Operation::Goto, x2::kNotLinked, "not linked [215]"},
    {Operation::Goto, x2::kShutterBatteryLow, "goto refused: the shutter battery is below its cut-off [216]"},
    {Operation::Link, x2::kFirmwareRejected, "the firmware of the controller is not supported [3017]"},
    {Operation::Sync, x2::kCommandFailed, "the command failed or its reply could not be read [0x010500CE]"},
    {Operation::Open, x2::kRefusedRain, "it is raining: the shutter will not open [0x01050006]"},
    {Operation::Close, x2::kRefusedLowBattery, "the shutter battery is low [0x01050007]"},
    // The same code after particular operations.
    {Operation::GotoPoll, 0x010500CE,
     "the dome stopped outside the position window twice [0x010500CE]"},
    {Operation::ParkPoll, 0x010500CE, "the dome stopped outside the park window [0x010500CE]"},
    {Operation::ParkViaHomePoll, 0x010500CE,
     "the park failed: home not found after one retry, or the dome stopped outside the park "
     "window [0x010500CE]"},
    {Operation::FindHomePoll, 0x010500CE, "home not found after one retry [0x010500CE]"},
    {Operation::UnparkPoll, 0x010500CE, "home not found after one retry [0x010500CE]"},
    {Operation::OpenPoll, 0x010500CE, "the shutter state could not be read [0x010500CE]"},
    {Operation::Open, x2::kTimeout, "no reply from the shutter unit over its radio [5]"},
    {Operation::ClosePoll, 0x01050005,
     "no reply from the shutter unit over its radio [0x01050005]"},
    {Operation::Park, x2::toHostResult(x2::kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off [0x010500D8]"},
    // A serial service code, plain and in the host form, and one nobody knows.
    {Operation::Link, kSerialPortMissing, "no port name was given [4002]"},
    {Operation::Goto, x2::toHostResult(kSerialDisconnected), "the link through the port was lost: the peer closed it or "
                                  "the device went away [0x01050FB1]"},
    {Operation::Goto, 0x0105FFFF, "the operation failed [0x0105FFFF]"},
    {Operation::Goto, 77, "the operation failed [77]"},
};

// The last two rows of the table pin the fallback: a number with no words of its own still gives
// "the operation failed" with that number in brackets.
TEST(ResultWords, EveryCodeInWords) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every wrong row, each named
  // by its operation and code.
  for (const Case& c : kCases)
    EXPECT_EQ(describeResult(c.op, c.code), c.shown)
        << "operation " << static_cast<int>(c.op) << ", code " << c.code;
}

TEST(ResultWords, SerialDetailReplacesOnlySerialWords) {
  // The detail takes the place of the words only, and the code stays in brackets behind it.
  // Without a detail, 4002 reads "no port name was given", as in the table.
  EXPECT_EQ(describeResult(Operation::Link, 4002, "the port /dev/ttyUSB9 does not exist"),
            "the port /dev/ttyUSB9 does not exist [4002]");
  // Here 5 is the controller's timeout and not a serial service code, so the detail passed with it
  // is dropped and the usual words stand.
  EXPECT_EQ(describeResult(Operation::Link, 5, "ignored"), "the controller did not answer [5]");
}

}  // namespace
}  // namespace orv::host
