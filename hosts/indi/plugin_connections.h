// INDI's serial and network connection tabs, with the port opened by the plug-in instead of
// by INDI: connecting hands the port name (a device path, or TCP:HOST:PORT) to a callback
// that links the plug-in, which opens the port through its own serial service.
#pragma once

#include <connectionplugins/connectionserial.h>
#include <connectionplugins/connectiontcp.h>

#include <functional>
#include <string>

namespace orv::indi {

// Links to the named port; false when the link failed (the callback reports why).
using LinkCallback = std::function<bool(const std::string& portName)>;
using UnlinkCallback = std::function<void()>;

class PluginSerialConnection : public Connection::Serial {
 public:
  PluginSerialConnection(INDI::DefaultDevice* device, LinkCallback link, UnlinkCallback unlink);
  bool Connect() override;
  bool Disconnect() override;

 private:
  LinkCallback link_;
  UnlinkCallback unlink_;
};

class PluginTcpConnection : public Connection::TCP {
 public:
  PluginTcpConnection(INDI::DefaultDevice* device, LinkCallback link, UnlinkCallback unlink);
  bool Connect() override;
  bool Disconnect() override;

 private:
  LinkCallback link_;
  UnlinkCallback unlink_;
};

}  // namespace orv::indi
