/*
 * Turns fuzzer bytes into numbers, judges result codes and request text, and points HOME at a
 * scratch folder. The host-level check strips the fixed high half from a code and hands the rest
 * to the controller-level check. Only the request check aborts by itself; the code checks return a
 * bool for the caller to act on.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "scratch_folder.h"

namespace orv::fuzz {

double numberArgument(Input& in) {
  const std::string text = in.until(';', 400);
  if (text == "n") return std::numeric_limits<double>::quiet_NaN();
  if (text == "i") return std::numeric_limits<double>::infinity();
  if (text == "-i") return -std::numeric_limits<double>::infinity();
  double value = 0.0;
  // Only a leading number is needed, so "12abc" gives 12, while "+5" or an out-of-range value
  // gives 0.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  return r.ec == std::errc() ? value : 0.0;
}

bool isControllerResult(int code) {
  switch (code) {
    case orv::x2::kOk:
    case orv::x2::kNotConnected:
    case orv::x2::kBadReply:
    case orv::x2::kTimeout:
    case orv::x2::kLinkClosed:
    case orv::x2::kGotoMissed:
    case orv::x2::kReplyOverflow:
    case orv::x2::kNoDialog:
    case orv::x2::kNotLinked:
    case orv::x2::kShutterBatteryLow:
    case orv::x2::kFirmwareRejected:
    case orv::x2::kCommandFailed:
    case orv::x2::kRefusedRain:
    case orv::x2::kRefusedLowBattery:
      return true;
    default:
      for (const int serial : kSerialCodes)
        if (code == serial) return true;
      return false;
  }
}

bool isHostResult(int code) {
  if (code == orv::x2::kOk || code == orv::x2::kNotLinked) return true;
  // Every host form has the fixed high half; its low half must be one of the known codes.
  if ((static_cast<unsigned>(code) & 0xFFFF0000u) != 0x01050000u) return false;
  const int low = code & 0xFFFF;
  // isControllerResult would accept 0 as success, but success reaches the host as plain 0, so
  // 0x01050000 is refused.
  if (low == 0) return false;
  // The last three are compared as whole translated values, whatever low half toHostResult gives
  // them.
  return isControllerResult(low) || orv::x2::toHostResult(orv::x2::kCommandFailed) == code ||
         orv::x2::toHostResult(orv::x2::kRefusedRain) == code ||
         orv::x2::toHostResult(orv::x2::kRefusedLowBattery) == code;
}

void requireWellFormedRequest(const std::string& request) {
  require(!request.empty() && request.back() == '#', "request ends with '#'", request);
  for (std::size_t i = 0; i < request.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(request[i]);
    require(c >= 0x20 && c <= 0x7E, "request is printable ASCII", request);
    // "A##" fails here at index 1.
    require(c != '#' || i + 1 == request.size(), "request holds one '#', at its end", request);
  }
}

void useScratchHome() {
  // Removed with the process's other statics when it exits.
  static const orv::test::ScratchFolder home("orvdome-fuzz-home");
  setenv("HOME", home.path().c_str(), 1);
}

}  // namespace orv::fuzz
