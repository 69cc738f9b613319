// The dialog description ui/Orv-Dome.ui as the hosts read it, loaded once per test program.
// The program defines ORVDOME_DIALOG_DESCRIPTION as the file's path.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ui_description.h"

namespace orv::host::test {

inline const UiDescription& realDescription() {
  static const UiDescription description = [] {
    auto [d, read] = loadUiDescription(ORVDOME_DIALOG_DESCRIPTION);
    EXPECT_TRUE(read.ok()) << read.words;
    return d;
  }();
  return description;
}

}  // namespace orv::host::test
