// The INDI driver's hold on the real plug-in, loaded and linked to a simulator's port.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "plugin_dome.h"

namespace orv::indi::test {

// Null, with a test failure, when the plug-in cannot be loaded or linked.
inline std::unique_ptr<PluginDome> linkedPlugin(const std::string& settingsPath,
                                                const std::string& port,
                                                std::unique_ptr<SerXInterface> serial = nullptr) {
  PluginDome::Options options;
  options.pluginPath = ORVDOME_PLUGIN_PATH;
  options.settingsPath = settingsPath;
  options.serial = std::move(serial);
  std::string error;
  std::unique_ptr<PluginDome> dome = PluginDome::load(std::move(options), error);
  EXPECT_NE(dome, nullptr) << error;
  if (!dome) return nullptr;
  std::string words;
  EXPECT_EQ(dome->link(port, words), 0) << words;
  return dome;
}

}  // namespace orv::indi::test
