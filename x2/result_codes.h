// Result codes the plug-in gives its host. 0 is success; codes of the host's serial service
// are passed up unchanged and are not listed here.
#pragma once

namespace orv::x2 {

constexpr int kOk = 0;
constexpr int kNotConnected = 1;          // the controller link is not open
constexpr int kBadReply = 3;              // empty reply, or another reply code
constexpr int kTimeout = 5;               // nothing received in time (or a first burst too long)
constexpr int kLinkClosed = 200;          // the transport found the link closed
constexpr int kGotoMissed = 206;          // a re-issued goto stopped outside the window again
constexpr int kReplyOverflow = 209;       // a reply grew beyond the reply buffer
constexpr int kNoDialog = 211;            // no dialog loader or no control access
constexpr int kNotLinked = 215;           // the driver is not linked
constexpr int kShutterBatteryLow = 216;   // goto refused: shutter battery below its cut-off
constexpr int kFirmwareRejected = 3017;   // firmware unreadable or not supported
constexpr int kCommandFailed = 0x010500CE;    // command failed or reply unparsable
constexpr int kRefusedRain = 0x01050006;      // the shutter refused to open: raining
constexpr int kRefusedLowBattery = 0x01050007;  // the shutter refused to move: battery low

// The form in which the host receives a controller result.
constexpr int toHostResult(int code) {
  return code == 0 ? 0 : static_cast<int>(0x01050000u | (static_cast<unsigned>(code) & 0xFFFFu));
}

}  // namespace orv::x2
