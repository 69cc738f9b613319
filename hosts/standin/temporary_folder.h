// A folder of this program's own under the system's temporary folder, for settings that must
// not touch the user's (a demo night, a simulated controller); gone, with all it holds, when
// the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace orv::host {

class TemporaryFolder {
 public:
  // `prefix` starts the folder's name ("orvdome-demo"); path() is empty when none can be made.
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orv::host
