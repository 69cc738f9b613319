/*
 * Puts a serial result code into words for the user and tells whether a code is one of the serial
 * service's own. Both public functions first pass the code through plainCode, so a failure reads
 * the same whether it came up unchanged or in the host form. They keep no state between calls.
 */
#include "serial_errors.h"

namespace orv::host {
namespace {

// The plug-in reports a failed dome operation as 0x0105xxxx with the code in the low bits.
int plainCode(int code) {
  // The upper half decides: 0x01050FB1 gives 0x0FB1, which is 4017 or kSerialDisconnected, while
  // 4017 itself and a negative code such as -1 come back unchanged.
  const unsigned value = static_cast<unsigned>(code);
  return (value & 0xFFFF0000u) == 0x01050000u ? static_cast<int>(value & 0xFFFFu) : code;
}

std::string thePort(std::string_view port) {
  return port.empty() ? std::string("the port") : "the port " + std::string(port);
}

}  // namespace

bool isSerialError(int code) {
  // A range test, so it holds only while the codes run without foreign values between these two
  // ends; a code added after the last one needs the upper bound moved. kSerialOk lies below the
  // range, also as 0x01050000.
  const int plain = plainCode(code);
  return plain >= kSerialNotOpen && plain <= kSerialReplayMismatch;
}

std::string describeSerialError(int code, std::string_view port) {
  switch (plainCode(code)) {
    case kSerialOk:
      return "no error";
    case kSerialNotOpen:
      return thePort(port) + " is not open";
    case kSerialPortMissing:
      // One code covers two cases, and the empty name tells them apart.
      return port.empty() ? "no port name was given" : thePort(port) + " does not exist";
    case kSerialPortBusy:
      return thePort(port) + " is busy: another program has it open";
    case kSerialNotATty:
      return port.empty() ? "the port is not a serial device"
                          : std::string(port) + " is not a serial device";
    case kSerialUnsupportedBaud:
      return "the baud rate is not supported by " + thePort(port);
    case kSerialUnsupportedParity:
      return "the parity is not supported by " + thePort(port);
    case kSerialAccessDenied:
      return "no permission to open " + thePort(port) +
             " (is the user in the group that owns it, e.g. dialout?)";
    case kSerialOpenFailed:
      return thePort(port) + " could not be opened or configured";
    case kSerialBadTcpName:
      return port.empty()
                 ? "a network port is named TCP:HOST:PORT, e.g. TCP:192.168.1.50:2323"
                 : std::string(port) + " is not a network port name of the form TCP:HOST:PORT";
    case kSerialHostUnknown:
      return "the host name of " + thePort(port) + " cannot be resolved";
    case kSerialConnectRefused:
      return "the connection to " + thePort(port) + " was refused: nothing listens there";
    case kSerialConnectTimedOut:
      return "the connection to " + thePort(port) + " timed out";
    case kSerialConnectFailed:
      return "the connection to " + thePort(port) + " failed: the network or host is unreachable";
    case kSerialReadFailed:
      return "reading from " + thePort(port) + " failed";
    case kSerialWriteFailed:
      return "writing to " + thePort(port) + " failed";
    case kSerialWriteTimedOut:
      return thePort(port) + " did not take the data in time";
    case kSerialDisconnected:
      return "the link through " + thePort(port) +
             " was lost: the peer closed it or the device went away";
    case kSerialBadArgument:
      return "a serial call was given a bad argument";
    case kSerialReplayMismatch:
      return "the replayed session differs from the recorded one";
    default:
      // Prints the code as it was passed, not the stripped one: 0x01050005 reads "error 17104901".
      return "error " + std::to_string(code);
  }
}

}  // namespace orv::host
