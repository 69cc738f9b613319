// A fresh folder of its own under the system's temporary folder, removed with everything in it
// when the object goes. Plain C++ and POSIX (or Windows), so the benchmarks and the soak use it too.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace orv::test {

class ScratchFolder {
 public:
  // `prefix` tells whose folder it is in a listing; mkdtemp makes the name unique, so suites
  // running at once never share one. Throws std::system_error when no folder can be made.
  explicit ScratchFolder(const std::string& prefix = "orvdome-test") {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
#if defined(_WIN32)
    // No mkdtemp: a random name that create_directory finds free is as good.
    std::random_device random;
    bool made = false;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
      name.resize(name.size() - 6);
      for (int i = 0; i < 6; ++i) name += "0123456789abcdefghijklmnopqrstuvwxyz"[random() % 36];
      std::error_code error;
      made = std::filesystem::create_directory(name, error);
    }
    if (!made) throw std::system_error(EEXIST, std::generic_category(), "cannot make " + name);
#else
    if (!::mkdtemp(name.data()))
      throw std::system_error(errno, std::generic_category(), "cannot make the folder " + name);
#endif
    path_ = name;
  }
  ~ScratchFolder() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // A test may have taken the owner's rights away from a folder to see a refusal; give them
    // back on the way down so that nothing is left behind.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::recursive_directory_iterator it(path_, ignored), end;
    while (!ignored && it != end) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      it.increment(ignored);
    }
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder, as the interfaces that take text want it.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace orv::test
