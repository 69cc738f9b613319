// The error numbers an Alpaca client reads in "ErrorNumber", in one table that the README's
// table follows. The first group is ASCOM's own; the 0x500 group is this driver's, for what
// the controller or a motion did.
#pragma once

namespace orv::alpaca {

constexpr int kNotImplemented = 0x400;
constexpr int kInvalidValue = 0x401;
constexpr int kValueNotSet = 0x402;
constexpr int kNotConnected = 0x407;
constexpr int kInvalidWhileParked = 0x408;
constexpr int kInvalidOperation = 0x40B;
constexpr int kActionNotImplemented = 0x40C;

// Driver errors: the reason follows in words in "ErrorMessage".
constexpr int kControllerFailed = 0x500;  // no answer, a wrong answer, or the port failed
constexpr int kMotionFailed = 0x501;      // a motion ended away from where it was sent
constexpr int kMotionTimedOut = 0x502;    // a motion did not end in time: the dome was stopped
constexpr int kLinkFailed = 0x503;        // the plug-in could not link to the controller

struct AscomError {
  int number;
  const char* name;  // ASCOM's name; empty for the driver's own numbers
};

// Every number a member may answer with.
constexpr AscomError kAscomErrors[] = {
    {kNotImplemented, "NotImplemented"},
    {kInvalidValue, "InvalidValue"},
    {kValueNotSet, "ValueNotSet"},
    {kNotConnected, "NotConnected"},
    {kInvalidWhileParked, "InvalidWhileParked"},
    {kInvalidOperation, "InvalidOperation"},
    {kActionNotImplemented, "ActionNotImplemented"},
    {kControllerFailed, ""},
    {kMotionFailed, ""},
    {kMotionTimedOut, ""},
    {kLinkFailed, ""},
};

}  // namespace orv::alpaca
