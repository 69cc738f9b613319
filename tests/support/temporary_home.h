// A fresh folder as HOME for the lifetime of the object; the previous HOME comes back and the
// folder is removed.
#pragma once

#include "environment.h"
#include "scratch_folder.h"

namespace orv::test {

class TemporaryHome : public ScratchFolder {
 public:
  TemporaryHome() : ScratchFolder("orvdome-home") { setVariable("HOME", path().string().c_str()); }

 private:
  // Saved before the constructor's body sets HOME; put back before the folder goes.
  SavedVariable previous_{"HOME"};
};

}  // namespace orv::test
