// Numbers as they travel on the controller's wire. Everything here is independent of the
// process locale: the controller always speaks '.' as the decimal point.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::wire {

// Fixed-point with exactly two decimals, rounded to the nearest hundredth: 5 -> "5.00",
// 123.456 -> "123.46", -370 -> "-370.00". Callers refuse NaN and infinities beforehand.
std::string formatAzimuth(double degrees);

// Decimal with a leading '-' when negative and no leading zeros.
std::string formatInt(std::int32_t value);

// A battery cut-off in hundredths of a volt, rounded to the nearest integer (9.2 -> 920).
// False when the volts are NaN or their hundredfold does not fit a signed 32-bit integer.
bool cutOffHundredths(double volts, std::int32_t& hundredths);

// Uppercase hexadecimal, at least four digits, zero-filled: 3 -> "0003", 0x1A2B -> "1A2B".
// The value is written as its unsigned 32-bit pattern.
std::string formatPanId(std::int32_t panId);

// Fixed-point with two decimals followed by " V" (12.5 -> "12.50 V").
std::string voltageText(double volts);

// Leading white space, then the longest prefix that forms a decimal floating-point number
// (sign, digits, optional '.' and fraction, optional exponent), read in single precision.
// False when there is no such prefix or it lies outside the single-precision range.
bool readDecimal(std::string_view text, float& value);

// Leading white space, optional sign, decimal digits. False without digits or outside the
// signed 32-bit range.
bool readInt(std::string_view text, std::int32_t& value);

// Leading white space, then exactly one decimal digit and nothing after it. For the replies
// that carry a single-digit state, where a garbled payload must not pass as a number.
bool readDigit(std::string_view text, std::int32_t& value);

// Leading white space, optional sign, optional "0x", hexadecimal digits in either case, read
// as a 64-bit integer (saturating on overflow); the value is its low 32 bits. False without
// digits.
bool readHex(std::string_view text, std::int32_t& value);

}  // namespace orv::wire
