// Numbers on the wire do not follow the process locale: a host running with a decimal-comma
// locale still sends and reads '.' as the decimal point.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "scratch_folder.h"
#include "result_codes.h"
#include "scripted_serial.h"
#include "wire.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVDOME_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVDOME_LEAK_CHECKED 1
#endif
#endif
#ifdef ORVDOME_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

namespace fs = std::filesystem;
using orv::test::FakeClock;
using orv::test::ScriptedSerial;

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Switches the whole process, C library and C++ streams, to a German locale, compiling one
// into a temporary folder when the system has none; everything returns to "C" afterwards.
class DecimalCommaLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (const char* path = std::getenv("LOCPATH")) savedLocPath = path;
    if (std::setlocale(LC_ALL, kCommaLocale)) {
      std::setlocale(LC_ALL, "C");
      return;
    }
    folder.emplace("orvdome-locale");
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + folder->file(kCommaLocale) + "' >/dev/null 2>&1";
    // localedef exits non-zero for mere warnings; whether setlocale takes it is what counts.
    (void)std::system(command.c_str());
    setenv("LOCPATH", folder->path().c_str(), 1);
  }

  static void TearDownTestSuite() {
    if (savedLocPath)
      setenv("LOCPATH", savedLocPath->c_str(), 1);
    else
      unsetenv("LOCPATH");
    folder.reset();
  }

  void SetUp() override {
    if (!std::setlocale(LC_ALL, kCommaLocale))
      GTEST_SKIP() << "no decimal-comma locale: " << kCommaLocale
                   << " is not installed and localedef could not make it";
    try {
      globalCppLocale(kCommaLocale);
    } catch (const std::runtime_error&) {
      std::setlocale(LC_ALL, "C");
      GTEST_SKIP() << "the C++ library does not accept the locale " << kCommaLocale;
    }
    // The trap is armed: the C library now writes a decimal comma.
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    ASSERT_STREQ(text, "1,50");
    probe.attach(&serial);
  }

  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
  }

  // The C library keeps one allocation per named C++ locale made while LOCPATH is set; it is
  // its own, not ours, so the leak checker is told to look away.
  static void globalCppLocale(const char* name) {
#ifdef ORVDOME_LEAK_CHECKED
    struct LeaksIgnored {
      LeaksIgnored() { __lsan_disable(); }
      ~LeaksIgnored() { __lsan_enable(); }
    } ignored;
#endif
    std::locale::global(std::locale(name));
  }

  static inline std::optional<orv::test::ScratchFolder> folder;
  static inline std::optional<std::string> savedLocPath;

  FakeClock clock;
  ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

TEST_F(DecimalCommaLocale, WireNumbersKeepTheDecimalPoint) {
  EXPECT_EQ(orv::wire::formatAzimuth(123.456), "123.46");
  EXPECT_EQ(orv::wire::voltageText(12.5), "12.50 V");
  float value = 0.0f;
  ASSERT_TRUE(orv::wire::readDecimal("123.45", value));
  EXPECT_FLOAT_EQ(value, 123.45f);
  // A comma is not a decimal point on the wire: reading stops in front of it.
  ASSERT_TRUE(orv::wire::readDecimal("123,45", value));
  EXPECT_FLOAT_EQ(value, 123.0f);
}

TEST_F(DecimalCommaLocale, ControllerExchangesKeepTheDecimalPoint) {
  serial.reply("g123.45#").reply("k998,950#").reply("v2.645#");
  double az = 0.0;
  ASSERT_EQ(dome.getDomeAz(az), orv::kOk);
  EXPECT_DOUBLE_EQ(az, static_cast<double>(123.45f));

  BatteryLevels levels;
  ASSERT_EQ(dome.getBatteryLevels(levels), orv::kOk);
  EXPECT_DOUBLE_EQ(levels.domeVolts, 9.98);
  EXPECT_DOUBLE_EQ(levels.domeCutOff, 9.5);

  std::string version;
  float number = 0.0f;
  ASSERT_EQ(dome.getFirmwareVersion(version, number), orv::kOk);
  EXPECT_FLOAT_EQ(number, 2.645f);

  // A goto: the shutter presence query comes first, then the azimuth as the wire has it.
  serial.requests.clear();
  serial.responder = [](const std::string& request) -> ScriptedSerial::Bursts {
    if (request == "o#") return {"o0#"};
    return {std::string(1, request[0]) + "#"};
  };
  EXPECT_EQ(dome.gotoAzimuth(123.456), orv::kOk);
  EXPECT_EQ(serial.requests.back(), "g123.46#");
}

}  // namespace
