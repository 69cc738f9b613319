// A fresh folder as HOME for the lifetime of the object; the previous HOME comes back and the
// folder is removed.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "scratch_folder.h"

namespace orv::test {

class TemporaryHome : public ScratchFolder {
 public:
  TemporaryHome() : ScratchFolder("orvdome-home") {
    if (const char* old = std::getenv("HOME")) previous_ = old;
    setenv("HOME", path().c_str(), 1);
  }
  ~TemporaryHome() {
    if (previous_)
      setenv("HOME", previous_->c_str(), 1);
    else
      unsetenv("HOME");
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace orv::test
