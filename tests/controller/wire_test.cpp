// The wire's number forms, read and written independently of the process locale.
#include "wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using orv::wire::cutOffHundredths;
using orv::wire::formatAzimuth;
using orv::wire::formatInt;
using orv::wire::formatPanId;
using orv::wire::readDecimal;
using orv::wire::readDigit;
using orv::wire::readHex;
using orv::wire::readInt;
using orv::wire::voltageText;

TEST(Wire, FormatsAzimuthWithTwoDecimals) {
  // The formatter only rounds; it does not bring angles into a circle. So 359.999 becomes 360.00
  // rather than 0.00, and -370 keeps its sign and size.
  const struct {
    double in;
    const char* out;
  } cases[] = {{5, "5.00"},       {123.456, "123.46"}, {-370, "-370.00"}, {0, "0.00"},
               {359.999, "360.00"}, {0.004, "0.00"},  {12.5, "12.50"}};
  for (const auto& c : cases) EXPECT_EQ(formatAzimuth(c.in), c.out) << c.in;
  // Very large values still come out as plain fixed-point digits, never an exponent.
  const std::string huge = formatAzimuth(1e300);
  EXPECT_EQ(huge.find('e'), std::string::npos);
  // The text is several hundred characters long for this value, so the formatter cannot rely on a
  // small fixed buffer.
  EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

TEST(Wire, FormatsIntegersAndPanIds) {
  EXPECT_EQ(formatInt(0), "0");
  EXPECT_EQ(formatInt(-42), "-42");
  EXPECT_EQ(formatInt(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  // Four digits is a minimum width, not a limit: 3 is padded to 0003, while 0x12345 keeps all
  // five. A negative id is written as its unsigned 32-bit pattern, so -1 gives eight F digits.
  EXPECT_EQ(formatPanId(3), "0003");
  EXPECT_EQ(formatPanId(0x1A2B), "1A2B");
  EXPECT_EQ(formatPanId(0x12345), "12345");
  EXPECT_EQ(formatPanId(-1), "FFFFFFFF");
}

TEST(Wire, CutOffRoundsToNearestHundredthAndRefusesWhatDoesNotFit) {
  std::int32_t h = -7;
  // 9.2 has no exact binary form and times 100 comes out just under 920, so cutting off the
  // fraction would give 919. Rounding is what makes this 920.
  EXPECT_TRUE(cutOffHundredths(9.2, h));
  EXPECT_EQ(h, 920);
  EXPECT_TRUE(cutOffHundredths(11.5, h));
  EXPECT_EQ(h, 1150);
  EXPECT_TRUE(cutOffHundredths(-1.0, h));
  EXPECT_EQ(h, -100);
  EXPECT_TRUE(cutOffHundredths(21474836.47, h));  // the largest that fits
  EXPECT_EQ(h, 2147483647);
  EXPECT_TRUE(cutOffHundredths(-21474836.48, h));
  EXPECT_EQ(h, -2147483647 - 1);
  // The refused calls below must leave the output as it is, which the final check for 7 confirms.
  h = 7;
  EXPECT_FALSE(cutOffHundredths(std::nan(""), h));
  // One hundredth beyond the limit gives 2147483648, one more than a signed 32-bit value holds.
  // The range has to be checked before the conversion, because converting an out-of-range double
  // to an integer is undefined in C++.
  EXPECT_FALSE(cutOffHundredths(21474836.48, h));
  EXPECT_FALSE(cutOffHundredths(-21474836.49, h));
  EXPECT_FALSE(cutOffHundredths(3e7, h));
  EXPECT_FALSE(cutOffHundredths(-3e7, h));
  EXPECT_FALSE(cutOffHundredths(std::numeric_limits<double>::infinity(), h));
  EXPECT_EQ(h, 7);
}

TEST(Wire, VoltageTextHasTwoDecimalsAndUnit) {
  EXPECT_EQ(voltageText(12.5), "12.50 V");
  EXPECT_EQ(voltageText(0), "0.00 V");
  EXPECT_EQ(voltageText(-1), "-1.00 V");
}

TEST(Wire, ReadsTheLongestDecimalPrefix) {
  // An exponent counts only when digits follow it, so 1e and 1e+ both read as 1. 0x1A reads as 0
  // because decimal reading stops at the x. 1e39 is refused since it exceeds the range of float,
  // and the words inf and nan are not numbers here.
  const struct {
    const char* in;
    bool ok;
    float value;
  } cases[] = {
      {"123.45", true, 123.45f}, {"  -7.5xyz", true, -7.5f}, {"+2", true, 2.0f},
      {"1e3", true, 1000.0f},    {"1e", true, 1.0f},         {"1e+", true, 1.0f},
      {"2.645", true, 2.645f},   {".5", true, 0.5f},         {"5.", true, 5.0f},
      {"12#", true, 12.0f},      {"", false, 0},             {"abc", false, 0},
      {"-", false, 0},           {".", false, 0},            {"inf", false, 0},
      {"nan", false, 0},         {"infinity", false, 0},     {"1e39", false, 0},
      {"0x1A", true, 0.0f},      {"\t\n 3", true, 3.0f},      {"1.5e+2", true, 150.0f},
      {"25e-1", true, 2.5f},     {"-4E+1#", true, -40.0f},
  };
  for (const auto& c : cases) {
    // The value -99 is expected in no successful case, so finding it afterwards proves that a
    // failed read did not write.
    float v = -99.0f;
    EXPECT_EQ(readDecimal(c.in, v), c.ok) << c.in;
    EXPECT_FLOAT_EQ(v, c.ok ? c.value : -99.0f) << c.in;
  }
}

TEST(Wire, ReadsDecimalIntegersInThirtyTwoBitRange) {
  // Reading stops at the first character that does not fit, so 3.9 gives 3 without rounding.
  // Values out of range are refused, not clamped to the nearest limit.
  const struct {
    const char* in;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"0", true, 0},         {" 42x", true, 42},       {"-17", true, -17},
      {"+5", true, 5},        {"2147483647", true, 2147483647},
      {"-2147483648", true, std::numeric_limits<std::int32_t>::min()},
      {"2147483648", false, 0}, {"99999999999999999999", false, 0},
      {"", false, 0},         {"x1", false, 0},         {"-", false, 0},
      {"3.9", true, 3},
  };
  for (const auto& c : cases) {
    std::int32_t v = -99;
    EXPECT_EQ(readInt(c.in, v), c.ok) << c.in;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.in;
  }
}

TEST(Wire, ReadsASingleDigitAndNothingElse) {
  // This reader is stricter than readInt: after optional leading white space there must be exactly
  // one digit and then the end of the text. Even a trailing blank or a plus sign is refused.
  const struct {
    const char* in;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"0", true, 0},    {" 1", true, 1},   {"2", true, 2},    {"\t9", true, 9},
      {"0x", false, 0},  {"-0", false, 0},  {"10", false, 0},  {"1.0", false, 0},
      {"2x", false, 0},  {"", false, 0},    {"x", false, 0},   {"1 ", false, 0},
      {"+1", false, 0},  {" ", false, 0},
  };
  for (const auto& c : cases) {
    std::int32_t v = -99;
    EXPECT_EQ(readDigit(c.in, v), c.ok) << '"' << c.in << '"';
    EXPECT_EQ(v, c.ok ? c.value : -99) << '"' << c.in << '"';
  }
}

TEST(Wire, ReadsHexadecimalLowThirtyTwoBits) {
  // Too many digits are no error here, unlike in readInt: 123456789 keeps its low 32 bits,
  // 0x23456789, and twenty F digits give -1. A prefix without digits, as in 0x or 0xg, still reads
  // as 0 because its zero is itself a valid digit.
  const struct {
    const char* in;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"abcd", true, 0xABCD},   {"ABCD", true, 0xABCD},   {"0x1A2B", true, 0x1A2B},
      {" 1a2bz", true, 0x1A2B}, {"-1", true, -1},          {"123456789", true, 0x23456789},
      {"0x", true, 0},          {"0xg", true, 0},          {"xyz", false, 0},
      {"", false, 0},           {"FFFFFFFFFFFFFFFFFFFF", true, -1},
  };
  for (const auto& c : cases) {
    std::int32_t v = -99;
    EXPECT_EQ(readHex(c.in, v), c.ok) << c.in;
    EXPECT_EQ(v, c.ok ? c.value : -99) << c.in;
  }
}

}  // namespace
