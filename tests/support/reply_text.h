// Numbers as a fake controller writes them into its replies. Written here on their own, not
// with the plug-in's wire formatters, so that a mistake in those cannot hide in both sides.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>

namespace orv::test {

// Degrees with two decimals, always with a '.' whatever the locale: 12.5 -> "12.50".
inline std::string degreesText(double value) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
  return std::string(text, end.ptr);
}

// A PAN ID as four upper-case hexadecimal digits: 0x1a2b -> "1A2B".
inline std::string panIdText(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value) & 0xFFFFu);
  return text;
}

}  // namespace orv::test
