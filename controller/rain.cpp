// The rain sensor, the rain action, and the one-line status file kept for other programs.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
constexpr int kTimeoutMs = 500;
constexpr float kRainCheckIntervalS = 10.0f;
// As many links as the system itself follows before it gives up on a loop.
constexpr int kMaxLinks = 40;

// The file that a path names once its links are followed, also when that file does not
// exist yet.
std::string followLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path target = path;
  std::error_code error;
  for (int i = 0; i < kMaxLinks && fs::is_symlink(target, error); ++i) {
    const fs::path link = fs::read_symlink(target, error);
    if (error) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target.string();
}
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

  std::string tempName;
  try {
    // A status file that is a link is updated where the link points, as a plain write
    // would, so the link itself stays in place.
    const std::string target = followLinks(rainStatusFileName);
    // The process id keeps two programs that write the same path off each other's file.
    tempName = target + "." + orv::wire::formatInt(static_cast<std::int32_t>(getpid())) + ".tmp";
    if (rainStatusFile.is_open()) rainStatusFile.close();
    rainStatusFile.clear();
    rainStatusFile.open(tempName, std::ios::out | std::ios::trunc);
    if (!rainStatusFile.is_open()) return;
    rainStatusFile << "Raining:" << (status == 0 ? "YES" : "NO") << std::endl;
    rainStatusFile.close();
    const bool written = !rainStatusFile.fail();
    if (written && std::rename(tempName.c_str(), target.c_str()) == 0) {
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
