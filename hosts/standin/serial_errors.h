// Result codes of the host's serial service and their wording for users.
//
// The plug-in passes these codes up unchanged (establishLink) or in the host form
// 0x0105xxxx with the code in the low 16 bits (dome operations), so every code fits in
// 16 bits and none collides with the plug-in's own codes.
#pragma once

#include <string>
#include <string_view>

namespace orv::host {

enum SerialError : int {
  kSerialOk = 0,
  kSerialNotOpen = 4001,            // a call on a closed service
  kSerialPortMissing = 4002,        // no such device (or no name given)
  kSerialPortBusy = 4003,           // another program has the port open
  kSerialNotATty = 4004,            // the path exists but is not a serial device
  kSerialUnsupportedBaud = 4005,    // the baud rate is not a standard rate
  kSerialUnsupportedParity = 4006,  // the parity value is unknown or not available here
  kSerialAccessDenied = 4007,       // no permission to open the device
  kSerialOpenFailed = 4008,         // the device opened but could not be configured, or other
  kSerialBadTcpName = 4009,         // a "TCP" name not of the form TCP:HOST:PORT
  kSerialHostUnknown = 4010,        // the host name cannot be resolved
  kSerialConnectRefused = 4011,     // nothing listens at HOST:PORT
  kSerialConnectTimedOut = 4012,    // no answer to the connection attempt in time
  kSerialConnectFailed = 4013,      // the network or host is unreachable, or other
  kSerialReadFailed = 4014,         // reading failed
  kSerialWriteFailed = 4015,        // writing failed
  kSerialWriteTimedOut = 4016,      // the output did not drain in time
  kSerialDisconnected = 4017,       // the peer closed the link or the device went away
  kSerialBadArgument = 4018,        // a null buffer with a non-zero count, and the like
  kSerialReplayMismatch = 4019,     // replay: the request differs from the recorded one
};

// Words for a code, naming the port where that helps: "the port /dev/ttyUSB0 does not
// exist". Also accepts a code in the host form 0x0105xxxx. Unknown codes give
// "error <code>".
std::string describeSerialError(int code, std::string_view port = {});

// True for the codes above other than kSerialOk (in either form).
bool isSerialError(int code);

}  // namespace orv::host
