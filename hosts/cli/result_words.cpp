/*
 * Turns a result code, together with the operation that gave it, into a phrase for the user.
 * describeResult adds the code in brackets and prefers the serial layer's own detail; resultWords
 * does the search, from the particular to the general. The first match wins, so an entry in an
 * earlier step hides what a later one would say. The tables are constant and no state is kept
 * between calls.
 */
#include "result_words.h"

#include <cstdio>

#include "result_codes.h"
#include "serial_errors.h"

namespace orv::cli {
namespace {

// The words are string literals, so a pointer handed out by lookup stays valid as long as the
// program runs.
struct Words {
  int code;
  const char* words;
};

struct OperationWords {
  Operation op;
  int code;
  const char* words;
};

// Where the same code means something particular after one operation.
constexpr OperationWords kByOperation[] = {
    {Operation::GotoPoll, kCommandFailed, "the dome stopped outside the position window twice"},
    {Operation::ParkPoll, kCommandFailed, "the dome stopped outside the park window"},
    {Operation::ParkViaHomePoll, kCommandFailed,
     "the park failed: home not found after one retry, or the dome stopped outside the park "
     "window"},
    {Operation::FindHomePoll, kCommandFailed, "home not found after one retry"},
    {Operation::UnparkPoll, kCommandFailed, "home not found after one retry"},
    {Operation::OpenPoll, kCommandFailed, "the shutter state could not be read"},
    {Operation::ClosePoll, kCommandFailed, "the shutter state could not be read"},
    {Operation::Park, toHostResult(kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
    {Operation::ParkPoll, toHostResult(kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
    {Operation::ParkViaHomePoll, toHostResult(kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
};

// Codes in either form: the plug-in's own, and the host form of a controller result.
constexpr Words kGeneral[] = {
    {kOk, "done"},
    {kNotConnected, "the controller link is not open"},
    {kBadReply, "the controller answered with an unexpected reply"},
    {kTimeout, "the controller did not answer"},
    {kLinkClosed, "the link to the controller is closed"},
    {kGotoMissed, "the dome stopped outside the position window twice"},
    {kReplyOverflow, "the controller's reply was too long"},
    {kNoDialog, "the settings dialog cannot be shown: no dialog loader or control access"},
    {kNotLinked, "not linked"},
    {kShutterBatteryLow, "goto refused: the shutter battery is below its cut-off"},
    {kFirmwareRejected, "the firmware of the controller is not supported"},
    {kCommandFailed, "the command failed or its reply could not be read"},
    {kRefusedRain, "it is raining: the shutter will not open"},
    {kRefusedLowBattery, "the shutter battery is low"},
};

// Null is not a failure here: it tells resultWords to try its next step.
const char* lookup(int code) {
  for (const Words& entry : kGeneral)
    if (entry.code == code) return entry.words;
  return nullptr;
}

// True when the upper 16 bits are 0x0105; the lower 16 then hold the plain code. The unsigned cast
// keeps the sign bit out of the mask.
bool isHostForm(int code) { return (static_cast<unsigned>(code) & 0xFFFF0000u) == 0x01050000u; }

}  // namespace

// Codes from 0 to 65535 are shown in decimal, others as eight hex digits: 7 gives "7", -1 gives
// "0xFFFFFFFF".
std::string codeText(int code) {
  if (code >= 0 && code <= 0xFFFF) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string resultWords(Operation op, int code) {
  // Codes are compared whole, so a row matches just the form it was written with.
  for (const OperationWords& entry : kByOperation)
    if (entry.op == op && entry.code == code) return entry.words;
  if (const char* words = lookup(code)) return words;
  if (host::isSerialError(code)) return host::describeSerialError(code);
  // The whole code has already been looked up; now its low half is tried, so 0x01050007 is
  // searched as 7.
  if (isHostForm(code)) {
    if (const char* words = lookup(static_cast<int>(static_cast<unsigned>(code) & 0xFFFFu)))
      return words;
  }
  return "the operation failed";
}

std::string describeResult(Operation op, int code, const std::string& serialDetail) {
  const bool serial = host::isSerialError(code);
  // A detail given with a code that is not a serial error is ignored.
  const std::string words = serial && !serialDetail.empty() ? serialDetail : resultWords(op, code);
  return words + " [" + codeText(code) + "]";
}

}  // namespace orv::cli
