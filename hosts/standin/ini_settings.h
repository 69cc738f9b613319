// The settings store that the hosts hand to the plug-in: an INI file, read afresh on every
// call so that several hosts share it, and rewritten atomically on every write (a temporary
// file in the same folder, synced, then renamed over the old one), so that a reader sees
// the old file or the new one, never a part. Writers in any process take an flock on
// "<file>.lock" around their read, change and rename, so that no write is lost to another;
// a temporary file left by a writer that was killed is removed by the next write.
//
// A write changes the one line of its key and keeps every other line, comments included.
// Sections and keys are case-sensitive strings. Writes refuse (non-zero, file untouched)
// what the file could not give back unchanged: a section, key or value with a line break,
// a value with leading or trailing blanks or a blank followed by ';' (a comment), a key
// with '=', ':' or ';', a section with ']', names or lines too long for the reader.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "host_services.h"

namespace orv::host {

// $XDG_CONFIG_HOME/orvdome/settings.ini (when set to an absolute path), else
// ~/.config/orvdome/settings.ini with ~ from HOME or else the password database; empty
// when no home directory can be found.
std::string defaultSettingsPath();

// Why the settings file at `path` cannot be used, or empty: it is a folder, it cannot be
// read, or (when `writing`) it or its folder cannot be written or made.
std::string settingsFileProblem(const std::string& path, bool writing);

class IniSettings : public BasicIniUtilInterface {
 public:
  explicit IniSettings(std::string path);

  // The stored value when it is a decimal integer in range, else the default.
  int readInt(const char* section, const char* key, const int& defaultValue) override;
  // 0 on success; non-zero when refused or when the file cannot be written.
  int writeInt(const char* section, const char* key, const int& value) override;
  // Copies the stored text, else the default (empty when null), cut to outSize - 1 bytes
  // and NUL-terminated. Returns 0, or non-zero (nothing written) for a null buffer or a
  // size below 1.
  int readString(const char* section, const char* key, const char* defaultValue, char* out,
                 int outSize) override;
  int writeString(const char* section, const char* key, const char* value) override;

  const std::string& path() const { return path_; }
  // Why the last write failed, for the host to print; empty after a successful write.
  std::string lastError() const;

  // How long a write waits for another program's write of the same file (5 s).
  void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

 private:
  bool lookup(const char* section, const char* key, std::string& value);
  int store(const char* section, const char* key, const std::string& value);

  const std::string path_;
  mutable std::mutex mutex_;
  std::string lastError_;
  std::chrono::milliseconds lockWait_{5000};
};

}  // namespace orv::host
