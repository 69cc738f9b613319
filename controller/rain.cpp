// The rain sensor, the rain action, and the one-line status file kept for other programs.
#include <unistd.h>

#include <cstdio>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
constexpr int kTimeoutMs = 500;
constexpr float kRainCheckIntervalS = 10.0f;
}  // namespace

// No link test of its own: without a link the transport's code comes back, the status 1.
int COrvDome::getRainSensorStatus(int& status) {
  status = 1;
  std::string payload;
  const int result = domeCommand("F#", payload, 'F', kTimeoutMs);
  if (result != 0) return result;
  // The sensor reads 0 when dry; anything else, or no number at all, counts as rain.
  std::int32_t reading = 0;
  status = orv::wire::readInt(payload, reading) && reading == 0 ? 1 : 0;
  rainStatus = status;
  return orv::kOk;
}

int COrvDome::getRainAction(int& action) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = domeCommand("n#", payload, 'n', kTimeoutMs);
  if (result != 0) return result;
  std::int32_t value = 0;
  action = orv::wire::readInt(payload, value) ? value : 0;
  return orv::kOk;
}

int COrvDome::setRainAction(const int& action) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  return domeCommand("n" + orv::wire::formatInt(action) + "#", payload, 'n', kTimeoutMs);
}

void COrvDome::enableRainStatusFile(bool enable) { rainStatusFileEnabled = enable; }

void COrvDome::getRainStatusFileName(std::string& path) { path = rainStatusFileName; }

// The new file is written beside the old one and renamed over it, so a reader always finds a
// complete line. The status counts as written only once the rename succeeded; otherwise the
// next check tries again.
void COrvDome::writeRainStatus() {
  if (!rainStatusFileEnabled) return;
  int status = 1;
  getRainSensorStatus(status);  // a failed exchange leaves the preset 1: not raining
  if (status == lastRainStatusWritten) return;
  if (rainStatusFileName.empty()) return;

  // The process id keeps two programs that write the same path off each other's file.
  std::string tempName;
  try {
    tempName = rainStatusFileName + "." +
               orv::wire::formatInt(static_cast<std::int32_t>(getpid())) + ".tmp";
    if (rainStatusFile.is_open()) rainStatusFile.close();
    rainStatusFile.clear();
    rainStatusFile.open(tempName, std::ios::out | std::ios::trunc);
    if (!rainStatusFile.is_open()) return;
    rainStatusFile << "Raining:" << (status == 0 ? "YES" : "NO") << std::endl;
    rainStatusFile.close();
    const bool written = !rainStatusFile.fail();
    if (written && std::rename(tempName.c_str(), rainStatusFileName.c_str()) == 0) {
      lastRainStatusWritten = status;
      return;
    }
  } catch (...) {
    if (rainStatusFile.is_open()) rainStatusFile.close();
  }
  if (!tempName.empty()) std::remove(tempName.c_str());
}

void COrvDome::rainCheck() {
  const orv::TimeStamp now = orv::clock().now();
  if (orv::elapsedSeconds(lastRainStatusCheck, now) > kRainCheckIntervalS) {
    writeRainStatus();
    lastRainStatusCheck = orv::clock().now();
  }
}
