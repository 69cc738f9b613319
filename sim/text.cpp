/*
 * Converts between numbers and wire text using integer arithmetic and std::from_chars, neither of
 * which consults the locale. The parsers write their output argument only on success, so a
 * caller's value survives bad input. Azimuths are wrapped first and rounded second, which is why
 * azimuthText() has to wrap once more.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orv::sim {

std::string fixed2(double value) {
  // The sign comes from the rounded value, so -0.004 gives "0.00" and not "-0.00".
  long long hundredths = std::llround(value * 100.0);
  std::string text = hundredths < 0 ? "-" : "";
  // Negating as unsigned is defined even for the smallest long long, whose magnitude does not fit
  // the signed type.
  unsigned long long magnitude =
      hundredths < 0 ? 0ULL - static_cast<unsigned long long>(hundredths) : hundredths;
  text += std::to_string(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

std::string azimuthText(double degrees) {
  // 359.996 rounds to 36000 hundredths, and the remainder brings that back to 0.
  long long hundredths = std::llround(wrapDegrees(degrees) * 100.0) % 36000;
  return fixed2(static_cast<double>(hundredths) / 100.0);
}

std::string hex4(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(value));
  return buffer;
}

bool parseDecimal(std::string_view text, double& value) {
  if (text.empty()) return false;
  double parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  if (ec != std::errc() || ptr != end || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool parseInt(std::string_view text, std::int32_t& value) {
  if (text.empty()) return false;
  std::int32_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  if (ec != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

bool parseHex(std::string_view text, std::uint32_t& value) {
  // Eight hexadecimal digits are exactly 32 bits, so a longer text is refused even if its extra
  // digits are leading zeros.
  if (text.empty() || text.size() > 8 || text[0] == '-') return false;
  std::uint32_t parsed = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, parsed, 16);
  if (ec != std::errc() || ptr != end) return false;
  value = parsed;
  return true;
}

double wrapDegrees(double degrees) {
  double wrapped = std::fmod(degrees, 360.0);
  if (wrapped < 0) wrapped += 360.0;
  // fmod keeps the sign of its input, so -90 becomes 270 above. A tiny negative such as -1e-20
  // plus 360 rounds to exactly 360, which must become 0 to stay in range.
  return wrapped >= 360.0 ? 0.0 : wrapped;
}

std::string printable(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    // The backslash is escaped as well, so a literal \x0D in the input cannot be confused with an
    // escaped carriage return.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    }
  }
  return out;
}

}  // namespace orv::sim
