/*
 * Turns numbers into the text that requests carry and reads them back out of reply payloads. The
 * readers share one pattern: skip leading blanks, check the text, and write the output only on
 * success, so after a false return the caller's value is unchanged. Except for readDigit, they
 * stop at the first character that cannot belong to the number and ignore the rest. Nothing is
 * kept between calls, and the conversions do not depend on the process locale.
 */
#include "wire.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace orv::wire {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The -1 doubles as the end-of-number test in readHex, which loops while the result is not
// negative.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::size_t skipBlanks(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  return i;
}

std::string fixedTwoDecimals(double value) {
  // Large enough for any finite double in fixed notation.
  char buffer[400];
  // The longest finite result has 309 integer digits, a sign, a point and two decimals, 313
  // characters. NaN and infinities are no error here: they come out as words, so a caller that
  // needs a number must refuse them first.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return "0.00";
  return std::string(buffer, r.ptr);
}

}  // namespace

std::string formatAzimuth(double degrees) { return fixedTwoDecimals(degrees); }

std::string formatInt(std::int32_t value) {
  // The longest value, "-2147483648", takes 11 characters, so the conversion cannot run out of
  // room.
  char buffer[16];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

bool cutOffHundredths(double volts, std::int32_t& hundredths) {
  // Rounding matters because the product can land just below the whole number: 0.29 * 100.0 is
  // 28.999..., which the cast alone would cut to 28.
  const double scaled = std::round(volts * 100.0);
  // Checked before the cast, since converting an out-of-range double to an integer is undefined.
  if (!(scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        scaled <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
    return false;  // NaN fails both comparisons
  hundredths = static_cast<std::int32_t>(scaled);
  return true;
}

std::string formatPanId(std::int32_t panId) {
  char buffer[16];
  const auto r =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(panId), 16);
  std::string digits(buffer, r.ptr);
  for (char& c : digits)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  // Pads only: 0x1A becomes "001A", while a longer value keeps its digits, so -1 gives "FFFFFFFF".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

std::string voltageText(double volts) { return fixedTwoDecimals(volts) + " V"; }

bool readDecimal(std::string_view text, float& value) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t numberStart = i;
  // Counts digits on both sides of the point, so ".5" and "5." are numbers but "." is not.
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  // An exponent counts only when at least one digit follows its letter and sign.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    // Looks ahead with j and moves i only for a complete exponent, so "2.5e" reads as 2.5.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) ++j;
      i = j;
    }
  }
  // from_chars takes no '+': the sign was read above and is applied here.
  float magnitude = 0.0f;
  const char* first = text.data() + numberStart;
  const char* last = text.data() + i;
  const auto r = std::from_chars(first, last, magnitude, std::chars_format::general);
  // A value outside float's range, such as "1e99", is refused here.
  if (r.ec != std::errc() || r.ptr != last) return false;
  if (std::isinf(magnitude)) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

bool readDigit(std::string_view text, std::int32_t& value) {
  const std::size_t i = skipBlanks(text);
  // Exactly one character must remain after the blanks, which also keeps the index in range for
  // empty text.
  if (i + 1 != text.size() || !isDigit(text[i])) return false;
  value = text[i] - '0';
  return true;
}

bool readInt(std::string_view text, std::int32_t& value) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t magnitude = 0;
  std::size_t digits = 0;
  bool overflow = false;
  for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
    if (!overflow) {
      magnitude = magnitude * 10 + (text[i] - '0');
      // The limit is one above the largest int32 so that "-2147483648" survives; the signed check
      // below refuses the positive form. Once the flag is set the multiplication stops, so long
      // digit runs cannot overflow the 64-bit value.
      if (magnitude > 2147483648LL) overflow = true;
    }
  }
  if (digits == 0 || overflow) return false;
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<std::int32_t>::max() ||
      signedValue < std::numeric_limits<std::int32_t>::min())
    return false;
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

bool readHex(std::string_view text, std::int32_t& value) {
  std::size_t i = skipBlanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" is a prefix only when a hexadecimal digit follows it; otherwise the 0 is the number.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      hexDigit(text[i + 2]) >= 0)
    i += 2;
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  bool overflow = false;
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i, ++digits) {
    // Tested before the shift, which would otherwise push the top four bits out.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
    if (!overflow) magnitude = (magnitude << 4) | static_cast<std::uint64_t>(hexDigit(text[i]));
  }
  if (digits == 0) return false;
  // Saturate like a 64-bit signed read: out-of-range values clamp to its limits.
  std::int64_t result;
  if (negative) {
    result = (overflow || magnitude > 0x8000000000000000ULL)
                 ? std::numeric_limits<std::int64_t>::min()
                 : static_cast<std::int64_t>(0 - magnitude);
  } else {
    result = (overflow || magnitude > 0x7FFFFFFFFFFFFFFFULL)
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(magnitude);
  }
  // Keeps the low 32 bits: "FFFFFFFF" gives -1, and so does a value clamped to the positive limit.
  // Unlike readInt, a number too large is therefore not reported as a failure.
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(result)));
  return true;
}

}  // namespace orv::wire
