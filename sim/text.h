// Numbers as the simulated controller reads and writes them on its wire: always '.' as the
// decimal point, whatever the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::sim {

// Fixed-point with two decimals, rounded to the nearest hundredth: 5 -> "5.00".
std::string fixed2(double value);

// An azimuth in [0, 360) with two decimals; 359.996 gives "0.00", never "360.00".
std::string azimuthText(double degrees);

// Uppercase hexadecimal, at least four digits: 3 -> "0003".
std::string hex4(std::uint32_t value);

// Strict readers: the whole text must be the number. They refuse NaN, infinities, a '+',
// blanks and anything after the number.
bool parseDecimal(std::string_view text, double& value);
bool parseInt(std::string_view text, std::int32_t& value);
// One to eight hexadecimal digits in either case, no sign, no "0x".
bool parseHex(std::string_view text, std::uint32_t& value);

// Reduces any finite azimuth into [0, 360).
double wrapDegrees(double degrees);

// Non-printable bytes as \xNN, for log lines.
std::string printable(std::string_view bytes);

}  // namespace orv::sim
