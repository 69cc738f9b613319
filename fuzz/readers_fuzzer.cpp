// The number and field readers of the wire, checked against the C library's readers in the
// "C" locale, the formatters read back through them, and the firmware version parsing fed
// through a scripted "v#" reply.
//
// Input: the whole input is the text for the readers and the firmware payload; its first
// byte is also a separator for parseFields, and its first 8 bytes give the numbers for the
// formatters.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "fuzz_support.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "scripted_serial.h"
#include "wire.h"

namespace {

using orv::fuzz::require;

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the number starts once blanks and one sign are passed.
std::size_t numberStart(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i;
}

void checkDecimal(const std::string& text) {
  float value = 0.0f;
  const bool read = orv::wire::readDecimal(text, value);
  if (read) require(std::isfinite(value), "a decimal reads as a finite number", text);
  // strtof also takes hexadecimal, "inf" and "nan"; the wire has only plain decimals.
  const std::size_t at = numberStart(text);
  if (at >= text.size()) return;
  const char first = text[at];
  const bool plain = (first >= '0' && first <= '9') || first == '.';
  const bool hex = first == '0' && at + 1 < text.size() && (text[at + 1] | 0x20) == 'x';
  if (!plain) {
    require(!read, "a decimal starts with a digit or a point", text);
    return;
  }
  if (hex) return;
  errno = 0;
  char* end = nullptr;
  const float reference = std::strtof(text.c_str(), &end);
  if (end == text.c_str()) {
    require(!read, "what strtof cannot read is not a decimal", text);
    return;
  }
  if (errno == ERANGE || !std::isfinite(reference)) return;  // range edges differ by design
  // The C reader stops at a NUL; the wire reader reads past it only for digits, and a NUL
  // is never a digit, so both read the same prefix.
  require(read, "what strtof reads is a decimal", text);
  require(value == reference, "the decimal equals strtof's", text);
}

void checkInt(const std::string& text) {
  std::int32_t value = 0;
  const bool read = orv::wire::readInt(text, value);
  errno = 0;
  char* end = nullptr;
  const long long reference = std::strtoll(text.c_str(), &end, 10);
  const bool expected =
      end != text.c_str() && errno == 0 && reference >= INT32_MIN && reference <= INT32_MAX;
  require(read == expected, "readInt accepts what strtoll reads in range", text);
  if (read) require(value == reference, "readInt equals strtoll", text);
}

void checkHex(const std::string& text) {
  std::int32_t value = 0;
  const bool read = orv::wire::readHex(text, value);
  char* end = nullptr;
  const long long reference = std::strtoll(text.c_str(), &end, 16);
  require(read == (end != text.c_str()), "readHex accepts what strtoll reads", text);
  if (read)
    require(value == static_cast<std::int32_t>(static_cast<std::uint32_t>(reference)),
            "readHex gives strtoll's low 32 bits", text);
}

void checkFields(COrvDome& dome, const std::string& text, char separator) {
  std::vector<std::string> fields{"stale"};
  const int result = dome.parseFields(text, fields, separator);
  require(result == (text.empty() ? orv::kCommandFailed : orv::kOk), "parseFields fails on empty");
  require(text.empty() == fields.empty(), "a text gives at least one field");
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].find(separator) != std::string::npos) require(false, "a field has no separator");
    joined += (i ? std::string(1, separator) : "") + fields[i];
  }
  std::string expected = text;
  if (!expected.empty() && expected.back() == separator) expected.pop_back();
  require(joined == expected, "the fields join to the text less a trailing separator", text);
}

void checkFormatters(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[8] = {};
  if (size > 0) std::memcpy(bytes, data, std::min<std::size_t>(size, sizeof bytes));
  std::int32_t i = 0;
  std::memcpy(&i, bytes, sizeof i);
  std::int32_t back = 0;
  require(orv::wire::readInt(orv::wire::formatInt(i), back) && back == i, "integers round-trip");
  require(orv::wire::readHex(orv::wire::formatPanId(i), back) && back == i, "PAN IDs round-trip");

  double d = 0.0;
  std::memcpy(&d, bytes, sizeof d);
  if (!std::isfinite(d)) return;
  const std::string az = orv::wire::formatAzimuth(d);
  const std::size_t point = az.find('.');
  require(point != std::string::npos && point + 3 == az.size(), "an azimuth has two decimals", az);
  float read = 0.0f;
  if (std::fabs(d) < 1e30) {
    require(orv::wire::readDecimal(az, read), "an azimuth reads back", az);
    const double tolerance = 0.005 + std::fabs(d) * 1.2e-7;
    require(std::fabs(static_cast<double>(read) - d) <= tolerance, "an azimuth reads back", az);
  }
  std::int32_t hundredths = 0;
  if (orv::wire::cutOffHundredths(d, hundredths))
    require(std::fabs(hundredths - d * 100.0) <= 0.5, "a cut-off is its nearest hundredths");
}

// The firmware payload as the transport hands it over, and what getFirmwareVersion makes of it.
void checkFirmware(const std::string& text) {
  orv::test::FakeClock clock;
  orv::test::ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe(dome).attach(&serial);
  const std::string reply = "v" + text + "#";
  serial.reply(reply);
  std::string version = "stale";
  float number = -1.0f;
  const int result = dome.getFirmwareVersion(version, number);
  require(serial.requests.size() == 1 && serial.requests[0] == "v#", "one firmware query");
  if (reply.size() > 256) {
    require(result == orv::kCommandFailed && version == "stale", "an overlong reply fails");
    return;
  }
  require(result == orv::kOk || result == orv::kCommandFailed, "firmware results");
  // The transport keeps the bytes before the final '#', up to a NUL.
  const std::string kept = reply.substr(0, reply.size() - 1);
  const std::string payload = std::string(kept.c_str()).substr(1);
  if (payload.empty()) {
    require(result == 0 && version == "N/A" && number == 0.0f, "an empty firmware is N/A");
    return;
  }
  require(version == payload, "the firmware text is the payload", payload);
  const std::string first = payload.substr(0, payload.find('v'));
  if (first.empty()) {
    require(result == orv::kCommandFailed && number == 0.0f, "an empty version field fails");
    return;
  }
  require(result == orv::kOk, "a version field is read", payload);
  // The first part, a point, and the other parts run together; a trailing point makes no
  // part of its own.
  std::string parts = first;
  if (parts.back() == '.') parts.pop_back();
  const std::size_t point = parts.find('.');
  if (point == std::string::npos) {
    require(number == 0.0f, "a version without a second part reads 0", payload);
    return;
  }
  std::string numberText = parts.substr(0, point + 1);
  for (const char c : parts.substr(point + 1))
    if (c != '.') numberText += c;
  float expected = 0.0f;
  if (!orv::wire::readDecimal(numberText, expected)) expected = 0.0f;
  require(number == expected, "the version number joins its parts", payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkDecimal(text);
  checkInt(text);
  checkHex(text);
  static COrvDome dome;  // parseFields keeps no state
  for (const char separator : {',', 'v', '.', size ? text[0] : '#'})
    checkFields(dome, text, separator);
  checkFormatters(data, size);
  checkFirmware(text);
  return 0;
}
