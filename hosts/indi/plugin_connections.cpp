/*
 * Turns the fields of INDI's serial and network tabs into one port name and hands it to the link
 * callback, whose answer Connect returns. Neither override calls its base class's Connect, so INDI
 * opens no port itself. Unusable fields are logged and refused before the callback runs.
 */
#include "plugin_connections.h"

#include <indilogger.h>

#include <utility>

#include "plugin_dome.h"

namespace orv::indi {

PluginSerialConnection::PluginSerialConnection(INDI::DefaultDevice* device, LinkCallback link,
                                               UnlinkCallback unlink)
    : Connection::Serial(device), link_(std::move(link)), unlink_(std::move(unlink)) {
  // What the plug-in opens the port at, shown read-only.
  setDefaultBaudRate(B_115200);
  BaudRateSP.p = IP_RO;
}

bool PluginSerialConnection::Connect() {
  // A null text becomes an empty string, because building a std::string from a null pointer is
  // undefined.
  const std::string port = PortT[0].text ? PortT[0].text : "";
  if (port.empty()) {
    LOG_ERROR("Give the controller's serial port.");
    return false;
  }
  return link_(port);
}

bool PluginSerialConnection::Disconnect() {
  // The callback returns nothing, so INDI is told the disconnect succeeded whatever happened in
  // it.
  unlink_();
  return true;
}

PluginTcpConnection::PluginTcpConnection(INDI::DefaultDevice* device, LinkCallback link,
                                         UnlinkCallback unlink)
    : Connection::TCP(device), link_(std::move(link)), unlink_(std::move(unlink)) {
  TcpUdpSP.nsp = 1;  // TCP only: UDP is left out of the property
  TcpUdpSP.p = IP_RO;
}

bool PluginTcpConnection::Connect() {
  if (connectionType() != TYPE_TCP) {
    LOG_ERROR("The controller is reached over TCP only: choose TCP as the connection type.");
    return false;
  }
  // Null fields go in as empty strings; `named` says whether a name could be made, and must be
  // checked before `name` is used.
  const auto [name, named] = tcpPortName(AddressT[0].text ? AddressT[0].text : "",
                                         AddressT[1].text ? AddressT[1].text : "");
  if (!named.ok()) {
    LOGF_ERROR("Cannot connect: %s.", named.words.c_str());
    return false;
  }
  return link_(name);
}

bool PluginTcpConnection::Disconnect() {
  unlink_();
  return true;
}

}  // namespace orv::indi
