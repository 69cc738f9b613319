// The rain sensor, the rain action, and the one-line status file kept for other programs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
#if defined(_WIN32)
// Windows' open() has no O_NOFOLLOW (links there need a privilege) and says O_CLOEXEC as
// O_NOINHERIT; without O_BINARY it would write "\n" as CR LF.
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_BINARY | O_NOINHERIT;
#else
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
#endif
constexpr float kRainCheckIntervalS = 10.0f;
// As many links as the system itself follows before it gives up on a loop.
constexpr int kMaxLinks = 40;
// Names are 64 random bits: a clash is already a sign that someone is guessing.
constexpr int kCreateAttempts = 8;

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

// A name beside the target that nobody can guess, so that nobody can plant a link or a file
// under it beforehand.
std::string temporaryName(const std::string& target) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = target + ".";
  for (int i = 0; i < 4; ++i) {
    unsigned bits = random();
    for (int j = 0; j < 4; ++j, bits >>= 4) name += kHex[bits & 0xFu];
  }
  return name + ".tmp";
}

// Creates the temporary file only if nothing of that name exists, never through a link, with
// the permissions of the file it will replace (so a file kept private stays private). -1 when
// it cannot be made; `name` is then empty.
int createTemporary(const std::string& target, std::string& name) {
#if !defined(_WIN32)
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
#endif
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    name = temporaryName(target);
    const int fd = ::open(name.c_str(), kCreateFlags, 0666);
    if (fd >= 0) {
#if !defined(_WIN32)
      if (replacing) ::fchmod(fd, old.st_mode & 0777);
#endif
      return fd;
    }
    if (errno != EEXIST) break;
  }
  name.clear();
  return -1;
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

// No link test of its own: without a link the transport's code comes back, the status 1.
int COrvDome::getRainSensorStatus(int& status) {
  status = kNotRaining;
  std::string payload;
  const int result = query("F#", payload);
  if (result != 0) return result;
  // The sensor reads 0 when dry; anything else, or no number at all, counts as rain.
  std::int32_t reading = 0;
  status = orv::wire::readInt(payload, reading) && reading == 0 ? kNotRaining : kRaining;
  rainStatus = status;
  return orv::kOk;
}

int COrvDome::getRainAction(int& action) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = query("n#", payload);
  if (result != 0) return result;
  std::int32_t value = 0;
  action = orv::wire::readInt(payload, value) ? value : 0;
  return orv::kOk;
}

int COrvDome::setRainAction(const int& action) {
  if (!connected) return orv::kNotConnected;
  return command("n" + orv::wire::formatInt(action) + "#");
}

void COrvDome::enableRainStatusFile(bool enable) { rainStatusFileEnabled = enable; }

void COrvDome::getRainStatusFileName(std::string& path) { path = rainStatusFileName; }

// The new file is written beside the old one and renamed over it, so a reader always finds a
// complete line. The status counts as written only once the rename succeeded; otherwise the
// next check tries again.
void COrvDome::writeRainStatus() {
  if (!rainStatusFileEnabled) return;
  int status = kNotRaining;
  // A sensor that did not answer gave no reading: the file keeps what it says.
  if (getRainSensorStatus(status) != orv::kOk) return;
  if (status == lastRainStatusWritten) return;
  if (rainStatusFileName.empty()) return;

  std::string tempName;
  try {
    // A status file that is a link is updated where the link points, as a plain write
    // would, so the link itself stays in place.
    const std::string target = followLinks(rainStatusFileName);
    const int fd = createTemporary(target, tempName);
    if (fd < 0) return;
    const std::string line = status == kRaining ? "Raining:YES\n" : "Raining:NO\n";
    const bool wrote = writeAll(fd, line);
    const bool closed = ::close(fd) == 0;
    // std::rename fails on Windows when the target exists; this one replaces it there too.
    std::error_code renamed;
    if (wrote && closed) std::filesystem::rename(tempName, target, renamed);
    if (wrote && closed && !renamed) {
      lastRainStatusWritten = status;
      return;
    }
  } catch (...) {
  }
  if (!tempName.empty()) ::unlink(tempName.c_str());
}

void COrvDome::rainCheck() {
  const orv::TimeStamp now = orv::clock().now();
  if (orv::elapsedSeconds(lastRainStatusCheck, now) > kRainCheckIntervalS) {
    writeRainStatus();
    lastRainStatusCheck = orv::clock().now();
  }
}
