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
  auto [dome, loaded] = PluginDome::load(std::move(options));
  EXPECT_TRUE(loaded.ok()) << loaded.words;
  if (!dome) return nullptr;
  const host::Result link = dome->link(port);
  EXPECT_EQ(link.code, 0) << link.words;
  return std::move(dome);
}

}  // namespace orv::indi::test
