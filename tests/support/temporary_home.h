// A fresh folder as HOME for the lifetime of the object; the previous HOME comes back and the
// folder is removed.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace orv::test {

class TemporaryHome {
 public:
  TemporaryHome() {
    std::random_device random;
    do {
      dir = std::filesystem::temp_directory_path() /
            ("orv-home-" + std::to_string(getpid()) + "-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir));
    if (const char* old = std::getenv("HOME")) previous = old;
    setenv("HOME", dir.c_str(), 1);
  }
  ~TemporaryHome() {
    if (previous)
      setenv("HOME", previous->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  std::filesystem::path dir;

 private:
  std::optional<std::string> previous;
};

}  // namespace orv::test
