/*
 * Turns result codes into sentences for people, with the code itself in brackets. describeResult()
 * is the full form: it takes the words from resultWords(), or from the caller's serial detail, and
 * appends codeText(). resultWords() goes from the particular to the general: the operation's own
 * table, the general table, the serial errors, then the general table again with the host prefix
 * removed. The tables hold string literals, so the pointers handed around stay valid.
 */
#include "result_words.h"

#include <charconv>
#include <cstdio>

#include "result_codes.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

struct Words {
  int code;
  const char* words;
};

// Matched on the exact code, without removing the host prefix, so a code that can arrive in both
// forms needs an entry for each.
struct OperationWords {
  Operation op;
  int code;
  const char* words;
};

// Where the same code means something particular after one operation.
constexpr OperationWords kByOperation[] = {
    {Operation::GotoPoll, x2::kCommandFailed, "the dome stopped outside the position window twice"},
    {Operation::ParkPoll, x2::kCommandFailed, "the dome stopped outside the park window"},
    {Operation::ParkViaHomePoll, x2::kCommandFailed,
     "the park failed: home not found after one retry, or the dome stopped outside the park "
     "window"},
    {Operation::FindHomePoll, x2::kCommandFailed, "home not found after one retry"},
    {Operation::UnparkPoll, x2::kCommandFailed, "home not found after one retry"},
    // The shutter unit answers through the controller, over its radio.
    {Operation::Open, x2::kTimeout, "no reply from the shutter unit over its radio"},
    {Operation::Open, x2::toHostResult(x2::kTimeout),
     "no reply from the shutter unit over its radio"},
    {Operation::Close, x2::kTimeout, "no reply from the shutter unit over its radio"},
    {Operation::Close, x2::toHostResult(x2::kTimeout),
     "no reply from the shutter unit over its radio"},
    {Operation::OpenPoll, x2::kTimeout, "no reply from the shutter unit over its radio"},
    {Operation::OpenPoll, x2::toHostResult(x2::kTimeout),
     "no reply from the shutter unit over its radio"},
    {Operation::ClosePoll, x2::kTimeout, "no reply from the shutter unit over its radio"},
    {Operation::ClosePoll, x2::toHostResult(x2::kTimeout),
     "no reply from the shutter unit over its radio"},
    {Operation::OpenPoll, x2::kCommandFailed, "the shutter state could not be read"},
    {Operation::ClosePoll, x2::kCommandFailed, "the shutter state could not be read"},
    {Operation::Park, x2::toHostResult(x2::kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
    {Operation::ParkPoll, x2::toHostResult(x2::kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
    {Operation::ParkViaHomePoll, x2::toHostResult(x2::kShutterBatteryLow),
     "park refused: the shutter battery is below its cut-off"},
};

// Codes in either form: the plug-in's own, and the host form of a controller result.
constexpr Words kGeneral[] = {
    {x2::kOk, "done"},
    {x2::kNotConnected, "the controller link is not open"},
    {x2::kBadReply, "the controller answered with an unexpected reply"},
    {x2::kTimeout, "the controller did not answer"},
    {x2::kLinkClosed, "the link to the controller is closed"},
    {x2::kGotoMissed, "the dome stopped outside the position window twice"},
    {x2::kReplyOverflow, "the controller's reply was too long"},
    {x2::kNoDialog, "the settings dialog cannot be shown: no dialog loader or control access"},
    {x2::kNotLinked, "not linked"},
    {x2::kShutterBatteryLow, "goto refused: the shutter battery is below its cut-off"},
    {x2::kFirmwareRejected, "the firmware of the controller is not supported"},
    {x2::kCommandFailed, "the command failed or its reply could not be read"},
    {x2::kRefusedRain, "it is raining: the shutter will not open"},
    {x2::kRefusedLowBattery, "the shutter battery is low"},
};

const char* lookup(int code) {
  for (const Words& entry : kGeneral)
    if (entry.code == code) return entry.words;
  // Null lets resultWords() go on to its next source.
  return nullptr;
}

// The upper 16 bits mark the host form and the lower 16 carry the controller's result: 0x01050005
// carries 5. The cast to unsigned keeps the masking clear of sign questions.
bool isHostForm(int code) { return (static_cast<unsigned>(code) & 0xFFFF0000u) == 0x01050000u; }

}  // namespace

std::string fixed(double value, int decimals) {
  char text[64];
  // to_chars ignores the locale, so the decimal separator is a point everywhere. It writes no
  // terminating zero, hence the string is built from the range up to `end`.
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // A value too long for the buffer gives "?", for example 1e70, which needs 71 digits.
  return ec == std::errc() ? std::string(text, end) : std::string("?");
}

std::string codeText(int code) {
  // 65535 is shown in decimal, 65536 as 0x00010000, and a negative code by its bit pattern: -1
  // becomes 0xFFFFFFFF.
  if (code >= 0 && code <= 0xFFFF) return std::to_string(code);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

std::string resultWords(Operation op, int code) {
  // This table must come first, since the general one knows some of the same codes: kTimeout after
  // Open blames the shutter unit's radio, after Goto the controller.
  for (const OperationWords& entry : kByOperation)
    if (entry.op == op && entry.code == code) return entry.words;
  if (const char* words = lookup(code)) return words;
  if (host::isSerialError(code)) return host::describeSerialError(code);
  // Tried last, so a host code with an entry of its own keeps those words, and the stripped number
  // is looked up in the general table alone.
  if (isHostForm(code)) {
    if (const char* words = lookup(static_cast<int>(static_cast<unsigned>(code) & 0xFFFFu)))
      return words;
  }
  return "the operation failed";
}

std::string describeResult(Operation op, int code, const std::string& serialDetail) {
  const bool serial = host::isSerialError(code);
  // The detail replaces the words for serial codes only; with any other code it is ignored, so a
  // leftover port message cannot hide a controller's refusal. A code no source knows, say 70000,
  // reads "the operation failed [0x00011170]".
  const std::string words = serial && !serialDetail.empty() ? serialDetail : resultWords(op, code);
  return words + " [" + codeText(code) + "]";
}

}  // namespace orv::host
